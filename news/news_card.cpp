/*
 * Builds a card's widgets at once and fills in its picture later. The constructor starts a
 * detached thread that looks in the shared cache, downloads and decodes on a miss, and posts the
 * result through UiThread; the posted function hands it to the card if that still exists. Width
 * changes travel from resizeEvent through a debounce timer to _do_reflow, which scales the picture
 * again from the full-size source_. The image thread touches no widget: what it shares with the
 * cards is the locked cache and the decoded images, which are const.
 */
#include "news/news_card.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/config.h"
#include "app/log.h"
#include "ui/theme.h"
#include "ui/ui_thread.h"
#include "update/http_session.h"

namespace lorv {
namespace {

// Decoded images by trimmed address. The lock guards the map alone; the images are const and are
// read without it.
struct ImageCache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const QImage>> images;
};

ImageCache& image_cache() {
    static auto* cache = new ImageCache;  // lives as long as the process: image threads outlive cards
    return *cache;
}

QLabel* text_label(const QString& text, const FontSpec& font, const char* color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::qfont(font));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color));
    return label;
}

// Text of nothing but white space gives "", which the constructor takes as an item without an
// image. For " ab " begin is 1 and the last character is at 2, so two characters are kept.
std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos) return "";
    return s.substr(begin, s.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

// Images come from plain GETs: no retries, no headers of the game server's session.
HttpSession& image_session() {
    // Built once, on first use, by whichever image thread comes first; the others wait for that
    // initialization. It is never deleted, so a detached thread still running at exit does not
    // lose it.
    static auto* session = [] {
        SessionOptions options;
        options.retry = RetryPolicy::none();
        options.keep_alive = false;
        return new HttpSession(std::move(options));
    }();
    return *session;
}

// libpng allocates what a chunk's header claims before it reads the chunk, so a few hundred
// bytes that claim a text chunk of gigabytes would take gigabytes. In a PNG every chunk, with
// its checksum, has to fit in what was received; anything else is refused before decoding.
bool png_chunks_fit(std::string_view body) {
    static constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    if (!body.starts_with(SIGNATURE)) return true;  // not a PNG: its decoder checks for itself
    std::size_t at = SIGNATURE.size();
    // The subtraction cannot wrap: at starts within the body, and a chunk is stepped over only
    // after its data and checksum were found to fit.
    while (body.size() - at >= 8) {  // a chunk's length and type
        std::uint32_t length = 0;
        // The length is stored high byte first: 00 00 01 00 reads as 256. Without the unsigned
        // cast a byte above 127 could be sign-extended and spoil the higher bits.
        for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(body[at + i]);
        const std::size_t room = body.size() - at - 8;
        // The order matters, since room - length would wrap if length were larger. With room 10, a
        // length of 6 leaves exactly the 4 checksum bytes and passes; 7 leaves 3 and is refused.
        if (length > room || room - length < 4) return false;  // its data and checksum are missing
        if (body.substr(at + 4, 4) == "IEND") return true;
        at += 8 + std::size_t{length} + 4;
    }
    // Fewer than 8 bytes are left, too few for another chunk header; whether the picture is
    // complete is for the decoder to judge.
    return true;
}

// Runs on the image thread. Returns null for an empty body and throws for a refused address, an
// oversized body or a failed decode; _load_image_async handles both outcomes.
std::shared_ptr<const QImage> download_and_decode(const std::string& url) {
    if (!(url.starts_with("http://") || url.starts_with("https://")))
        throw Error("endereco sem http ou https");
    std::string body;
    Request request;
    request.url = url;
    request.timeout = Config::NEWS_TIMEOUT();
    image_session().get_stream(
        request, 64 * 1024, [](const Response& head) { head.raise_for_status(); },
        [&](std::string_view chunk) {
            // Checked before the append, so body never holds more than the limit; a body of
            // exactly MAX_IMAGE_BYTES passes.
            if (body.size() + chunk.size() > NewsCard::MAX_IMAGE_BYTES)
                throw Error(fmt::format("imagem maior que {} bytes", NewsCard::MAX_IMAGE_BYTES));
            body.append(chunk);
        });
    if (body.empty()) return nullptr;
    return NewsCard::decode_image(body);
}

}  // namespace

// The comparison is exact and case-sensitive: "Patch" gets the NEWS badge.
NewsCard::TypeLabel NewsCard::type_label(const std::string& type) {
    if (type == "patch") return {"PATCH", Theme::TYPE_PATCH};
    if (type == "event") return {"EVENT", Theme::TYPE_EVENT};
    return {"NEWS", Theme::TYPE_NEWS};
}

std::shared_ptr<const QImage> NewsCard::decode_image(std::string_view body) {
    if (!png_chunks_fit(body)) throw Error("PNG com bloco maior que os dados recebidos");
    // fromRawData does not copy, so body must stay alive until the reader has finished. The
    // decoded QImage owns its pixels and may outlive it.
    QByteArray bytes = QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size in the header is tested before any pixels are decoded. The product is taken in 64
    // bits because 50000 x 50000 does not fit in 32; 8000 x 5000 is exactly the limit and passes.
    if (size.isValid() && std::int64_t(size.width()) * size.height() > MAX_IMAGE_PIXELS)
        throw Error(fmt::format("imagem de {}x{} pixels excede o limite", size.width(), size.height()));
    QImage image = reader.read();  // the first frame of an animation
    if (image.isNull()) throw Error("nao foi possivel decodificar: " + reader.errorString().toStdString());
    // Tested again on the decoded picture, since the reader may have been unable to tell the size
    // beforehand.
    if (std::int64_t(image.width()) * image.height() > MAX_IMAGE_PIXELS)
        throw Error(fmt::format("imagem de {}x{} pixels excede o limite", image.width(), image.height()));
    switch (image.format()) {
        case QImage::Format_RGB888:
        case QImage::Format_RGBA8888:
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied: break;
        default: image = image.convertToFormat(QImage::Format_RGBA8888);  // keeps transparency
    }
    return std::make_shared<const QImage>(std::move(image));
}

NewsCard::NewsCard(QWidget* parent, const NewsItem& item) : QFrame(parent), _normal_border(Theme::BORDER_GOLD_S) {
    const auto badge_style = type_label(item.type);
    setObjectName("newsCard");
    apply_style(Theme::BG_CARD, _normal_border);
    // The handler reads pending_width_ when the timer fires, so of widths 300, 320 and 350
    // arriving within the debounce only 350 is laid out.
    _reflow_job.setSingleShot(true);
    connect(&_reflow_job, &QTimer::timeout, this, [this] { _do_reflow(pending_width_); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setStyleSheet("background: transparent;");
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(10, 8, 10, 2);
    header_row->setSpacing(0);
    date_lbl_ = text_label(QString::fromStdString(item.date), Theme::FONT_NEWS_DATE, Theme::TEXT_DIM, header);
    header_row->addWidget(date_lbl_);
    header_row->addSpacing(8);
    badge_ = new QLabel(QStringLiteral(" %1 ").arg(badge_style.word), header);
    badge_->setFont(Theme::qfont(Theme::FONT_NEWS_BADGE));
    badge_->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 2px;")
                              .arg(badge_style.color, Theme::BG_PANEL));
    header_row->addWidget(badge_);
    header_row->addStretch(1);
    layout->addWidget(header);

    // Gives a label wrapping and side margins. The row is returned so that the body's bottom
    // margin can grow from 6 to 10 when no image row follows to close the card.
    const auto add_text = [&](QLabel* label, int top, int bottom) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(10, top, 10, bottom);
        row->addWidget(label);
        layout->addLayout(row);
        return row;
    };
    _title_lbl = text_label(QString::fromStdString(item.title), Theme::FONT_NEWS_TITLE, Theme::GOLD, this);
    add_text(_title_lbl, 2, 2);
    _body_lbl = text_label(QString::fromStdString(item.body), Theme::FONT_NEWS_BODY, Theme::TEXT_BRIGHT, this);
    auto* body_row = add_text(_body_lbl, 0, 6);

    const auto url = trimmed(item.image);
    if (url.empty()) {
        body_row->setContentsMargins(10, 0, 10, 10);
    } else {
        _img_lbl = new QLabel(this);
        _img_lbl->setStyleSheet("background: transparent;");
        _img_lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // An explicit minimum replaces the one a QLabel derives from its pixmap. Together with the
        // Maximum policy it lets the slot shrink when the card narrows.
        _img_lbl->setMinimumWidth(1);
        _img_lbl->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(10, 0, 10, 10);
        row->addWidget(_img_lbl, 0, Qt::AlignLeft);
        row->addStretch(1);
        layout->addLayout(row);
        // The thread gets its own copy of url and a QPointer, which becomes null when the card is
        // destroyed, so the card may go away while the download runs.
        std::thread(&NewsCard::_load_image_async, url, QPointer<NewsCard>(this)).detach();
    }
}

NewsCard::~NewsCard() {
    _destroyed = true;
    _reflow_job.stop();
}

void NewsCard::apply_style(const char* background, const char* border) {
    // The #newsCard selector matches the object name set in the constructor and keeps the border
    // off the child labels; renaming one without the other loses the frame.
    setStyleSheet(QStringLiteral("#newsCard { background: %1; border: 1px solid %2; border-radius: 4px; }")
                      .arg(background, border));
}

void NewsCard::_on_enter() {
    hovered_ = true;
    apply_style(Theme::BG_CARD_HOV, Theme::GOLD);
}

void NewsCard::_on_leave() {
    hovered_ = false;
    apply_style(Theme::BG_CARD, _normal_border);
}

// The pointer passing over a child does not leave the card, so the card stays lit while the
// pointer is anywhere over it.
void NewsCard::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    _on_enter();
}

void NewsCard::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    _on_leave();
}

void NewsCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Height changes are ignored: a rescaled image changes the card's height itself and must not
    // start another reflow.
    if (event->size().width() != event->oldSize().width()) _on_configure(event->size().width());
}

void NewsCard::_on_configure(int width) {
    if (width == _last_width || width < 50) return;
    pending_width_ = width;
    _reflow_job.start(REFLOW_DEBOUNCE);  // restarting cancels the pending reflow
}

void NewsCard::_do_reflow(int width) {
    if (_destroyed) return;
    // Recorded even when there is no image yet, because _apply_image scales a late arrival to this
    // width.
    _last_width = width;
    const int inner = inner_width(width);
    // The labels fill the card, so they wrap at the inner width by themselves.
    if (_img_lbl && source_) _rescale_image(inner);
}

// Fits the source into the box of inner width, at most IMG_MAX_WIDTH, by IMG_MAX_HEIGHT, keeping
// its proportions. With inner 800, a 1600x400 source scales by min(0.5, 0.9) to 800x200. Both
// sides of source must be above zero, as they are divisors.
QSize NewsCard::scaled_size(QSize source, int inner) {
    const double ow = source.width(), oh = source.height();
    const double bw = std::min(inner, IMG_MAX_WIDTH), bh = IMG_MAX_HEIGHT;
    double scale = std::min({bw / ow, bh / oh, 1.0});
    // A picture smaller than the box both ways is enlarged until one side touches it: 200x90 with
    // inner 800 scales by 4 to 800x360.
    if (ow < bw && oh < bh) scale = std::min(bw / ow, bh / oh);
    // Truncation could turn a very thin picture's short side into 0, so each side is at least 1.
    return {std::max(1, static_cast<int>(ow * scale)), std::max(1, static_cast<int>(oh * scale))};
}

void NewsCard::_rescale_image(int inner) {
    if (!source_ || _destroyed) return;
    try {
        if (source_->width() <= 0 || source_->height() <= 0) return;
        const QSize size = scaled_size(source_->size(), inner);
        // Scaled from source_ each time, so repeated resizes do not add up their losses. The size
        // already keeps the proportions; ignoring them here makes the copy match it exactly.
        const QImage copy = source_->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Thrown before the label is touched, so the previous pixmap stays and the failure is
        // logged below.
        if (copy.isNull()) throw Error("sem memoria para a imagem");
        _img_lbl->setPixmap(QPixmap::fromImage(copy));
        // As tall as the image, and never wider than the card lets it be: a picture must not
        // widen the card, or the card would wrap and scale against a width it forced itself.
        _img_lbl->setFixedHeight(size.height());
        _img_lbl->setMaximumWidth(size.width());
    } catch (const std::exception& e) {
        // Logging may throw too, and that must not escape into the Qt event loop that called the
        // reflow.
        try {
            log().warning(fmt::format("Reflow de imagem falhou: {}", e.what()));
        } catch (...) {
        }
    }
}

void NewsCard::_apply_image(std::shared_ptr<const QImage> image) {
    if (_destroyed || !_img_lbl || !image) return;
    source_ = std::move(image);
    // Before the first reflow _last_width is 0, so the widget's own width serves, and then 400,
    // which gives an inner width of 380.
    const int width = _last_width != 0 ? _last_width : (this->width() != 0 ? this->width() : 400);
    _rescale_image(inner_width(width));
}

std::shared_ptr<const QImage> NewsCard::cached_image(const std::string& url) {
    auto& cache = image_cache();
    std::lock_guard lock(cache.lock);
    const auto it = cache.images.find(url);
    return it == cache.images.end() ? nullptr : it->second;
}

// Two threads that miss the same address both download it; the later store replaces the entry, and
// cards already holding the earlier image keep it alive.
void NewsCard::cache_image(const std::string& url, std::shared_ptr<const QImage> image) {
    auto& cache = image_cache();
    std::lock_guard lock(cache.lock);
    cache.images[url] = std::move(image);
}

// An exception leaving a thread's function would end the process, so a std::exception from any
// step ends here as a log line and the card simply stays without a picture.
void NewsCard::_load_image_async(const std::string& url, QPointer<NewsCard> card) {
    try {
        auto image = cached_image(url);
        if (!image) {
            image = download_and_decode(url);
            if (!image) return;  // an empty body: nothing to show, nothing to say
            cache_image(url, image);
        }
        // The image is cached first, so it serves later cards even if this one is gone. The card
        // is tested inside the posted function, just before use, since it may vanish between the
        // post and the run.
        UiThread::post([card, image] {
            if (card) card->_apply_image(image);
        });
    } catch (const std::exception& e) {
        try {
            log().warning(fmt::format("News image falhou ({}): {}", url, e.what()));
        } catch (...) {
        }
    }
}

}  // namespace lorv

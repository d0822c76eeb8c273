#include "ui/news/news_card.h"

#include <fmt/format.h>

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>

#include "base/error.h"
#include "base/text.h"
#include "frame/log.h"
#include "ui/label_factory.h"
#include "ui/news/image_loader.h"
#include "ui/theme.h"
#include "ui/wrapped_label.h"

namespace lorv {
namespace {

constexpr int SIDE = NewsCard::H_PAD / 2 - 1;  // within the 1 px border

// Images are decoded no larger than a card shows them.
static_assert(NewsCard::IMG_MAX_WIDTH == ImageDecoder::MAX_SHOWN_WIDTH &&
              NewsCard::IMG_MAX_HEIGHT == ImageDecoder::MAX_SHOWN_HEIGHT);

// The type badge: its word on a small plate with round corners.
class Badge : public QLabel {
public:
    Badge(const QString& text, const QColor& plate, QWidget* parent) : QLabel(text, parent), plate_(plate) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(plate_);
            painter.drawRoundedRect(QRectF(rect()), 2, 2);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor plate_;
};

}  // namespace

// Reflows whose debounce has run out, run a slice of the UI thread's time per turn of the event
// loop, in the order they came: a window of thousands of cards resized at once would otherwise
// rewrap and rescale them all in one go and freeze for seconds. A few cards reflow in one turn.
class NewsCard::ReflowQueue {
public:
    static constexpr int SLICE_MS = 8;

    static void add(NewsCard* card) {
        auto& q = instance();
        card->reflow_queued_ = true;
        q.cards_.emplace_back(card);
        if (!q.timer_->isActive()) q.timer_->start(0);
    }

private:
    ReflowQueue() : timer_(new QTimer) {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, [this] { run_slice(); });
    }
    static ReflowQueue& instance() {
        static auto* queue = new ReflowQueue;  // UI thread only; as long-lived as the toolkit
        return *queue;
    }
    void run_slice() {
        QElapsedTimer clock;
        clock.start();
        while (!cards_.empty() && clock.elapsed() < SLICE_MS) {
            const QPointer<NewsCard> card = cards_.front();
            cards_.pop_front();
            if (!card || !card->reflow_queued_) continue;  // gone, or given a newer width
            card->reflow_queued_ = false;
            card->_do_reflow(card->pending_width_);
        }
        if (!cards_.empty()) timer_->start(0);
    }

    std::deque<QPointer<NewsCard>> cards_;
    QTimer* timer_;
};

NewsCard::TypeLabel NewsCard::type_label(const std::string& type) {
    if (type == "patch") return {"PATCH", Theme::TYPE_PATCH};
    if (type == "event") return {"EVENT", Theme::TYPE_EVENT};
    return {"NEWS", Theme::TYPE_NEWS};
}

NewsCard::NewsCard(QWidget* parent, const NewsItem& item)
    : RoundedFrame(parent, QColor(Theme::BG_CARD), QColor(Theme::BORDER_GOLD_S), 4),
      _normal_border(Theme::BORDER_GOLD_S) {
    const auto badge_style = type_label(item.type);
    _reflow_job.setSingleShot(true);
    connect(&_reflow_job, &QTimer::timeout, this, [this] { ReflowQueue::add(this); });

    // The rows sit inside the 1 px border and keep SIDE px from the card's edges, so the inner
    // width, the card's width less H_PAD, is exactly the width the texts and the image have.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const auto text_label = [&item](const std::string& text, const FontSpec& font, const char* color,
                                    QWidget* parent) {
        return LabelFactory::wrapped(shown_text(text, item.title), INITIAL_WRAP, WrappedLabel::Overflow::Grow,
                                     font, color, Qt::AlignLeft | Qt::AlignTop, parent);
    };

    auto* header = new QWidget(this);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(SIDE, 8, SIDE, 2);
    header_row->setSpacing(0);
    date_lbl_ = text_label(item.date, Theme::FONT_NEWS_DATE, Theme::TEXT_DIM, header);
    header_row->addWidget(date_lbl_, 0, Qt::AlignTop);
    header_row->addSpacing(BADGE_GAP);
    badge_ = new Badge(QStringLiteral(" %1 ").arg(badge_style.word), QColor(Theme::BG_PANEL), header);
    Theme::style_label(*badge_, Theme::FONT_NEWS_BADGE, badge_style.color);
    badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header_row->addWidget(badge_, 0, Qt::AlignTop);
    header_row->addStretch(1);
    layout->addWidget(header);

    const auto add_text = [&](WrappedLabel* label, int top, int bottom) {
        // The label never asks for width: it wraps at the width the card gives it.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(SIDE, top, SIDE, bottom);
        row->addWidget(label);
        layout->addLayout(row);
        return row;
    };
    _title_lbl = text_label(item.title, Theme::FONT_NEWS_TITLE, Theme::GOLD, this);
    add_text(_title_lbl, 2, 2);
    _body_lbl = text_label(item.body, Theme::FONT_NEWS_BODY, Theme::TEXT_BRIGHT, this);
    auto* body_row = add_text(_body_lbl, 0, 6);
    set_wrap_lengths(INITIAL_WRAP);

    const auto url = image_url(item);
    if (url.empty()) {
        body_row->setContentsMargins(SIDE, 0, SIDE, 10);
    } else {
        _img_lbl = new QLabel(this);
        _img_lbl->setAccessibleName(QString::fromStdString(item.title));  // what screen readers say of it
        _img_lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _img_lbl->setMinimumWidth(1);
        _img_lbl->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(SIDE, 0, SIDE, 10);
        row->addWidget(_img_lbl, 0, Qt::AlignLeft);
        row->addStretch(1);
        layout->addLayout(row);
        ImageLoader::request(
            url,
            [card = QPointer<NewsCard>(this)](std::shared_ptr<const NewsImage> image) {
                if (card) card->_apply_image(std::move(image));
            },
            [alive = alive_] { return alive->load(); });
    }
}

NewsCard::~NewsCard() {
    *alive_ = false;
    _destroyed = true;
    _reflow_job.stop();
}

std::string NewsCard::image_url(const NewsItem& item) { return trim_unicode_space(item.image); }

QString NewsCard::shown_text(const std::string& text, const std::string& title) {
    QString whole = QString::fromStdString(text);
    if (whole.size() <= MAX_TEXT_CHARS) return whole;
    // Cut between two characters as the reader sees them, never inside one.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, whole);
    characters.setPosition(MAX_TEXT_CHARS);
    if (!characters.isAtBoundary()) characters.toPreviousBoundary();
    const auto cut = std::max<qsizetype>(0, characters.position());
    try {
        const auto name = QString::fromStdString(title).left(60).toStdString();
        log().info(fmt::format("Texto de noticia cortado em {} caracteres: {}", cut, name));
    } catch (...) {
    }
    whole.truncate(cut);
    return whole + WrappedLabel::ELLIPSIS;
}

void NewsCard::set_wrap_lengths(int inner) {
    _title_lbl->set_wrap_length(inner);
    _body_lbl->set_wrap_length(inner);
    // A date that is no date can be long: it wraps beside the badge rather than widen the card.
    date_lbl_->set_wrap_length(inner - BADGE_GAP - badge_->sizeHint().width());
}

void NewsCard::_on_enter() {
    hovered_ = true;
    set_colors(QColor(Theme::BG_CARD_HOV), QColor(Theme::GOLD));
}

void NewsCard::_on_leave() {
    hovered_ = false;
    set_colors(QColor(Theme::BG_CARD), QColor(_normal_border));
}

// The pointer passing over a child does not leave the card, so the card stays lit while the
// pointer is anywhere over it.
void NewsCard::enterEvent(QEnterEvent* event) {
    RoundedFrame::enterEvent(event);
    _on_enter();
}

void NewsCard::leaveEvent(QEvent* event) {
    RoundedFrame::leaveEvent(event);
    _on_leave();
}

void NewsCard::resizeEvent(QResizeEvent* event) {
    RoundedFrame::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) _on_configure(event->size().width());
}

void NewsCard::_on_configure(int width) {
    if (width < 50) return;
    reflow_queued_ = false;  // a queued reflow is for an older width
    if (width == _last_width) {
        // Back to the width applied last, as when a scroll bar comes and goes: a reflow still
        // pending would wrap the texts for a width the card no longer has.
        _reflow_job.stop();
        return;
    }
    pending_width_ = width;
    _reflow_job.start(REFLOW_DEBOUNCE);  // restarting cancels the pending reflow
}

void NewsCard::_do_reflow(int width) {
    if (_destroyed) return;
    _last_width = width;
    const int inner = inner_width(width);
    set_wrap_lengths(inner);
    if (_img_lbl && source_) _rescale_image(inner);
}

QSize NewsCard::scaled_size(QSize source, int inner) {
    const double ow = source.width(), oh = source.height();
    const double bw = std::min(inner, IMG_MAX_WIDTH), bh = IMG_MAX_HEIGHT;
    double scale = std::min({bw / ow, bh / oh, 1.0});
    if (ow < bw && oh < bh) scale = std::min(bw / ow, bh / oh);
    return {std::max(1, static_cast<int>(ow * scale)), std::max(1, static_cast<int>(oh * scale))};
}

void NewsCard::_rescale_image(int inner) {
    if (!source_ || _destroyed) return;
    try {
        // Sized by the picture as sent; drawn from the pixels decoded, which are never smaller
        // than any size a card shows.
        const QSize source = source_->source_size;
        if (source.width() <= 0 || source.height() <= 0) return;
        const QSize size = scaled_size(source, inner);
        const QImage copy = source_->pixels.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (copy.isNull()) throw Error("sem memoria para a imagem");
        _img_lbl->setPixmap(QPixmap::fromImage(copy));
        // As tall as the image, and never wider than the card lets it be: a picture must not
        // widen the card, or the card would wrap and scale against a width it forced itself.
        _img_lbl->setFixedHeight(size.height());
        _img_lbl->setMaximumWidth(size.width());
    } catch (const std::exception& e) {
        try {
            log().warning(fmt::format("Reflow de imagem falhou: {}", e.what()));
        } catch (...) {
        }
    }
}

void NewsCard::_apply_image(std::shared_ptr<const NewsImage> image) {
    if (_destroyed || !_img_lbl || !image) return;
    source_ = std::move(image);
    const int width = _last_width != 0 ? _last_width : (this->width() != 0 ? this->width() : 400);
    _rescale_image(inner_width(width));
}

}  // namespace lorv

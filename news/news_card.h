#pragma once
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "news/news_client.h"

class QLabel;
class QVBoxLayout;

namespace lorv {

// One news item as a framed card: date and type badge, title, body and, when the item names
// one, an image loaded on a thread of its own through a cache shared by every card. The card
// re-wraps its texts and rescales its image when its width changes, after a short debounce.
class NewsCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int H_PAD = 20;
    static constexpr int IMG_MAX_WIDTH = 1200;
    static constexpr int IMG_MAX_HEIGHT = 360;
    static constexpr int REFLOW_DEBOUNCE = 80;
    // A news image is outside input: refuse bodies and pictures that would exhaust memory.
    static constexpr std::size_t MAX_IMAGE_BYTES = 16 * 1024 * 1024;
    static constexpr std::int64_t MAX_IMAGE_PIXELS = 40'000'000;

    struct TypeLabel {
        const char* word;
        const char* color;
    };
    // The badge for a type; any type but "patch", "news" and "event" takes the "news" badge.
    static TypeLabel type_label(const std::string& type);

    NewsCard(QWidget* parent, const NewsItem& item);
    ~NewsCard() override;

    void _on_enter();
    void _on_leave();
    void _on_configure(int width);
    void _do_reflow(int width);
    void _rescale_image(int inner_width);
    void _apply_image(std::shared_ptr<const QImage> image);

    // The body of the image thread: cache, download, decode, post.
    static void _load_image_async(const std::string& url, QPointer<NewsCard> card);
    // A downloaded body decoded completely (the first frame of an animation), refused above
    // MAX_IMAGE_PIXELS, and converted to 8-bit RGBA unless it is 8-bit RGB or RGBA already.
    // Throws lorv::Error when it is no image or too large.
    static std::shared_ptr<const QImage> decode_image(std::string_view body);
    // The size an image of `source` is shown at for an inner width.
    static QSize scaled_size(QSize source, int inner_width);
    static int inner_width(int card_width) { return std::max(100, card_width - H_PAD); }
    // The process-wide image cache, for the image threads (and tests).
    static std::shared_ptr<const QImage> cached_image(const std::string& url);
    static void cache_image(const std::string& url, std::shared_ptr<const QImage> image);

    // State, for tests.
    int last_width() const { return _last_width; }
    bool reflow_pending() const { return _reflow_job.isActive(); }
    bool hovered() const { return hovered_; }
    QLabel* image_slot() const { return _img_lbl; }
    QLabel* title_label() const { return _title_lbl; }
    QLabel* body_label() const { return _body_lbl; }
    QLabel* badge() const { return badge_; }
    QLabel* date_label() const { return date_lbl_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply_style(const char* background, const char* border);

    const char* _normal_border;
    bool _destroyed = false;
    int _last_width = 0;
    int pending_width_ = 0;
    QTimer _reflow_job;
    std::shared_ptr<const QImage> source_;
    QLabel* _title_lbl = nullptr;
    QLabel* _body_lbl = nullptr;
    QLabel* _img_lbl = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* date_lbl_ = nullptr;
    bool hovered_ = false;
};

}  // namespace lorv

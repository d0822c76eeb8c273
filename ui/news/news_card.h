#pragma once
#include <QSize>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>

#include "news/news_client.h"
#include "ui/news/image_decoder.h"
#include "ui/rounded_frame.h"

class QLabel;

namespace lorv {

class WrappedLabel;

// One news item as a framed card: date and type badge, title, body and, when the item names
// one, an image loaded by the image loader's workers through a cache shared by every card.
// Every text of the item is shown as plain text. The card re-wraps its texts and rescales its
// image when its width changes, after a short debounce.
class NewsCard : public RoundedFrame {
    Q_OBJECT
public:
    static constexpr int H_PAD = 20;
    static constexpr int IMG_MAX_WIDTH = 1200;
    static constexpr int IMG_MAX_HEIGHT = 360;
    static constexpr int REFLOW_DEBOUNCE = 80;
    // The wrap length of the texts until the card's first reflow.
    static constexpr int INITIAL_WRAP = 400;
    // Between the date and the badge.
    static constexpr int BADGE_GAP = 8;

    struct TypeLabel {
        const char* word;
        const char* color;
    };
    // The badge for a type; any type but "patch", "news" and "event" takes the "news" badge.
    static TypeLabel type_label(const std::string& type);

    NewsCard(QWidget* parent, const NewsItem& item);
    ~NewsCard() override;

    // The most characters of one text (title, body, date) a card lays out: a feed may send a
    // body of a million characters, which no player reads and whose layout would hold the
    // window up. A longer text is cut there and ends with "…".
    static constexpr int MAX_TEXT_CHARS = 4000;
    // `text` as the card shows it: whole, or cut at MAX_TEXT_CHARS (between two characters as
    // the reader sees them) with "…", the cut logged with the item's `title`.
    static QString shown_text(const std::string& text, const std::string& title);

    // The address an item's image is fetched from: its `image` without surrounding white space.
    static std::string image_url(const NewsItem& item);
    // The size an image of `source` is shown at for an inner width.
    static QSize scaled_size(QSize source, int inner_width);
    static int inner_width(int card_width) { return std::max(100, card_width - H_PAD); }

    // State, for tests.
    int last_width() const { return _last_width; }
    bool reflow_pending() const { return _reflow_job.isActive() || reflow_queued_; }
    bool hovered() const { return hovered_; }
    QLabel* image_slot() const { return _img_lbl; }
    WrappedLabel* title_label() const { return _title_lbl; }
    WrappedLabel* body_label() const { return _body_lbl; }
    QLabel* badge() const { return badge_; }
    WrappedLabel* date_label() const { return date_lbl_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The panel gives a new card its width before its first layout.
    friend class NewsPanel;
    friend struct NewsCardTestPeer;

    void _on_enter();
    void _on_leave();
    void _on_configure(int width);
    void _do_reflow(int width);
    void _rescale_image(int inner_width);
    void _apply_image(std::shared_ptr<const NewsImage> image);

    void set_wrap_lengths(int inner_width);
    // Drops the image download while it still waits for a worker; one under way goes on.
    void drop_waiting_image() { *alive_ = false; }

    const char* _normal_border;
    bool _destroyed = false;
    int _last_width = 0;
    class ReflowQueue;

    int pending_width_ = 0;
    QTimer _reflow_job;
    bool reflow_queued_ = false;  // debounced, waiting for its turn in the reflow queue
    std::shared_ptr<const NewsImage> source_;
    WrappedLabel* _title_lbl = nullptr;
    WrappedLabel* _body_lbl = nullptr;
    QLabel* _img_lbl = nullptr;
    QLabel* badge_ = nullptr;
    WrappedLabel* date_lbl_ = nullptr;
    bool hovered_ = false;
    // Cleared when the card goes, so a download still waiting for a worker is dropped.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace lorv

#pragma once
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <vector>

#include "news/news_client.h"

class QLabel;
class QVBoxLayout;

namespace lorv {

class NewsCard;

// What the news area scrolls: "Carregando noticias..." until the feed is rendered, then one
// card per item in list order, or "Sem noticias disponiveis." for an empty list. The cards are
// built a batch at a time on successive turns of the event loop, so a feed of thousands of
// items never holds the window up; their images queue for download in the same order.
class NewsPanel : public QWidget {
    Q_OBJECT
public:
    // One batch builds cards until this many milliseconds have gone, and always at least one.
    static constexpr int BATCH_MS = 8;
    // Around every card: two cards stand twice this apart.
    static constexpr int CARD_MARGIN = 4;

    explicit NewsPanel(QWidget* parent = nullptr);
    ~NewsPanel() override;

    // Replaces whatever the panel shows, a rendering still being built included.
    void render(std::vector<NewsItem> items);

    // The loading label, until the first rendering.
    QLabel* loading_label() const { return loading_; }
    // The cards built so far, in list order.
    QList<NewsCard*> cards() const;
    // Cards of the current rendering still to be built.
    std::size_t cards_to_build() const { return items_.size() - next_; }

private:
    QLabel* add_centred_label(const QString& text);
    void clear();
    void drop_waiting_images();
    void build_batch();

    QVBoxLayout* layout_;
    QLabel* loading_ = nullptr;
    std::vector<NewsItem> items_;
    std::size_t next_ = 0;
    QTimer batch_;
};

}  // namespace lorv

#include "ui/news/news_panel.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/label_factory.h"
#include "ui/news/news_card.h"
#include "ui/theme.h"

namespace lorv {

NewsPanel::NewsPanel(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    batch_.setSingleShot(true);
    connect(&batch_, &QTimer::timeout, this, &NewsPanel::build_batch);
    loading_ = add_centred_label(QStringLiteral("Carregando noticias..."));
}

NewsPanel::~NewsPanel() { drop_waiting_images(); }

QLabel* NewsPanel::add_centred_label(const QString& text) {
    auto* label = LabelFactory::plain(text, Theme::FONT_STATUS, Theme::TEXT_DIM, this);
    layout_->addSpacing(20);
    layout_->addWidget(label, 0, Qt::AlignHCenter);
    layout_->addSpacing(20);
    layout_->addStretch(1);
    return label;
}

void NewsPanel::render(std::vector<NewsItem> items) {
    clear();
    if (items.empty()) {
        add_centred_label(QStringLiteral("Sem noticias disponiveis."));
        return;
    }
    layout_->addStretch(1);
    items_ = std::move(items);
    build_batch();
}

void NewsPanel::clear() {
    batch_.stop();
    drop_waiting_images();
    items_.clear();
    next_ = 0;
    loading_ = nullptr;
    // Runs as a post, outside every handler of these widgets, so they can go at once.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    while (auto* item = layout_->takeAt(0)) {
        if (auto* inner = item->layout()) {
            while (auto* cell = inner->takeAt(0)) delete cell;
        }
        delete item;
    }
}

void NewsPanel::build_batch() {
    // The batch's cards go onto a page of their own, hidden until the whole page is shown in
    // one go: a card shown by itself would lay out every card built before it again.
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    QElapsedTimer clock;
    clock.start();
    do {
        auto* card = new NewsCard(page, items_[next_++]);
        // Cards take the panel's width less their margins: given now, their first layout
        // already has its final lines, and no reflow of a whole batch waits on a timer.
        card->_do_reflow(width() - 2 * CARD_MARGIN);
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(CARD_MARGIN, CARD_MARGIN, CARD_MARGIN, CARD_MARGIN);
        holder->addWidget(card);
        rows->addLayout(holder);
    } while (next_ < items_.size() && clock.elapsed() < BATCH_MS);
    layout_->insertWidget(layout_->count() - 1, page);  // above the closing stretch
    if (next_ < items_.size()) {
        batch_.start(0);  // the rest on a later turn, after the window has had its own
    } else {
        items_.clear();
        next_ = 0;
    }
}

// Every card's waiting download is dropped before the first card goes. Cards deleted one by one
// would each drop only their own: a worker skipping the deleted ones would reach cards further
// down still alive, and start their downloads out of turn, for cards about to go.
void NewsPanel::drop_waiting_images() {
    for (auto* card : cards()) card->drop_waiting_image();
}

QList<NewsCard*> NewsPanel::cards() const { return findChildren<NewsCard*>(); }

}  // namespace lorv

// A feed of thousands of items with images in the real main window, drawn off screen: how
// long the UI thread is held up at worst while the cards are built and their images applied,
// how long the whole rendering takes, and how many threads the process has meanwhile.
// The images come from the image cache, so the figures are the window's own share.
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>

#include "ui/appearance.h"
#include "ui/main_window.h"
#include "ui/news/image_cache.h"
#include "ui/news/image_loader.h"
#include "ui/news/news_card.h"
#include "ui/ui_thread.h"
#include "widget_peers.h"

namespace {

int threads_now() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int items_count = argc > 1 ? std::stoi(argv[1]) : 3000;
    const bool images = !(argc > 2 && std::string(argv[2]) == "noimg");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    lorv::apply_dark_appearance(app);
    lorv::UiThread::install();

    QImage picture(640, 200, QImage::Format_RGB32);
    picture.fill(QColor("#4a3d1a"));
    const auto shared = std::make_shared<const lorv::NewsImage>(lorv::NewsImage{picture, picture.size()});
    std::vector<lorv::NewsItem> items;
    for (int i = 0; i < items_count; ++i) {
        // A hundred pictures, each shown by many cards: all of them fit in the image cache,
        // so no card ever has to fetch one (their addresses lead nowhere).
        const auto url = fmt::format("https://cdn.invalid/news/{}.png", i % 100);
        lorv::ImageCache::store(url, shared);
        items.push_back({fmt::format("Noticia {}", i),
                         "Um texto de corpo com algumas palavras, como de costume.", "2026-12-10",
                         i % 2 ? "patch" : "news", images ? url : ""});
    }

    lorv::LorvUpdaterApp window(false);
    window.show();
    QWidget* area = lorv::LorvUpdaterAppTestPeer::news_scroll(window)->widget();
    const auto shown_images = [&] {
        int n = 0;
        for (auto* card : area->findChildren<lorv::NewsCard*>())
            if (!card->image_slot() || !card->image_slot()->pixmap().isNull()) ++n;
        return n;
    };

    QElapsedTimer clock;
    qint64 last_beat = 0, worst_gap = 0, load_gap = 0, built_at = -1, done_at = -1;
    int most_threads = threads_now();
    QTimer heartbeat;
    int beats = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = clock.elapsed();
        worst_gap = std::max(worst_gap, now - last_beat);
        last_beat = now;
        most_threads = std::max(most_threads, threads_now());
        if (++beats % 20 != 0) return;  // counting the images is itself work for the UI thread
        if (built_at < 0 && area->findChildren<lorv::NewsCard*>().size() == items_count) built_at = now;
        if (built_at >= 0 && done_at < 0 && shown_images() == items_count) {
            done_at = now;
            load_gap = worst_gap;
            worst_gap = 0;
            window.resize(window.width() + 100, window.height());  // every card reflows
            QTimer::singleShot(2000, &app, &QApplication::quit);
        }
        if (now > 300'000) app.quit();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        heartbeat.start(1);
        lorv::LorvUpdaterAppTestPeer::_render_news(window, items);
    });
    app.exec();
    std::cout << fmt::format(
        "NEWS {} items: built in {} ms, images shown in {} ms, longest UI stall {} ms, at most {} threads "
        "({} image workers); longest stall when the window then widens: {} ms\n",
        items_count, built_at, done_at, load_gap, most_threads, lorv::ImageLoader::peak_workers(), worst_gap);
    std::cout.flush();
    std::quick_exit(done_at >= 0 ? 0 : 1);
}

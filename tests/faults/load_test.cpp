// The whole window at work on a big tree: the update run downloads 20 000 files on its
// workers while the news loader, the image threads and a second feed reader share the
// session, and the UI thread takes every post. Built for the ThreadSanitizer suite, where a
// race anywhere on these paths fails the run; in the plain suite it checks the outcome.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <thread>

#include "frame/config.h"
#include "news/news_client.h"
#include "qt_test.h"
#include "support/engine_peers.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/main_window.h"
#include "ui/news/news_card.h"
#include "update/md5.h"
#include "widget_peers.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int FILES = 20'000, NEWS_ITEMS = 24, IMAGES = 8;

std::string path_of(int i) { return "tree/d" + std::to_string(i / 200) + "/f" + std::to_string(i) + ".bin"; }
// Tiny files, and every 500th one several chunks long.
std::string content_of(int i) {
    return i % 500 == 0 ? test::pattern(100'000, static_cast<unsigned>(i))
                        : "file " + std::to_string(i) + "\n";
}

std::string png(int i) {
    QImage image(40 + i, 30, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 40 % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

int shown_images(QWidget* news) {
    int n = 0;
    for (auto* card : news->findChildren<NewsCard*>())
        if (card->image_slot() && !card->image_slot()->pixmap().isNull()) ++n;
    return n;
}

TEST(Load, TwentyThousandFilesWhileNewsAndImagesLoad) {
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::ScopedConfig config{{{"RUNTIME_DIR", (dir / "no-client").string()}}};
    test::LogCapture log;

    test::TestServer server;
    server.server().set_keep_alive_max_count(100'000);
    nlohmann::json files = nlohmann::json::array();
    test::FileStore::Files store;
    for (int i = 0; i < FILES; ++i) {
        store[path_of(i)] = content_of(i);
        files.push_back({path_of(i), Md5::hex_of(content_of(i))});
    }
    server.script("/index.json", {test::Reply(200, test::manifest_text(server.url("/files/"), files))});
    nlohmann::json news = nlohmann::json::array();
    for (int i = 0; i < NEWS_ITEMS; ++i)
        news.push_back({{"title", "Item " + std::to_string(i)},
                        {"type", i % 2 ? "patch" : "news"},
                        {"image", server.url("/img/" + std::to_string(i % IMAGES) + ".png")}});
    server.script("/news", {test::Reply(200, nlohmann::json{{"news", news}}.dump())});
    std::vector<std::string> images;
    for (int i = 0; i < IMAGES; ++i) images.push_back(png(i));
    server.server().Get(
        R"(/img/(\d+)\.png)", [&server, images](const httplib::Request& req, httplib::Response& res) {
            server.pause(20ms);  // the image threads overlap the other work
            res.set_content(images[static_cast<std::size_t>(std::stoi(req.matches[1]))], "image/png");
        });
    server.serve_files("/files/", std::move(store));
    server.start();
    Config::set("MANIFEST_URL", server.url("/index.json"));
    Config::set("NEWS_URL", server.url("/news"));

    LorvUpdaterApp window;  // starts the news loader and the update run
    window.show();
    QWidget* news_area = LorvUpdaterAppTestPeer::news_scroll(window)->widget();

    // While the downloads run: a second reader of the feed on the shared session, and the news
    // panel rebuilt again and again, so that cards go while their image threads still run.
    std::atomic<bool> done{false};
    std::atomic<int> extra_fetches{0};
    std::thread reader([&] {
        while (!done) {
            if (NewsClient(LorvUpdaterAppTestPeer::session(window)).fetch().size() == NEWS_ITEMS)
                ++extra_fetches;
            std::this_thread::sleep_for(50ms);  // paces the reader: fetches all through the run
        }
    });
    std::vector<NewsItem> items;
    for (const auto& n : news) items.push_back(NewsClientTestPeer::_normalize_item(n));
    QTimer rebuild;
    int rebuilds = 0;
    QObject::connect(&rebuild, &QTimer::timeout, [&] {
        LorvUpdaterAppTestPeer::_render_news(window, items);
        ++rebuilds;
    });
    rebuild.start(300);

    const bool finished = test::pump_until(
        [&] { return LorvUpdaterAppTestPeer::lbl_status(window)->text() == "Atualizacao concluida!"; }, 170);
    rebuild.stop();
    done = true;
    reader.join();
    ASSERT_TRUE(finished) << LorvUpdaterAppTestPeer::lbl_status(window)->text().toStdString() << "\n"
                          << testing::PrintToString(log.messages().size());

    EXPECT_TRUE(test::pump_until([&] { return LorvUpdaterAppTestPeer::btn_play(window)->isEnabled(); }, 10));
    EXPECT_TRUE(test::pump_until([&] { return shown_images(news_area) == NEWS_ITEMS; }, 30));
    EXPECT_GT(extra_fetches.load(), 0);
    EXPECT_GT(rebuilds, 0);
    EXPECT_TRUE(log.has(LogLevel::Info, "Integridade: 20000 de 20000 desatualizado(s)"));
    for (int i = 0; i < FILES; ++i) ASSERT_EQ(test::read_file(dir / path_of(i)), content_of(i)) << path_of(i);
    for (const auto& m : log.messages()) {
        for (const char* failure :
             {"Falha em ", "Hash divergente", "News image falhou", "News do servidor falhou"})
            EXPECT_FALSE(m.starts_with(failure)) << m;
    }
}

}  // namespace
}  // namespace lorv

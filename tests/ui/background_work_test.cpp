#include "ui/background_work.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <atomic>

#include "frame/config.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/circular_progress.h"
#include "ui/info_line.h"
#include "ui/main_window.h"
#include "ui/window_status_sink.h"
#include "ui/wrapped_label.h"

namespace lorv {
namespace {

using namespace std::chrono_literals;

constexpr const char* FEED = R"({"news": [{"title": "Patch 2.1.0"}]})";

bool logged(const test::LogCapture& log, const std::string& part) {
    const auto messages = log.messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(part) != std::string::npos; });
}

// A store that fails once, then has nothing to install; the news; the working folder a
// scratch one (the news cache and the run's lists go there).
class BackgroundWorkTest : public ::testing::Test {
protected:
    BackgroundWorkTest() {
        server.script("/updater/index.json",
                      {test::Reply(404, "nao ha"), test::Reply(200, R"({"url": null, "files": []})")});
        server.script("/news", {test::Reply(200, FEED)});
        server.start();
        Config::set("MANIFEST_URL", server.url("/updater/index.json"));
        Config::set("NEWS_URL", server.url("/news"));
    }

    test::ScopedConfig config;
    test::LogCapture log;
    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
    test::TestServer server;
};

// The retry opens once a run has failed, starts one run, and is closed while that run goes on
// and after it enabled Play. The news come once, beside the runs.
TEST_F(BackgroundWorkTest, RetryStartsOneRunAndOnlyAfterOneFailed) {
    QWidget window;
    WrappedLabel status(QString(), 210, WrappedLabel::Overflow::Elide, &window);
    InfoLine info(new WrappedLabel(QString(), 210, WrappedLabel::Overflow::Grow, &window), &window);
    CircularProgress ring(&window);
    int retries_offered = 0, plays_enabled = 0;
    std::vector<std::string> news;
    const auto sink = std::make_shared<WindowStatusSink>(
        window, WindowStatusSink::Parts{&status, &info, &ring, [&] { ++plays_enabled; }});
    BackgroundWork work(test::no_wait_session(), sink,
                        {[&](const std::vector<NewsItem>& items) {
                             for (const auto& item : items) news.push_back(item.title);
                         },
                         [&] { ++retries_offered; }});

    EXPECT_FALSE(work.retry()) << "no run has failed";
    work.start();
    ASSERT_TRUE(test::pump_until([&] { return retries_offered == 1 && !news.empty(); }));
    EXPECT_TRUE(status.text().startsWith("Erro de conexao:\nHTTP 404")) << status.text().toStdString();
    EXPECT_EQ(ring.label(), "OFFLINE");

    EXPECT_TRUE(work.retry());
    EXPECT_FALSE(work.retry()) << "a run is going";
    ASSERT_TRUE(test::pump_until([&] { return plays_enabled == 1; }));
    EXPECT_EQ(status.text(), "Cliente atualizado!");
    EXPECT_EQ(ring.label(), "READY");
    EXPECT_FALSE(work.retry()) << "the last run did not fail";
    test::pump_for(50);
    EXPECT_EQ(retries_offered, 1);
    EXPECT_EQ(server.count("/updater/index.json"), 2u);
    EXPECT_EQ(news, std::vector<std::string>{"Patch 2.1.0"});
    EXPECT_TRUE(log.has(LogLevel::Info, "Nova tentativa de atualizacao"));
}

// A window closed while its news and its update run are still on their way: what their threads
// post afterwards finds no window and does nothing (the sanitizer builds see any use of what
// the window owned).
TEST_F(BackgroundWorkTest, AWindowClosedBeforeItsWorkEndsTakesNoneOfItsPosts) {
    std::atomic<bool> answer{false};
    test::TestServer slow;
    const auto held = [&](int status, const char* body) {
        return [&answer, &slow, status, body](const httplib::Request&, httplib::Response& res) {
            while (!answer && slow.pause(5ms)) {
            }
            res.status = status;
            res.set_content(body, "application/json");
        };
    };
    slow.server().Get("/updater/index.json", held(404, "nao ha"));
    slow.server().Get("/news", held(200, FEED));
    slow.start();
    Config::set("MANIFEST_URL", slow.url("/updater/index.json"));
    Config::set("NEWS_URL", slow.url("/news"));

    auto window = std::make_unique<LorvUpdaterApp>();  // with its own news loader and update run
    ASSERT_TRUE(test::pump_until(
        [&] { return slow.hits().size() == 2; }));  // the window starts its work from the event loop
    window.reset();
    answer = true;
    ASSERT_TRUE(test::wait_until([&] { return log.has("Erro de rede") && logged(log, "News OK: 1"); }));
    test::pump_for(200);  // their posts come, and go
    EXPECT_FALSE(logged(log, "Erro ao carregar news")) << "the UI took the post, and dropped it";
}

}  // namespace
}  // namespace lorv

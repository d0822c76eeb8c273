#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <atomic>
#include <fstream>
#include <random>
#include <set>

#include "launcher_screen.h"
#include "process_support.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"
#include "x_display.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A picture for the news cards, encoded as `format` (PNG, JPEG, WEBP).
std::string picture(int w, int h, QColor from, QColor to, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) throw std::runtime_error(std::string("cannot encode ") + format);
    return bytes.toStdString();
}

std::string shot(const std::string& name) {
    return std::string(LORV_SCREENSHOT_DIR) + "/e2e_" + name + ".png";
}

const QColor GOLD("#c5a059"), GREEN("#00cc44");

// READY as the player sees it: Play enabled (and with it the keyboard focus) and the ring full.
bool shows_ready(const QImage& screen, const test::LauncherWindow& window) {
    return test::shows_play_enabled(screen, window) && test::shows_ring_in(screen, window, GOLD);
}

// The launcher in a temporary install folder, with its icon and the fake client in runtime/,
// its settings pointing at a store and a news feed; start() runs it on a display. The client
// reports how it was started to `report` and ends when `stop_client` appears.
struct InstalledLauncher {
    InstalledLauncher(const std::string& manifest_url, const std::string& news_url,
                      const std::string& client_name) {
        fs::copy_file(test::bin_path("LorvOnline"), install / "LorvOnline");
        fs::copy_file(test::bin_path("lorv.ico"), install / "lorv.ico");
        client = install / "runtime" / client_name;
        test::install_fake_client(client);
        test::write_file(install / "updater_config.json",
                         nlohmann::json{{"MANIFEST_URL", manifest_url},
                                        {"NEWS_URL", news_url},
                                        {"LOCK_FILE", (temp / "lorv.lock").string()}}
                             .dump());
    }
    ~InstalledLauncher() { test::write_file(stop_client, ""); }

    void start(const test::XDisplay& display) {
        launcher = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{(install / "LorvOnline").string()}, install.path(),
            std::vector<std::pair<std::string, std::string>>{
                {"DISPLAY", display.name()},
                {"LORV_FAKE_CLIENT_REPORT", report.string()},
                {"LORV_FAKE_CLIENT_STOP_FILE", stop_client.string()}});
    }

    std::string log_text() const {
        return fs::exists(install / "LorvOnline.log") ? test::read_file(install / "LorvOnline.log") : "";
    }

    test::TempDir install, temp;
    fs::path client;
    fs::path report = temp / "client.json";
    fs::path stop_client = temp / "stop";
    std::unique_ptr<test::ChildProcess> launcher;
};

// A player's session: the launcher in its install folder, a store and a news feed on this
// machine, a real window on a private X display, and Play clicked with the pointer.
TEST(WindowEndToEnd, UpdatesThenPlayStartsTheClientWithAValidHandshake) {
    test::XDisplay display;

    // The store: four files, one already current, one changed, two missing.
    const test::FileStore::Files store{{"readme.txt", "bem-vindo\n"},
                                       {"data/map.bin", std::string(3 << 20, 'm')},
                                       {"data/sound.bin", std::string(700000, 's')},
                                       {"config.ini", "volume=7\n"}};
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, bytes] : store)
        files.push_back({path == "data/sound.bin" ? "data\\sound.bin" : path, Md5::hex_of(bytes)});

    test::TestServer server;
    server.serve_files("/files/", store);
    server.script("/updater/index.json",
                  {test::Reply(200, test::manifest_text(server.url("/files/"), files))});
    server.script("/img/patch.png",
                  {test::Reply(200, picture(900, 300, QColor("#4a3d1a"), QColor("#c5a059"), "PNG"))});
    server.script("/img/event.webp",
                  {test::Reply(200, picture(400, 160, QColor("#103050"), QColor("#55AAFF"), "WEBP"))});
    server.script("/img/news.jpg",
                  {test::Reply(200, picture(300, 120, QColor("#003311"), QColor("#00cc44"), "JPEG"))});
    const auto news = nlohmann::json{{"news",
                                      {{{"title", "Patch 2.1.0"},
                                        {"body", "Correcoes e melhorias."},
                                        {"date", "2026-12-10"},
                                        {"type", "patch"},
                                        {"image", server.url("/img/patch.png")}},
                                       {{"titulo", "Evento de Natal"},
                                        {"conteudo", "Recompensas exclusivas."},
                                        {"data", "2026-12-20T10:00:00Z"},
                                        {"tipo", "EVENTO"},
                                        {"img", server.url("/img/event.webp")}},
                                       {{"title", "Servidores novos"},
                                        {"body", "Mais capacidade."},
                                        {"type", "info"},
                                        {"cover", server.url("/img/news.jpg")}}}}};
    server.script("/api/updater/news", {test::Reply(200, news.dump())});
    server.start();

    // The launcher and its client.
    const std::string client = "LorvClient_" + std::to_string(std::random_device{}() % 100000) + ".exe";
    InstalledLauncher player(server.url("/updater/index.json"), server.url("/api/updater/news"), client);
    const auto& install = player.install;
    test::write_file(install / "readme.txt", "bem-vindo\n");
    test::write_file(install / "config.ini", "volume=1\n");
    player.start(display);
    const auto& report = player.report;
    auto& launcher = *player.launcher;
    const auto log_text = [&] { return player.log_text(); };

    ASSERT_TRUE(test::wait_until([&] {
        const auto log = log_text();
        return log.find("OK: data\\sound.bin") != std::string::npos &&
               log.find("OK: data/map.bin") != std::string::npos &&
               log.find("OK: config.ini") != std::string::npos && log.find("News OK: 3") != std::string::npos;
    })) << log_text();
    for (const auto& [path, bytes] : store) EXPECT_EQ(test::read_file(install / path), bytes) << path;
    const auto window = test::find_launcher_window(display, shot("no_window"));
    ASSERT_FALSE(window.id.empty());
    ASSERT_TRUE(test::wait_for_screen(display, shot("updated"),
                                      [&](const QImage& screen) { return shows_ready(screen, window); }))
        << "no READY with Play enabled; the screen is in " << shot("updated") << "\n"
        << log_text();

    test::click_play(display, window);
    const auto got = test::read_report(report, 15);
    ASSERT_FALSE(got.is_null()) << "the client did not start\n" << log_text();

    const auto session_file = install / "runtime" / ".lorv_session";
    const auto token = test::read_file(session_file);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(got["argv"][1], "--lorv-token=" + token);
    EXPECT_EQ(got["argv"][2], "--updated");
    EXPECT_EQ(got["session"], token);
    EXPECT_EQ(got["ppid"], launcher.pid());
    EXPECT_EQ(fs::path(got["cwd"].get<std::string>()), install / "runtime");
    EXPECT_THAT(log_text(), HasSubstr("Cliente iniciado: " + (install / "runtime" / client).string()));
    EXPECT_THAT(log_text(), testing::Not(HasSubstr(token)));
    EXPECT_THAT(log_text(), testing::Not(HasSubstr("News image falhou")));
    EXPECT_TRUE(test::wait_for_screen(
        display, shot("playing"),
        [&](const QImage& screen) { return test::shows_ring_in(screen, window, GREEN); }))
        << "the ring is not at RUNNING; the screen is in " << shot("playing");

    // Closing the launcher removes the session file; the client goes on.
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(), 0);
    EXPECT_FALSE(fs::exists(session_file));
    EXPECT_TRUE(test::running(got["pid"].get<pid_t>()));
    EXPECT_THAT(log_text(), HasSubstr("Sessao removida: " + session_file.string()));
}

// A player on the keyboard alone, with a window manager as on a desktop: the first run fails
// (the store answers 404), "Tentar novamente" has the focus and Enter runs the update again,
// which now installs the file; Play then has the focus and Enter starts the client.
TEST(WindowEndToEnd, KeyboardAloneRetriesAFailedRunThenStartsTheClient) {
    test::XDisplay display;
    display.start_window_manager();
    const std::string bytes(200000, 'k');
    test::TestServer server;
    server.script("/files/data/k.bin", {test::Reply(200, bytes)});
    const auto files = nlohmann::json::array({nlohmann::json::array({"data/k.bin", Md5::hex_of(bytes)})});
    server.script(
        "/updater/index.json",
        {test::Reply(404, "nao"), test::Reply(200, test::manifest_text(server.url("/files/"), files))});
    server.start();
    InstalledLauncher player(server.url("/updater/index.json"), test::OFFLINE_NEWS_URL, "LorvClient.exe");
    player.start(display);
    const auto& install = player.install;
    const auto log_text = [&] { return player.log_text(); };
    ASSERT_TRUE(test::wait_until([&] { return log_text().find("Erro de rede") != std::string::npos; }))
        << log_text();
    const auto window = test::find_launcher_window(display, shot("no_window"));
    ASSERT_FALSE(window.id.empty());
    display.run("xdotool windowactivate --sync " + window.id);
    // The retry button takes the focus as it shows; the key comes after the activation.
    ASSERT_TRUE(
        test::wait_for_screen(display, shot("retry_offered"),
                              [&](const QImage& screen) { return test::shows_retry(screen, window); }))
        << "no retry button; the screen is in " << shot("retry_offered");

    display.run("xdotool key Return");
    ASSERT_TRUE(test::wait_until([&] { return log_text().find("OK: data/k.bin") != std::string::npos; }))
        << log_text();
    EXPECT_THAT(log_text(), HasSubstr("Nova tentativa de atualizacao"));
    EXPECT_EQ(test::read_file(install / "data/k.bin"), bytes);
    ASSERT_TRUE(test::wait_for_screen(display, shot("ready_keyboard_focus"),
                                      [&](const QImage& screen) { return shows_ready(screen, window); }))
        << "no READY with Play enabled; the screen is in " << shot("ready_keyboard_focus") << "\n"
        << log_text();

    display.run("xdotool key Return");
    const auto got = test::read_report(player.report, 15);
    ASSERT_FALSE(got.is_null()) << "Enter did not start the client\n" << log_text();
    EXPECT_EQ(got["ppid"], player.launcher->pid());
    player.launcher->signal(SIGTERM);
    EXPECT_EQ(player.launcher->wait(), 0);
}

// Threads of a process, from /proc.
int threads_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

// A feed of thousands of items, each with an image of its own: the first 200 are shown, their
// images come a few at a time in list order, the process keeps a handful of threads, and closing
// the window while they load ends the program cleanly.
TEST(WindowEndToEnd, LargeFeedLoadsItsImagesAFewAtATimeAndClosesCleanly) {
    constexpr int ITEMS = 3000;
    test::XDisplay display;
    test::TempDir install, temp;
    // Before the server: its handlers read them until it stops, and the launcher may be ended
    // in the middle of a request.
    const auto image = picture(120, 40, QColor("#4a3d1a"), QColor("#c5a059"), "PNG");
    std::atomic<int> in_flight{0}, most_in_flight{0};
    test::TestServer server;
    server.server().Get(R"(/img/(\d+)\.png)", [&](const httplib::Request&, httplib::Response& res) {
        const int now = ++in_flight;
        for (int seen = most_in_flight; now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
        }
        server.pause(std::chrono::milliseconds(50));
        --in_flight;
        res.set_content(image, "image/png");
    });
    server.script("/updater/index.json",
                  {test::Reply(200, test::manifest_text(server.url("/files/"), nlohmann::json::array()))});
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < ITEMS; ++i)
        items.push_back({{"title", "Noticia " + std::to_string(i)},
                         {"body", "Texto da noticia."},
                         {"image", server.url("/img/" + std::to_string(i) + ".png")}});
    server.script("/api/updater/news", {test::Reply(200, nlohmann::json{{"news", items}}.dump())});
    server.start();

    fs::copy_file(test::bin_path("LorvOnline"), install / "LorvOnline");
    test::write_file(install / "updater_config.json",
                     nlohmann::json{{"MANIFEST_URL", server.url("/updater/index.json")},
                                    {"NEWS_URL", server.url("/api/updater/news")},
                                    {"LOCK_FILE", (temp / "lorv.lock").string()}}
                         .dump());
    test::ChildProcess launcher({(install / "LorvOnline").string()}, install.path(),
                                {{"DISPLAY", display.name()}});
    const auto log_text = [&] {
        return fs::exists(install / "LorvOnline.log") ? test::read_file(install / "LorvOnline.log") : "";
    };
    const auto image_hits = [&] {
        std::vector<int> ids;
        for (const auto& hit : server.hits())
            if (hit.path.starts_with("/img/")) ids.push_back(std::stoi(hit.path.substr(5)));
        return ids;
    };

    // The first items alone are shown: their images are the ones that load.
    ASSERT_TRUE(test::wait_until([&] { return log_text().find("News OK: 200") != std::string::npos; }))
        << log_text();
    EXPECT_THAT(log_text(), HasSubstr("News: 3000 itens recebidos, usados os primeiros 200"));
    int most_threads = 0;
    ASSERT_TRUE(test::wait_until(
        [&] {
            most_threads = std::max(most_threads, threads_of(launcher.pid()));
            return image_hits().size() >= 60;
        },
        60));
    // Closed while most images are still to come.
    const auto asked_while_open = image_hits();
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(), 0) << launcher.stderr_text();
    EXPECT_THAT(log_text(), HasSubstr("Encerrado."));

    const auto ids = image_hits();
    EXPECT_LT(ids.size(), std::size_t(200));
    EXPECT_LE(most_in_flight.load(), 4);
    EXPECT_LT(most_threads, 40) << "a thread per image?";
    // Started in list order, each once: when an item is asked for, every item before it has
    // been asked for already but those the three other workers may hold at that moment. (A
    // worker held up between taking its item and its request reaching the server is overtaken
    // by the others: an item may come late, never early.)
    // Checked on the requests made while the window was open: those the workers make as it
    // closes are for cards going away.
    std::set<int> asked;
    for (std::size_t k = 0; k < ids.size(); ++k)
        ASSERT_TRUE(asked.insert(ids[k]).second) << ids[k] << " asked for twice";
    asked.clear();
    for (std::size_t k = 0; k < asked_while_open.size(); ++k) {
        const int id = asked_while_open[k];
        const auto earlier = std::distance(asked.begin(), asked.lower_bound(id));
        asked.insert(id);
        ASSERT_LE(id - earlier, 3) << "item " << id << " (request " << k << ") came before " << id - earlier
                                   << " earlier items\n"
                                   << log_text();
    }
    EXPECT_THAT(log_text(), testing::Not(HasSubstr("News image falhou")));
}

}  // namespace
}  // namespace lorv

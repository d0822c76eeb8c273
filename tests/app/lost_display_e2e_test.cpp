// The real program losing its display under it (Xvfb, xdotool): the X server killed, the
// connection cut by the server, the window destroyed by another client. Each ends the program
// as a closed window does: the session file removed, the lock released, "Encerrado.", exit 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "e2e/x_display.h"
#include "launch/process_support.h"
#include "support/test_server.h"
#include "support/test_support.h"
#include "update/md5.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

struct Loss {
    std::string what;
    std::function<void(test::XDisplay&, const std::string& window)> act;
    std::string logged;  // the warning the program logs before its final block
};

TEST(LostDisplay, EndsThroughTheFinalBlockWithExitCodeZero) {
    const std::string bytes(100000, 'a');
    test::TestServer server;
    server.script("/files/data/a.bin", {test::Reply(200, bytes)});
    const auto files = nlohmann::json::array({nlohmann::json::array({"data/a.bin", Md5::hex_of(bytes)})});
    server.script(
        "/updater/index.json",
        {test::Reply(200, nlohmann::json{{"url", server.url("/files/")}, {"files", files}}.dump())});
    server.start();

    const Loss losses[] = {
        {"the X server killed", [](test::XDisplay& display, const std::string&) { display.kill_server(); },
         "[WARNING] A interface grafica encerrou o programa"},
        {"the connection cut by the server (XKillClient)",
         [](test::XDisplay& display, const std::string& window) {
             display.run("xdotool windowkill " + window);
         },
         "[WARNING] A interface grafica encerrou o programa"},
        {"the window destroyed by another client (XDestroyWindow)",
         [](test::XDisplay& display, const std::string& window) {
             display.run("xdotool windowclose " + window);
         },
         "[WARNING] Janela destruida por outro programa"},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.what);
        test::XDisplay display;
        test::TempDir install, temp;
        const auto lock = temp / "lorv.lock";
        const auto report = temp / "client.json";
        const auto stop_client = temp / "stop";
        // The client is looked for beside the program's own executable.
        fs::copy_file(test::bin_path("LorvOnline"), install / "LorvOnline");
        test::install_fake_client(install / "runtime" / "LorvClient.exe");
        test::write_file(install / "updater_config.json",
                         nlohmann::json{{"MANIFEST_URL", server.url("/updater/index.json")},
                                        {"NEWS_URL", test::OFFLINE_NEWS_URL},
                                        {"LOCK_FILE", lock.string()}}
                             .dump());
        const auto log_text = [&] {
            return fs::exists(install / "LorvOnline.log") ? test::read_file(install / "LorvOnline.log") : "";
        };
        test::ChildProcess launcher({(install / "LorvOnline").string()}, install.path(),
                                    {{"DISPLAY", display.name()},
                                     {"QT_QPA_PLATFORM", "xcb"},
                                     {"LORV_FAKE_CLIENT_REPORT", report.string()},
                                     {"LORV_FAKE_CLIENT_STOP_FILE", stop_client.string()}});

        std::string window;
        ASSERT_TRUE(test::wait_until(
            [&] {
                window = display.run("xdotool search --onlyvisible --name '^LorvOnline - LorvOnline$'");
                return !window.empty() && log_text().find("OK: data/a.bin") != std::string::npos;
            },
            60))
            << log_text() << launcher.stderr_text();
        window = window.substr(0, window.find('\n'));

        // Play, at the bottom of the left panel 62 px above the window's bottom edge, is enabled
        // a moment after the last file is in place: pressed again until the client reports.
        const auto geometry = display.run("xdotool getwindowgeometry --shell " + window);
        const int height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
        nlohmann::json client;
        for (int press = 0; press < 10 && client.is_null(); ++press) {
            display.run("xdotool mousemove --window " + window + " 140 " + std::to_string(height - 62) +
                        " click 1");
            client = test::read_report(report, 3);
        }
        ASSERT_FALSE(client.is_null()) << "the client did not start\n" << log_text();
        const auto session_file = install / "runtime" / ".lorv_session";
        ASSERT_TRUE(fs::exists(session_file));
        ASSERT_TRUE(fs::exists(lock));

        loss.act(display, window);
        EXPECT_EQ(launcher.wait(60), 0) << launcher.stderr_text();
        test::write_file(stop_client, "");
        const auto text = log_text();
        EXPECT_THAT(text, HasSubstr(loss.logged + "\r\n"));
        EXPECT_THAT(text, HasSubstr("[INFO] Sessao removida: " + session_file.string() + "\r\n"));
        EXPECT_TRUE(text.ends_with("[INFO] Encerrado.\r\n\r\n")) << text;
        EXPECT_EQ(text.find("Encerrado."), text.rfind("Encerrado.")) << "the final block ran twice\n" << text;
        EXPECT_FALSE(fs::exists(session_file));
        EXPECT_FALSE(fs::exists(lock));
    }
}

}  // namespace
}  // namespace lorv

// The real program on Linux, where a file runs only when its mode lets it: a client published
// with lorv-manifest into a new install is runnable and Play starts it; an update keeps the mode
// of every file it replaces, the launcher's own executable included, which starts again.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QImage>
#include <random>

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

fs::perms mode_of(const fs::path& file) { return fs::status(file).permissions(); }

// An install folder with the launcher and its icon, pointed at a manifest; nothing of the client.
struct Install {
    explicit Install(const std::string& manifest_url) {
        fs::copy_file(test::bin_path("LorvOnline"), folder / "LorvOnline");
        fs::copy_file(test::bin_path("lorv.ico"), folder / "lorv.ico");
        test::write_file(folder / "updater_config.json",
                         nlohmann::json{{"MANIFEST_URL", manifest_url},
                                        {"NEWS_URL", test::OFFLINE_NEWS_URL},
                                        {"LOCK_FILE", (temp / "lorv.lock").string()}}
                             .dump());
    }
    ~Install() { test::write_file(stop_client, ""); }

    std::unique_ptr<test::ChildProcess> start(std::vector<std::pair<std::string, std::string>> env) const {
        env.emplace_back("LORV_FAKE_CLIENT_REPORT", report.string());
        env.emplace_back("LORV_FAKE_CLIENT_STOP_FILE", stop_client.string());
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{(folder / "LorvOnline").string()}, folder.path(), env);
    }
    std::string log() const {
        return fs::exists(folder / "LorvOnline.log") ? test::read_file(folder / "LorvOnline.log") : "";
    }
    // Waits until the log holds "OK: {path}" for each of `paths`.
    bool installed(const std::vector<std::string>& paths) const {
        return test::wait_until([&] {
            const auto text = log();
            return std::all_of(paths.begin(), paths.end(),
                               [&](const auto& p) { return text.find("] OK: " + p) != std::string::npos; });
        });
    }

    test::TempDir folder, temp;
    fs::path report = temp / "client.json";
    fs::path stop_client = temp / "stop";
};

// A name of its own: other tests end clients by name.
std::string client_name() {
    return "LorvClient_" + std::to_string(std::random_device{}() % 1000000) + ".exe";
}

// The screen grab of the running test.
std::string shot() {
    return std::string(LORV_SCREENSHOT_DIR) + "/file_modes_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
}

// A new install from a manifest that lorv-manifest wrote: the client program, executable in the
// published folder, is installed 0755 (whatever mode the operator's copy had) and Play starts
// it; a plain file is 0644.
TEST(FileModes, ANewInstallsProgramFromLorvManifestRunsAndPlayStartsIt) {
    test::XDisplay display;
    test::TempDir published;
    const auto client = client_name();
    const auto program = fs::path("runtime") / client;
    fs::create_directories(published / "runtime");
    fs::copy_file(test::bin_path("fake_client"), published / program);
    fs::permissions(published / program, fs::perms(0750));
    test::write_file(published / "data/readme.txt", "bem-vindo\n");
    fs::permissions(published / "data/readme.txt", fs::perms(0640));

    // Published as an operator does: the files served as they are, the manifest beside them.
    test::TestServer server;
    const auto files = server.serve_files("/files/");
    const auto site = server.serve_files("/updater/");
    server.start();
    for (const auto* path : {"data/readme.txt", program.c_str()})
        files->put(path, test::read_file(published / path));
    test::TempDir site_folder;  // outside the published folder
    const auto manifest = site_folder / "index.json";
    test::ChildProcess tool({test::bin_path("lorv-manifest").string(), "-q", "--url", server.url("/files/"),
                             "--output", manifest.string(), published.path().string()},
                            fs::current_path());
    ASSERT_EQ(tool.wait(), 0) << tool.stderr_text();
    site->put("index.json", test::read_file(manifest));
    EXPECT_THAT(site->at("index.json"), HasSubstr(R"(, {"executable": true}])"));

    Install install(server.url("/updater/index.json"));
    auto launcher = install.start({{"DISPLAY", display.name()}});
    ASSERT_TRUE(install.installed({program.string(), "data/readme.txt"})) << install.log();
    EXPECT_EQ(mode_of(install.folder / program), fs::perms(0755));
    EXPECT_EQ(mode_of(install.folder / "data/readme.txt"), fs::perms(0644));

    // Play, once the window shows it enabled.
    ASSERT_TRUE(test::press_play_when_enabled(display, shot()));
    const auto got = test::read_report(install.report, 15);
    ASSERT_FALSE(got.is_null()) << "the client did not start\n" << install.log();
    EXPECT_EQ(fs::path(got["exe"].get<std::string>()), install.folder / program);
    EXPECT_THAT(install.log(), HasSubstr("Cliente iniciado: " + (install.folder / program).string()));
    EXPECT_THAT(install.log(), testing::Not(HasSubstr("Permissoes de")));

    launcher->signal(SIGTERM);
    EXPECT_EQ(launcher->wait(), 0);
}

// An update from a manifest without marks (an older lorv-manifest, or one run on Windows): the
// client the player made executable keeps its mode, and so does the launcher that replaces its
// own executable, which the next start runs.
TEST(FileModes, AnUpdateKeepsTheModesOfTheFilesItReplacesAndTheUpdatedLauncherStarts) {
    const auto client = client_name();
    const auto program = fs::path("runtime") / client;
    const auto launcher_bytes = test::read_file(test::bin_path("LorvOnline"));
    // A program still, with other bytes: data after the image's end.
    const std::map<std::string, std::string> store{
        {"LorvOnline", launcher_bytes + std::string("\0next launcher", 14)},
        {program.string(), test::read_file(test::bin_path("fake_client"))}};
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [path, bytes] : store) files.push_back({path, Md5::hex_of(bytes), bytes.size()});

    test::TestServer server;
    server.serve_files("/files/", store);
    server.script(
        "/index.json",
        {test::Reply(200, nlohmann::json{{"url", server.url("/files/")}, {"files", files}}.dump())});
    server.start();

    Install install(server.url("/index.json"));
    test::write_file(install.folder / program, "the old client");
    fs::permissions(install.folder / program, fs::perms(0750));
    ASSERT_EQ(mode_of(install.folder / "LorvOnline"), fs::perms(0755));

    auto first = install.start({{"QT_QPA_PLATFORM", "offscreen"}});
    const bool updated = install.installed({"LorvOnline", program.string()});
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0);
    ASSERT_TRUE(updated) << install.log();
    EXPECT_EQ(test::read_file(install.folder / "LorvOnline"), store.at("LorvOnline"));
    EXPECT_EQ(mode_of(install.folder / "LorvOnline"), fs::perms(0755));
    EXPECT_EQ(mode_of(install.folder / program), fs::perms(0750));

    // The updated launcher starts, finds everything current and ends as the program ends.
    auto second = install.start({{"QT_QPA_PLATFORM", "offscreen"}});
    const auto checks = [&] {
        const auto text = install.log();
        std::size_t n = 0;
        for (auto at = text.find("Integridade: "); at != std::string::npos;
             at = text.find("Integridade: ", at + 1))
            ++n;
        return n;
    };
    const bool started = test::wait_until([&] { return checks() >= 2; });
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(), 0) << second->stderr_text();
    EXPECT_TRUE(started) << install.log();
    EXPECT_THAT(install.log(), HasSubstr("Integridade: 0 de 2 desatualizado(s)"));
}

}  // namespace
}  // namespace lorv

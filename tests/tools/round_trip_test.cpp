// A client folder published with lorv-manifest and served by nginx on 127.0.0.1 is brought up
// to date by the real launcher, byte for byte, its programs runnable.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

std::string nginx_port() {
    std::ifstream in(fs::path(LORV_TOOLS_NGINX) / "port");
    std::string port;
    in >> port;
    return port;
}

int run_manifest_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test::bin_path("lorv-manifest").string(), "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess tool(argv, fs::current_path());
    const int code = tool.wait();
    EXPECT_EQ(code, 0) << tool.stderr_text();
    return code;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(RoundTrip, PublishedFolderIsInstalledByTheLauncherByteForByte) {
    const auto port = nginx_port();
    ASSERT_FALSE(port.empty()) << "nginx fixture not running";
    const fs::path served = fs::path(LORV_TOOLS_NGINX) / "root";
    const fs::path store = served / "client";
    fs::remove_all(store);

    // The client as its makers have it.
    std::map<std::string, std::string> client{
        {"runtime/LorvClient.exe", test::random_bytes(300000, 1)},
        {"data/world.pak", test::random_bytes(6 * 1024 * 1024 + 3, 2)},
        {"data/empty.bin", ""},
        {"data/música/tema_(1).ogg", test::random_bytes(40000, 3)},
        {"data/a+b[1]~x,y;z=w&v@u!t$s'r.dat", test::random_bytes(500, 4)},
        // Blanks and non-ASCII letters travel percent-encoded.
        {"Texturas Novas/árvore 01.dds", test::random_bytes(70000, 5)},
        {"config/client.ini", "[video]\nwidth=1024\n"},
    };
    for (int i = 0; i < 40; ++i)
        client[fmt::format("data/maps/map_{:03}.dat", i)] =
            test::random_bytes(static_cast<std::size_t>(1000 + i * 97), 10u + static_cast<std::uint32_t>(i));
    for (const auto& [path, bytes] : client) {
        test::write_file(store / path, bytes);
        fs::permissions(store / path, fs::perms(0644));
    }
    fs::permissions(store / "runtime/LorvClient.exe", fs::perms(0755));  // the client program
    test::write_file(store / "notes.log", "left out");

    test::TempDir work;
    test::ScopedCwd cwd(work.path());
    const auto url = fmt::format("http://127.0.0.1:{}/client/", port);
    // One version and expiry for both manifests written here, so they can be compared byte for byte.
    const std::string expires = "--expires=2030-01-01T00:00:00Z", version = "--manifest-version=1";
    ASSERT_EQ(run_manifest_tool({"-u", url, "-x", "*.log", expires, version, "-o",
                                 (served / "index.json").string(), store.string()}),
              0);
    const auto published = test::read_file(served / "index.json");
    EXPECT_THAT(published, testing::HasSubstr(R"(, {"executable": true}])"));
    EXPECT_EQ(count_of(published, "executable"), 1u);

    // An install that has one file right, one changed, one cut short, and one of its own.
    const auto install = work / "install";
    test::write_file(install / "config/client.ini", client["config/client.ini"]);
    test::write_file(install / "data/world.pak", test::random_bytes(6 * 1024 * 1024 + 3, 99));
    test::write_file(install / "data/maps/map_007.dat", client["data/maps/map_007.dat"].substr(0, 100));
    test::write_file(install / "saves/slot1.sav", "mine");
    test::TempDir lock;
    test::write_file(
        install / "updater_config.json",
        fmt::format(
            R"({{"MANIFEST_URL": "http://127.0.0.1:{}/index.json", "NEWS_URL": "{}", "LOCK_FILE": "{}"}})",
            port, test::OFFLINE_NEWS_URL, (lock / "lorv.lock").string()));

    const std::size_t outdated = client.size() - 1;
    test::ChildProcess launcher({test::bin_path("LorvOnline").string()}, install,
                                {{"QT_QPA_PLATFORM", "offscreen"}});
    const auto log = [&] {
        return fs::exists(install / "LorvOnline.log") ? test::read_file(install / "LorvOnline.log") : "";
    };
    // The run has ended once its last step, the list of installed files, names every file (one
    // UTF-16 line each): stopping earlier could cut that list's writing short.
    const auto listed = [&] {
        const auto list = install / ".lorv_installed_files.txt";
        return fs::exists(list) ? count_of(test::read_file(list), std::string("\r\0\n\0", 4)) : 0;
    };
    const bool finished = test::wait_until(
        [&] {
            const auto text = log();
            return (count_of(text, "[INFO] OK: ") + count_of(text, "[ERROR] Falha em ") >= outdated &&
                    listed() >= client.size()) ||
                   text.find("[ERROR] Erro") != std::string::npos;
        },
        30);
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(), 0);
    ASSERT_TRUE(finished) << log();
    const auto text = log();
    EXPECT_THAT(text, testing::HasSubstr(
                          fmt::format("Integridade: {} de {} desatualizado(s)", outdated, client.size())));
    EXPECT_EQ(count_of(text, "[INFO] OK: "), outdated) << text;

    for (const auto& [path, bytes] : client) {
        ASSERT_TRUE(fs::exists(install / path)) << path;
        EXPECT_TRUE(test::read_file(install / path) == bytes) << path;
    }
    // New files with the manifest's mode: the program runnable, the rest plain data.
    const auto mode = [&](const char* path) { return fs::status(install / path).permissions(); };
    EXPECT_EQ(mode("runtime/LorvClient.exe"), fs::perms(0755));
    EXPECT_EQ(mode("data/maps/map_001.dat"), fs::perms(0644));
    EXPECT_EQ(test::read_file(install / "saves/slot1.sav"), "mine");
    EXPECT_FALSE(fs::exists(install / "notes.log"));
    for (const auto& entry : fs::recursive_directory_iterator(install))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();

    // Listing the updated install, without the launcher's own files, gives the very manifest
    // that was published.
    ASSERT_EQ(run_manifest_tool({"-u", url, "-x", "LorvOnline.log*", "-x", "*.json", "-x",
                                 ".lorv_installed_files.txt", "-x", ".lorv_install.lock", "-x", "saves/",
                                 expires, version, "-o", (work / "again.json").string(), install.string()}),
              0);
    EXPECT_EQ(test::read_file(work / "again.json"), published);
    fs::remove_all(store);
}

}  // namespace
}  // namespace lorv

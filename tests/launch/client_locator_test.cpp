/*
 * Checks how the launcher finds the game client: the runtime folder is resolved from the setting,
 * its entries are listed, and the first name ending in .exe in any letter case wins. The full path
 * from ClientLauncher and the bare name from ProcessManager are compared for the same folder, so
 * the two lookups cannot drift apart. The failure cases pin the exact log lines as well as the
 * empty result.
 */
#include <gtest/gtest.h>

#include "frame/config.h"
#include "launch/client_launcher.h"
#include "launch/process_manager.h"
#include "launch/process_support.h"
#include "support/engine_peers.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

class ClientLocator : public ::testing::Test {
protected:
    std::string none_line() const { return "Nenhum .exe encontrado em " + runtime.string(); }

    // Declaration order matters: runtime is built from dir, and config from runtime, so each must
    // be initialised before the next.
    test::TempDir dir;
    fs::path runtime = dir / "runtime";
    test::ScopedConfig config{{{"RUNTIME_DIR", runtime.string()}}};
};

TEST_F(ClientLocator, RootIsTheExecutablesFolderAndRuntimeResolvesAgainstIt) {
    const auto bin = fs::canonical(test::bin_path("launch_process_tests")).parent_path();
    EXPECT_EQ(ClientLauncherTestPeer::_root_dir(), bin.string());
    Config::set("RUNTIME_DIR", "runtime");
    EXPECT_EQ(ClientLauncherTestPeer::_runtime_dir(), (bin / "runtime").string());
    Config::set("RUNTIME_DIR", "client/bin");
    EXPECT_EQ(ClientLauncherTestPeer::_runtime_dir(), (bin / "client/bin").string());
    // An absolute setting must come back unchanged, not joined to the root folder.
    Config::set("RUNTIME_DIR", runtime.string());
    EXPECT_EQ(ClientLauncherTestPeer::_runtime_dir(), runtime.string());
}

// Matching needs the dot and the ending: ".exe" alone counts and wins over "a.exe" because '.'
// (U+002E) precedes 'a' (U+0061), while "exe" and "client.exe.txt" do not count.
TEST_F(ClientLocator, TheFirstExecutableByCodePointsIsTheClient) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::string expected;  // empty: no client
    } const cases[] = {
        {{"b.exe", "A.exe"}, {}, "A.exe"},
        {{"a.exe", "B.exe"}, {}, "B.exe"},  // capitals sort before small letters
        {{"readme.txt", "Client.EXE"}, {}, "Client.EXE"},
        {{"x.Exe", "y.exe"}, {}, "x.Exe"},
        {{"z.exe", "\xc3\xa1.exe"}, {}, "z.exe"},  // 'z' (U+007A) before 'á' (U+00E1)
        {{"\xc3\xa1.exe", "\xe2\x82\xac.exe"}, {}, "\xc3\xa1.exe"},
        {{"a.exe"}, {"A.exe"}, "A.exe"},  // a folder counts too
        {{".exe", "a.exe"}, {}, ".exe"},
        {{"exe", "client.exe.txt", "notes"}, {"bin"}, ""},
        {{}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Rebuilt for each case, or files left by an earlier one could win the sort.
        fs::remove_all(runtime);
        fs::create_directories(runtime);
        for (const auto& f : c.files) test::write_file(runtime / f, "x");
        for (const auto& d : c.folders) fs::create_directories(runtime / d);
        test::LogCapture log;
        const auto exe = ClientLauncher::resolve_exe();
        const auto name = ProcessManagerTestPeer::_client_exe_basename();
        if (c.expected.empty()) {
            EXPECT_EQ(exe, "");
            EXPECT_EQ(name, "");
            // One line from each of the two lookups above.
            EXPECT_EQ(log.messages(), std::vector<std::string>(2, none_line()));
            EXPECT_TRUE(log.has(LogLevel::Error, none_line()));
        } else {
            EXPECT_EQ(exe, (runtime / c.expected).string());
            EXPECT_EQ(name, c.expected);
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

TEST_F(ClientLocator, NoRuntimeFolderMeansNoClient) {
    for (const bool as_file : {false, true}) {
        fs::remove_all(runtime);
        // A plain file in the folder's place must give the same single line as a missing folder,
        // with no listing error before it.
        if (as_file) test::write_file(runtime, "not a folder");
        test::LogCapture log;
        EXPECT_EQ(ClientLauncher::resolve_exe(), "");
        EXPECT_EQ(log.messages(), std::vector<std::string>{none_line()});
    }
}

TEST_F(ClientLocator, AnUnlistableFolderLogsBothLines) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the folder is root's, listed as another user (nobody)";
    fs::create_directories(runtime);
    test::write_file(runtime / "LorvClient.exe", "x");
    fs::permissions(runtime, fs::perms::owner_all);  // others may see it, not list it
    // Dropping rights cannot be undone, so it happens in a forked child. Only its exit code comes
    // back: 1 means a client was found, 2 other log lines, 3 a wrong level.
    const int result = test::run_in_child([&] {
        test::drop_privileges();
        test::LogCapture log;
        if (!ClientLauncher::resolve_exe().empty()) return 1;
        const std::vector<std::string> expected{"Erro listando " + runtime.string() + ": Permission denied",
                                                none_line()};
        if (log.messages() != expected) return 2;
        if (!log.has(LogLevel::Error, expected[0]) || !log.has(LogLevel::Error, expected[1])) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(ClientLocator, ABrokenRuntimeSettingGivesNoName) {
    // A number where text is expected: the name lookup turns the failure into an empty name, while
    // resolve_exe lets ConfigError reach its caller.
    Config::set("RUNTIME_DIR", 5);
    EXPECT_EQ(ProcessManagerTestPeer::_client_exe_basename(), "");
    EXPECT_THROW(ClientLauncher::resolve_exe(), ConfigError);
}

}  // namespace
}  // namespace lorv

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// The real program started as the package's menu entry and a shell start it: by its bare name,
// found through PATH (env looks it up), in a scratch home, offline (every request goes to a
// proxy nobody answers on), with its lock in a runtime folder of the test's own.
class StartedThroughPath : public ::testing::Test {
protected:
    StartedThroughPath() {
        fs::create_directories(home);
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
    }

    // Starts the program in `folder` with the variables (NAME=VALUE, or -u NAME to unset) and
    // the test's own, waits for its start line and ends it with SIGTERM. `by_path`: started by
    // the path to its file instead, as the tests and the demo start it.
    void run_in(const fs::path& folder, const std::vector<std::string>& variables, bool by_path = false) {
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), variables.begin(), variables.end());  // first: env reads -u only there
        argv.insert(argv.end(), {"PATH=" + test::bin_path("").string() + ":/usr/bin:/bin",
                                 "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                 "all_proxy=http://127.0.0.1:9", "QT_QPA_PLATFORM=offscreen"});
        argv.push_back(by_path ? test::bin_path("LorvOnline").string() : "LorvOnline");
        test::ChildProcess program(argv, folder);
        ASSERT_TRUE(test::wait_until([&] {
            return program.stderr_text().find("Rodando sem elevacao") != std::string::npos;
        })) << program.stderr_text();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0) << program.stderr_text();
    }

    static bool logged_in(const fs::path& folder) {
        return fs::exists(folder / "LorvOnline.log") &&
               test::read_file(folder / "LorvOnline.log").find("[INFO] Encerrado.") != std::string::npos;
    }

    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path data = dir / "data";
    fs::path run = dir / "run";
};

// From the menu (started in the home folder, which holds no game): the per-user game folder,
// made with its runtime folder on the first start, takes the log; the home folder gets nothing.
TEST_F(StartedThroughPath, OutsideAGameFolderRunsInThePerUserFolderMadeOnTheFirstStart) {
    struct Case {
        const char* what;
        std::vector<std::string> variables;
        fs::path expected;
    } const cases[] = {
        {"XDG_DATA_HOME", {"XDG_DATA_HOME=" + data.string()}, data / "lorvonline"},
        {"XDG_DATA_HOME unset", {"-u", "XDG_DATA_HOME"}, home / ".local/share/lorvonline"},
        {"XDG_DATA_HOME relative: ignored", {"XDG_DATA_HOME=data"}, home / ".local/share/lorvonline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data);
        fs::remove_all(home / ".local");
        run_in(home, c.variables);
        EXPECT_TRUE(logged_in(c.expected));
        EXPECT_TRUE(fs::is_directory(c.expected / "runtime"));
        EXPECT_FALSE(fs::exists(home / "LorvOnline.log"));
        EXPECT_FALSE(fs::exists(home / "data"));
    }
}

// Started in a folder that holds a game, or started by its path: that folder, as before.
TEST_F(StartedThroughPath, AFolderThatHoldsTheGameOrAStartByPathKeepsTheStartFolder) {
    test::write_file(dir / "configured" / "updater_config.json",
                     R"({"MANIFEST_URL": ")" + std::string(test::OFFLINE_MANIFEST_URL) +
                         R"(", "NEWS_URL": ")" + test::OFFLINE_NEWS_URL + R"("})");
    fs::create_directories(dir / "installed" / "runtime");
    fs::create_directories(dir / "empty");
    struct Case {
        const char* what;
        fs::path start;
        bool by_path;
    } const cases[] = {
        {"the override file there", dir / "configured", false},
        {"the runtime folder there", dir / "installed", false},
        {"by its path, in a folder without a game", dir / "empty", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_in(c.start, {"XDG_DATA_HOME=" + data.string()}, c.by_path);
        EXPECT_TRUE(logged_in(c.start));
        EXPECT_FALSE(fs::exists(data / "lorvonline"));
    }
}

// A per-user folder that cannot be made (a file stands where its parent should be): the start
// folder, with a warning that says why.
TEST_F(StartedThroughPath, APerUserFolderThatCannotBeMadeLeavesTheStartFolderWithAWarning) {
    test::write_file(data, "a file, not a folder");
    run_in(home, {"XDG_DATA_HOME=" + data.string()});
    ASSERT_TRUE(logged_in(home));
    EXPECT_THAT(test::read_file(home / "LorvOnline.log"),
                HasSubstr("[WARNING] Pasta do jogo " + (data / "lorvonline").string() + " indisponivel ("));
}

}  // namespace
}  // namespace lorv

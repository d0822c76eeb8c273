#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "support/test_support.h"

namespace lorv {
namespace {

using testing::HasSubstr;

// The real program in an empty working folder, drawn off screen.
class EntryTest : public ::testing::Test {
protected:
    std::string log_text() const {
        return std::filesystem::exists(dir / "LorvOnline.log") ? test::read_file(dir / "LorvOnline.log") : "";
    }

    // Starts the program, waits for its start line, ends it with SIGTERM; returns the exit code.
    // Runs inside a network namespace of its own with nothing in it: with a refused override
    // file the program takes the built-in server addresses, and must not reach for them.
    int run_until_started_then_terminate() {
        test::ChildProcess program({"/usr/bin/unshare", "--net", "--", test::bin_path("LorvOnline").string()},
                                   dir.path(), {{"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_TRUE(test::wait_until([&] {
            return program.stderr_text().find("Rodando sem elevacao") != std::string::npos;
        })) << program.stderr_text();
        program.signal(SIGTERM);
        const int code = program.wait();
        stderr_text = program.stderr_text();
        return code;
    }

    void override_with(const std::string& bytes) { test::write_file(dir / "updater_config.json", bytes); }

    // A lock of its own, so the test never meets another copy's lock.
    // Offline too: the game server's addresses point at this machine.
    std::string own_lock() const {
        return R"("LOCK_FILE": ")" + (lock_dir / "lorv.lock").string() + R"(", "MANIFEST_URL": ")" +
               test::OFFLINE_MANIFEST_URL + R"(", "NEWS_URL": ")" + test::OFFLINE_NEWS_URL + R"(")";
    }

    test::TempDir dir;
    test::TempDir lock_dir;
    std::string stderr_text;
};

TEST_F(EntryTest, BannerAndClosingLineOnBothOutputsExitCodeZero) {
    override_with("{" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate(), 0);

    const auto text = log_text();
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] ==== LorvOnline v2\.1\.0 ====\r\n)")))
        << text;
    EXPECT_THAT(text, HasSubstr("[INFO] Rodando sem elevacao (admin="));
    EXPECT_TRUE(text.ends_with("[INFO] Encerrado.\r\n\r\n")) << text;
    EXPECT_THAT(stderr_text, HasSubstr("[INFO] ==== LorvOnline v2.1.0 ====\r\n"));
    EXPECT_THAT(stderr_text, HasSubstr("[INFO] Encerrado.\r\n\r\n"));
}

TEST_F(EntryTest, OverrideChangesTheBannerButNotTheLogFile) {
    override_with(R"({"APP_NAME": "Teste", "LOG_FILE": "outro.log", )" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate(), 0);
    EXPECT_THAT(log_text(), HasSubstr("[INFO] ==== Teste v2.1.0 ====\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "outro.log"));
}

TEST_F(EntryTest, RefusedOverrideFilesChangeNothing) {
    for (const std::string bytes : {"\xEF\xBB\xBF{\"APP_NAME\": \"Teste\", ", "[{\"APP_NAME\": \"Teste\", "}) {
        override_with(bytes + own_lock() + (bytes[0] == '[' ? "}]" : "}"));
        std::filesystem::remove(dir / "LorvOnline.log");
        EXPECT_EQ(run_until_started_then_terminate(), 0);
        EXPECT_THAT(log_text(), HasSubstr("==== LorvOnline v2.1.0 ===="));
        EXPECT_THAT(log_text(), testing::Not(HasSubstr("Teste")));
    }
}

TEST_F(EntryTest, FolderThatCannotBeWrittenLeavesTheConsole) {
    // Root may write anywhere, so a folder standing where the log file should be stands in for
    // a folder without write permission: the file output cannot be opened either way.
    std::filesystem::create_directory(dir / "LorvOnline.log");
    override_with("{" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate(), 0);
    EXPECT_THAT(stderr_text, HasSubstr("==== LorvOnline v2.1.0 ===="));
    EXPECT_THAT(stderr_text, HasSubstr("Encerrado."));
}

}  // namespace
}  // namespace lorv

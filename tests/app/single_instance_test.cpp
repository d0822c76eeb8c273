#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "launch/process_support.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// The PID of a process that has ended and been reaped.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string own_pid() { return std::to_string(::getpid()); }

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path lock = dir / "lorvonline.lock";
};

TEST(ParseLockPid, ReadsADecimalNumberBetweenBlanks) {
    struct Case {
        std::string text;
        std::optional<platform::Pid> pid;
    } const cases[] = {
        {"1234", 1234},
        {" 1234 ", 1234},
        {"1234\n", 1234},
        {"\t\r\n42\r\n", 42},
        {"+7", 7},
        {"007", 7},
        {"0", 0},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"-5", std::nullopt},
        {"+-5", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_lock_pid(c.text), c.pid) << '"' << c.text << '"';
}

TEST_F(SingleInstanceTest, NoStaleEmptyOrJunkFileStopsTheStart) {
    const auto gone = std::to_string(ended_pid());
    const std::optional<std::string> contents[] = {
        std::nullopt,        "", "  \n", "abc", "12abc", "-5", "0", "99999999999999999999", gone,
        " " + gone + "\r\n",
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content.value_or("<no file>"));
        if (content) test::write_file(lock, *content);
        test::LogCapture log;
        SingleInstance guard(lock.string());
        EXPECT_TRUE(guard.acquire());
        EXPECT_EQ(test::read_file(lock), own_pid());  // digits only, no line break
        EXPECT_TRUE(guard.fp && guard.fp->is_open());
        guard.release();
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_TRUE(log.messages().empty());
    }
}

TEST_F(SingleInstanceTest, ARunningHolderRefusesTheStartAndKeepsItsFile) {
    // PID 1 always runs; the parent of this process too.
    const auto parent = std::to_string(::getppid());
    for (const std::string& content :
         {std::string("1"), std::string(" 1 "), "\t" + parent + "\r\n", parent}) {
        test::write_file(lock, content);
        test::LogCapture log;
        SingleInstance guard(lock.string());
        EXPECT_FALSE(guard.acquire()) << content;
        EXPECT_EQ(test::read_file(lock), content);
        EXPECT_FALSE(guard.fp);
        EXPECT_TRUE(log.messages().empty());
    }
}

TEST_F(SingleInstanceTest, FailsOpenWhenTheFileCannotBeWritten) {
    const auto path = dir / "no-such-folder" / "lorvonline.lock";
    test::LogCapture log;
    SingleInstance guard(path.string());
    EXPECT_TRUE(guard.acquire());
    EXPECT_FALSE(guard.fp);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Lock falhou: No such file or directory: " + path.string()});
    EXPECT_TRUE(log.has(LogLevel::Warning, log.messages().front()));
    guard.release();  // nothing to close, nothing to delete, no failure
}

TEST_F(SingleInstanceTest, ReleaseDeletesTheFileWhoeverWroteIt) {
    test::write_file(lock, "not ours");
    SingleInstance guard(lock.string());
    guard.release();
    EXPECT_FALSE(fs::exists(lock));
    guard.release();  // and again: nothing left, nothing reported
}

// Two real processes: one holds the lock, the other is refused until the holder is gone.
TEST_F(SingleInstanceTest, OneProcessHoldsTheLockAgainstAnother) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        SingleInstance guard(lock.string());
        const char answer = guard.acquire() ? '1' : '0';
        [[maybe_unused]] auto n = ::write(ready[1], &answer, 1);
        ::pause();  // holds the lock until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, '1');

    // The holder keeps the file open for its whole run, and a second copy can read it.
    std::error_code ec;
    bool open_in_holder = false;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(holder) + "/fd"))
        open_in_holder |= fs::read_symlink(fd.path(), ec) == lock;
    EXPECT_TRUE(open_in_holder);
    EXPECT_EQ(test::read_file(lock), std::to_string(holder));

    SingleInstance second(lock.string());
    EXPECT_FALSE(second.acquire());

    ::kill(holder, SIGKILL);  // a crash: the file stays behind with a PID that is gone
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_TRUE(second.acquire());
    EXPECT_EQ(test::read_file(lock), own_pid());
    second.release();
    EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace lorv

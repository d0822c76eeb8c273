#include "frame/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>

#include "base/paths.h"
#include "launch/process_support.h"
#include "support/engine_peers.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// A copy of this process that takes something (a lock, which `take` must keep alive), says
// whether that worked, and then stays, holding it, until it is ended.
class Holder {
public:
    explicit Holder(const std::function<bool()>& take) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            char answer = '0';
            try {
                answer = take() ? '1' : '0';
            } catch (...) {
            }
            [[maybe_unused]] auto n = ::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        if (::read(ready[0], &answer_, 1) != 1) answer_ = 0;
        ::close(ready[0]);
    }
    ~Holder() { crash(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return pid_; }
    bool took() const { return answer_ == '1'; }
    // Ends it at once, leaving behind whatever it held.
    void crash() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    char answer_ = 0;
};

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
    // The last: left by an ended launcher whose number this process was given again.
    const std::optional<std::string> contents[] = {
        std::nullopt,        "",        "  \n", "abc", "12abc", "-5", "0", "99999999999999999999", gone,
        " " + gone + "\r\n", own_pid(),
    };
    for (const auto& content : contents) {
        SCOPED_TRACE(content.value_or("<no file>"));
        if (content) test::write_file(lock, *content);
        test::LogCapture log;
        SingleInstance guard(lock.string());
        EXPECT_TRUE(guard.acquire());
        EXPECT_EQ(test::read_file(lock), own_pid());  // digits only, no line break
        EXPECT_TRUE(SingleInstanceTestPeer::fp(guard) && SingleInstanceTestPeer::fp(guard)->is_open());
        guard.release();
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_TRUE(log.messages().empty());
    }
}

// A live process that is another program: a PID the system has given again since the lock was
// left. The start goes on, and the log says why, whether or not that program holds the file.
TEST_F(SingleInstanceTest, ALockNamingAnotherRunningProgramIsTakenOverAndTheLogSaysWhy) {
    const std::string quoted_lock = "'" + lock.string() + "'";
    struct Case {
        std::string what;
        std::string script;  // run by /bin/sh; ends as /bin/sleep, whose PID the lock names
    } const cases[] = {
        {"naming it between blanks", "printf ' %s\\r\\n' $$ > " + quoted_lock},
        {"holding the file open", "echo $$ > " + quoted_lock + "; exec 3<" + quoted_lock},
        {"holding it with an advisory lock",
         "echo $$ > " + quoted_lock + "; exec 3<" + quoted_lock + "; flock 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        test::ChildProcess other({"/bin/sh", "-c", c.script + "; exec /bin/sleep 60"}, dir.path());
        const auto pid = std::to_string(other.pid());
        ASSERT_TRUE(test::wait_until([&] {
            std::error_code ec;
            return fs::exists(lock) && parse_lock_pid(test::read_file(lock)) == other.pid() &&
                   fs::read_symlink("/proc/" + pid + "/exe", ec).filename() == "sleep";
        })) << other.stderr_text();

        test::LogCapture log;
        SingleInstance guard(lock.string());
        EXPECT_TRUE(guard.acquire());
        EXPECT_EQ(test::read_file(lock), own_pid());
        EXPECT_TRUE(SingleInstanceTestPeer::fp(guard));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Trava antiga ignorada: PID " + pid +
                                                           " e sleep, nao o LorvOnline"});
        EXPECT_TRUE(log.has(LogLevel::Info, log.messages().front()));
        guard.release();
    }
}

// A live copy of this program: it blocks the start only while it holds the file open, as every
// copy does from its start to its end. One that wrote the file and let it go, or never held it,
// left a stale lock. Refused or not, the log names the copy.
TEST_F(SingleInstanceTest, ALockNamingThisProgramBlocksOnlyWhileThatCopyHoldsTheFile) {
    const auto program = fs::read_symlink("/proc/self/exe").filename().string();
    const auto write_own_pid = [&](int fd) {
        const auto pid = std::to_string(::getpid());
        return fd >= 0 && ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    };
    struct Case {
        std::string what;
        std::function<bool()> take;  // run in the copy, which then stays until ended
        bool refused;
    } const cases[] = {
        {"holding its lock", [&] { return (new SingleInstance(lock.string()))->acquire(); }, true},
        // An older copy took no advisory lock: it is found by its open files.
        {"an older copy, holding the file without an advisory lock",
         [&] { return write_own_pid(::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)); },
         true},
        {"that held the file and let it go",
         [&] {
             auto file = platform::OpenFile::create_lock(lock);
             file.write(std::to_string(::getpid()));
             file.close();
             return true;
         },
         false},
        {"that never held the file",
         [&] {
             test::write_file(lock, std::to_string(::getpid()));
             return true;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        Holder copy(c.take);
        ASSERT_TRUE(copy.took());
        const auto pid = std::to_string(copy.pid());
        ASSERT_EQ(test::read_file(lock), pid);

        test::LogCapture log;
        SingleInstance guard(lock.string());
        EXPECT_EQ(guard.acquire(), !c.refused);
        EXPECT_EQ(test::read_file(lock), c.refused ? pid : own_pid());
        EXPECT_EQ(SingleInstanceTestPeer::fp(guard).has_value(), !c.refused);
        const auto holder = "PID " + pid + " (" + program + ")";
        const auto expected = c.refused
                                  ? "Outra instancia em execucao: " + holder + ", trava " + lock.string()
                                  : "Trava antiga ignorada: " + holder + " nao mantem a trava aberta";
        EXPECT_EQ(log.messages(), std::vector<std::string>{expected});
        EXPECT_TRUE(log.has(c.refused ? LogLevel::Warning : LogLevel::Info, expected));
        if (!c.refused) guard.release();
    }
}

TEST_F(SingleInstanceTest, FailsOpenWhenTheFileCannotBeWritten) {
    const auto path = dir / "no-such-folder" / "lorvonline.lock";
    test::LogCapture log;
    SingleInstance guard(path.string());
    EXPECT_TRUE(guard.acquire());
    EXPECT_FALSE(SingleInstanceTestPeer::fp(guard));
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

// Under the lock's name stands something that is no lock file of this user's: the start
// neither blocks (a FIFO) nor is refused (a live PID behind a link or in another account's
// file). The lock fails ("Lock falhou") and the program goes on; nothing there is written,
// and release leaves it where it is.
TEST_F(SingleInstanceTest, WhatIsNoLockFileOfOursFailsTheLockWithoutBlockingAndStays) {
    const auto target = dir / "target";
    test::write_file(target, "1");  // PID 1 always runs
    struct Case {
        std::string what;
        std::function<bool()> make;  // false: this machine cannot make it
        std::string reason;
    } const cases[] = {
        {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0666) == 0; }, "nao e um arquivo comum"},
        {"a link to a file naming a running process",
         [&] {
             fs::create_symlink(target, lock);
             return true;
         },
         "nao e um arquivo comum"},
        {"a folder", [&] { return fs::create_directory(lock); }, "nao e um arquivo comum"},
        {"a device (/dev/null's numbers)",
         [&] { return ::mknod(lock.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; },
         "nao e um arquivo comum"},
        {"another account's file naming a running process",
         [&] {
             test::write_file(lock, "1");
             return test::is_root() && ::chown(lock.c_str(), 65534, 65534) == 0;
         },
         "pertence a outro usuario"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        if (!c.make()) {
            std::cout << "[ SKIPPED ROW ] " << c.what << ": cannot be made here (needs root)\n";
            continue;
        }
        const auto kind = fs::symlink_status(lock).type();
        test::LogCapture log;
        SingleInstance guard(lock.string());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(guard.acquire());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_FALSE(SingleInstanceTestPeer::fp(guard));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"Lock falhou: " + c.reason + ": " + lock.string()});
        EXPECT_TRUE(log.has(LogLevel::Warning, log.messages().front()));
        guard.release();
        EXPECT_EQ(fs::symlink_status(lock).type(), kind);
        EXPECT_EQ(test::read_file(target), "1");
    }
}

// The default lock of each account: its runtime folder when that is the account's own,
// else the shared temp folder with the account's id in the name.
TEST(DefaultLock, IsInTheUsersOwnRuntimeFolderElseNamedAfterTheUserInTheTempFolder) {
    test::TempDir dir;
    const auto own = dir / "run-own";
    const auto open_to_others = dir / "run-open";
    const auto others = dir / "run-others";
    for (const auto& d : {own, open_to_others, others, dir / "tmp"}) fs::create_directories(d);
    fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(open_to_others, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::replace);
    fs::permissions(others, fs::perms::owner_all, fs::perm_options::replace);
    const bool foreign_folder = test::is_root() && ::chown(others.c_str(), 65534, 65534) == 0;
    test::write_file(dir / "a-file", "");
    test::ScopedEnv tmpdir("TMPDIR", (dir / "tmp").string());
    const auto in_temp = dir / "tmp" / ("lorvonline-" + std::to_string(::geteuid()) + ".lock");

    struct Case {
        std::string runtime_dir;
        fs::path lock;
    } const cases[] = {
        {own.string(), own / "lorvonline.lock"},
        {"", in_temp},
        {open_to_others.string(), in_temp},
        {(dir / "a-file").string(), in_temp},
        {(dir / "missing").string(), in_temp},
        {"run-own", in_temp},  // not absolute
        {others.string(), foreign_folder ? in_temp : others / "lorvonline.lock"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(platform::per_user_path("lorvonline.lock"), c.lock) << c.runtime_dir;
    }
}

// Two accounts on one machine, sharing a temp folder as /tmp is shared (sticky, open to all):
// neither sees the other's lock, and neither can keep the other out with a file under the
// other's lock name.
TEST(DefaultLock, AccountsDoNotSeeEachOthersLockAndCannotKeepEachOtherOut) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the test starts a second account (nobody)";
    test::TempDir dir;
    const auto shared = dir / "tmp";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    test::ScopedEnv tmpdir("TMPDIR", shared.string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "");

    const auto root_lock = platform::per_user_path("lorvonline.lock");
    ASSERT_EQ(root_lock, shared / "lorvonline-0.lock");
    SingleInstance root_copy(to_utf8(root_lock));
    ASSERT_TRUE(root_copy.acquire());
    ASSERT_TRUE(SingleInstanceTestPeer::fp(root_copy));

    // While root's copy runs, nobody's starts and holds its own lock.
    Holder other([&] {
        test::drop_privileges();
        const auto own = platform::per_user_path("lorvonline.lock");
        auto* guard = new SingleInstance(to_utf8(own));  // kept until killed
        return own == shared / "lorvonline-65534.lock" && guard->acquire() &&
               SingleInstanceTestPeer::fp(*guard);
    });
    EXPECT_TRUE(other.took());
    EXPECT_EQ(test::read_file(root_lock), std::to_string(::getpid()));
    root_copy.release();
    EXPECT_FALSE(fs::exists(root_lock));

    EXPECT_EQ(test::run_in_child([&] {
                  test::drop_privileges();
                  test::write_file(root_lock, "1");
                  return 0;
              }),
              0);
    test::LogCapture log;
    SingleInstance next_root_copy(to_utf8(root_lock));
    EXPECT_TRUE(next_root_copy.acquire());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Lock falhou: pertence a outro usuario: " + root_lock.string()});
    next_root_copy.release();
    EXPECT_EQ(test::read_file(root_lock), "1");  // not root's to remove
}

// Two real processes: one holds the lock, the other is refused until the holder is gone.
TEST_F(SingleInstanceTest, OneProcessHoldsTheLockAgainstAnother) {
    Holder holder([&] { return (new SingleInstance(lock.string()))->acquire(); });  // kept until killed
    EXPECT_TRUE(holder.took());

    // The holder keeps the file open for its whole run, and a second copy can read it.
    std::error_code ec;
    bool open_in_holder = false;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(holder.pid()) + "/fd"))
        open_in_holder |= fs::read_symlink(fd.path(), ec) == lock;
    EXPECT_TRUE(open_in_holder);
    EXPECT_EQ(test::read_file(lock), std::to_string(holder.pid()));
    // And marks it with an advisory lock, which every process that can open the file sees.
    const int look = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    EXPECT_NE(::flock(look, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(look);

    SingleInstance second(lock.string());
    EXPECT_FALSE(second.acquire());

    holder.crash();  // the file stays behind with a PID that is gone
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_TRUE(second.acquire());
    EXPECT_EQ(test::read_file(lock), own_pid());
    second.release();
    EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace lorv

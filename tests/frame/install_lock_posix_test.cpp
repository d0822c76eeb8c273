// The install folder's lock on Linux between processes and accounts, and against what another
// account could put at its name (a link, a FIFO).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame/install_lock.h"
#include "launch/process_support.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// The outcome another process gets, as its exit code: 0 held, 1 busy, 2 failed.
int outcome_in_child(const fs::path& folder, bool as_nobody) {
    return test::run_in_child([&] {
        if (as_nobody) test::drop_privileges();
        switch (InstallLock(folder).acquire()) {
            case InstallLock::Outcome::Held:
                return 0;
            case InstallLock::Outcome::Busy:
                return 1;
            case InstallLock::Outcome::Failed:
                return 2;
        }
        return 3;
    });
}

// Held by one process, the folder is refused to every other, of this account or another; the
// holder killed, the system lets go of it and the next taker has it.
TEST(InstallLockPosix, AHolderKeepsOutOtherProcessesAndAccountsUntilItEnds) {
    test::TempDir install;
    fs::permissions(install.path(), fs::perms::all);  // a folder another account may use too
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        InstallLock lock(install.path());
        const char answer = lock.acquire() == InstallLock::Outcome::Held ? '1' : '0';
        [[maybe_unused]] auto n = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, '1');

    EXPECT_EQ(outcome_in_child(install.path(), false), 1);
    if (test::is_root()) {
        EXPECT_EQ(outcome_in_child(install.path(), true), 1) << "another account";
    } else {
        std::cerr << "not root: another account's taker is not tried\n";
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(outcome_in_child(install.path(), false), 0);
    // A file another account made, which this one may only read, serves it as well.
    if (test::is_root()) {
        EXPECT_EQ(outcome_in_child(install.path(), true), 0) << "another account";
    }
}

// Something another account put at the lock's name is never followed or waited on: the lock
// fails open, the link's target stays as it was, and a FIFO blocks nobody.
TEST(InstallLockPosix, ALinkOrAFifoAtItsNameIsRefused) {
    test::TempDir install, outside;
    test::write_file(outside / "target", "keep me");
    fs::create_directories(install / "link");
    fs::create_symlink(outside / "target", install / "link" / ".lorv_install.lock");
    fs::create_directories(install / "dangling");
    fs::create_symlink(outside / "missing", install / "dangling" / ".lorv_install.lock");
    fs::create_directories(install / "fifo");
    ASSERT_EQ(::mkfifo((install / "fifo" / ".lorv_install.lock").c_str(), 0666), 0);
    const struct {
        const char* folder;
        const char* reason;
    } cases[] = {
        {"link", "e um link, nao seguido"},
        {"dangling", "e um link, nao seguido"},
        {"fifo", "nao e um arquivo comum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        test::LogCapture log;
        InstallLock lock(install / c.folder);
        EXPECT_EQ(lock.acquire(), InstallLock::Outcome::Failed);
        EXPECT_FALSE(lock.held());
        EXPECT_NE(lock.why_not_held().find(c.reason), std::string::npos) << lock.why_not_held();
    }
    EXPECT_EQ(test::read_file(outside / "target"), "keep me");
    EXPECT_FALSE(fs::exists(outside / "missing"));
    EXPECT_TRUE(fs::is_symlink(install / "link" / ".lorv_install.lock"));
}

// The lock is not handed to a program the launcher starts (the client, at Play): a client that
// outlives the launcher would keep the folder from every launcher after it.
TEST(InstallLockPosix, AProgramTheHolderStartedDoesNotKeepItOnceTheHolderEnds) {
    test::TempDir install;
    const auto pid_file = install / "client.pid";
    // The holder ends as the program does, without letting go itself: the system does it.
    EXPECT_EQ(test::run_in_child([&] {
                  InstallLock lock(install.path());
                  if (lock.acquire() != InstallLock::Outcome::Held) return 1;
                  const auto client = platform::start_process({"/bin/sleep", "30"}, install.path());
                  test::write_file(pid_file, std::to_string(client));
                  ::_exit(0);
              }),
              0);
    const auto client = static_cast<pid_t>(std::stol(test::read_file(pid_file)));
    EXPECT_TRUE(test::running(client));
    EXPECT_EQ(outcome_in_child(install.path(), false), 0);
    ::kill(client, SIGKILL);
}

}  // namespace
}  // namespace lorv

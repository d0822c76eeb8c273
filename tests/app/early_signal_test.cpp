// The quit signals from the very start of the real program: SIGINT, SIGTERM and SIGHUP end it
// with exit code 0 whenever they come, through the final block once the lock is held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

struct QuitSignal {
    int number;
    const char* name;
};
constexpr QuitSignal QUIT_SIGNALS[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// How a process ended, as ChildProcess tells it: the exit code, or -(signal number).
int ended_as(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// Whether the process has a handler of its own for `sig` (/proc's SigCgt mask).
bool catches(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

class EarlySignal : public ::testing::Test {
protected:
    void SetUp() override { test::write_test_overrides(dir.path(), lock); }

    std::string log_text() const {
        return fs::exists(dir / "LorvOnline.log") ? test::read_file(dir / "LorvOnline.log") : "";
    }

    // What the log holds when the program ended as a close does: the banner alone when the
    // signal came before anything was taken, or the final block's last line once it was.
    void expect_ended_as_a_close() const {
        const auto text = log_text();
        EXPECT_THAT(text, HasSubstr("[INFO] ==== LorvOnline v2.1.0 ====\r\n"));
        if (text.find("Rodando sem elevacao") != std::string::npos) {
            EXPECT_TRUE(text.ends_with("[INFO] Encerrado.\r\n\r\n")) << text;
        }
        EXPECT_FALSE(fs::exists(lock));
    }

    test::TempDir dir;
    test::TempDir temp;
    fs::path lock = temp / "lorv.lock";
};

// A signal that came before the program could catch it: the parent had it blocked, so it waits
// pending across exec (as it would from a supervisor that leaves the mask set). The program
// takes it as soon as its handlers are in place, before its first step: exit 0, the banner
// alone, no lock, no window. (Without unblocking, the signal would never reach the program.)
TEST_F(EarlySignal, ASignalPendingAtTheStartEndsTheProgramBeforeItsFirstStep) {
    for (const auto& sig : QUIT_SIGNALS) {
        SCOPED_TRACE(sig.name);
        fs::remove(dir / "LorvOnline.log");
        const auto program = test::bin_path("LorvOnline");
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, sig.number);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
            ::kill(::getpid(), sig.number);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        const bool ended = test::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(ended) << "the program did not take the signal\n" << log_text();
        EXPECT_EQ(ended_as(status), 0);
        EXPECT_THAT(log_text(), HasSubstr("[INFO] ==== LorvOnline v2.1.0 ====\r\n"));
        EXPECT_THAT(log_text(), testing::Not(HasSubstr("Rodando sem elevacao"))) << log_text();
        EXPECT_FALSE(fs::exists(lock));
    }
}

// The signal at the first moment the program catches it, long before its window: exit 0,
// never the signal's own end. Several starts, so that it lands at different early steps.
TEST_F(EarlySignal, ASignalInTheFirstMillisecondsEndsTheProgramWithExitCodeZero) {
    for (const auto& sig : QUIT_SIGNALS) {
        for (int start = 0; start < 4; ++start) {
            SCOPED_TRACE(std::string(sig.name) + ", start " + std::to_string(start));
            fs::remove(dir / "LorvOnline.log");
            test::ChildProcess program({test::bin_path("LorvOnline").string()}, dir.path(),
                                       {{"QT_QPA_PLATFORM", "offscreen"}});
            ASSERT_TRUE(test::wait_until([&] {
                return catches(program.pid(), sig.number) || program.ended();
            })) << program.stderr_text();
            program.signal(sig.number);
            EXPECT_EQ(program.wait(30), 0) << program.stderr_text();
            expect_ended_as_a_close();
        }
    }
}

// Each quit signal closes a running launcher as the player would: the final block, exit 0.
TEST_F(EarlySignal, EachQuitSignalClosesARunningLauncher) {
    for (const auto& sig : QUIT_SIGNALS) {
        SCOPED_TRACE(sig.name);
        fs::remove(dir / "LorvOnline.log");
        test::ChildProcess program({test::bin_path("LorvOnline").string()}, dir.path(),
                                   {{"QT_QPA_PLATFORM", "offscreen"}});
        ASSERT_TRUE(test::wait_until([&] {
            return log_text().find("Buscando manifest") != std::string::npos && fs::exists(lock);
        })) << program.stderr_text();
        program.signal(sig.number);
        EXPECT_EQ(program.wait(30), 0) << program.stderr_text();
        EXPECT_TRUE(log_text().ends_with("[INFO] Encerrado.\r\n\r\n")) << log_text();
        EXPECT_FALSE(fs::exists(lock));
    }
}

}  // namespace
}  // namespace lorv

// test::ChildProcess on POSIX: fork and exec, SIGKILL when the test leaves it running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/test_support.h"

namespace lorv::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::vector<std::pair<std::string, std::string>>& env) {
    const auto err_path = output_ / "stderr.txt";
    write_file(err_path, "");  // readable at once, before the child writes anything
    std::fflush(nullptr);      // or the child would repeat what our buffers hold
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child leaves by _exit, which skips the exit handlers and buffers copied from the
        // parent. 126 means the setup failed, 127 that exec did.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        // Changes only the child's environment, since this runs after the fork.
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        if (!std::freopen(err_path.c_str(), "a", stderr)) ::_exit(126);
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer at the end of the list, and it does not search PATH.
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void ChildProcess::signal(int sig) const { ::kill(pid_, sig); }

bool ChildProcess::ended() {
    if (reaped_) return true;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    // A death by signal becomes a negative code: SIGKILL (9) gives -9.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

int ChildProcess::wait(double seconds) {
    if (!wait_until([&] { return ended(); }, seconds))
        throw std::runtime_error("child process did not end in time");
    return exit_code_;
}

std::string ChildProcess::stderr_text() const { return read_file(output_ / "stderr.txt"); }

}  // namespace lorv::test

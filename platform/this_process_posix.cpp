// This process on Linux: its arguments, /proc/self/exe, the C library's exit hooks, the quit
// signals through a pipe, copies made by fork.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix_spawn.h"
#include "platform/posix_system.h"

namespace lorv::platform {
namespace {

int quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(quit_pipe[1], &byte, 1);
    errno = saved;
}

std::vector<std::string>& arguments() {
    static auto* args = new std::vector<std::string>;  // never destroyed: read at any time
    return *args;
}

std::string& program_name() {
    static auto* name = new std::string;  // never destroyed: read at any time
    return *name;
}

}  // namespace

void save_arguments(int argc, char** argv) {
    auto& args = arguments();
    args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    program_name() = argc > 0 && argv[0] ? argv[0] : "";
}

bool started_through_path() {
    const auto& name = program_name();
    return !name.empty() && name.find('/') == std::string::npos;
}

const std::vector<std::string>& saved_arguments() { return arguments(); }

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw_errno(ec.value(), "/proc/self/exe");
    return path;
}

void at_exit(void (*hook)()) {
    std::atexit(hook);
    std::at_quick_exit(hook);
}

void quick_exit(int code) { std::quick_exit(code); }

void end_at_once(int code) { ::_exit(code); }

// ---- signals and copies ----

int quit_signal_fd() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = on_quit_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigset_t quit_signals;
        sigemptyset(&quit_signals);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            ::sigaction(sig, &sa, nullptr);
            sigaddset(&quit_signals, sig);
        }
        // The mask survives exec: a parent that left these blocked would keep them from the
        // program for good. One that came meanwhile is pending, and lands in the pipe now.
        ::pthread_sigmask(SIG_UNBLOCK, &quit_signals, nullptr);
    });
    return quit_pipe[0];
}

bool quit_signal_pending() {
    if (quit_pipe[0] < 0) return false;
    pollfd fd{quit_pipe[0], POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

std::optional<int> wait_unless_asked_to_quit(pid_t pid) {
    // A descriptor that becomes readable when the child ends; without one (a kernel before
    // 5.3), the child is looked at every 100 ms.
    // (Called through syscall: glibc 2.36 declares pidfd_open without C linkage for C++.)
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::optional<int> outcome;
    for (;;) {
        pollfd fds[] = {{quit_pipe[0], POLLIN, 0}, {child, POLLIN, 0}};  // poll skips a -1
        const int ready = ::poll(fds, 2, child >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) outcome = status;
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
    }
    if (child >= 0) ::close(child);
    return outcome;
}

std::optional<CopyOutcome> run_in_copy(const std::function<void()>& body) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    std::fflush(nullptr);  // or the copy would write out what the buffers hold a second time
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe[1], STDERR_FILENO);
        body();
        ::_exit(0);
    }
    ::close(pipe[1]);
    CopyOutcome outcome;
    char buf[1024];
    for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            outcome.said.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(pipe[0]);
    if (pid < 0) return std::nullopt;

    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    outcome.exited = !WIFSIGNALED(status);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

}  // namespace lorv::platform

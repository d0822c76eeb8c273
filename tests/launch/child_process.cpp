#include "launch/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace lorv::test {
namespace {

// Removals come before additions, so a name in both unset_env and env ends up set. The map leaves
// one entry per name.
std::vector<std::string> environment_with(const ChildProcess::Options& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Only the first '=' splits: "A=b=c" gives the name "A" and the value "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : options.unset_env) vars.erase(name);
    for (const auto& [name, value] : options.env) vars[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// The result points into the given strings, so they must outlive it unchanged. The closing null
// ends the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so a zero timeout still checks once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const Options& options) {
    static int counter = 0;
    output_ = std::filesystem::temp_directory_path() /
              ("lorv-child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".out");
    auto argv_texts = args;
    auto env_texts = environment_with(options);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    // The actions run in this order in the child: stderr duplicates stdout only after stdout is
    // the file, so both share one write position.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    const int err =
        ::posix_spawn(&pid_, argv_texts.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (err != 0) throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(err));
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so it must not be signalled here.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove(output_, ec);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (reaped_) return exit_code_;
    int status = 0;
    // A successful waitpid consumes the status, hence reaped_ and the stored code for later calls.
    // A timeout leaves the child running and wait can be called again.
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return std::nullopt;
    reaped_ = true;
    // A death by signal follows the shell's convention: SIGKILL (9) gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

void ChildProcess::signal(int sig) { ::kill(pid_, sig); }

std::string ChildProcess::output() const {
    std::ifstream in(output_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // "pid (comm) S ppid ...": the command name may hold blanks and parentheses.
    const auto close = text.rfind(')');
    // For "42 (a) b) S 7" the last ')' is the one before " S", so two further on is the state and
    // four further on the parent's pid. An unreadable entry gives 0.
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

pid_t parent_pid(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return -1;
    return static_cast<pid_t>(std::stol(text.substr(close + 4)));
}

int run_in_child(const std::function<int()>& body) {
    // Output still buffered at the fork would otherwise be written by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = 255;
        try {
            code = body();
        } catch (...) {
        }
        // _exit runs no exit handlers or static destructors and flushes nothing, so the child
        // flushes by hand. An exception leaves the code at 255.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

void drop_privileges() {
    // The user id goes last, because giving it up also gives up the right to change groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        throw std::runtime_error("cannot become nobody");
}

nlohmann::json read_report(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    // A timeout yields a JSON null instead of an exception.
    if (!wait_until([&] { return std::filesystem::exists(path); }, timeout)) return nullptr;
    return nlohmann::json::parse(read_file(path));
}

std::function<std::vector<std::string>()> install_fake_pkexec(const std::filesystem::path& bin_dir) {
    const auto record = bin_dir / "pkexec.record";
    // Each argument and then the working folder, NUL-terminated, so blanks and quotes survive.
    write_file(
        bin_dir / "pkexec",
        "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '%s\\0' \"$(pwd)\"; } > '" +
            record.string() + "'\n");
    std::filesystem::permissions(bin_dir / "pkexec", std::filesystem::perms::all);
    // Gives an empty list until the script has run; after a call with "a b" and "c" in /tmp it
    // gives "a b", "c", "/tmp". Each run overwrites the record.
    return [record] {
        std::vector<std::string> out;
        if (!std::filesystem::exists(record)) return out;
        const auto text = read_file(record);
        for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
            out.push_back(text.substr(at, end - at));
        return out;
    };
}

void install_fake_client(const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(bin_path("fake_client"), target,
                               std::filesystem::copy_options::overwrite_existing);
    // Group and others may run it too, so it also starts under a user who does not own it.
    std::filesystem::permissions(
        target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
}

}  // namespace lorv::test

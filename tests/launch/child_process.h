#pragma once
// Helpers for tests that run real processes: start a program with its own environment and
// captured output, wait for it with a deadline, read the fake client's report.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lorv::test {

using namespace std::chrono_literals;

// Sets an environment variable for the life of the object; children started meanwhile
// inherit it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Polls `condition` every few milliseconds until it holds or `timeout` has passed.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

// A program started by the test and waited for by the test (so its exit code can be read).
// Still running at destruction: killed and reaped.
class ChildProcess {
public:
    struct Options {
        std::filesystem::path cwd;               // default: the test's working folder
        std::map<std::string, std::string> env;  // added to (or replacing in) this environment
        std::vector<std::string> unset_env;      // removed from it
    };

    ChildProcess(const std::vector<std::string>& args, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code once it has ended (128 + signal when a signal ended it), or nothing when
    // it still runs after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = 10s);
    void signal(int sig);
    std::string output() const;  // stdout and stderr together

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int exit_code_ = 0;
    std::filesystem::path output_;
};

// The state letter of a process in /proc ('R', 'S', 'Z', ...), or 0 when it is gone.
char process_state(pid_t pid);
// The parent PID of a process, or -1 when it is gone.
pid_t parent_pid(pid_t pid);

// Runs `body` in a forked copy of the test process and returns its result as the exit code
// (0..255); 255 when it threw. For checks that need another PID or other rights.
int run_in_child(const std::function<int()>& body);
// In such a child: become the unprivileged user "nobody" (65534), for good.
void drop_privileges();

// The fake client's report at `path`, once it is there (waits up to `timeout`); null when not.
nlohmann::json read_report(const std::filesystem::path& path, std::chrono::milliseconds timeout = 10s);

// Puts a stand-in for pkexec into `bin_dir` that records its arguments; returns a reader of
// what it recorded: its arguments, then its working folder as the last element (empty
// when it has not run).
std::function<std::vector<std::string>()> install_fake_pkexec(const std::filesystem::path& bin_dir);

// Copies build/bin/fake_client to `target` (executable).
void install_fake_client(const std::filesystem::path& target);

}  // namespace lorv::test

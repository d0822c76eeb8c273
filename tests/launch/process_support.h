#pragma once
// Helpers for tests that meet real processes: other rights, process states, the fake
// client and a pkexec stand-in. Starting and waiting for a program: test::ChildProcess.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace lorv::test {

// The state letter of a process in /proc ('R', 'S', 'Z', ...), or 0 when it is gone.
char process_state(pid_t pid);
// Running: present and not a zombie.
bool running(pid_t pid);
// The parent PID of a process, or -1 when it is gone.
pid_t parent_pid(pid_t pid);

// Runs `body` in a forked copy of the test process and returns its result as the exit code
// (0..255); 255 when it threw. For checks that need another PID or other rights.
int run_in_child(const std::function<int()>& body);
// In such a child: become the unprivileged user "nobody" (65534), for good.
void drop_privileges();
// Whether this process is root: tests that act as another user, or that need a folder root's
// rights ignore, skip without it (saying why).
inline bool is_root() { return ::geteuid() == 0; }

// The fake client's report at `path`, once it is there (waits up to `seconds`); null when not.
nlohmann::json read_report(const std::filesystem::path& path, double seconds = 10);

// Copies build/bin/fake_client to `target` (executable).
void install_fake_client(const std::filesystem::path& target);

// Puts a stand-in for pkexec into `bin_dir` that records its arguments; returns a reader of
// what it recorded: its arguments, then its working folder as the last element (empty
// when it has not run).
std::function<std::vector<std::string>()> install_fake_pkexec(const std::filesystem::path& bin_dir);

}  // namespace lorv::test

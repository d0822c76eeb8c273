#include "launch/process_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"

namespace lorv::test {
namespace {

// The fields of /proc/<pid>/stat after the command name, which may hold blanks and
// parentheses itself: "S 1234 ..." (state, parent, ...). Empty when the process is gone.
// Plain open/read: a stream throws when the process ends between opening and reading (ESRCH).
std::string stat_after_name(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // Only the state and the parent are used, and they stand near the front, so a cut-off tail
    // does no harm.
    char buffer[1024];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    const std::string text(buffer, static_cast<std::size_t>(n));
    // The last ')' closes the name, as only a letter and numbers follow it: "12 (a) b) S 7 ..."
    // gives "S 7 ...", while the first ')' would give "b) S 7 ...".
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2);
}

}  // namespace

char process_state(pid_t pid) {
    const auto fields = stat_after_name(pid);
    return fields.empty() ? 0 : fields.front();
}

bool running(pid_t pid) {
    const char state = process_state(pid);
    // Z has ended but is not reaped and X is dead; both may still have an entry in /proc.
    return state != 0 && state != 'Z' && state != 'X';
}

pid_t parent_pid(pid_t pid) {
    const auto fields = stat_after_name(pid);
    // Skips the state and its blank; stol stops at the next blank, so "S 1234 99" gives 1234.
    return fields.size() < 3 ? -1 : static_cast<pid_t>(std::stol(fields.substr(2)));
}

int run_in_child(const std::function<int()>& body) {
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Kept when the body throws; the exception must not unwind into the test code above the
        // fork.
        int code = 255;
        try {
            code = body();
        } catch (...) {
        }
        // _exit flushes no stdio buffers and runs no exit handlers, so the child's output is
        // flushed here.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal also counts as 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

void drop_privileges() {
    // The user goes last: without root's rights the groups could no longer be changed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        throw std::runtime_error("cannot become nobody");
}

nlohmann::json read_report(const std::filesystem::path& path, double seconds) {
    // Parsed as soon as it exists, so the writer must make it appear complete; parse throws on
    // partial JSON.
    if (!wait_until([&] { return std::filesystem::exists(path); }, seconds)) return nullptr;
    return nlohmann::json::parse(read_file(path));
}

void install_fake_client(const std::filesystem::path& target) {
    using std::filesystem::perms;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(bin_path("fake_client"), target,
                               std::filesystem::copy_options::overwrite_existing);
    // Others may run it too, which a copy started as another user needs.
    std::filesystem::permissions(target, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
}

std::function<std::vector<std::string>()> install_fake_pkexec(const std::filesystem::path& bin_dir) {
    const auto record = bin_dir / "pkexec.record";
    // Each argument and then the working folder, NUL-terminated, so blanks and quotes survive.
    write_file(bin_dir / "pkexec",
               "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; "
               "printf '%s\\0' \"$(pwd)\"; } > '" +
                   record.string() + "'\n");
    std::filesystem::permissions(bin_dir / "pkexec", std::filesystem::perms::all);
    return [record] {
        std::vector<std::string> out;
        if (!std::filesystem::exists(record)) return out;
        const auto text = read_file(record);
        // Each item ends at its NUL, so "a\0\0/x\0" gives "a", "" and "/x": empty arguments are
        // kept.
        for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
            out.push_back(text.substr(at, end - at));
        return out;
    };
}

}  // namespace lorv::test

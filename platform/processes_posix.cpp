// Processes on Linux: /proc read as the account may, kill(), posix_spawn.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/posix_spawn.h"
#include "platform/posix_system.h"

extern char** environ;

namespace lorv::platform {
namespace {

// Waits for the child on a thread of its own, so it never stays a zombie. Only this pid is
// waited for: other children of the process are not disturbed.
void reap_when_done(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child runs all the same and is reaped when this process ends.
    }
}

// The first line of a small /proc file, or "" when it cannot be read. A process may end while
// it is being listed, and reading its files then fails with ESRCH, which must not end the listing.
std::string read_first_line(const std::filesystem::path& path) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[256];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    return std::string(text.substr(0, text.find('\n')));
}

// The real user id of a process: the first number of the "Uid:" line of its status; nothing
// when it cannot be read (it has gone meanwhile).
std::optional<uid_t> real_user(const std::filesystem::path& proc_dir) noexcept {
    const int fd = ::open((proc_dir / "status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto at = text.find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    std::size_t start = at + 5;
    while (start < text.size() && (text[start] == '\t' || text[start] == ' ')) ++start;
    uid_t uid = 0;
    const auto [end, err] = std::from_chars(text.data() + start, text.data() + text.size(), uid);
    if (err != std::errc() || end == text.data() + start) return std::nullopt;
    return uid;
}

// The image name of a process: the file name of its executable, or its short command name
// when the executable cannot be read (another user's process, a kernel thread).
std::string process_name(const std::filesystem::path& proc_dir) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc_dir / "exe", ec);
    if (!ec) {
        auto name = to_utf8(exe.filename());
        // An executable replaced on disk while running shows with this mark appended.
        constexpr std::string_view deleted = " (deleted)";
        if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
        if (!name.empty()) return name;
    }
    return read_first_line(proc_dir / "comm");
}

}  // namespace

Pid current_pid() noexcept { return ::getpid(); }

Pid parent_pid() noexcept { return ::getppid(); }

bool pid_present(Pid pid) noexcept {
    // 0 and negative numbers name process groups to kill(), not processes.
    if (pid <= 0 || pid > INT_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<ProcessInfo> list_processes() {
    DIR* dir = ::opendir("/proc");
    if (!dir) throw_errno(errno, "/proc");
    const uid_t me = ::getuid();
    std::vector<ProcessInfo> out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        Pid pid = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (err != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
        const auto proc_dir = std::filesystem::path("/proc") / name;
        const auto owner = real_user(proc_dir);
        out.push_back({pid, process_name(proc_dir), owner && *owner == me});
    }
    ::closedir(dir);
    return out;
}

std::optional<std::string> process_image_name(Pid pid) {
    if (pid <= 0 || pid > INT_MAX) return std::nullopt;
    auto name = process_name(std::filesystem::path("/proc") / std::to_string(pid));
    if (name.empty()) return std::nullopt;
    return name;
}

bool terminate_process(Pid pid) noexcept {
    if (pid <= 0 || pid > INT_MAX) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

Pid start_process(const std::vector<std::string>& args, const std::filesystem::path& working_dir) {
    if (args.empty() || args.front().empty()) throw_errno(EINVAL, "");
    const auto& program = args.front();
    SpawnSetup setup;
    if (int err = ::posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str()))
        throw_errno(err, to_utf8(working_dir));
    // Descriptors opened without close-on-exec (by a library, say) stay behind as well.
    if (int err = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1))
        throw_errno(err, program);
    if (int err = setup.reset_signals()) throw_errno(err, program);

    auto argv = SpawnSetup::argv_of(args);
    pid_t pid = 0;
    // glibc reports a failed chdir or exec of the child here, as the error code.
    if (int err =
            ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
        throw_errno(err, program);
    reap_when_done(pid);
    return pid;
}

}  // namespace lorv::platform

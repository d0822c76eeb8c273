// The single-instance lock's file on Linux: a regular file of this user's own, held open with an
// advisory lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/paths.h"
#include "platform/failures.h"
#include "platform/platform.h"
#include "platform/posix_system.h"

namespace lorv::platform {
namespace {

// Throws unless `st` describes a lock file of ours: a regular file (lstat: not a link) that
// this user owns.
void check_lock_file(const struct stat& st, const std::filesystem::path& path) {
    if (!S_ISREG(st.st_mode)) throw_not_a_file(path);
    if (st.st_uid != ::geteuid())
        throw OsError(std::make_error_code(std::errc::operation_not_permitted), "pertence a outro usuario",
                      path);
}

// Opened without blocking (a FIFO would wait for a writer or reader) and without following
// a link at the name or taking a terminal.
constexpr int LOCK_OPEN_FLAGS = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

}  // namespace

std::filesystem::path per_user_path(const std::string& file_name) {
    // The runtime folder is the user's alone (0700), so nobody else can put anything there.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0)
            return std::filesystem::path(runtime) / u8path(file_name);
    }
    const auto name = u8path(file_name);
    auto stem = name.stem();
    stem += "-" + std::to_string(::geteuid());
    stem += name.extension();
    return temp_dir() / stem;
}

std::optional<std::string> read_lock_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw_errno(errno, to_utf8(path));
    }
    check_lock_file(st, path);
    const Fd file(::open(path.c_str(), O_RDONLY | LOCK_OPEN_FLAGS));
    const int fd = file.get();
    if (fd < 0) return std::string();
    if (::fstat(fd, &st) != 0) return std::string();
    check_lock_file(st, path);  // replaced since the look above
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::string();
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

void remove_lock_file(const std::filesystem::path& path) noexcept {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    ::unlink(path.c_str());
}

OpenFile OpenFile::create_lock(const std::filesystem::path& path) {
    // Not cut at opening: a FIFO or a device must be refused before anything is done to it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | LOCK_OPEN_FLAGS, 0666);
    if (fd < 0) throw_errno(errno, to_utf8(path));
    OpenFile file(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(errno, to_utf8(path));
    check_lock_file(st, path);
    if (::ftruncate(fd, 0) != 0) throw_errno(errno, to_utf8(path));
    // Best effort: without it (a file system that has none) the holder is still found among its
    // open files. Taken already only by a copy started in the same instant: a known limit.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return file;
}

LockHolding lock_file_holding(const std::filesystem::path& path, Pid pid) noexcept {
    const Fd file(::open(path.c_str(), O_RDONLY | LOCK_OPEN_FLAGS));
    struct stat lock {};
    if (file.get() < 0 || ::fstat(file.get(), &lock) != 0)
        return errno == ENOENT ? LockHolding::Free : LockHolding::Unknown;
    // Taken only for this look, and let go with the descriptor.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return LockHolding::Held;

    // A launcher that takes no flock still keeps the file open. Only the account that runs a
    // process may read its open files, and only this account's launchers open its lock file.
    const auto fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) return errno == ENOENT ? LockHolding::Free : LockHolding::Unknown;
    auto holding = LockHolding::Free;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat open_file {};
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &open_file, 0) == 0 &&
            open_file.st_dev == lock.st_dev && open_file.st_ino == lock.st_ino) {
            holding = LockHolding::Held;
            break;
        }
    }
    ::closedir(dir);
    return holding;
}

std::optional<FileLock> FileLock::try_take(const Place& place) {
    auto file = open(place);
    // flock, not fcntl's record locks: those belong to the process, and any descriptor of the
    // file it closes (a read of it elsewhere in the program) would let go of them.
    while (::flock(static_cast<int>(file.handle_), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw_errno_at(errno, file.path_);
    }
    return FileLock(std::move(file));
}

void FileLock::release() noexcept {
    if (!file_.is_open()) return;
    ::flock(static_cast<int>(file_.handle_), LOCK_UN);
    try {
        file_.close();
    } catch (const OsError&) {
        // Closed all the same, and the lock with it.
    }
}

}  // namespace lorv::platform

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "platform/platform.h"

extern char** environ;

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

[[noreturn]] void throw_errno(int err, const std::string& subject,
                              std::source_location where = std::source_location::current()) {
    const std::error_code code(err, std::generic_category());
    throw OsError(code, subject.empty() ? code.message() : fmt::format("{}: {}", code.message(), subject),
                  where);
}

// Owns the parts of a posix_spawn call that need releasing, whatever happens.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with no blocked and no ignored signal, whatever this process set up.
    int reset_signals() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int err = ::posix_spawnattr_setsigmask(&attributes, &none)) return err;
        if (int err = ::posix_spawnattr_setsigdefault(&attributes, &all)) return err;
        return ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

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

// Waits for a child to end, unless SIGINT or SIGTERM comes first (once the program listens for
// them): then this copy is to end now, and the child goes on without it.
void wait_unless_asked_to_quit(pid_t pid) {
    // A descriptor that becomes readable when the child ends; without one (a kernel before
    // 5.3), the child is looked at every 100 ms.
    // (Called through syscall: glibc 2.36 declares pidfd_open without C linkage for C++.)
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        pollfd fds[] = {{quit_pipe[0], POLLIN, 0}, {child, POLLIN, 0}};  // poll skips a -1
        const int ready = ::poll(fds, 2, child >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
    }
    if (child >= 0) ::close(child);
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

FailureKind failure_kind(const std::error_code& code) noexcept {
    if (code == std::errc::no_space_on_device || code == std::error_code(EDQUOT, std::generic_category()))
        return FailureKind::NoSpace;
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory)
        return FailureKind::Missing;
    return FailureKind::Other;
}

// ---- files and folders ----

std::filesystem::path temp_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : dir;
}

// ---- files below the install folder ----

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void throw_link(const std::filesystem::path& component) {
    throw OsError(std::make_error_code(std::errc::too_many_symbolic_link_levels), "e um link, nao seguido",
                  component);
}

[[noreturn]] void throw_not_a_file(const std::filesystem::path& path) {
    throw OsError(std::make_error_code(std::errc::invalid_argument), "nao e um arquivo comum", path);
}

[[noreturn]] void throw_errno_at(int err, const std::filesystem::path& path) {
    throw OsError(std::error_code(err, std::generic_category()),
                  std::error_code(err, std::generic_category()).message(), path);
}

// A failed openat of `name` in `dir` without following it: a link there is named as such.
[[noreturn]] void throw_open_failure(int err, int dir, const std::string& name,
                                     const std::filesystem::path& path) {
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR || err == EMLINK) &&
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        throw_link(path);
    throw_errno_at(err, path);
}

// How open_parent meets a folder on the way that is missing.
enum class Missing { Fails, Made, Empty };

// The folder that holds the last component of `place`, reached from its trusted folder one
// folder at a time, none of them through a link. A missing folder on the way fails, is made,
// or (Missing::Empty) gives an Fd of -1. `last` is set to the last component's name.
Fd open_parent(const Place& place, Missing missing, std::string& last) {
    const auto base = place.folder.empty() ? std::filesystem::path(".") : place.folder;
    Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 && errno == ENOENT && missing == Missing::Empty) return Fd();
    if (dir.get() < 0) throw_errno_at(errno, place.path());
    std::vector<std::string> names;
    for (const auto& part : place.relative) {
        const auto& name = part.native();
        if (name.empty() || name == "." || name == "/") continue;
        if (name == "..") throw_errno_at(EINVAL, place.path());  // a Place never climbs
        names.push_back(name);
    }
    if (names.empty()) throw_errno_at(EINVAL, place.path());
    last = names.back();
    names.pop_back();
    auto reached = base;
    constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (const auto& name : names) {
        reached /= name;
        Fd next(::openat(dir.get(), name.c_str(), folder_flags));
        // Made only when missing: most folders on the way are there already.
        if (next.get() < 0 && errno == ENOENT && missing == Missing::Made) {
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                throw_errno_at(errno, reached);
            next = Fd(::openat(dir.get(), name.c_str(), folder_flags));
        }
        if (next.get() < 0 && errno == ENOENT && missing == Missing::Empty) return Fd();
        if (next.get() < 0) throw_open_failure(errno, dir.get(), name, reached);
        dir = std::move(next);
    }
    return dir;
}

// What stands at `name` in `dir` (`path`, for a failure), a link not followed.
FileKind kind_in(int dir, const std::string& name, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return FileKind::None;
        throw_errno_at(errno, path);
    }
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    if (S_ISLNK(st.st_mode)) return FileKind::Link;
    return FileKind::Other;
}

// Opens `name` in `dir` without following a link and without blocking, and checks that it
// is a regular file; for writing also that it has no other name (a hard link to a file
// elsewhere). Nothing is cut or written before the checks.
Fd open_file_in(int dir, const std::string& name, int flags, mode_t mode, const std::filesystem::path& path,
                off_t* size = nullptr) {
    // A FIFO, a device or a folder is refused before it is opened: opening some has effects.
    const auto kind = kind_in(dir, name, path);
    if (kind == FileKind::Link) throw_link(path);
    if (kind == FileKind::Folder && (flags & O_ACCMODE) == O_RDONLY) throw_errno_at(EISDIR, path);
    if (kind == FileKind::Other) throw_not_a_file(path);
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (fd.get() < 0) throw_open_failure(errno, dir, name, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno_at(errno, path);
    if (S_ISDIR(st.st_mode)) throw_errno_at(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw_not_a_file(path);  // replaced since the look above
    if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1)
        throw OsError(std::make_error_code(std::errc::too_many_links),
                      "tem outro nome (link fisico), nao seguido", path);
    // Reads and writes of a regular file never wait anyway; the flag only kept opening from it.
    // (A reader keeps it: it changes nothing for a regular file, and the call would cost one
    // system call for every file hashed.)
    if ((flags & O_ACCMODE) != O_RDONLY) ::fcntl(fd.get(), F_SETFL, flags & O_APPEND);
    if (size) *size = st.st_size;
    return fd;
}

// OpenFile::create of `name` in `dir`.
Fd create_in(int dir, const std::string& name, Readers readers, const std::filesystem::path& path) {
    const mode_t mode = readers == Readers::OwnerOnly ? 0600 : 0666;
    // Mostly nothing is there yet: a file made here is regular, empty and has one name, so it
    // needs none of the checks below. (Nor is it cut: on ext4 cutting a file makes its close
    // wait for the data to be written out.)
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    off_t size = 0;
    if (fd.get() < 0) {
        if (errno != EEXIST) throw_open_failure(errno, dir, name, path);
        fd = open_file_in(dir, name, O_WRONLY | O_CREAT, mode, path, &size);
    }
    // The umask may have taken more than the owner's rights; never fewer.
    if (readers == Readers::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) throw_errno_at(errno, path);
    if (size != 0 && ::ftruncate(fd.get(), 0) != 0) throw_errno_at(errno, path);
    return fd;
}

// remove_file of `name` in `dir`.
bool remove_in(int dir, const std::string& name, const std::filesystem::path& path) {
    switch (kind_in(dir, name, path)) {
        case FileKind::None:
            return false;
        case FileKind::Regular:
            break;
        case FileKind::Link:
            throw_link(path);
        case FileKind::Folder:
            throw_errno_at(EISDIR, path);
        case FileKind::Other:
            throw_not_a_file(path);
    }
    if (::unlinkat(dir, name.c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        throw_errno_at(errno, path);
    }
    return true;
}

// replace_file of `source_name` in `source_dir` over `target_name` in `target_dir`.
Replacement replace_in(int source_dir, const std::string& source_name, int target_dir,
                       const std::string& target_name, const std::filesystem::path& target) {
    // Mostly nothing stands at the target yet (a new file): then the move alone does it, and
    // nothing there can be a link. (File systems without the flag say EINVAL.)
    if (::renameat2(source_dir, source_name.c_str(), target_dir, target_name.c_str(), RENAME_NOREPLACE) == 0)
        return Replacement::InPlace;
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) throw_errno(errno, to_utf8(target));
    switch (kind_in(target_dir, target_name, target)) {
        case FileKind::Link:
            throw_link(target);
        case FileKind::Folder:
            // An empty folder in the way goes too; anything that stays makes the rename fail.
            ::unlinkat(target_dir, target_name.c_str(), AT_REMOVEDIR);
            break;
        case FileKind::Regular:
        case FileKind::Other:
            ::unlinkat(target_dir, target_name.c_str(), 0);
            break;
        case FileKind::None:
            break;
    }
    // A running program's file can be replaced here: it runs on from its old content.
    if (::renameat(source_dir, source_name.c_str(), target_dir, target_name.c_str()) != 0)
        throw_errno(errno, to_utf8(target));
    return Replacement::InPlace;
}

}  // namespace

FileKind kind_of(const Place& place) {
    std::string last;
    const Fd dir = open_parent(place, Missing::Empty, last);
    return dir.get() < 0 ? FileKind::None : kind_in(dir.get(), last, place.path());
}

void create_folders(const Place& place) {
    std::string last;
    const Fd dir = open_parent(place, Missing::Made, last);
    if (::mkdirat(dir.get(), last.c_str(), 0777) != 0 && errno != EEXIST) throw_errno_at(errno, place.path());
    const auto kind = kind_in(dir.get(), last, place.path());
    if (kind == FileKind::Link) throw_link(place.path());
    if (kind != FileKind::Folder) throw_errno_at(ENOTDIR, place.path());
}

bool remove_file(const Place& place) {
    std::string last;
    const Fd dir = open_parent(place, Missing::Fails, last);
    return remove_in(dir.get(), last, place.path());
}

void rename_file(const Place& from, const Place& to) {
    std::string from_name;
    std::string to_name;
    const Fd from_dir = open_parent(from, Missing::Fails, from_name);
    const Fd to_dir = open_parent(to, Missing::Fails, to_name);
    // renameat works on the names themselves: a link at either is moved or replaced, never followed.
    if (::renameat(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str()) != 0)
        throw_errno_at(errno, to.path());
}

OpenFile OpenFile::create(const Place& place, Readers readers) {
    std::string last;
    const Fd dir = open_parent(place, Missing::Fails, last);
    return OpenFile(create_in(dir.get(), last, readers, place.path()).release(), place.path());
}

OpenFile OpenFile::create_new(const Place& place, Readers readers) {
    std::string last;
    const Fd dir = open_parent(place, Missing::Fails, last);
    const mode_t mode = readers == Readers::OwnerOnly ? 0600 : 0666;
    // O_EXCL with O_CREAT fails on any name that is there, a link included, without following it.
    Fd fd(::openat(dir.get(), last.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                   mode));
    if (fd.get() < 0) throw_errno_at(errno, place.path());
    // The umask may have taken more than the owner's rights; never fewer.
    if (readers == Readers::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) throw_errno_at(errno, place.path());
    return OpenFile(fd.release(), place.path());
}

OpenFile OpenFile::append(const Place& place) {
    std::string last;
    const Fd dir = open_parent(place, Missing::Fails, last);
    Fd fd = open_file_in(dir.get(), last, O_WRONLY | O_CREAT | O_APPEND, 0666, place.path());
    return OpenFile(fd.release(), place.path());
}

OpenFile OpenFile::read(const Place& place) {
    std::string last;
    const Fd dir = open_parent(place, Missing::Fails, last);
    Fd fd = open_file_in(dir.get(), last, O_RDONLY, 0, place.path());
    return OpenFile(fd.release(), place.path());
}

OpenFile OpenFile::read(const std::filesystem::path& path) {
    // Reached as the system finds it, links and all; only the file itself must be a regular
    // file. This opens every file the manifest lists, so it does no more than that asks.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw_errno_at(errno, path);
    if (S_ISDIR(st.st_mode)) throw_errno_at(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw_not_a_file(path);
    // Without blocking, should a FIFO have taken its place since; reads of a regular file
    // never wait, whatever the flag says, so it stays.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno_at(errno, path);
    if (::fstat(fd.get(), &st) != 0) throw_errno_at(errno, path);
    if (!S_ISREG(st.st_mode)) throw_not_a_file(path);
    return OpenFile(fd.release(), path);
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void OpenFile::write(std::string_view bytes) {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, to_utf8(path_));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t OpenFile::read_some(std::span<char> buffer) {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno(errno, to_utf8(path_));
    }
}

std::uint64_t OpenFile::size() const {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) throw_errno(errno, to_utf8(path_));
    return static_cast<std::uint64_t>(st.st_size);
}

bool OpenFile::sync() noexcept { return handle_ >= 0 && ::fsync(static_cast<int>(handle_)) == 0; }

void OpenFile::close() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    // The descriptor is released even when close reports a failure; never retry it.
    if (::close(fd) != 0 && errno != EINTR) throw_errno(errno, to_utf8(path_));
}

bool OpenFile::is_open() const noexcept { return handle_ >= 0; }

bool hide_file(const std::filesystem::path&) noexcept { return true; }

// ---- the single-instance lock ----

namespace {

// Throws unless `st` describes a lock file of ours: a regular file (lstat: not a link) that
// this user owns.
void check_lock_file(const struct stat& st, const std::filesystem::path& path) {
    if (!S_ISREG(st.st_mode))
        throw OsError(std::make_error_code(std::errc::invalid_argument),
                      fmt::format("nao e um arquivo comum: {}", to_utf8(path)));
    if (st.st_uid != ::geteuid())
        throw OsError(std::make_error_code(std::errc::operation_not_permitted),
                      fmt::format("pertence a outro usuario: {}", to_utf8(path)));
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
    const int fd = ::open(path.c_str(), O_RDONLY | LOCK_OPEN_FLAGS);
    if (fd < 0) return std::string();
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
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

// ---- time ----

std::tm local_time(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

// ---- file names and replacing a file ----

FileNameRules file_name_rules() noexcept { return {}; }

Replacement replace_file(const Place& source, const Place& target, const HeldNotice&) {
    std::string source_name;
    std::string target_name;
    const Fd source_dir = open_parent(source, Missing::Fails, source_name);
    const Fd target_dir = open_parent(target, Missing::Fails, target_name);
    return replace_in(source_dir.get(), source_name, target_dir.get(), target_name, target.path());
}

// ---- a folder held open ----

struct Folder::Held {
    Fd dir;
    std::filesystem::path path;
};

Folder::Folder(std::unique_ptr<Held> held) : held_(std::move(held)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Folder Folder::reach(const Place& file, bool make_missing) {
    std::string last;
    auto dir = open_parent(file, make_missing ? Missing::Made : Missing::Fails, last);
    return Folder(std::make_unique<Held>(Held{std::move(dir), file.path().parent_path()}));
}

std::filesystem::path Folder::path_of(const std::filesystem::path& name) const { return held_->path / name; }

OpenFile Folder::create(const std::filesystem::path& name, const HeldNotice&) const {
    const auto path = path_of(name);
    return OpenFile(
        create_in(held_->dir.get(), entry_name(name, held_->path).native(), Readers::Everyone, path)
            .release(),
        path);
}

OpenFile Folder::read(const std::filesystem::path& name) const {
    const auto path = path_of(name);
    return OpenFile(
        open_file_in(held_->dir.get(), entry_name(name, held_->path).native(), O_RDONLY, 0, path).release(),
        path);
}

bool Folder::remove(const std::filesystem::path& name, const HeldNotice&) const {
    return remove_in(held_->dir.get(), entry_name(name, held_->path).native(), path_of(name));
}

std::optional<std::uint64_t> Folder::file_size(const std::filesystem::path& name) const {
    struct stat st {};
    if (::fstatat(held_->dir.get(), entry_name(name, held_->path).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_errno_at(errno, path_of(name));
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Replacement Folder::replace(const std::filesystem::path& source, const std::filesystem::path& target,
                            const HeldNotice&) const {
    const int dir = held_->dir.get();
    return replace_in(dir, entry_name(source, held_->path).native(), dir,
                      entry_name(target, held_->path).native(), path_of(target));
}

// Nothing is ever moved aside here.
void remove_replaced_executable() noexcept {}

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) noexcept {
    struct statvfs st {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::nullopt;
    // What an ordinary user may fill; the blocks kept for root do not count.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// ---- the process ----

void save_arguments(int argc, char** argv) {
    auto& args = arguments();
    args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const std::vector<std::string>& saved_arguments() { return arguments(); }

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw_errno(ec.value(), "/proc/self/exe");
    return path;
}

bool is_administrator() noexcept { return ::geteuid() == 0; }

void run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir) noexcept {
    try {
        // pkexec refuses to serve a caller that has gone, so this process waits for it; it
        // becomes the elevated program and ends with it. --keep-cwd: the restarted copy must
        // work in the given folder, not in root's home.
        std::vector<std::string> command{"pkexec", "--keep-cwd", program.string()};
        command.insert(command.end(), args.begin(), args.end());
        auto argv = argv_of(command);
        SpawnSetup setup;
        if (setup.reset_signals() != 0) return;
        if (::posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str()) != 0) return;
        pid_t pid = 0;
        // Not there at all: nothing to do.
        if (::posix_spawnp(&pid, "pkexec", &setup.actions, &setup.attributes, argv.data(), environ) != 0)
            return;
        wait_unless_asked_to_quit(pid);
    } catch (...) {
    }
}

void secure_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "getrandom");
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
}

bool has_stderr() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

std::optional<int> stderr_terminal_columns() {
    if (::isatty(STDERR_FILENO) == 0) return std::nullopt;
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        int value = 0;
        const std::string_view text(columns);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size() && value > 0) return value;
    }
    return 80;
}

void prepare_stderr() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

int quit_signal_fd() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = on_quit_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    });
    return quit_pipe[0];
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

// ---- processes ----

Pid current_pid() noexcept { return ::getpid(); }

Pid parent_pid() noexcept { return ::getppid(); }

void at_exit(void (*hook)()) {
    std::atexit(hook);
    std::at_quick_exit(hook);
}

void quick_exit(int code) { std::quick_exit(code); }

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

    auto argv = argv_of(args);
    pid_t pid = 0;
    // glibc reports a failed chdir or exec of the child here, as the error code.
    if (int err =
            ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
        throw_errno(err, program);
    reap_when_done(pid);
    return pid;
}

// ---- the system's proxy ----

// Linux has no proxy settings of its own but the environment's.
struct SystemProxy::Settings {};

SystemProxy::SystemProxy() = default;
SystemProxy::~SystemProxy() = default;

SystemProxyAnswer SystemProxy::for_url(const std::string&) noexcept {
    // The names libcurl reads: lower case, and upper case but for HTTP_PROXY (which a CGI program
    // finds set by whoever sends it a "Proxy:" header).
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return {SystemProxyAnswer::Kind::Environment, {}, true, {}};
    }
    return {};
}

// ---- the desktop ----

bool has_desktop() noexcept {
    const auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
    };
    return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

}  // namespace lorv::platform
#endif

// Files and folders on Linux: every Place walked one folder at a time from its trusted folder,
// through descriptors that never follow a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "platform/failures.h"
#include "platform/platform.h"
#include "platform/posix_system.h"

namespace lorv::platform {

std::filesystem::path temp_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : dir;
}

// ---- files below a trusted folder ----

namespace {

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
    auto names = place.names();
    if (!names) throw_errno_at(EINVAL, place.path());
    last = names->back().native();
    names->pop_back();
    auto reached = base;
    constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (const auto& name : *names) {
        reached /= name;
        Fd next(::openat(dir.get(), name.c_str(), folder_flags));
        // Made only when missing: most folders on the way are there already.
        if (next.get() < 0 && errno == ENOENT && missing == Missing::Made) {
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                throw_errno_at(errno, reached);
            next = Fd(::openat(dir.get(), name.c_str(), folder_flags));
        }
        if (next.get() < 0 && errno == ENOENT && missing == Missing::Empty) return Fd();
        if (next.get() < 0) throw_open_failure(errno, dir.get(), name.native(), reached);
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
    refuse_unless_file(kind_in(dir, name, path), path, errno_code(EISDIR));
    Fd fd(::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (fd.get() < 0) throw_open_failure(errno, dir, name, path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw_errno_at(errno, path);
    if (S_ISDIR(st.st_mode)) throw_errno_at(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw_not_a_file(path);  // replaced since the look above
    if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1) throw_other_names(path);
    // Reads and writes of a regular file never wait anyway; the flag only kept opening from it.
    // (A reader keeps it: it changes nothing for a regular file, and the call would cost one
    // system call for every file hashed.)
    if ((flags & O_ACCMODE) != O_RDONLY) ::fcntl(fd.get(), F_SETFL, flags & O_APPEND);
    if (size) *size = st.st_size;
    return fd;
}

FileStamp stamp_from(const struct stat& st) {
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The process's umask, read once (Linux tells it in /proc); nullopt when it cannot be told.
// umask() itself would change it for a moment under the other threads.
std::optional<mode_t> process_umask() {
    static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (!line.starts_with("Umask:")) continue;
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }();
    return mask;
}

// OpenFile::create of `name` in `dir`. `made_mode` is set to the permission bits of a file made
// just now, when they are known.
Fd create_in(int dir, const std::string& name, Readers readers, const std::filesystem::path& path,
             std::optional<FileMode>* made_mode = nullptr) {
    const mode_t mode = readers == Readers::OwnerOnly ? 0600 : 0666;
    // Mostly nothing is there yet: a file made here is regular, empty and has one name, so it
    // needs none of the checks below. (Nor is it cut: on ext4 cutting a file makes its close
    // wait for the data to be written out.)
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    off_t size = 0;
    if (fd.get() < 0) {
        if (errno != EEXIST) throw_open_failure(errno, dir, name, path);
        fd = open_file_in(dir, name, O_WRONLY | O_CREAT, mode, path, &size);
    } else if (made_mode && readers == Readers::Everyone) {
        if (const auto mask = process_umask())
            *made_mode = static_cast<FileMode>(mode & ~*mask) & PERMISSION_BITS;
    }
    // The umask may have taken more than the owner's rights; never fewer.
    if (readers == Readers::OwnerOnly && ::fchmod(fd.get(), 0600) != 0) throw_errno_at(errno, path);
    if (size != 0 && ::ftruncate(fd.get(), 0) != 0) throw_errno_at(errno, path);
    return fd;
}

// remove_file of `name` in `dir`.
bool remove_in(int dir, const std::string& name, const std::filesystem::path& path) {
    const auto kind = kind_in(dir, name, path);
    if (kind == FileKind::None) return false;
    refuse_unless_file(kind, path, errno_code(EISDIR));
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

// The status of what `dir` holds under `entry` when it is a regular file itself (a link is not
// followed); nothing when the name is not there or is anything else. Throws OsError naming
// `folder`/`name`.
std::optional<struct stat> regular_file_at(int dir, const std::filesystem::path& entry,
                                           const std::filesystem::path& folder,
                                           const std::filesystem::path& name) {
    struct stat st {};
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw_errno_at(errno, folder / name);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return st;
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
    Fd fd = open_file_in(dir.get(), last, O_RDWR | O_CREAT | O_APPEND, 0666, place.path());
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

std::size_t OpenFile::write_some(std::string_view bytes) {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    if (bytes.empty()) return 0;
    for (;;) {
        // Interrupted before it wrote anything, the call wrote nothing: try again.
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno(errno, to_utf8(path_));
    }
}

std::size_t OpenFile::read_at(std::uint64_t offset, std::span<char> buffer) {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    for (;;) {
        const ssize_t n =
            ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw_errno(errno, to_utf8(path_));
    }
}

void OpenFile::truncate(std::uint64_t size) {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) throw_errno(errno, to_utf8(path_));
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

void OpenFile::set_mode(FileMode mode) {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    mode &= PERMISSION_BITS;
    if (mode_ == mode) return;
    // The file held open: never a link's target, nor another file put at its name meanwhile.
    if (::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode)) != 0) throw_errno_at(errno, path_);
    mode_ = mode;
}

FileStamp OpenFile::stamp() const {
    if (handle_ < 0) throw_errno(EBADF, to_utf8(path_));
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) throw_errno(errno, to_utf8(path_));
    return stamp_from(st);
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
};

Folder::Folder(std::unique_ptr<Held> held, std::filesystem::path path)
    : held_(std::move(held)), path_(std::move(path)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Folder Folder::reach(const Place& file, bool make_missing) {
    std::string last;
    auto dir = open_parent(file, make_missing ? Missing::Made : Missing::Fails, last);
    return Folder(std::make_unique<Held>(Held{std::move(dir)}), file.path().parent_path());
}

OpenFile Folder::create(const std::filesystem::path& name, const HeldNotice&) const {
    const auto path = path_of(name);
    std::optional<FileMode> made_mode;
    auto file = OpenFile(
        create_in(held_->dir.get(), entry_name(name, path_).native(), Readers::Everyone, path, &made_mode)
            .release(),
        path);
    file.mode_ = made_mode;
    return file;
}

OpenFile Folder::read(const std::filesystem::path& name) const {
    const auto path = path_of(name);
    return OpenFile(
        open_file_in(held_->dir.get(), entry_name(name, path_).native(), O_RDONLY, 0, path).release(), path);
}

OpenFile Folder::append(const std::filesystem::path& name) const {
    const auto path = path_of(name);
    return OpenFile(open_file_in(held_->dir.get(), entry_name(name, path_).native(),
                                 O_RDWR | O_CREAT | O_APPEND, 0666, path)
                        .release(),
                    path);
}

bool Folder::remove(const std::filesystem::path& name, const HeldNotice&, ReadOnly) const {
    return remove_in(held_->dir.get(), entry_name(name, path_).native(), path_of(name));
}

bool Folder::remove_folder(const std::filesystem::path& name) const {
    const auto path = path_of(name);
    const int dir = held_->dir.get();
    const auto& own = entry_name(name, path_).native();
    switch (kind_in(dir, own, path)) {
        case FileKind::None:
            return false;
        case FileKind::Link:
            throw_link(path);
        case FileKind::Folder:
            break;
        case FileKind::Regular:
        case FileKind::Other:
            throw_errno_at(ENOTDIR, path);
    }
    // AT_REMOVEDIR never follows a link: one put there since the look above fails with ENOTDIR.
    if (::unlinkat(dir, own.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return false;
    throw_errno_at(errno, path);
}

std::optional<std::uint64_t> Folder::file_size(const std::filesystem::path& name) const {
    const auto st = regular_file_at(held_->dir.get(), entry_name(name, path_), path_, name);
    if (!st) return std::nullopt;
    return static_cast<std::uint64_t>(st->st_size);
}

std::optional<FileStamp> Folder::stamp_of(const std::filesystem::path& name) const {
    const auto st = regular_file_at(held_->dir.get(), entry_name(name, path_), path_, name);
    if (!st) return std::nullopt;
    return stamp_from(*st);
}

std::optional<FileMode> Folder::mode_of(const std::filesystem::path& name) const {
    const auto st = regular_file_at(held_->dir.get(), entry_name(name, path_), path_, name);
    if (!st) return std::nullopt;
    return static_cast<FileMode>(st->st_mode) & PERMISSION_BITS;
}

Replacement Folder::replace(const std::filesystem::path& source, const std::filesystem::path& target,
                            const HeldNotice&) const {
    const int dir = held_->dir.get();
    return replace_in(dir, entry_name(source, path_).native(), dir, entry_name(target, path_).native(),
                      path_of(target));
}

std::vector<std::filesystem::path> Folder::names() const {
    // The stream gets a descriptor of its own: closing it must leave the held one open.
    const int own = ::fcntl(held_->dir.get(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw_errno_at(errno, path_);
    DIR* stream = ::fdopendir(own);
    if (stream == nullptr) {
        const int error = errno;
        ::close(own);
        throw_errno_at(error, path_);
    }
    ::rewinddir(stream);  // the duplicate shares the held descriptor's position
    std::vector<std::filesystem::path> out;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") out.emplace_back(name);
    }
    const int error = errno;
    ::closedir(stream);
    if (error != 0) throw_errno_at(error, path_);
    return out;
}

// Nothing is ever moved aside here.
void remove_replaced_executable() noexcept {}

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) noexcept {
    struct statvfs st {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::nullopt;
    // What an ordinary user may fill; the blocks kept for root do not count.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace lorv::platform

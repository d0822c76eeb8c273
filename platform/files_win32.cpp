// Files and folders on Windows: every Place reached with the folders on its way held open, none
// of them a reparse point, every call given the extended-length path.
#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/failures.h"
#include "platform/platform.h"
#include "platform/win32_files.h"
#include "platform/win32_system.h"

namespace lorv::platform {

using win32::long_path;

std::filesystem::path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
    std::wstring dir(buf, n);
    // The system ends it with a separator; the program's paths end without one ("C:\" aside).
    if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return std::filesystem::path(dir);
}

// ---- files below a trusted folder ----

namespace {

// The folders of a Place, from its trusted folder down to the one that holds its last
// component, each held open while the caller works below them: held so, none of them can be
// renamed or deleted, so the path checked is the path the caller then uses. None below the
// trusted folder may be a reparse point.
class HeldFolders {
public:
    // How a missing folder on the way is met: it fails, is made, or leaves the object empty.
    enum class Missing { Fails, Made, Empty };

    HeldFolders(const Place& place, Missing missing) : missing_(missing), whole_(place.path()) {
        auto reached = place.folder.empty() ? std::filesystem::current_path() : place.folder;
        if (!hold(reached, false)) return;
        const auto names = place.names();
        if (!names) throw_error_at(ERROR_INVALID_NAME, place.path());
        for (std::size_t i = 0; i + 1 < names->size(); ++i) {
            reached /= (*names)[i];
            if (missing == Missing::Made && !::CreateDirectoryW(long_path(reached).c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS)
                throw_error_at(::GetLastError(), reached);
            if (!hold(reached, true)) return;
        }
        path_ = reached / names->back();
    }

    // The whole path of the Place; empty when a folder on the way is missing (Missing::Empty).
    const std::filesystem::path& path() const { return path_; }

private:
    bool hold(const std::filesystem::path& folder, bool refuse_links) {
        // Asked by name as well: Wine tells a symbolic link of its Unix side only there.
        const auto name = long_path(folder);
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (refuse_links && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw_link(folder);
        const HANDLE h = ::CreateFileW(
            name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | (refuse_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = ::GetLastError();
            if (absent(err) && missing_ == Missing::Empty) return false;
            // As the system says it of a file in a folder that is not there.
            if (absent(err)) throw_error_at(ERROR_PATH_NOT_FOUND, whole_);
            throw_error_at(err, folder);
        }
        held_.emplace_back(h, ::CloseHandle);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info)) throw_error_at(::GetLastError(), folder);
        if (refuse_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) throw_link(folder);
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) throw_error_at(ERROR_DIRECTORY, folder);
        return true;
    }

    Missing missing_;
    std::filesystem::path whole_;
    std::vector<std::shared_ptr<void>> held_;
    std::filesystem::path path_;
};

// What stands at `path`, a reparse point not followed.
FileKind kind_at(const std::filesystem::path& path) {
    const auto name = long_path(path);
    // A device's name ("NUL", in any folder) is made the device's own path: no file.
    if (name.starts_with(L"\\\\.\\")) return FileKind::Other;
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (absent(err)) return FileKind::None;
        throw_error_at(err, path);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
    return FileKind::Regular;
}

// How an opening meets a file another program holds: it fails at once, or it waits (see
// HeldNotice), telling `on_held`.
struct Patience {
    bool waits = false;
    const HeldNotice* on_held = nullptr;
};
constexpr Patience NO_WAIT{};
const HeldNotice NO_NOTICE{};
constexpr Patience WAIT_SILENTLY{true, &NO_NOTICE};

// CreateFileW of `name` (its long form) that waits for a file held by another program, if
// asked to; INVALID_HANDLE_VALUE with the last error set when it fails.
HANDLE create_file(const std::wstring& name, const std::filesystem::path& path, DWORD access, DWORD share,
                   DWORD disposition, DWORD flags, Patience patience) {
    HANDLE h = INVALID_HANDLE_VALUE;
    const auto attempt = [&] {
        h = ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return h == INVALID_HANDLE_VALUE ? ::GetLastError() : DWORD{0};
    };
    const DWORD err =
        patience.waits ? win32::with_patience(win32::system_calls(), name, path, *patience.on_held, attempt)
                       : attempt();
    ::SetLastError(err);
    return h;
}

// Opens the file at `path` (its folders held) without following a reparse point, and checks
// that it is a file on a disk; for writing also that it has no other name (a hard link to a
// file elsewhere). Nothing is cut or written before the checks.
HANDLE open_file_at(const std::filesystem::path& path, DWORD access, DWORD disposition, Patience patience) {
    refuse_unless_file(kind_at(path), path, system_code(ERROR_ACCESS_DENIED));
    // Readers and writers may share it; deleting and renaming it is refused while it is open.
    Handle h(create_file(long_path(path), path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, patience));
    if (!h.valid()) throw_error_at(::GetLastError(), path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info))
        throw_not_a_file(path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw_link(path);  // put there since the look above
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw_error_at(ERROR_ACCESS_DENIED, path);
    if (access != GENERIC_READ && info.nNumberOfLinks > 1) throw_other_names(path);
    return h.release();
}

// A time of the system's (100 ns steps since 1601) in nanoseconds since 1970.
std::int64_t unix_ns(std::int64_t since_1601) { return (since_1601 - 116444736000000000LL) * 100; }

// The stamp of the file held by `h`: its identity from GetFileInformationByHandle, its change time
// from the basic information (NTFS keeps it; FAT has none and tells the write time or 0).
FileStamp stamp_of_handle(HANDLE h, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) throw_error_at(::GetLastError(), path);
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        throw_error_at(::GetLastError(), path);
    const auto whole = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
    return {whole(info.nFileSizeHigh, info.nFileSizeLow),
            unix_ns(static_cast<std::int64_t>(
                whole(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))),
            unix_ns(basic.ChangeTime.QuadPart), info.dwVolumeSerialNumber,
            whole(info.nFileIndexHigh, info.nFileIndexLow)};
}

}  // namespace

FileKind kind_of(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Empty);
    return folders.path().empty() ? FileKind::None : kind_at(folders.path());
}

void create_folders(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Made);
    const auto& path = folders.path();
    if (!::CreateDirectoryW(long_path(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        throw_error_at(::GetLastError(), path);
    const auto kind = kind_at(path);
    if (kind == FileKind::Link) throw_link(path);
    if (kind != FileKind::Folder) throw_error_at(ERROR_DIRECTORY, path);
}

void rename_file(const Place& from, const Place& to) {
    const HeldFolders from_folders(from, HeldFolders::Missing::Fails);
    const HeldFolders to_folders(to, HeldFolders::Missing::Fails);
    // A reparse point at either name is moved or replaced as itself, never followed.
    if (!::MoveFileExW(long_path(from_folders.path()).c_str(), long_path(to_folders.path()).c_str(),
                       MOVEFILE_REPLACE_EXISTING))
        throw_error_at(::GetLastError(), to_folders.path());
}

namespace {

// OpenFile::create of `path`, its folders held.
HANDLE create_at(const std::filesystem::path& path, Patience patience) {
    // OPEN_ALWAYS and then cutting: CREATE_ALWAYS is refused for an existing hidden file.
    Handle h(open_file_at(path, GENERIC_WRITE, OPEN_ALWAYS, patience));
    if (!::SetEndOfFile(h.get())) throw_error_at(::GetLastError(), path);
    return h.release();
}

// remove_file of `path`, its folders held.
bool remove_at(const std::filesystem::path& path, const HeldNotice& on_held,
               Folder::ReadOnly read_only = Folder::ReadOnly::Refused) {
    const auto kind = kind_at(path);
    if (kind == FileKind::None) return false;
    refuse_unless_file(kind, path, system_code(ERROR_ACCESS_DENIED));
    return win32::remove(win32::system_calls(), long_path(path), path, on_held,
                         read_only == Folder::ReadOnly::Deleted);
}

}  // namespace

OpenFile OpenFile::create(const Place& place, Readers) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    return OpenFile(reinterpret_cast<std::intptr_t>(create_at(folders.path(), WAIT_SILENTLY)),
                    folders.path());
}

bool remove_file(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    return remove_at(folders.path(), {});
}

OpenFile OpenFile::create_new(const Place& place, Readers) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    // CREATE_NEW fails on any name that is there, a reparse point included.
    Handle h(::CreateFileW(long_path(folders.path()).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
            throw_system_at(std::make_error_code(std::errc::file_exists), folders.path());
        throw_error_at(err, folders.path());
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(h.release()), folders.path());
}

OpenFile OpenFile::append(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    // Append access without write access: the system puts every write at the end of the file.
    return OpenFile(reinterpret_cast<std::intptr_t>(open_file_at(
                        folders.path(), FILE_APPEND_DATA | FILE_READ_DATA, OPEN_ALWAYS, NO_WAIT)),
                    folders.path());
}

OpenFile OpenFile::read(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    return OpenFile(reinterpret_cast<std::intptr_t>(
                        open_file_at(folders.path(), GENERIC_READ, OPEN_EXISTING, WAIT_SILENTLY)),
                    folders.path());
}

OpenFile OpenFile::read(const std::filesystem::path& path) {
    // Through links: only the file itself must be a file on a disk.
    Handle h(create_file(long_path(path), path, GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, WAIT_SILENTLY));
    if (!h.valid()) throw_error_at(::GetLastError(), path);
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) throw_not_a_file(path);
    return OpenFile(reinterpret_cast<std::intptr_t>(h.release()), path);
}

std::size_t OpenFile::read_some(std::span<char> buffer) {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    DWORD got = 0;
    const DWORD chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
    if (!::ReadFile(as_handle(handle_), buffer.data(), chunk, &got, nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
        throw_last_error(to_utf8(path_), err);
    }
    return got;
}

OpenFile::~OpenFile() {
    if (is_open()) ::CloseHandle(as_handle(handle_));
}

void OpenFile::write(std::string_view bytes) {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr))
            throw_last_error(to_utf8(path_));
        bytes.remove_prefix(written);
    }
}

std::size_t OpenFile::write_some(std::string_view bytes) {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    if (bytes.empty()) return 0;
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr))
        throw_last_error(to_utf8(path_));
    return written;
}

std::size_t OpenFile::read_at(std::uint64_t offset, std::span<char> buffer) {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
    if (!::ReadFile(as_handle(handle_), buffer.data(), chunk, &got, &at)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) return 0;
        throw_last_error(to_utf8(path_), err);
    }
    return got;
}

void OpenFile::truncate(std::uint64_t size) {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    // Windows cuts a file only through a handle that may write anywhere in it, which one open
    // for appending may not: a second handle to the same file, sharing it as every open here does.
    const Handle writer(
        ::ReOpenFile(as_handle(handle_), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
    if (!writer.valid()) throw_last_error(to_utf8(path_));
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(writer.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(writer.get()))
        throw_last_error(to_utf8(path_));
}

std::uint64_t OpenFile::size() const {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) throw_last_error(to_utf8(path_), ::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Windows has no permission bits: a file runs by its name.
void OpenFile::set_mode(FileMode) {}

FileStamp OpenFile::stamp() const {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    return stamp_of_handle(as_handle(handle_), path_);
}

bool OpenFile::sync() noexcept { return is_open() && ::FlushFileBuffers(as_handle(handle_)) != 0; }

void OpenFile::close() {
    if (!is_open()) return;
    const HANDLE h = as_handle(std::exchange(handle_, -1));
    if (!::CloseHandle(h)) throw_last_error(to_utf8(path_));
}

bool OpenFile::is_open() const noexcept { return as_handle(handle_) != INVALID_HANDLE_VALUE; }

bool hide_file(const std::filesystem::path& path) noexcept {
    try {
        return ::SetFileAttributesW(long_path(path).c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
    } catch (const OsError&) {
        return false;
    }
}

namespace {

// replace_file of `source` over `target`, the folders of both held.
Replacement replace_at(const std::filesystem::path& source, const std::filesystem::path& target,
                       const HeldNotice& on_held) {
    if (kind_at(target) == FileKind::Link) throw_link(target);
    return win32::replace(win32::system_calls(), long_path(source), long_path(target), target, on_held);
}

}  // namespace

FileNameRules file_name_rules() noexcept { return WINDOWS_FILE_NAMES; }

Replacement replace_file(const Place& source_place, const Place& target_place, const HeldNotice& on_held) {
    const HeldFolders source_folders(source_place, HeldFolders::Missing::Fails);
    const HeldFolders target_folders(target_place, HeldFolders::Missing::Fails);
    return replace_at(source_folders.path(), target_folders.path(), on_held);
}

// ---- a folder held open ----

struct Folder::Held {
    HeldFolders folders;
};

Folder::Folder(std::unique_ptr<Held> held, std::filesystem::path path)
    : held_(std::move(held)), path_(std::move(path)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Folder Folder::reach(const Place& file, bool make_missing) {
    HeldFolders folders(file, make_missing ? HeldFolders::Missing::Made : HeldFolders::Missing::Fails);
    auto path = folders.path().parent_path();
    return Folder(std::make_unique<Held>(Held{std::move(folders)}), std::move(path));
}

OpenFile Folder::create(const std::filesystem::path& name, const HeldNotice& on_held) const {
    const auto path = path_ / entry_name(name, path_);
    return OpenFile(reinterpret_cast<std::intptr_t>(create_at(path, {true, &on_held})), path);
}

OpenFile Folder::read(const std::filesystem::path& name) const {
    const auto path = path_ / entry_name(name, path_);
    return OpenFile(
        reinterpret_cast<std::intptr_t>(open_file_at(path, GENERIC_READ, OPEN_EXISTING, WAIT_SILENTLY)),
        path);
}

OpenFile Folder::append(const std::filesystem::path& name) const {
    const auto path = path_ / entry_name(name, path_);
    // As OpenFile::append: append access without write access puts every write at the end.
    return OpenFile(reinterpret_cast<std::intptr_t>(
                        open_file_at(path, FILE_APPEND_DATA | FILE_READ_DATA, OPEN_ALWAYS, NO_WAIT)),
                    path);
}

bool Folder::remove(const std::filesystem::path& name, const HeldNotice& on_held, ReadOnly read_only) const {
    return remove_at(path_ / entry_name(name, path_), on_held, read_only);
}

bool Folder::remove_folder(const std::filesystem::path& name) const {
    const auto path = path_ / entry_name(name, path_);
    switch (kind_at(path)) {
        case FileKind::None:
            return false;
        case FileKind::Link:
            throw_link(path);  // RemoveDirectoryW would take a junction away, never its target
        case FileKind::Folder:
            break;
        case FileKind::Regular:
        case FileKind::Other:
            throw_error_at(ERROR_DIRECTORY, path);
    }
    const DWORD err = win32::system_calls().remove_folder(long_path(path));
    if (err == 0) return true;
    if (absent(err) || err == ERROR_DIR_NOT_EMPTY) return false;
    throw_error_at(err, path);
}

Replacement Folder::replace(const std::filesystem::path& source, const std::filesystem::path& target,
                            const HeldNotice& on_held) const {
    return replace_at(path_ / entry_name(source, path_), path_ / entry_name(target, path_), on_held);
}

std::vector<std::filesystem::path> Folder::names() const {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(long_path(path_ / L"*").c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<std::filesystem::path> out;
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return out;  // not even "." (a drive's root)
        throw_error_at(error, path_);
    }
    for (;;) {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") out.emplace_back(name);
        if (::FindNextFileW(search, &found)) continue;
        const DWORD error = ::GetLastError();
        ::FindClose(search);
        if (error != ERROR_NO_MORE_FILES) throw_error_at(error, path_);
        return out;
    }
}

std::optional<std::uint64_t> Folder::file_size(const std::filesystem::path& name) const {
    const auto path = path_ / entry_name(name, path_);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD err = ::GetLastError();
        if (absent(err)) return std::nullopt;
        throw_error_at(err, path);
    }
    if (data.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<FileStamp> Folder::stamp_of(const std::filesystem::path& name) const {
    const auto path = path_ / entry_name(name, path_);
    // Asking for attributes only: no sharing is refused to other programs, none blocks this.
    const Handle h(::CreateFileW(
        long_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        const DWORD err = ::GetLastError();
        if (absent(err)) return std::nullopt;
        throw_error_at(err, path);
    }
    FILE_BASIC_INFO basic{};
    if (::GetFileType(h.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    if (basic.FileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    return stamp_of_handle(h.get(), path);
}

// No permission bits here: nothing to keep.
std::optional<FileMode> Folder::mode_of(const std::filesystem::path&) const { return std::nullopt; }

void remove_replaced_executable() noexcept {
    try {
        // Still running (an instance that is just ending): it goes at a later start.
        ::DeleteFileW(long_path(aside_path(executable_path())).c_str());
    } catch (...) {
    }
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) noexcept {
    try {
        auto name = long_path(folder.empty() ? std::filesystem::current_path() : folder);
        if (!name.ends_with(L'\\')) name += L'\\';
        ULARGE_INTEGER available{};
        // What this user may still write: the quota counted.
        if (!::GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) return std::nullopt;
        return available.QuadPart;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lorv::platform

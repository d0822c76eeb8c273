#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <fmt/format.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
// The C runtime's descriptor modes:
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/win32_files.h"
#include "platform/win32_text.h"

namespace lorv::platform {
namespace {

std::vector<std::string>& arguments() {
    static auto* args = new std::vector<std::string>;  // never destroyed: read at any time
    return *args;
}

[[noreturn]] void throw_last_error(const std::string& subject, DWORD err = ::GetLastError(),
                                   std::source_location where = std::source_location::current()) {
    const std::error_code code(static_cast<int>(err), std::system_category());
    throw OsError(code, subject.empty() ? code.message() : fmt::format("{}: {}", code.message(), subject),
                  where);
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// A handle closed when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

private:
    HANDLE h_;
};

[[noreturn]] void throw_error_at(DWORD err, const std::filesystem::path& path) {
    const std::error_code code(static_cast<int>(err), std::system_category());
    throw OsError(code, code.message(), path);
}

// "The disk quota was exceeded", which mingw-w64's headers do not name.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

FailureKind failure_kind(const std::error_code& code) noexcept {
    if (code.category() == std::system_category()) {
        switch (code.value()) {
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
            case DISK_QUOTA_EXCEEDED:
                return FailureKind::NoSpace;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
                return FailureKind::InUse;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return FailureKind::Missing;
            default:
                return FailureKind::Other;
        }
    }
    return code == std::errc::no_space_on_device ? FailureKind::NoSpace : FailureKind::Other;
}

// ---- long paths ----

namespace win32 {

std::wstring extended_length(std::wstring_view full) {
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return std::wstring(full);
    const auto not_full = [&] { throw_error_at(ERROR_INVALID_NAME, std::filesystem::path(full)); };
    std::wstring out;
    std::wstring_view rest;
    if (full.size() >= 3 && is_drive_letter(full[0]) && full[1] == L':' && full[2] == L'\\') {
        out = L"\\\\?\\";
        out += full.substr(0, 3);
        rest = full.substr(3);
    } else if (full.starts_with(L"\\\\")) {
        // \\server\share\...: both named.
        out = L"\\\\?\\UNC\\";
        rest = full.substr(2);
        const auto server_end = rest.find(L'\\');
        if (server_end == 0 || server_end == std::wstring_view::npos || server_end + 1 == rest.size() ||
            rest[server_end + 1] == L'\\')
            not_full();
    } else {
        not_full();
    }
    // The form takes every name literally: a "." or ".." would name a file of that name.
    for (std::size_t start = 0; start < rest.size();) {
        const auto end = std::min(rest.find(L'\\', start), rest.size());
        const auto name = rest.substr(start, end - start);
        if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring_view::npos)
            not_full();
        start = end + 1;
    }
    out += rest;
    return out;
}

std::wstring long_path(const std::filesystem::path& path) {
    const auto& given = path.native();
    if (given.starts_with(L"\\\\?\\")) return given;
    std::wstring full(std::max<std::size_t>(given.size() + 16, MAX_PATH), L'\0');
    for (;;) {
        const DWORD n =
            ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) throw_error_at(::GetLastError(), path);
        if (n < full.size()) {
            full.resize(n);
            return extended_length(full);
        }
        full.resize(n);  // n is the room needed
    }
}

}  // namespace win32

using win32::long_path;

// ---- files and folders ----

std::filesystem::path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
    std::wstring dir(buf, n);
    // The system ends it with a separator; the program's paths end without one ("C:\" aside).
    if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return std::filesystem::path(dir);
}

// ---- files below the install folder ----

namespace {

[[noreturn]] void throw_link(const std::filesystem::path& component) {
    throw OsError(std::make_error_code(std::errc::too_many_symbolic_link_levels), "e um link, nao seguido",
                  component);
}

[[noreturn]] void throw_not_a_file(const std::filesystem::path& path) {
    throw OsError(std::make_error_code(std::errc::invalid_argument), "nao e um arquivo comum", path);
}

bool absent(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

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
        std::vector<std::filesystem::path> names;
        for (const auto& part : place.relative) {
            const auto& name = part.native();
            if (name.empty() || name == L"." || name == L"/" || name == L"\\") continue;
            if (name == L"..") throw_error_at(ERROR_INVALID_NAME, place.path());  // a Place never climbs
            names.push_back(part);
        }
        if (names.empty()) throw_error_at(ERROR_INVALID_NAME, place.path());
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            reached /= names[i];
            if (missing == Missing::Made && !::CreateDirectoryW(long_path(reached).c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS)
                throw_error_at(::GetLastError(), reached);
            if (!hold(reached, true)) return;
        }
        path_ = reached / names.back();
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
    const auto kind = kind_at(path);
    if (kind == FileKind::Link) throw_link(path);
    if (kind == FileKind::Folder) throw_error_at(ERROR_ACCESS_DENIED, path);
    if (kind == FileKind::Other) throw_not_a_file(path);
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
    if (access != GENERIC_READ && info.nNumberOfLinks > 1)
        throw OsError(std::make_error_code(std::errc::too_many_links),
                      "tem outro nome (link fisico), nao seguido", path);
    return h.release();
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
bool remove_at(const std::filesystem::path& path, const HeldNotice& on_held) {
    switch (kind_at(path)) {
        case FileKind::None:
            return false;
        case FileKind::Regular:
            break;
        case FileKind::Link:
            throw_link(path);
        case FileKind::Folder:
            throw_error_at(ERROR_ACCESS_DENIED, path);
        case FileKind::Other:
            throw_not_a_file(path);
    }
    auto& calls = win32::system_calls();
    const auto name = long_path(path);
    const DWORD err =
        win32::with_patience(calls, name, path, on_held, [&] { return calls.delete_file(name); });
    if (err != 0) {
        if (absent(err)) return false;
        throw_error_at(err, path);
    }
    return true;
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
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
            const auto exists = std::make_error_code(std::errc::file_exists);
            throw OsError(exists, exists.message(), folders.path());
        }
        throw_error_at(err, folders.path());
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(h.release()), folders.path());
}

OpenFile OpenFile::append(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    // Append access alone: the system puts every write at the end of the file.
    return OpenFile(
        reinterpret_cast<std::intptr_t>(open_file_at(folders.path(), FILE_APPEND_DATA, OPEN_ALWAYS, NO_WAIT)),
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

OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::CloseHandle(as_handle(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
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

std::uint64_t OpenFile::size() const {
    if (!is_open()) throw_last_error(to_utf8(path_), ERROR_INVALID_HANDLE);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) throw_last_error(to_utf8(path_), ::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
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

// ---- the single-instance lock ----

namespace {

[[noreturn]] void throw_not_a_lock_file(const std::filesystem::path& path) {
    throw OsError(std::make_error_code(std::errc::invalid_argument),
                  fmt::format("nao e um arquivo comum: {}", to_utf8(path)));
}

// A name that opens a pipe, a console or another device is no lock file.
void check_disk_file(HANDLE h, const std::filesystem::path& path) {
    if (::GetFileType(h) != FILE_TYPE_DISK) throw_not_a_lock_file(path);
}

}  // namespace

std::filesystem::path per_user_path(const std::string& file_name) { return temp_dir() / u8path(file_name); }

std::optional<std::string> read_lock_file(const std::filesystem::path& path) {
    const auto name = long_path(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw_last_error(to_utf8(path), err);
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) throw_not_a_lock_file(path);
    Handle h(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return std::string();
    check_disk_file(h.get(), path);
    std::string text;
    char buf[512];
    DWORD n = 0;
    while (::ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
}

void remove_lock_file(const std::filesystem::path& path) noexcept {
    try {
        const auto name = long_path(path);
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
            return;
        ::DeleteFileW(name.c_str());
    } catch (const OsError&) {
    }
}

OpenFile OpenFile::create_lock(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_last_error(to_utf8(path));
    OpenFile file(reinterpret_cast<std::intptr_t>(h), path);
    check_disk_file(h, path);
    if (!::SetEndOfFile(h)) throw_last_error(to_utf8(path));
    return file;
}

LockHolding lock_file_holding(const std::filesystem::path& path, Pid) noexcept {
    std::wstring name;
    try {
        name = long_path(path);
    } catch (const OsError&) {
        return LockHolding::Unknown;
    }
    // The holder has it open for writing (create_lock), which a look that shares reading only
    // cannot get past: whichever process, account or launcher version holds it.
    const Handle look(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (look.valid()) return LockHolding::Free;
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION) return LockHolding::Held;
    return absent(err) ? LockHolding::Free : LockHolding::Unknown;
}

// ---- time ----

std::tm local_time(std::time_t t) {
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

// ---- file names and replacing a file ----

namespace win32 {

bool may_be_held(DWORD error, DWORD attributes_of_target) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    return error == ERROR_ACCESS_DENIED && attributes_of_target != INVALID_FILE_ATTRIBUTES &&
           (attributes_of_target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

std::uint32_t RetrySchedule::wait_ms(int failed) {
    std::uint32_t wait = FIRST_WAIT_MS;
    for (int i = 1; i < failed && wait < LONGEST_WAIT_MS; ++i) wait *= 2;
    wait = std::min(wait, LONGEST_WAIT_MS);
    std::uniform_int_distribution<std::uint32_t> around(wait - wait / 4, wait + wait / 4);
    return around(random_);
}

namespace {

class SystemCalls final : public FileCalls {
public:
    DWORD attributes(const std::wstring& path) override { return ::GetFileAttributesW(path.c_str()); }
    DWORD set_attributes(const std::wstring& path, DWORD attributes) override {
        return ::SetFileAttributesW(path.c_str(), attributes) ? 0 : ::GetLastError();
    }
    DWORD delete_file(const std::wstring& path) override {
        return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError();
    }
    DWORD remove_folder(const std::wstring& path) override {
        return ::RemoveDirectoryW(path.c_str()) ? 0 : ::GetLastError();
    }
    DWORD move(const std::wstring& from, const std::wstring& to, DWORD flags) override {
        return ::MoveFileExW(from.c_str(), to.c_str(), flags) ? 0 : ::GetLastError();
    }
    std::uint64_t now_ms() override { return ::GetTickCount64(); }
    void sleep_ms(std::uint32_t ms) override { ::Sleep(ms); }
};

// One try of replace: 0 with `how` set, or the system's error code. `cleared`: set when the
// target's read-only attribute was taken away.
DWORD try_replace(FileCalls& calls, const std::wstring& source, const std::wstring& target, Replacement& how,
                  bool& cleared) {
    DWORD attributes = calls.attributes(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Windows neither replaces nor deletes a read-only file; the manifest says what this
        // one must be.
        if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            const DWORD writable = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
            if (calls.set_attributes(target, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL) == 0) {
                cleared = true;
                attributes = writable;
            }
        }
        // A failure here is left to the move to report.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            calls.remove_folder(target);
        } else {
            calls.delete_file(target);
        }
    }
    const DWORD err = calls.move(source, target, MOVEFILE_REPLACE_EXISTING);
    if (err == 0) {
        how = Replacement::InPlace;
        return 0;
    }
    // A running program's image can be neither deleted nor replaced ("access denied"), but it
    // can be renamed. A read-only file and a folder keep their failure.
    if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return err;
    const auto aside = target + L".old";
    calls.delete_file(aside);  // left by an earlier run; if that copy still runs, the rename fails
    if (const DWORD aside_err = calls.move(target, aside, 0); aside_err != 0) {
        // Held open by another program, the old file cannot be renamed either: worth waiting for.
        return may_be_held(aside_err, INVALID_FILE_ATTRIBUTES) ? aside_err : err;
    }
    if (const DWORD move_err = calls.move(source, target, 0); move_err != 0) {
        calls.move(aside, target, 0);  // the old file back in its place
        return move_err;
    }
    // Released meanwhile (a scanner done with it), the old file goes now after all.
    how = calls.delete_file(aside) == 0 ? Replacement::InPlace : Replacement::OldMovedAside;
    return 0;
}

}  // namespace

FileCalls& system_calls() {
    static auto* calls = new SystemCalls;  // never destroyed: used by threads the process never joins
    return *calls;
}

DWORD with_patience(FileCalls& calls, const std::wstring& target, const std::filesystem::path& shown,
                    const HeldNotice& on_held, const std::function<DWORD()>& attempt) {
    DWORD err = attempt();
    if (err == 0) return 0;
    const std::uint64_t deadline = calls.now_ms() + RetrySchedule::PATIENCE_MS;
    RetrySchedule schedule(static_cast<std::uint32_t>(calls.now_ms() ^ std::hash<std::wstring>{}(target)));
    for (int failed = 1; may_be_held(err, calls.attributes(target)); ++failed) {
        const std::uint64_t now = calls.now_ms();
        if (now >= deadline) break;
        if (failed == 1 && on_held) on_held(shown);
        calls.sleep_ms(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(schedule.wait_ms(failed), deadline - now)));
        err = attempt();
        if (err == 0) return 0;
    }
    return err;
}

Replacement replace(FileCalls& calls, const std::wstring& source, const std::wstring& target,
                    const std::filesystem::path& shown, const HeldNotice& on_held) {
    const DWORD before = calls.attributes(target);
    Replacement how{};
    bool cleared = false;
    const DWORD err = with_patience(calls, target, shown, on_held,
                                    [&] { return try_replace(calls, source, target, how, cleared); });
    if (err == 0) return how;
    // The old file stays as it was when it could not be replaced.
    if (cleared && calls.attributes(target) != INVALID_FILE_ATTRIBUTES) calls.set_attributes(target, before);
    throw_error_at(err, shown);
}

}  // namespace win32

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
    std::filesystem::path path;
};

Folder::Folder(std::unique_ptr<Held> held) : held_(std::move(held)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

Folder Folder::reach(const Place& file, bool make_missing) {
    HeldFolders folders(file, make_missing ? HeldFolders::Missing::Made : HeldFolders::Missing::Fails);
    auto path = folders.path().parent_path();
    return Folder(std::make_unique<Held>(Held{std::move(folders), std::move(path)}));
}

std::filesystem::path Folder::path_of(const std::filesystem::path& name) const { return held_->path / name; }

OpenFile Folder::create(const std::filesystem::path& name, const HeldNotice& on_held) const {
    const auto path = held_->path / entry_name(name, held_->path);
    return OpenFile(reinterpret_cast<std::intptr_t>(create_at(path, {true, &on_held})), path);
}

OpenFile Folder::read(const std::filesystem::path& name) const {
    const auto path = held_->path / entry_name(name, held_->path);
    return OpenFile(
        reinterpret_cast<std::intptr_t>(open_file_at(path, GENERIC_READ, OPEN_EXISTING, WAIT_SILENTLY)),
        path);
}

bool Folder::remove(const std::filesystem::path& name, const HeldNotice& on_held) const {
    return remove_at(held_->path / entry_name(name, held_->path), on_held);
}

Replacement Folder::replace(const std::filesystem::path& source, const std::filesystem::path& target,
                            const HeldNotice& on_held) const {
    return replace_at(held_->path / entry_name(source, held_->path),
                      held_->path / entry_name(target, held_->path), on_held);
}

std::optional<std::uint64_t> Folder::file_size(const std::filesystem::path& name) const {
    const auto path = held_->path / entry_name(name, held_->path);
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

// ---- the process ----

void save_arguments(int, char**) {
    // The narrow argv is in the ANSI code page; take the real command line instead.
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    auto& args = arguments();
    args.clear();
    for (int i = 1; argv && i < argc; ++i) args.push_back(narrow(argv[i]));
    if (argv) ::LocalFree(argv);
}

const std::vector<std::string>& saved_arguments() { return arguments(); }

std::filesystem::path executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) throw_last_error("GetModuleFileNameW");
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);  // cut short: try again with more room
    }
}

bool is_administrator() noexcept { return ::IsUserAnAdmin() != FALSE; }

void run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir) noexcept {
    try {
        // Every argument quoted by the C-runtime rules, so none can break into further ones.
        const auto params = widen(join_arguments(args, ArgQuoting::Always));
        // An elevated process given no folder starts in System32.
        ::ShellExecuteW(nullptr, L"runas", program.c_str(), params.c_str(), working_dir.c_str(),
                        SW_SHOWNORMAL);
    } catch (...) {
    }
}

void secure_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ULONG chunk = out.size() > 0x10000000 ? 0x10000000 : static_cast<ULONG>(out.size());
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) throw_last_error("BCryptGenRandom", static_cast<DWORD>(status));
        out = out.subspan(chunk);
    }
}

bool has_stderr() {
    const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

std::optional<int> stderr_terminal_columns() {
    // A console's visible window; a stream redirected to a file or a pipe has no screen buffer.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

void prepare_stderr() {
    // A windowed program started without a console has no stream to set.
    const int fd = ::_fileno(stderr);
    if (fd >= 0) ::_setmode(fd, _O_BINARY);
}

int quit_signal_fd() { return -1; }

std::optional<CopyOutcome> run_in_copy(const std::function<void()>&) { return std::nullopt; }

// ---- processes ----

Pid current_pid() noexcept { return ::GetCurrentProcessId(); }

Pid parent_pid() noexcept {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == self) return static_cast<Pid>(entry.th32ParentProcessID);
    return 0;
}

bool pid_present(Pid pid) noexcept {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
    Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!h.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to inspect
    // A process that has ended but whose handle someone still holds is not running.
    return ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::string> process_image_name(Pid pid) {
    // The system's list names every process, whatever this one may open.
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::nullopt;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry))
        if (static_cast<Pid>(entry.th32ProcessID) == pid) {
            auto name = narrow(entry.szExeFile);
            if (name.empty()) return std::nullopt;
            return name;
        }
    return std::nullopt;
}

namespace {

// The user of a process's token, as the bytes of its SID; empty when it cannot be read.
std::string token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (!::IsValidSid(user->User.Sid)) return {};
    const auto* sid = static_cast<const char*>(user->User.Sid);
    return std::string(sid, ::GetLengthSid(user->User.Sid));
}

// Whether a process runs as this process's user, in this process's session (another account,
// or the same account logged on at another desktop, is left alone).
bool ours(DWORD pid, const std::string& my_user, DWORD my_session) {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(pid, &session) || session != my_session) return false;
    const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return false;
    const auto user = token_user(process.get());
    return !user.empty() && user == my_user;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) throw_last_error("CreateToolhelp32Snapshot");
    const auto my_user = token_user(::GetCurrentProcess());
    DWORD my_session = 0;
    const bool my_session_known = ::ProcessIdToSessionId(::GetCurrentProcessId(), &my_session) != 0;
    std::vector<ProcessInfo> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok;
         ok = ::Process32NextW(snapshot.get(), &entry)) {
        const bool mine =
            !my_user.empty() && my_session_known && ours(entry.th32ProcessID, my_user, my_session);
        out.push_back({static_cast<Pid>(entry.th32ProcessID), narrow(entry.szExeFile), mine});
    }
    return out;
}

namespace {

// The hooks quick_exit runs: the C runtime here has no at_quick_exit.
std::vector<void (*)()>& quick_exit_hooks() {
    static auto* hooks = new std::vector<void (*)()>;  // never destroyed: read at the very end
    return *hooks;
}

}  // namespace

void at_exit(void (*hook)()) {
    std::atexit(hook);
    quick_exit_hooks().push_back(hook);
}

void quick_exit(int code) {
    for (auto it = quick_exit_hooks().rbegin(); it != quick_exit_hooks().rend(); ++it) (*it)();
    std::fflush(nullptr);
    // At once, as quick_exit does: no static destructors, no DLL detach under running threads.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    std::abort();  // not reached
}

bool terminate_process(Pid pid) noexcept {
    if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
    Handle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // One that has ended, while someone still holds a handle of it, is gone already.
    return h.valid() && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT &&
           ::TerminateProcess(h.get(), 1) != 0;
}

Pid start_process(const std::vector<std::string>& args, const std::filesystem::path& working_dir) {
    if (args.empty() || args.front().empty()) throw_last_error("", ERROR_INVALID_PARAMETER);
    const auto program = widen(args.front());
    auto command_line = widen(join_arguments(args));  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // No inherited handles; the child gets this environment and its own working folder.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          working_dir.c_str(), &startup, &info))
        throw_last_error(args.front());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return static_cast<Pid>(info.dwProcessId);
}

// ---- the desktop ----

bool has_desktop() noexcept { return true; }

void message_box(std::string_view text, std::string_view caption, MessageIcon icon) {
    ::MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | static_cast<UINT>(icon));
}

}  // namespace lorv::platform
#endif

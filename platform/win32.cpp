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

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/command_line.h"
#include "platform/platform.h"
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

}  // namespace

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

[[noreturn]] void throw_error_at(DWORD err, const std::filesystem::path& path) {
    const std::error_code code(static_cast<int>(err), std::system_category());
    throw OsError(code, code.message(), path);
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
            if (missing == Missing::Made && !::CreateDirectoryW(reached.c_str(), nullptr) &&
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
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (refuse_links && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            throw_link(folder);
        const HANDLE h = ::CreateFileW(
            folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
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
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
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

// Opens the file at `path` (its folders held) without following a reparse point, and checks
// that it is a file on a disk; for writing also that it has no other name (a hard link to a
// file elsewhere). Nothing is cut or written before the checks.
HANDLE open_file_at(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    const auto kind = kind_at(path);
    if (kind == FileKind::Link) throw_link(path);
    if (kind == FileKind::Folder) throw_error_at(ERROR_ACCESS_DENIED, path);
    if (kind == FileKind::Other) throw_not_a_file(path);
    // Readers and writers may share it; deleting and renaming it is refused while it is open.
    Handle h(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        throw_error_at(::GetLastError(), path);
    const auto kind = kind_at(path);
    if (kind == FileKind::Link) throw_link(path);
    if (kind != FileKind::Folder) throw_error_at(ERROR_DIRECTORY, path);
}

void rename_file(const Place& from, const Place& to) {
    const HeldFolders from_folders(from, HeldFolders::Missing::Fails);
    const HeldFolders to_folders(to, HeldFolders::Missing::Fails);
    // A reparse point at either name is moved or replaced as itself, never followed.
    if (!::MoveFileExW(from_folders.path().c_str(), to_folders.path().c_str(), MOVEFILE_REPLACE_EXISTING))
        throw_error_at(::GetLastError(), to_folders.path());
}

namespace {

// OpenFile::create of `path`, its folders held.
HANDLE create_at(const std::filesystem::path& path) {
    // OPEN_ALWAYS and then cutting: CREATE_ALWAYS is refused for an existing hidden file.
    Handle h(open_file_at(path, GENERIC_WRITE, OPEN_ALWAYS));
    if (!::SetEndOfFile(h.get())) throw_error_at(::GetLastError(), path);
    return h.release();
}

// remove_file of `path`, its folders held.
bool remove_at(const std::filesystem::path& path) {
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
    if (!::DeleteFileW(path.c_str())) {
        const DWORD err = ::GetLastError();
        if (absent(err)) return false;
        throw_error_at(err, path);
    }
    return true;
}

}  // namespace

OpenFile OpenFile::create(const Place& place, Readers) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    return OpenFile(reinterpret_cast<std::intptr_t>(create_at(folders.path())), folders.path());
}

bool remove_file(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    return remove_at(folders.path());
}

OpenFile OpenFile::create_new(const Place& place, Readers) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    // CREATE_NEW fails on any name that is there, a reparse point included.
    Handle h(::CreateFileW(folders.path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
        reinterpret_cast<std::intptr_t>(open_file_at(folders.path(), FILE_APPEND_DATA, OPEN_ALWAYS)),
        folders.path());
}

OpenFile OpenFile::read(const Place& place) {
    const HeldFolders folders(place, HeldFolders::Missing::Fails);
    return OpenFile(
        reinterpret_cast<std::intptr_t>(open_file_at(folders.path(), GENERIC_READ, OPEN_EXISTING)),
        folders.path());
}

OpenFile OpenFile::read(const std::filesystem::path& path) {
    // Through links: only the file itself must be a file on a disk.
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
    return ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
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
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw_last_error(to_utf8(path), err);
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) throw_not_a_lock_file(path);
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return;
    ::DeleteFileW(path.c_str());
}

OpenFile OpenFile::create_lock(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_last_error(to_utf8(path));
    OpenFile file(reinterpret_cast<std::intptr_t>(h), path);
    check_disk_file(h, path);
    if (!::SetEndOfFile(h)) throw_last_error(to_utf8(path));
    return file;
}

LockHolding lock_file_holding(const std::filesystem::path& path, Pid) noexcept {
    // The holder has it open for writing (create_lock), which a look that shares reading only
    // cannot get past: whichever process, account or launcher version holds it.
    const Handle look(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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

namespace {

// A replacement refused because another program holds one of the files (virus scanners open
// every new file for a moment) is tried again every REPLACE_RETRY_MS for REPLACE_PATIENCE_MS.
constexpr ULONGLONG REPLACE_PATIENCE_MS = 1000;
constexpr DWORD REPLACE_RETRY_MS = 100;

bool held_by_another_program(DWORD err) {
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
}

// One try of replace_file: 0 with `how` set, or the system's error code.
DWORD try_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                  Replacement& how) {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A failure here is left to the move to report.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            ::RemoveDirectoryW(target.c_str());
        } else {
            ::DeleteFileW(target.c_str());
        }
    }
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        how = Replacement::InPlace;
        return 0;
    }
    const DWORD err = ::GetLastError();
    // A running program's image can be neither deleted nor replaced ("access denied"), but it
    // can be renamed. A read-only file and a folder keep their failure.
    if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return err;
    const auto aside = aside_path(target);
    ::DeleteFileW(aside.c_str());  // left by an earlier run; if that copy still runs, the rename fails
    if (!::MoveFileExW(target.c_str(), aside.c_str(), 0)) {
        // Held open by another program, the old file cannot be renamed either: worth waiting for.
        const DWORD aside_err = ::GetLastError();
        return held_by_another_program(aside_err) ? aside_err : err;
    }
    if (::MoveFileExW(source.c_str(), target.c_str(), 0)) {
        // Released meanwhile (a scanner done with it), the old file goes now after all.
        how = ::DeleteFileW(aside.c_str()) ? Replacement::InPlace : Replacement::OldMovedAside;
        return 0;
    }
    const DWORD move_err = ::GetLastError();
    ::MoveFileExW(aside.c_str(), target.c_str(), 0);  // the old file back in its place
    return move_err;
}

// replace_file of `source` over `target`, the folders of both held.
Replacement replace_at(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (kind_at(target) == FileKind::Link) throw_link(target);
    const ULONGLONG deadline = ::GetTickCount64() + REPLACE_PATIENCE_MS;
    for (;;) {
        Replacement how{};
        const DWORD err = try_replace(source, target, how);
        if (err == 0) return how;
        if (!held_by_another_program(err) || ::GetTickCount64() >= deadline)
            throw_last_error(to_utf8(target), err);
        ::Sleep(REPLACE_RETRY_MS);
    }
}

}  // namespace

FileNameRules file_name_rules() noexcept { return WINDOWS_FILE_NAMES; }

Replacement replace_file(const Place& source_place, const Place& target_place) {
    const HeldFolders source_folders(source_place, HeldFolders::Missing::Fails);
    const HeldFolders target_folders(target_place, HeldFolders::Missing::Fails);
    return replace_at(source_folders.path(), target_folders.path());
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

OpenFile Folder::create(const std::filesystem::path& name) const {
    const auto path = held_->path / entry_name(name, held_->path);
    return OpenFile(reinterpret_cast<std::intptr_t>(create_at(path)), path);
}

bool Folder::remove(const std::filesystem::path& name) const {
    return remove_at(held_->path / entry_name(name, held_->path));
}

Replacement Folder::replace(const std::filesystem::path& source, const std::filesystem::path& target) const {
    return replace_at(held_->path / entry_name(source, held_->path),
                      held_->path / entry_name(target, held_->path));
}

void remove_replaced_executable() noexcept {
    try {
        // Still running (an instance that is just ending): it goes at a later start.
        ::DeleteFileW(aside_path(executable_path()).c_str());
    } catch (...) {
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

// The single-instance lock's file on Windows: a file on a disk, held open for writing so that
// others may read it but not delete or rename it.
#include <windows.h>

#include <string>

#include "base/paths.h"
#include "platform/failures.h"
#include "platform/platform.h"
#include "platform/win32_files.h"
#include "platform/win32_system.h"

namespace lorv::platform {

using win32::long_path;

namespace {

// A name that opens a pipe, a console or another device is no lock file.
void check_disk_file(HANDLE h, const std::filesystem::path& path) {
    if (::GetFileType(h) != FILE_TYPE_DISK) throw_not_a_file(path);
}

}  // namespace

std::filesystem::path per_user_path(const std::string& file_name) { return temp_dir() / u8path(file_name); }

std::optional<std::string> read_lock_file(const std::filesystem::path& path) {
    const auto name = long_path(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (absent(err)) return std::nullopt;
        throw_last_error(to_utf8(path), err);
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) throw_not_a_file(path);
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

namespace {

// The whole of the file, as far as it could ever reach.
constexpr DWORD ALL_LOW = MAXDWORD, ALL_HIGH = MAXDWORD;

}  // namespace

std::optional<FileLock> FileLock::try_take(const Place& place) {
    auto file = open(place);
    OVERLAPPED from_start{};
    if (!::LockFileEx(as_handle(file.handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      ALL_LOW, ALL_HIGH, &from_start)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_LOCK_VIOLATION) return std::nullopt;
        throw_error_at(err, file.path_);
    }
    return FileLock(std::move(file));
}

void FileLock::release() noexcept {
    if (!file_.is_open()) return;
    // Let go of at once: the system frees the locks of a closed handle only when it gets to it.
    OVERLAPPED from_start{};
    ::UnlockFileEx(as_handle(file_.handle_), 0, ALL_LOW, ALL_HIGH, &from_start);
    try {
        file_.close();
    } catch (const OsError&) {
        // Closed all the same.
    }
}

}  // namespace lorv::platform

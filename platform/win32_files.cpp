// The pieces of the Windows file layer that win32_files.h declares for its tests: the
// extended-length form of a path, the waits for a file another program holds, and the steps that
// replace a file.
#include "platform/win32_files.h"

#include <algorithm>
#include <memory>

#include "platform/win32_system.h"

namespace lorv::platform::win32 {
namespace {

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

// ---- long paths ----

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

// ---- files another program holds, and replacing a file ----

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

bool remove(FileCalls& calls, const std::wstring& target, const std::filesystem::path& shown,
            const HeldNotice& on_held, bool even_read_only) {
    const DWORD before = calls.attributes(target);
    bool cleared = false;
    if (even_read_only && before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_READONLY) &&
        !(before & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD writable = before & ~DWORD{FILE_ATTRIBUTE_READONLY};
        cleared = calls.set_attributes(target, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL) == 0;
    }
    const DWORD err = with_patience(calls, target, shown, on_held, [&] { return calls.delete_file(target); });
    if (err == 0) return true;
    // A file that stays keeps what it was.
    if (cleared && calls.attributes(target) != INVALID_FILE_ATTRIBUTES) calls.set_attributes(target, before);
    if (absent(err)) return false;
    throw_error_at(err, shown);
}

}  // namespace lorv::platform::win32

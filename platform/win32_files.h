#pragma once
// Pieces of the Windows file layer (files_win32.cpp) that its tests reach on their own: the
// extended-length form every file call is given, the waits for a file another program holds,
// and the steps that put a new file in the place of an old one, over the few system calls they
// make, so that a test can run those steps against a system that refuses what Windows refuses
// and Wine allows (replacing a read-only file) and keeps time without waiting.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace lorv::platform::win32 {

// ---- long paths ----

// `full` in the extended-length form ("\\?\C:\games\a.bin", "\\?\UNC\server\share\a.bin"), in
// which the system takes a path as it stands, of any length up to 32767 characters, where long
// paths are not enabled system-wide. A path in that form already, or a device's ("\\.\NUL"),
// stays as it is. Throws OsError (ERROR_INVALID_NAME) for a path that is not full: a relative
// one, one with "/" separators or with a "." or ".." segment, which the form would take
// literally.
std::wstring extended_length(std::wstring_view full);

// The path every file call of the layer is given: `path` made full by the system's own rules
// (GetFullPathNameW, as every call does with a path of the usual form: the current folder for
// a relative one, "/" as "\", "." and ".." segments, trailing dots and blanks), then in its
// extended-length form. Throws OsError.
std::wstring long_path(const std::filesystem::path& path);

// ---- files another program holds ----

// Whether a failure of an operation on a file may be another program holding it for a moment:
// a sharing or lock violation; or "access denied" for a file that is there and neither
// read-only nor a folder (one open elsewhere without delete sharing, or deleted while open).
// Access denied for a name where nothing stands is the folder's rights, which waiting never
// changes.
bool may_be_held(DWORD error, DWORD attributes_of_target);

// The waits between tries: 50 ms, doubling up to 1 s, each drawn within a quarter above or
// below (tries of several workers, or of several programs, do not meet in step), for at most
// PATIENCE_MS in all.
class RetrySchedule {
public:
    static constexpr std::uint64_t PATIENCE_MS = 10000;
    static constexpr std::uint32_t FIRST_WAIT_MS = 50;
    static constexpr std::uint32_t LONGEST_WAIT_MS = 1000;

    explicit RetrySchedule(std::uint32_t seed) : random_(seed) {}
    // The wait after the `failed`-th failed try (1 for the first).
    std::uint32_t wait_ms(int failed);

private:
    std::minstd_rand random_;
};

// The system calls of the steps below, each answering 0 or the system's error code.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    // INVALID_FILE_ATTRIBUTES when nothing is there (or the system cannot tell).
    virtual DWORD attributes(const std::wstring& path) = 0;
    virtual DWORD set_attributes(const std::wstring& path, DWORD attributes) = 0;
    virtual DWORD delete_file(const std::wstring& path) = 0;
    virtual DWORD remove_folder(const std::wstring& path) = 0;
    virtual DWORD move(const std::wstring& from, const std::wstring& to, DWORD flags) = 0;
    // A clock in milliseconds, and a wait on it.
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_ms(std::uint32_t ms) = 0;
};

// The system's own calls.
FileCalls& system_calls();

// Runs `attempt` (0 or an error code) until it succeeds, or fails in a way waiting cannot help
// (may_be_held, with the attributes of `target` at that moment), or RetrySchedule::PATIENCE_MS
// have passed; tells `on_held` of `shown` once, before the first wait. The last answer.
DWORD with_patience(FileCalls& calls, const std::wstring& target, const std::filesystem::path& shown,
                    const HeldNotice& on_held, const std::function<DWORD()>& attempt);

// replace_file of `source` over `target`, both in their extended-length form and with their
// folders held: the steps, and the waits for a file held by another program. Throws OsError
// naming `shown` (the target as the caller knows it).
Replacement replace(FileCalls& calls, const std::wstring& source, const std::wstring& target,
                    const std::filesystem::path& shown, const HeldNotice& on_held);

// remove_file of the file `target`, in its extended-length form and with its folders held: the
// deletion, waited for while another program holds the file. With `even_read_only`, a read-only
// file (which Windows refuses to delete, where Wine deletes it) loses the attribute first and
// gets it back when it cannot be deleted; without, it fails with "access denied". False when
// nothing is there. Throws OsError naming `shown`.
bool remove(FileCalls& calls, const std::wstring& target, const std::filesystem::path& shown,
            const HeldNotice& on_held, bool even_read_only);

}  // namespace lorv::platform::win32

#pragma once
// What platform/'s Windows files share: a handle closed with its scope, and the system's error
// codes as they throw them.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <system_error>
#include <utility>

#include "platform/failures.h"

namespace lorv::platform {

inline std::error_code system_code(DWORD err) { return {static_cast<int>(err), std::system_category()}; }

// "{system's text}: {subject}" (see throw_system) for `err`, by default the thread's last error.
[[noreturn]] inline void throw_last_error(const std::string& subject, DWORD err = ::GetLastError(),
                                          std::source_location where = std::source_location::current()) {
    throw_system(system_code(err), subject, where);
}

// "{system's text}: {path}" (see throw_system_at).
[[noreturn]] inline void throw_error_at(DWORD err, const std::filesystem::path& path,
                                        std::source_location where = std::source_location::current()) {
    throw_system_at(system_code(err), path, where);
}

// Whether an error says that nothing stands at a name.
inline bool absent(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

inline HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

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

}  // namespace lorv::platform

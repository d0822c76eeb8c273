#pragma once
// How the platform layer reports a failure of the operating system.
#include <filesystem>
#include <source_location>
#include <string>
#include <system_error>

#include "base/error.h"

namespace lorv::platform {

// A failure the operating system reported. The text names the system's reason and, where
// there is one, the path: "Permission denied: /tmp/lorvonline.lock".
class OsError : public Error {
public:
    OsError(std::error_code code, const std::string& what,
            std::source_location where = std::source_location::current())
        : Error(what, where), code_(code), reason_(code.message()) {}
    // A refusal of the program's own ("e um link, nao seguido") about `path`: "{reason}: {path}".
    OsError(std::error_code code, const std::string& reason, const std::filesystem::path& path,
            std::source_location where = std::source_location::current());
    // The system's failure `code` about `path`: "{the system's text}: {path}".
    static OsError at(std::error_code code, const std::filesystem::path& path,
                      std::source_location where = std::source_location::current());

    const std::error_code& code() const noexcept { return code_; }
    // Why, without the path: the system's text, or the program's own refusal.
    const std::string& reason() const noexcept { return reason_; }
    // Whether the program refused (a link on the way, say) rather than the system: the reason
    // then says little without the name it refused.
    bool is_refusal() const noexcept { return refusal_; }

private:
    std::error_code code_;
    std::string reason_;
    bool refusal_ = false;
};

// What kind of failure the system reported, for what the player is told: a full disk and a file
// another program holds are worth saying so. failures_posix.cpp and failures_win32.cpp sort the
// codes of each system.
enum class FailureKind {
    Other,
    NoSpace,  // the disk (or the user's quota) is full
    InUse,    // another program holds the file (Windows' sharing and lock violations)
    Missing,  // nothing there: the file, or a folder on its way
};
FailureKind failure_kind(const std::error_code& code) noexcept;

}  // namespace lorv::platform

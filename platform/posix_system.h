#pragma once
// What platform/'s Linux files share: a descriptor closed with its scope, and errno as they throw it.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <source_location>
#include <string>
#include <system_error>
#include <utility>

#include "platform/failures.h"

namespace lorv::platform {

inline std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// "{system's text}: {subject}" (see throw_system).
[[noreturn]] inline void throw_errno(int err, const std::string& subject,
                                     std::source_location where = std::source_location::current()) {
    throw_system(errno_code(err), subject, where);
}

// "{system's text}: {path}" (see throw_system_at).
[[noreturn]] inline void throw_errno_at(int err, const std::filesystem::path& path,
                                        std::source_location where = std::source_location::current()) {
    throw_system_at(errno_code(err), path, where);
}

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

}  // namespace lorv::platform

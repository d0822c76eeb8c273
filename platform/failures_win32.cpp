// The kinds of failure Windows reports.
#include <windows.h>

#include "platform/platform.h"

namespace lorv::platform {
namespace {

// "The disk quota was exceeded", which mingw-w64's headers do not name.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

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

}  // namespace lorv::platform

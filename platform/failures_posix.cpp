// The kinds of failure Linux reports.
#include <cerrno>

#include "platform/platform.h"

namespace lorv::platform {

FailureKind failure_kind(const std::error_code& code) noexcept {
    if (code == std::errc::no_space_on_device || code == std::error_code(EDQUOT, std::generic_category()))
        return FailureKind::NoSpace;
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory)
        return FailureKind::Missing;
    return FailureKind::Other;
}

}  // namespace lorv::platform

// The kinds of failure Linux reports.
#include <cerrno>

#include "platform/platform.h"

namespace lorv::platform {

FailureKind failure_kind(const std::error_code& code) noexcept {
    if (code == std::errc::no_space_on_device || code == std::error_code(EDQUOT, std::generic_category()))
        return FailureKind::NoSpace;
    return FailureKind::Other;
}

}  // namespace lorv::platform

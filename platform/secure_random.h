#pragma once
// The system's cryptographically secure random source. secure_random_posix.cpp and
// secure_random_win32.cpp implement it.
#include <cstdint>
#include <span>

#include "platform/os_error.h"

namespace lorv::platform {

// Fills `out` from the system's cryptographically secure random source. Throws OsError.
void secure_random(std::span<std::uint8_t> out);

}  // namespace lorv::platform

#pragma once
// The calendar time of the system's time zone. local_time_posix.cpp and local_time_win32.cpp
// implement it.
#include <ctime>

namespace lorv::platform {

// The local calendar time of a moment, in the system's time zone.
std::tm local_time(std::time_t t);

}  // namespace lorv::platform

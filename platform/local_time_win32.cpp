// The local time on Windows.
#include <ctime>

#include "platform/platform.h"

namespace lorv::platform {

std::tm local_time(std::time_t t) {
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

}  // namespace lorv::platform

// The local time on Linux.
#include <ctime>

#include "platform/platform.h"

namespace lorv::platform {

std::tm local_time(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

}  // namespace lorv::platform

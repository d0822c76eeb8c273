// The secure random source on Linux: getrandom.
#include <sys/random.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix_system.h"

namespace lorv::platform {

void secure_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            // A signal came before any byte was delivered; `out` is unchanged, so ask again.
            if (errno == EINTR) continue;
            throw_errno(errno, "getrandom");
        }
        // A large request may come back short: with 300 of 1000 bytes filled, the next round asks
        // for the other 700.
        out = out.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace lorv::platform

// The secure random source on Windows: the system's preferred generator of BCrypt.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include "platform/platform.h"
#include "platform/win32_system.h"

namespace lorv::platform {

void secure_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ULONG chunk = out.size() > 0x10000000 ? 0x10000000 : static_cast<ULONG>(out.size());
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) throw_last_error("BCryptGenRandom", static_cast<DWORD>(status));
        out = out.subspan(chunk);
    }
}

}  // namespace lorv::platform

#include "update/format.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace lorv {

std::string fmt_bytes(double bytes) {
    // "{:.1f}" rounds the exact binary value, ties to even: 1.25 KB shows as "1.2 KB".
    static constexpr std::array<const char*, 4> units{"B", "KB", "MB", "GB"};
    for (const char* unit : units) {
        if (bytes < 1024) return fmt::format("{:.1f} {}", bytes, unit);
        bytes /= 1024;
    }
    return fmt::format("{:.1f} TB", bytes);
}

std::string fmt_eta(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return "--:--";
    const auto s = static_cast<std::int64_t>(std::trunc(seconds));
    if (s < 60) return fmt::format("{}s", s);
    if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
    return fmt::format("{}h {}m", s / 3600, s % 3600 / 60);
}

}  // namespace lorv

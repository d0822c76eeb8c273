#include "update/format.h"

#include <fmt/format.h>

#include <array>
#include <cmath>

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
    // Whole seconds held in a double: exact far beyond any real estimate, and no overflow
    // for absurd ones.
    const double s = std::trunc(seconds);
    if (s < 60) return fmt::format("{:.0f}s", s);
    if (s < 3600) return fmt::format("{:.0f}m {:.0f}s", std::floor(s / 60), std::fmod(s, 60));
    return fmt::format("{:.0f}h {:.0f}m", std::floor(s / 3600), std::floor(std::fmod(s, 3600) / 60));
}

std::string InfoFigures::text() const {
    switch (kind) {
        case Kind::Hashed:
            return fmt::format("MD5: {}/{}", done, total);
        case Kind::Probed:
            return fmt::format("Preparando download: {}/{}", done, total);
        case Kind::Transferred:
            return fmt::format("{} / {}\n{}/s  -  ETA {}", fmt_bytes(static_cast<double>(done)),
                               fmt_bytes(static_cast<double>(total)), fmt_bytes(speed), fmt_eta(eta));
        case Kind::FilesDone:
            return fmt::format("{}/{} arquivos", done, total);
    }
    return {};
}

}  // namespace lorv

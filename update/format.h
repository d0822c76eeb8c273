#pragma once
#include <string>

namespace lorv {

// A byte count or a speed in bytes per second with one decimal and its unit, from "B" up to
// "TB": 1536 -> "1.5 KB".
std::string fmt_bytes(double bytes);

// A remaining time as "59s", "2m 5s" or "1h 1m"; "--:--" when there is nothing to estimate.
std::string fmt_eta(double seconds);

}  // namespace lorv

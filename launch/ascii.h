#pragma once
#include <algorithm>
#include <string>

namespace lorv {

// Lower-cases the ASCII letters only; other bytes of UTF-8 text stay as they are.
inline std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return s;
}

}  // namespace lorv

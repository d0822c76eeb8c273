#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace lorv {

// The program keeps every path as UTF-8 text; these convert without the narrow code page
// that std::filesystem would use on Windows.
inline std::filesystem::path u8path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string to_utf8(const std::filesystem::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace lorv

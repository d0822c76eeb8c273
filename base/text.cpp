#include "base/text.h"

#include <algorithm>
#include <utility>

namespace lorv {
namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every Unicode space character.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// What decode_utf8 gives for a malformed byte.
constexpr char32_t MALFORMED_BASE = 0xDC00;
bool is_malformed_stand_in(char32_t c) { return c >= MALFORMED_BASE + 0x80 && c <= MALFORMED_BASE + 0xFF; }

// The code point at bytes[i] and its length in bytes; length 0 when malformed.
std::pair<char32_t, std::size_t> next_code_point(std::string_view bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, cp = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, cp = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, cp = lead & 0x07, min = 0x10000;
    else
        return {0, 0};
    if (i + length > bytes.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, length};
}

}  // namespace

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), lower_ascii_char);
    return s;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii_char(x) == lower_ascii_char(y);
           });
}

std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto [cp, length] = next_code_point(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto [cp, length] = next_code_point(bytes, i);
        if (length == 0) {
            out.push_back(MALFORMED_BASE + static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            out.push_back(cp);
            i += length;
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    for (const char32_t c : text) {
        if (is_malformed_stand_in(c)) {
            put(c - MALFORMED_BASE);
        } else if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string trim_unicode_space(std::string_view utf8) {
    const std::u32string text = decode_utf8(utf8);
    const std::u32string_view view(text);
    const auto first = std::find_if_not(view.begin(), view.end(), is_unicode_space) - view.begin();
    const auto last = view.rend() - std::find_if_not(view.rbegin(), view.rend() - first, is_unicode_space);
    return encode_utf8(view.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
}

}  // namespace lorv

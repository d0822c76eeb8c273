/*
 * Reads UTF-8 through one strict step that returns a code point and its length, with length 0 for
 * a malformed sequence. Validation stops there, while decoding substitutes the byte and carries
 * on.
 */
#include "tools/manifest/utf8.h"

namespace lorv::tools {
namespace {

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
    // Checked before the loop, so a sequence cut short by the end of the text is malformed and no
    // read passes the end.
    if (i + length > bytes.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // C0 80 would give 0, below the two-byte minimum of 0x80, so it is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, length};
}

}  // namespace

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
            out.push_back(0xDC00 + static_cast<unsigned char>(bytes[i]));
            // Only one byte is skipped, so the next is tried afresh: E2 41 gives U+DCE2, then A.
            ++i;
        } else {
            out.push_back(cp);
            i += length;
        }
    }
    return out;
}

}  // namespace lorv::tools

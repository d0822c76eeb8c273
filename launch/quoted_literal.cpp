/*
 * Builds the literal in one pass over the bytes, after choosing the quote that needs the least
 * escaping.
 */
#include "launch/quoted_literal.h"

#include <fmt/format.h>

namespace lorv {

std::string quoted_literal(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // A text holding both kinds, such as a'b"c, stays in single quotes and becomes 'a\'b"c'.
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        // Unsigned, so UTF-8 bytes from 0x80 up are not taken for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

}  // namespace lorv

#pragma once
#include <string>
#include <string_view>

namespace lorv::tools {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The code points of UTF-8 text. A byte that does not start a well-formed sequence becomes
// U+DC00 plus its value, a code point that valid text never yields.
std::u32string decode_utf8(std::string_view bytes);

}  // namespace lorv::tools

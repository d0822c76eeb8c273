#pragma once
#include <string>
#include <string_view>

namespace lorv {

// A text written as a quoted literal for a log line, so that an empty or odd path is plain
// to see: in single quotes with backslashes doubled ('' when empty); in double quotes when
// it holds a single quote and no double quote. Control characters are escaped.
std::string quoted_literal(std::string_view text);

}  // namespace lorv

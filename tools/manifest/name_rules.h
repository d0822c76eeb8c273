#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lorv::tools {

// Why the launcher could not install a file listed under this manifest path ("/"-separated,
// relative to the client folder), or nullopt when it can. Beyond the launcher's own safe-path
// rule this refuses what would break on the way: names that are not UTF-8, the characters
// that keep a meaning in the download address ("#", "?", "%"; the launcher percent-encodes
// blanks and non-ASCII letters), and names Windows cannot create or would shorten.
std::optional<std::string> name_problem(std::string_view path);

}  // namespace lorv::tools

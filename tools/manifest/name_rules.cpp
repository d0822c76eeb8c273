/*
 * Finds the first reason why a manifest path could not be installed and returns it as a phrase to
 * follow the path. The search goes from the whole to the parts: the encoding, then each byte, then
 * the launcher's path rule, and last each segment between slashes against the naming rules of
 * Windows. A path with several problems reports one, so mending it can bring up the next.
 */
#include "tools/manifest/name_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "update/safe_path.h"

namespace lorv::tools {
namespace {

// Device names that Windows reserves in every folder, with any extension.
bool is_reserved_on_windows(std::string_view segment) {
    static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
    // The part before the first dot decides, in lower case: "Aux.tar.gz" gives "aux" and is
    // refused, "console.txt" gives "console" and passes. Without a dot, find returns npos and
    // substr takes the whole segment.
    const std::string stem = lower_ascii(std::string(segment.substr(0, segment.find('.'))));
    if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
    // "com1" to "com9" and "lpt1" to "lpt9" match; "com0" fails the digit range and "com10" the
    // length.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

std::optional<std::string> segment_problem(std::string_view segment) {
    if (is_reserved_on_windows(segment))
        return fmt::format("\"{}\" is a device name on Windows, where it cannot be a file or folder",
                           segment);
    if (segment.ends_with('.') && segment != "." && segment != "..")
        return fmt::format("\"{}\" ends with a dot, which Windows drops from names", segment);
    if (segment.ends_with(' '))
        return fmt::format("\"{}\" ends with a blank, which Windows drops from names", segment);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> name_problem(std::string_view path) {
    if (!is_valid_utf8(path)) return "is not valid UTF-8 (the manifest is UTF-8 text)";
    for (const char c : path) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would count as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "holds a control character";
        switch (c) {
            case '\\':
                return "holds a backslash, which the launcher reads as a folder separator";
            case ':':
                return "holds a colon, which the launcher refuses as a drive letter";
            // The launcher percent-encodes blanks and non-ASCII letters in the download
            // address, but these three keep their meaning there.
            case '#':
                return "holds \"#\", which would end the download address";
            case '?':
                return "holds \"?\", which would start the query of the download address";
            case '%':
                return "holds \"%\", which the web server would read as an escape";
            case '<':
            case '>':
            case '"':
            case '|':
            case '*':
                return fmt::format("holds \"{}\", which Windows does not allow in names", c);
            default:
                break;
        }
    }
    // Lexical safety as the launcher judges it (a relative path strictly inside the folder).
    if (!is_safe_path(path, "/client")) return "is not a safe path for the launcher";
    // For "a/b" the segments are [0, 1) and [2, 3), then start is 4 and the loop ends. After a
    // closing slash the last segment is empty, which segment_problem lets pass.
    for (std::size_t start = 0; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (auto problem = segment_problem(path.substr(start, end - start))) return problem;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace lorv::tools

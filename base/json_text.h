#pragma once
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lorv {

// A JSON value written as text the way the settings and the news feed expect: a text as it
// stands, 2 as "2", 2.0 as "2.0", 1e3 as "1000.0", 1e16 as "1e+16", true as "True",
// null as "None", and lists and objects in the same notation, element by element.
std::string json_to_text(const nlohmann::json& value);

// The deepest nesting of lists and objects accepted from outside input (manifest, news feed,
// news cache, override file). Copying, comparing and writing a JSON value recurse once per
// level, so a document nested a million deep would exhaust a thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Outside input parsed as JSON. Throws nlohmann::json::parse_error for text that is not JSON
// and for nesting deeper than MAX_JSON_DEPTH, so callers treat both the same way.
nlohmann::json parse_json(std::string_view text);

// Throws the nlohmann::json::parse_error of parse_json when `text` nests lists and objects
// deeper than MAX_JSON_DEPTH; for readers that take the text's events one by one.
void check_json_depth(std::string_view text);

// How many elements the lists of a parsed document keep, and how long the longest was.
struct JsonLists {
    std::size_t keep = 0;     // each list keeps its first `keep` elements; the rest are read and dropped
    std::size_t longest = 0;  // set by the parse: the most elements any list had
};

// The same, with every list cut to its first `lists.keep` elements as it is read: a document
// of a million small items never stands in memory whole.
nlohmann::json parse_json(std::string_view text, JsonLists& lists);

// A whole number of zero or more, as a count or a version is given; nothing for any other value
// (a negative number, a fraction, a text).
std::optional<std::uint64_t> json_whole_number(const nlohmann::json& value);

// The shortest text that reads back as the same double, in the notation described above.
std::string double_to_text(double value);

}  // namespace lorv

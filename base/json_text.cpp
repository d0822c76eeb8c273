/*
 * Writes JSON values as text and reads outside JSON under limits on nesting and list length.
 * json_to_text picks a form by type; for lists and objects it goes through nested, which quotes
 * texts and calls back into json_to_text for the rest. Both forms of parse_json run
 * check_json_depth over the raw text before the library parses it, so writing a value they return
 * recurses within MAX_JSON_DEPTH. json_to_text checks no depth itself.
 */
#include "base/json_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace lorv {
namespace {

// Besides the quotation mark in use, only backslash, line feed, carriage return and tab are
// escaped; other bytes pass unchanged. A text holding both kinds of mark keeps single quotes and
// gets \' inside.
std::string quoted(const std::string& s) {
    // Single quotes unless the text holds one and no double quote.
    const bool use_double = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = use_double ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == q)
            out += std::string("\\") + q;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + q;
}

// json_to_text gives a text bare, so inside a list or object it must be quoted here: a alone stays
// a, but in a list it is ['a'].
std::string nested(const nlohmann::json& v) {
    return v.is_string() ? quoted(v.get<std::string>()) : json_to_text(v);
}

}  // namespace

std::string double_to_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // -0.0 compares equal to 0, so only the sign bit tells them apart.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits, then laid out in fixed or exponent notation.
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // at most 17, so the buffer is ample.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, end);  // d[.ddd]e[+-]XX
    const auto e_pos = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e_pos + 1);
    std::string mantissa = sci.substr(0, e_pos);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out;
    // Exponents -4 to 15 are written in fixed notation: 0.0001 stays as it is, 0.00001 becomes
    // 1e-05.
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    } else if (exponent < 0) {
        // 0.00012 has exponent -4 and digits 12: three zeros after the point, then the digits.
        out = "0." + std::string(static_cast<std::size_t>(-exponent) - 1, '0') + digits;
    } else {
        // 1e3 has one digit and int_len 4, so three zeros are added; 123.45 has int_len 3 and
        // splits into 123 and 45.
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return negative ? "-" + out : out;
}

std::string json_to_text(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "True" : "False";
        case nlohmann::json::value_t::null:
            return "None";
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        // Apart from the signed case because values above the largest int64_t would not survive
        // it.
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return double_to_text(value.get<double>());
        case nlohmann::json::value_t::array: {
            std::string out = "[";
            for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + nested(value[i]);
            return out + "]";
        }
        case nlohmann::json::value_t::object: {
            std::string out = "{";
            bool first = true;
            // nlohmann::json keeps keys sorted, so the text follows key order, not source order.
            for (const auto& [k, v] : value.items()) {
                out += (first ? "" : ", ") + quoted(k) + ": " + nested(v);
                first = false;
            }
            return out + "}";
        }
        default:
            return value.dump();
    }
}

// Refuses nesting deeper than MAX_JSON_DEPTH before anything is built.
void check_json_depth(std::string_view text) {
    // Brackets inside texts do not count; a text ends at an unescaped quotation mark.
    std::size_t depth = 0;
    bool in_text = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_text) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            // Level 128 passes, level 129 throws.
            if (++depth > MAX_JSON_DEPTH) {
                throw nlohmann::json::parse_error::create(
                    101, i + 1, fmt::format("nesting deeper than {} levels", MAX_JSON_DEPTH), nullptr);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The kinds of bracket are not matched here; that is left to the parser. The test for
            // depth > 0 keeps a stray closing bracket from wrapping the unsigned count.
            --depth;
        }
    }
}

std::optional<std::uint64_t> json_whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

nlohmann::json parse_json(std::string_view text) {
    check_json_depth(text);
    return nlohmann::json::parse(text);
}

nlohmann::json parse_json(std::string_view text, JsonLists& lists) {
    check_json_depth(text);
    // Per open list or object: whether it is a list, and its elements so far.
    std::vector<std::pair<bool, std::size_t>> open;
    // Counts an element of the innermost open list and tells whether it stays. With keep 2, the
    // third element of [1,2,3] is counted, then dropped, so longest still becomes 3. Object
    // members and the outermost value always stay.
    const auto kept_in_parent = [&] {
        if (open.empty() || !open.back().first) return true;
        return ++open.back().second <= lists.keep;
    };
    using Event = nlohmann::json::parse_event_t;
    return nlohmann::json::parse(text, [&](int, Event event, nlohmann::json&) {
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                open.emplace_back(event == Event::array_start, 0);
                return true;
            case Event::key:
                return true;
            case Event::object_end:
            case Event::array_end:
                // The maximum includes what lists.longest held before the parse.
                if (open.back().first) lists.longest = std::max(lists.longest, open.back().second);
                // Popped before the parent is asked: a nested list or object counts as one element
                // of the list around it, at its end.
                open.pop_back();
                return kept_in_parent();
            case Event::value:
                return kept_in_parent();
        }
        return true;
    });
}

}  // namespace lorv

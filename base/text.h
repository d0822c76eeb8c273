#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lorv {

// ---- ASCII: protocol words, file names, digests ----

// Lower-cases the ASCII letters only; other bytes of UTF-8 text stay as they are.
std::string lower_ascii(std::string s);

// Whether two texts are equal when ASCII letters are compared without their case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without the ASCII white space (blank, tab, line feed, carriage return, vertical
// tab, form feed) at either end.
std::string_view trim_ascii_space(std::string_view s);

// ---- UTF-8: outside text ----

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The code points of UTF-8 text. A byte that does not start a well-formed sequence becomes
// U+DC00 plus its value, a code point that valid text never yields.
std::u32string decode_utf8(std::string_view bytes);

// UTF-8 for code points; the stand-ins decode_utf8 gives for malformed bytes become those bytes
// again, so decoding and encoding give back any text exactly.
std::string encode_utf8(std::u32string_view text);

// The text without the white space at either end: every Unicode space character.
std::string trim_unicode_space(std::string_view utf8);

// ---- keys and signatures ----

// Base64 with the standard alphabet and "=" padding (RFC 4648), as keys and signatures travel.
std::string base64_encode(std::string_view bytes);
// The bytes of such a text; nothing for any other text (other characters, missing or misplaced
// padding, white space inside).
std::optional<std::string> base64_decode(std::string_view text);

// ---- times ----

using UtcSeconds = std::chrono::sys_seconds;

// A UTC time as ISO 8601 writes it: "2026-12-14T18:00:00Z".
std::string utc_text(UtcSeconds time);
// The time of such a text: "YYYY-MM-DDTHH:MM:SS", optional fractions of a second (dropped),
// then "Z" or an offset "+HH:MM" / "-HH:MM". Nothing for any other text or an impossible date.
std::optional<UtcSeconds> parse_utc_text(std::string_view text);

}  // namespace lorv

#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace lorv {
namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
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
// Starts at 0x80 because a byte below that is always a code point of its own and never malformed.
bool is_malformed_stand_in(char32_t c) { return c >= MALFORMED_BASE + 0x80 && c <= MALFORMED_BASE + 0xFF; }

// The code point at bytes[i] and its length in bytes; length 0 when malformed.
std::pair<char32_t, std::size_t> next_code_point(std::string_view bytes, std::size_t i) {
    // char may be signed; without the cast, bytes from 0x80 up could turn negative and fail the
    // comparisons below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the length and the top bits; min is the smallest code point that needs
    // this length. A continuation byte or one from 0xF8 up cannot lead.
    if ((lead & 0xE0) == 0xC0)
        length = 2, cp = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, cp = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, cp = lead & 0x07, min = 0x10000;
    else
        return {0, 0};
    // A sequence cut off by the end of the text is malformed; this also keeps the loop inside the
    // view.
    if (i + length > bytes.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = U+00E9.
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
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower_ascii_char(x) == lower_ascii_char(y);
           });
}

std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    // Still a view into the caller's text, so it must not outlive that text.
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
            // Only one byte is consumed, so decoding resumes at the next: E2 82 41 gives U+DCE2,
            // U+DC82 and the letter A.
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
            // U+20AC becomes E2 82 AC: the top four bits, then six and six.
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
    // The backward search stops at first, so a text of nothing but white space gives last equal to
    // first and an empty result.
    const auto last = view.rend() - std::find_if_not(view.rbegin(), view.rend() - first, is_unicode_space);
    return encode_utf8(view.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
}

namespace {

constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 digit; -1 for any other character.
int base64_value(char c) {
    // "=" is not in the alphabet, so base64_decode refuses it wherever it is not counted as
    // padding.
    const auto at = BASE64_ALPHABET.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The whole number of `digits` decimal digits at text[at]; -1 when one is not a digit.
int digits_at(std::string_view text, std::size_t at, std::size_t digits) {
    // Checked before any character is read. The callers ask for two or four digits, so the value
    // cannot overflow an int.
    if (at + digits > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters for each group of three bytes begun: 4 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto byte = [&](std::size_t k) {
            return k < bytes.size() ? static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) : 0u;
        };
        const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        // A group of n bytes yields n + 1 digits, then "=". The single byte M (0x4D) gives the
        // digits 19 and 16, so TQ==.
        const std::size_t present = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t d = 0; d < 4; ++d)
            out += d <= present ? BASE64_ALPHABET[(group >> (18 - 6 * d)) & 0x3F] : '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is recognised only at the end of the last group, and at most two characters of
        // it.
        const std::size_t padding = !last || text[i + 3] != '=' ? 0 : text[i + 2] == '=' ? 2 : 1;
        unsigned group = 0;
        for (std::size_t d = 0; d < 4; ++d) {
            const int value = d >= 4 - padding ? 0 : base64_value(text[i + d]);
            if (value < 0) return std::nullopt;
            // Padding counts as zero digits, so group always fills 24 bits. TR== gives 0x4D1000,
            // whose low 16 bits are not zero, and is refused where TQ== passes.
            group = group << 6 | static_cast<unsigned>(value);
        }
        // The bits a padded group leaves over must be zero: one text for one set of bytes.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))
            return std::nullopt;
        for (std::size_t b = 0; b < 3 - padding; ++b)
            out += static_cast<char>((group >> (16 - 8 * b)) & 0xFF);
    }
    return out;
}

std::string utc_text(UtcSeconds time) {
    // floor rounds down before 1970 too, so the time of day is never negative: one second before
    // the epoch is 23:59:59 on 1969-12-31.
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<UtcSeconds> parse_utc_text(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    const int hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    // The -1 of digits_at must be caught before the casts to unsigned below. Upper limits for
    // month and day are left to date.ok(), which knows month lengths and leap years.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        // Needs at least one digit after the point and something after the digits, since the zone
        // is required.
        const auto digits = text.find_first_not_of("0123456789", at + 1);
        if (digits == at + 1 || digits == std::string_view::npos) return std::nullopt;
        at = digits;
    }
    std::chrono::seconds offset{0};
    const auto zone = text.substr(at);
    if (zone != "Z") {
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
        const int hours = digits_at(zone, 1, 2), minutes = digits_at(zone, 4, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
        offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
        if (zone[0] == '-') offset = -offset;
    }
    // The text gives local time, so the offset is subtracted: 15:00:00-03:00 is 18:00:00Z.
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) - offset;
}

}  // namespace lorv

/*
 * Runs small tables of byte strings through two families of text helpers. The ASCII ones trim and
 * fold ASCII characters and leave other bytes alone. The UTF-8 ones also know Unicode spaces, and
 * have to take malformed input without losing a byte of it.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace lorv {
namespace {

TEST(AsciiText, TrimsAsciiWhiteSpaceOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  Retry-After: 5 \t\r\n", "Retry-After: 5"},
        {"\v\f 4242\f", "4242"},
        {" \t\r\n", ""},
        {"", ""},
        {"a  b", "a  b"},
        {"\u00a0x\u00a0", "\u00a0x\u00a0"},  // no-break spaces are not ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(trim_ascii_space(c.in), c.out) << c.in;
}

TEST(AsciiText, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(lower_ascii("LorvClient.EXE"), "lorvclient.exe");
    EXPECT_EQ(lower_ascii("\u00c1RVORE.Dds"), "\u00c1rvore.dds");
    EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-LENGTH"));
    // The two cases of one accented letter: outside ASCII they count as different.
    EXPECT_FALSE(equals_ignoring_ascii_case("\u00c9", "\u00e9"));
    EXPECT_FALSE(equals_ignoring_ascii_case("https", "http"));
}

TEST(Utf8Text, TrimsEveryUnicodeSpaceAndKeepsEveryOtherByte) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"\u00a0\u3000 https://cdn/a b.png\u2028\t", "https://cdn/a b.png"},
        {"\u2000\u200a\u202f\u205f\u1680\u0085x\u2029", "x"},
        {"\ufeffx ", "\ufeffx"},           // a byte-order mark is no space
        {" \xff a \xfe ", "\xff a \xfe"},  // malformed bytes stay as they were
        {"\u00a0", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(Utf8Text, DecodingAndEncodingGiveBackAnyBytes) {
    const struct {
        std::string bytes;
        bool valid;
        // Each malformed byte counts as one: "ok" plus the two bytes of a cut sequence gives 4,
        // and the surrogate's three bytes give 3, not 1.
        std::size_t code_points;
    } cases[] = {
        {"a\u00e7\u00e3o \u3000\U0001F600", true, 7},
        {"\xc0\xaf", false, 2},          // an overlong "/"
        {"\xed\xa0\x80", false, 3},      // a surrogate
        {"\xf4\x90\x80\x80", false, 4},  // above U+10FFFF
        {"ok\xe2\x82", false, 4},        // cut short
        {"", true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        const auto decoded = decode_utf8(c.bytes);
        EXPECT_EQ(decoded.size(), c.code_points) << c.bytes;
        // Holds for the invalid rows too, so a bad byte must decode to a value that encodes back
        // to that same byte.
        EXPECT_EQ(encode_utf8(decoded), c.bytes);
    }
}

}  // namespace
}  // namespace lorv

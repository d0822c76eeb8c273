/*
 * Parses each JSON literal and compares json_to_text's result with a Python-style spelling: True
 * and None, single quotes around strings inside containers, and no quotes around a string at the
 * top level.
 */
#include "base/json_text.h"

#include <gtest/gtest.h>

namespace lorv {
namespace {

TEST(JsonText, WritesValuesAsTheProgramShowsThem) {
    const struct {
        const char* json;
        // An exponent alone makes a number a double, so 1e3 gives 1000.0. Large doubles change
        // form between two rows: 1234567890123456.0 stays positional, 1e16 becomes 1e+16.
        const char* text;
    } cases[] = {
        {R"("abc")", "abc"},
        {"2", "2"},
        {"-3", "-3"},
        {"2.0", "2.0"},
        {"1e3", "1000.0"},
        {"0.1", "0.1"},
        {"1e16", "1e+16"},
        {"1.5e-5", "1.5e-05"},
        {"0.0001", "0.0001"},
        {"123.456", "123.456"},
        {"true", "True"},
        {"false", "False"},
        {"null", "None"},
        {R"([1, "a", null])", "[1, 'a', None]"},
        {R"({"k": "it's"})", R"({'k': "it's"})"},
        {"18446744073709551615", "18446744073709551615"},
        {"-0.0", "-0.0"},
        {"1e22", "1e+22"},
        {"123456789012345678", "123456789012345678"},
        {"1234567890123456.0", "1234567890123456.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_to_text(nlohmann::json::parse(c.json)), c.text) << c.json;
}

}  // namespace
}  // namespace lorv

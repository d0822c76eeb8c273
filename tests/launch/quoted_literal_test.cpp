/*
 * Checks the quoting of text for the log against a table of inputs and expected literals.
 */
#include "launch/quoted_literal.h"

#include <gtest/gtest.h>

namespace lorv {
namespace {

// Double quotes enclose only text that holds a ' and no "; with both, single quotes stay and the
// inner ' is escaped. Non-ASCII letters pass unchanged, while a NUL becomes \x00.
TEST(QuotedLiteral, QuotesAsTheLogShowsPaths) {
    struct Case {
        std::string text;
        std::string expected;
    } const cases[] = {
        {"", "''"},
        {"/x/runtime/LorvClient.exe", "'/x/runtime/LorvClient.exe'"},
        {R"(C:\Lorv\runtime\A.exe)", R"('C:\\Lorv\\runtime\\A.exe')"},
        {"/x/it's/a.exe", R"("/x/it's/a.exe")"},
        {R"(C:\it's)", R"("C:\\it's")"},
        {R"(/x/"q"/a.exe)", R"('/x/"q"/a.exe')"},
        {R"(both ' and ")", R"('both \' and "')"},
        {"tab\tline\nend\r", R"('tab\tline\nend\r')"},
        {std::string("nul\0x", 5), R"('nul\x00x')"},
        {"/x/ação.exe", "'/x/ação.exe'"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace lorv

/*
 * Draws fifty session tokens and checks their length and alphabet; the set drops duplicates, so a
 * final size of 50 means no token came twice.
 */
#include <gtest/gtest.h>

#include <set>

#include "launch/client_launcher.h"

namespace lorv {
namespace {

TEST(SessionToken, Is64LowerCaseHexDigitsAndNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const auto token = make_session_token();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace lorv

/*
 * Checks how arguments are quoted and joined into one Windows command line. A table fixes the
 * exact text for both quoting modes, and a small splitter written from the C runtime's rules reads
 * joined lines back. The table pins the form, the round trip pins the meaning: whatever is joined
 * has to split into the same list.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace lorv::platform {
namespace {

// How the Windows C runtime splits a command line (after the program name): blanks and tabs
// separate; quotes group; 2n backslashes before a quote give n and the quote groups; 2n+1
// give n and a literal quote; other backslashes are literal. Independent of the code tested.
std::vector<std::string> crt_split(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line do not make an extra empty argument.
        if (i == line.size()) break;
        std::string arg;
        bool in_quotes = false;
        while (i < line.size() && (in_quotes || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // Three backslashes and a quote give one backslash here and, 3 being odd, a
                // literal quote below.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
                    // A doubled quote inside quotes is one literal quote and the group stays open:
                    // "a""b" reads as a"b. This step skips the first of the pair, the one below
                    // the second.
                    arg += '"';
                    ++i;
                } else {
                    in_quotes = !in_quotes;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                // The backslashes may have run up to the end or to a separating blank, so the next
                // character is checked again before it is taken.
                if (i < line.size() && (in_quotes || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        out.push_back(arg);
    }
    return out;
}

struct QuoteCase {
    const char* arg;
    const char* when_needed;
    const char* always;
};

const QuoteCase quote_cases[] = {
    {"plain", "plain", R"("plain")"},
    {"", R"("")", R"("")"},
    {"two words", R"("two words")", R"("two words")"},
    {"tab\there", "\"tab\there\"", "\"tab\there\""},
    {R"(say "hi")", R"("say \"hi\"")", R"("say \"hi\"")"},
    {R"(a"b)", R"(a\"b)", R"("a\"b")"},
    {R"(")", R"(\")", R"("\"")"},
    {R"(C:\path\)", R"(C:\path\)", R"("C:\path\\")"},
    {R"(C:\my path\)", R"("C:\my path\\")", R"("C:\my path\\")"},
    {R"(C:\my path\\)", R"("C:\my path\\\\")", R"("C:\my path\\\\")"},
    {R"(back\\"quote)", R"(back\\\\\"quote)", R"("back\\\\\"quote")"},
    {R"(a\b\c)", R"(a\b\c)", R"("a\b\c")"},
    {R"(\\server\share)", R"(\\server\share)", R"("\\server\share")"},
    {"--lorv-token=0f", "--lorv-token=0f", R"("--lorv-token=0f")"},
    // The old form ("each in double quotes, nothing escaped") let this one become three.
    {R"(x" "--evil)", R"("x\" \"--evil")", R"("x\" \"--evil")"},
};

TEST(QuoteArgument, FollowsTheCRuntimeRules) {
    for (const auto& c : quote_cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(quote_argument(c.arg), c.when_needed);
        EXPECT_EQ(quote_argument(c.arg, ArgQuoting::Always), c.always);
    }
}

TEST(QuoteArgument, EveryArgumentReadsBackUnchanged) {
    std::vector<std::string> args;
    for (const auto& c : quote_cases) args.push_back(c.arg);
    // Adds arguments made only of backslashes, quotes or blanks, where a miscounted backslash
    // would merge or split neighbours.
    args.insert(args.end(), {"\\", "\\\\", "\"\"", " ", "\t", "a\\\"", "end\\ "});
    EXPECT_EQ(crt_split(join_arguments(args)), args);
    EXPECT_EQ(crt_split(join_arguments(args, ArgQuoting::Always)), args);
}

TEST(JoinArguments, SeparatesBySingleBlanks) {
    EXPECT_EQ(join_arguments({}), "");
    EXPECT_EQ(join_arguments({"a", "b"}, ArgQuoting::Always), R"("a" "b")");
    EXPECT_EQ(join_arguments({R"(C:\Lorv Online\runtime\Lorv Client.exe)", "--lorv-token=ab", "--updated"}),
              R"("C:\Lorv Online\runtime\Lorv Client.exe" --lorv-token=ab --updated)");
    // Without its quotes the empty argument would vanish from the line.
    EXPECT_EQ(join_arguments({"x", ""}), R"(x "")");
}

}  // namespace
}  // namespace lorv::platform

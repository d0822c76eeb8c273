/*
 * Runs a table of path names through name_problem and checks both the verdict and its reason: a
 * row with nullptr must be accepted, the others refused with a reason that contains the given
 * words. Matching only a part of the reason shows that the intended rule refused the name, and
 * leaves the rest of the wording free.
 */
#include "tools/manifest/name_rules.h"

#include <gtest/gtest.h>

namespace lorv::tools {
namespace {

TEST(NameRules, Table) {
    struct Case {
        // Not a C string, because a name may hold a zero byte: std::string("nul\0x", 5) keeps all
        // five bytes, where a C string would end after "nul".
        std::string path;
        const char* problem;  // a part of the reason, or nullptr when the name is fine
    } cases[] = {
        {"runtime/LorvClient.exe", nullptr},
        {"data/música/tema.ogg", nullptr},
        {"a+b(1)[2]{3}~!$&',;=@.dat", nullptr},
        {".hidden", nullptr},
        {"config.ini", nullptr},
        {"consoles.txt", nullptr},  // only whole device names are reserved
        {"COM10", nullptr},
        {std::string("bad\xC3", 4), "UTF-8"},
        {std::string("over\xC0\xAF", 6), "UTF-8"},  // an overlong "/"
        {"tab\there", "control"},
        {std::string("nul\0x", 5), "control"},
        {"a\\b.txt", "backslash"},
        {"c:/x", "colon"},
        {"a:b", "colon"},
        {"Texturas Novas/árvore 01.dds", nullptr},  // blanks and non-ASCII letters are encoded
        {" leading blank.txt", nullptr},
        {"trailing blank /x", "blank"},
        {"name.txt ", "blank"},
        {"a#1", "#"},
        {"why?", "?"},
        {"100%", "%"},
        {"a*b", "Windows"},
        {"a|b", "Windows"},
        {"a\"b", "Windows"},
        {"a<b>", "Windows"},
        {"/etc/passwd", "safe"},
        {"../outside", "safe"},
        {"a/../../outside", "safe"},
        {"", "safe"},
        {"data/CON", "device"},
        {"aux.txt", "device"},
        {"Lpt1.log", "device"},
        {"folder./x", "dot"},
    };
    for (const auto& c : cases) {
        const auto problem = name_problem(c.path);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.path << ": " << problem.value_or("");
        } else {
            // Fatal, because the next line dereferences problem; the rows after a name wrongly
            // accepted are then not tried.
            ASSERT_TRUE(problem) << c.path;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.path << ": " << *problem;
        }
    }
}

}  // namespace
}  // namespace lorv::tools

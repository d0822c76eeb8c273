#include "update/file_claims.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorv {
namespace {

using Kind = FileClaims::Clash::Kind;
constexpr platform::FileNameRules LINUX_FILE_NAMES{};

// The outcome of one claim: "" when it was granted, else "{kind} {other}".
std::string outcome(const std::optional<FileClaims::Clash>& clash) {
    if (!clash) return "";
    switch (clash->kind) {
        case Kind::SameFile:
            return "same " + clash->other;
        case Kind::IsOthersTemporary:
            return "its-temporary " + clash->other;
        case Kind::TemporaryIsOthers:
            return "temporary-taken " + clash->other;
    }
    return "?";
}

TEST(FileClaims, LaterEntriesTouchingAnEarlierOnesFilesAreRefused) {
    const struct {
        platform::FileNameRules names;
        std::vector<std::string> paths;
        std::vector<std::string> outcomes;
    } cases[] = {
        // One entry's file is the other's temporary file, in either order.
        {LINUX_FILE_NAMES, {"a.dat", "a.dat.part"}, {"", "its-temporary a.dat"}},
        {LINUX_FILE_NAMES, {"a.dat.part", "a.dat"}, {"", "temporary-taken a.dat.part"}},
        {LINUX_FILE_NAMES, {"d\\a.dat", "d/./a.dat.part"}, {"", "its-temporary d\\a.dat"}},
        // Every spelling of one file inside the working folder "/games/lorv".
        {LINUX_FILE_NAMES,
         {"x\\y.bin", "x/y.bin", "./x/y.bin", "x//y.bin", "x/z/../y.bin", "../lorv/x/y.bin", "x/y.bin/"},
         {"", "same x\\y.bin", "same x\\y.bin", "same x\\y.bin", "same x\\y.bin", "same x\\y.bin",
          "same x\\y.bin"}},
        // A refused entry claims nothing; a path that is not safe touches nothing.
        {LINUX_FILE_NAMES, {"a", "a.part", "a.part.part"}, {"", "its-temporary a", ""}},
        {LINUX_FILE_NAMES, {"../lorv2/a", "../lorv2/a", "a", "/a"}, {"", "", "", ""}},
        // Letter case and trailing dots and blanks count only where the system ignores them.
        {LINUX_FILE_NAMES,
         {"Data/Map.bin", "data/map.BIN", "Data/Map.bin.", "DATA/MAP.BIN.PART"},
         {"", "", "", ""}},
        {platform::WINDOWS_FILE_NAMES,
         {"Data/Map.bin", "data/map.BIN", "Data/Map.bin. ", "DATA/MAP.BIN.PART", "data.. /map.bin"},
         {"", "same Data/Map.bin", "same Data/Map.bin", "its-temporary Data/Map.bin", "same Data/Map.bin"}},
        {platform::WINDOWS_FILE_NAMES,
         {"Música/Árvore.ogg", "música/ÁRVORE.OGG"},
         {"", "same Música/Árvore.ogg"}},
        {platform::WINDOWS_FILE_NAMES, {"x.PART", "x"}, {"", "temporary-taken x.PART"}},
        // Names of dots alone are not shortened to nothing.
        {platform::WINDOWS_FILE_NAMES, {"...", "a/..."}, {"", ""}},
    };
    for (const auto& c : cases) {
        FileClaims claims("/games/lorv", c.names);
        std::vector<std::string> got;
        for (const auto& path : c.paths) got.push_back(outcome(claims.claim(path)));
        EXPECT_EQ(got, c.outcomes) << c.paths.front() << (c.names.ignores_case ? " (Windows)" : "");
    }
}

TEST(FileClaims, RefusalsNameTheEarlierEntry) {
    EXPECT_EQ(FileClaims::refusal({Kind::SameFile, "a\\b"}),
              "o mesmo arquivo que a\\b, que o manifest lista antes");
    EXPECT_EQ(FileClaims::refusal({Kind::IsOthersTemporary, "a.dat"}),
              "e o arquivo temporario de a.dat, que o manifest lista antes");
    EXPECT_EQ(FileClaims::refusal({Kind::TemporaryIsOthers, "a.dat.part"}),
              "seu arquivo temporario seria a.dat.part, que o manifest lista antes");
}

TEST(FileClaims, TheSystemsRulesComeFromThePlatformLayer) {
    EXPECT_EQ(platform::file_name_rules(), LINUX_FILE_NAMES);
    FileClaims claims("/games/lorv");
    EXPECT_FALSE(claims.claim("A.txt"));
    EXPECT_FALSE(claims.claim("a.txt"));
}

}  // namespace
}  // namespace lorv

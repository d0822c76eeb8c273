/*
 * Checks how a path resolves against a working folder that is passed in, so results do not depend
 * on where the tests run. is_safe_path tells whether the path ends strictly inside that folder,
 * resolved_path gives the place inside it, and local_path yields a filesystem path.
 */
#include "update/safe_path.h"

#include <gtest/gtest.h>

#include <string>

namespace lorv {
namespace {

TEST(SafePath, TableAgainstAWorkingFolder) {
    const std::string cwd = "/games/lorv";
    const struct {
        // Holds its length, so the last entry keeps all 10 characters; a char pointer would stop
        // at the NUL and test plain "a".
        std::string path;
        bool safe;
    } cases[] = {
        {"client.exe", true},
        {"data/maps/a.map", true},
        {"data\\maps\\a.map", true},
        {"data/./maps//a.map", true},
        {"data/../client.exe", true},
        {"data\\..\\client.exe", true},
        {"../lorv/client.exe", true},  // climbs out and back in: still strictly inside
        {"", false},
        {".", false},
        {"data/..", false},  // the working folder itself
        {"./", false},
        {"..", false},
        {"../client.exe", false},
        {"data/../../client.exe", false},
        {"..\\..\\etc\\passwd", false},
        {"../lorv2/x", false},
        {"/etc/passwd", false},
        {"\\windows\\system32", false},
        {"C:/Windows/win.ini", false},
        {"C:relative.txt", false},
        {"data/a:b", false},
        {std::string("a\0/../../x", 10), false},
    };
    // Folder names must match whole: "../lorv2/x" ends in /games/lorv2, which only begins like
    // /games/lorv.
    for (const auto& c : cases) EXPECT_EQ(is_safe_path(c.path, cwd), c.safe) << c.path;
}

TEST(SafePath, ResolvedPathIsWhereTheFileLiesInside) {
    const struct {
        std::string path;
        std::optional<std::string> resolved;
    } cases[] = {
        {"a\\.\\b/../c", "a/c"}, {"../lorv/a/c", "a/c"}, {"x//y/", "x/y"}, {"./x", "x"},
        {"../x", std::nullopt},  {"x/..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved_path(c.path, "/games/lorv"), c.resolved) << c.path;
}

TEST(SafePath, NothingIsInsideAnUnknownFolder) { EXPECT_FALSE(is_safe_path("a.txt", "")); }

// The drive colon is accepted in the folder, though a colon in the path itself is refused.
TEST(SafePath, WorkingFolderWrittenWithBackslashes) {
    EXPECT_TRUE(is_safe_path("..\\lorv\\a.txt", "D:\\games\\lorv"));
    EXPECT_FALSE(is_safe_path("..\\other\\a.txt", "D:\\games\\lorv"));
}

TEST(SafePath, LocalPathUsesForwardSlashes) {
    EXPECT_EQ(local_path("data\\maps\\a.map"), std::filesystem::path("data/maps/a.map"));
    EXPECT_EQ(local_path("a/b.txt"), std::filesystem::path("a/b.txt"));
}

}  // namespace
}  // namespace lorv

/*
 * Pins down the pattern language that decides which files are left out of a manifest. The first
 * table tries glob_match on one pattern and one path at a time. The second loads several patterns
 * into one ExcludeList and asks about paths, which adds the rules for depth, anchoring and
 * folders.
 */
#include "tools/manifest/glob.h"

#include <gtest/gtest.h>

namespace lorv::tools {
namespace {

TEST(GlobMatch, Table) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"*.log", "client.log", true},
        {"*.log", "client.log.1", false},
        {"*.log", "logs/client.log", false},  // "*" stays within one name
        {"*", "", true},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"a?c", "aéc", true},  // one character, two bytes
        {"??", "é", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "/x", false},
        {"[]]", "]", true},
        {"[é]", "é", true},
        {"[ab", "[ab", true},  // an unclosed set is literal
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"data/**", "data/a/b/c.pak", true},
        {"data/**/c.pak", "data/c.pak", true},  // "**/" may stand for no folder
        {"data/**/c.pak", "data/a/b/c.pak", true},
        {"data/**/c.pak", "database/c.pak", false},
        {"**/*.tmp", "x.tmp", true},
        {"**/*.tmp", "a/b/x.tmp", true},
        {"a**b", "a/x/b", true},
        {"runtime/*.exe", "runtime/LorvClient.exe", true},
        {"runtime/*.exe", "runtime/bin/LorvClient.exe", false},
        {"Thumbs.db", "thumbs.db", false},  // letter case counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.path), c.matches) << c.pattern << " vs " << c.path;
}

TEST(ExcludeList, NamesAnchorsFoldersAndWhatTheyHold) {
    ExcludeList list;
    // A pattern without a slash applies at any depth, a leading "/" or "./" ties it to the top,
    // and a closing "/" limits it to folders.
    for (const char* p : {"*.log", ".git", "/runtime/cache", "tmp/", "docs/**/*.md", "./top.txt"})
        list.add(p);
    struct Case {
        const char* path;
        // Says what the path itself is, not its parents: "a/tmp/b.bin" is a file and still left
        // out, because the folder "a/tmp" matches "tmp/".
        bool is_folder;
        bool excluded;
    } cases[] = {
        {"LorvOnline.log", false, true},
        {"data/deep/x.log", false, true},  // a name pattern applies at any depth
        {".git", true, true},
        {".git/config", false, true},  // everything inside a left-out folder
        {"a/.git/HEAD", false, true},
        {"runtime/cache", true, true},
        {"runtime/cache/x.bin", false, true},
        {"other/runtime/cache/x.bin", false, false},  // anchored at the top
        {"tmp", true, true},
        {"tmp", false, false},  // "tmp/" names folders only
        {"a/tmp/b.bin", false, true},
        {"docs/a/b/readme.md", false, true},
        {"docs/readme.md", false, true},
        {"docs/readme.txt", false, false},
        {"data/map.dat", false, false},
        {"top.txt", false, true},
        {"a/top.txt", false, false},
    };
    // Every path is judged against the whole list, so a false row shows that none of the six
    // patterns claims it.
    for (const auto& c : cases) EXPECT_EQ(list.excludes(c.path, c.is_folder), c.excluded) << c.path;

    EXPECT_FALSE(ExcludeList().excludes("anything"));
}

}  // namespace
}  // namespace lorv::tools

/*
 * Tests the way from a client folder to its manifest: listing and judging the entries, hashing
 * them, and writing the text that the launcher's reader must take back. The fixture's put() fills
 * a fresh temp folder and its list() reads it; hash() then completes that same list in place
 * before text() turns it into JSON. Refusals arrive as PublishError, whose message the tests
 * search for the expected parts. Several cases need POSIX: a named pipe, mode bits, and names that
 * differ only in case.
 */
#include "tools/manifest/manifest_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "launch/process_support.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "update/integrity_checker.h"
#include "update/manifest.h"

namespace lorv::tools {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

std::vector<std::string> paths_of(const std::vector<ClientFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

// Returns the refusal's text, or "(no error)", which contains none of the expected parts, so a
// refusal that does not come fails with a readable message. Exceptions of other types pass through
// and fail the test in GoogleTest.
std::string message_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const PublishError& e) {
        return e.what();
    }
    return "(no error)";
}

class ManifestBuilderTest : public ::testing::Test {
protected:
    void put(const std::string& rel, const std::string& bytes = "x") { test::write_file(dir / rel, bytes); }
    std::vector<ClientFile> list(const ExcludeList& excludes = {}) {
        return ManifestBuilder::list(dir.path(), excludes);
    }

    // GoogleTest makes a new fixture object for each test, so every test starts with an empty
    // folder.
    test::TempDir dir;
};

TEST_F(ManifestBuilderTest, ListsFilesBySlashPathInByteOrder) {
    // Chosen so that a walk folder by folder would give another order: "a-b.txt" and "a.txt" must
    // come before "a/b/c.txt", which holds only if whole paths are compared, slash included.
    // "B.dat" before "a.txt" rules out an order that ignores case.
    for (const char* name : {"b.txt", "a/z.txt", "a-b.txt", "a.txt", "B.dat", "é.txt", "z.txt", "a/b/c.txt",
                             "runtime/LorvClient.exe", "_x"})
        put(name);
    fs::create_directories(dir / "empty/folder");  // folders alone are not listed

    // "-" (0x2D) < "." (0x2E) < "/" (0x2F) < "B" < "_" < "b" < "z" < "é" (0xC3 0xA9)
    EXPECT_THAT(paths_of(list()),
                testing::ElementsAre("B.dat", "_x", "a-b.txt", "a.txt", "a/b/c.txt", "a/z.txt", "b.txt",
                                     "runtime/LorvClient.exe", "z.txt", "é.txt"));
}

TEST_F(ManifestBuilderTest, ExcludedFoldersAreNotEnteredAndTheirNamesNotJudged) {
    put("keep.dat");
    put("logs/a b.log");      // would be refused if listed
    put(".git/objects/x#1");  // likewise
    put("data/cache.tmp");
    ExcludeList excludes;
    // Three forms of rule: a folder with its slash, a bare name that takes everything below it
    // along, and a wildcard, which must also match below the top folder (data/cache.tmp).
    excludes.add("logs/");
    excludes.add(".git");
    excludes.add("*.tmp");
    EXPECT_THAT(paths_of(list(excludes)), testing::ElementsAre("keep.dat"));
}

TEST_F(ManifestBuilderTest, FollowsLinksToFilesButRefusesOtherEntriesNamingEveryProblem) {
    put("real.dat", "content");
    fs::create_symlink(dir / "real.dat", dir / "link.dat");
    fs::create_directories(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "folder_link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    put("a b.txt ");
    // These five clash only when case is ignored. X.BIN would be written through X.BIN.part, which
    // is x.bin.part on Windows, and y through y.part, which is Y.PART there. The test needs a file
    // system that keeps x.bin and X.BIN as two files.
    put("x.bin");
    put("x.bin.part");
    put("X.BIN");
    put("Y.PART");
    put("y");

    // One call has to report all the problems: the checks below search the same message, so
    // stopping at the first bad entry would fail them.
    const auto text = message_of([&] { list(); });
    EXPECT_THAT(text, HasSubstr("cannot be published"));
    EXPECT_THAT(text, HasSubstr("folder_link: is a link to a folder"));
    EXPECT_THAT(text, HasSubstr("dangling: is a link to nothing"));
    EXPECT_THAT(text, HasSubstr("pipe: is neither a file nor a folder"));
    EXPECT_THAT(text, HasSubstr("a b.txt : \"a b.txt \" ends with a blank"));
    // The entry later in byte order is the one reported, against the earlier: capitals sort first,
    // so X.BIN and Y.PART are the ones referred to.
    EXPECT_THAT(text, HasSubstr("x.bin.part: the launcher writes X.BIN through a temporary file"));
    EXPECT_THAT(text, HasSubstr("x.bin: differs from X.BIN only in letter case"));
    EXPECT_THAT(
        text, HasSubstr("y: the launcher would write it through a temporary file that is Y.PART on Windows"));
    EXPECT_THAT(text, testing::Not(HasSubstr("real.dat")));
    EXPECT_THAT(text, testing::Not(HasSubstr("link.dat:")));

    // With the offenders excluded the same folder must list cleanly, which shows that the other
    // entries were not at fault. x.bin survives the rule "X.BIN", so rules respect case, and
    // link.dat is listed under its own name beside its target.
    ExcludeList excludes;
    for (const char* p : {"folder_link", "dangling", "pipe", "a b.txt ", "*.part", "X.BIN", "Y.PART"})
        excludes.add(p);
    const auto files = list(excludes);
    EXPECT_THAT(paths_of(files), testing::ElementsAre("link.dat", "real.dat", "x.bin", "y"));
}

TEST_F(ManifestBuilderTest, ManyProblemsAreCountedPastTheShownOnes) {
    // 25 bad names against 5 left uncounted in the list means that 20 are shown in full.
    for (int i = 0; i < 25; ++i) put("bad #" + std::to_string(i));
    const auto text = message_of([&] { list(); });
    EXPECT_THAT(text, HasSubstr("... and 5 more"));
}

TEST_F(ManifestBuilderTest, MissingFolderAndPlainFileAreRefused) {
    EXPECT_THAT(message_of([&] { ManifestBuilder::list(dir / "none", {}); }), HasSubstr("no such folder"));
    put("file");
    EXPECT_THAT(message_of([&] { ManifestBuilder::list(dir / "file", {}); }), HasSubstr("is not a folder"));
}

TEST_F(ManifestBuilderTest, DigestsAndSizesAreTheIntegrityCheckersOnAnyNumberOfWorkers) {
    // The 17 bytes past 3 MiB leave a partial last block for a reader whose buffer is a power of
    // two from 32 bytes up to 1 MiB.
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
    put("empty", "");
    put("large.pak", large);
    for (int i = 0; i < 20; ++i)
        put("small/" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'a'));

    for (const std::int64_t workers : {1, 4}) {
        // Listed anew for each number of workers, so digests from the first round cannot pass for
        // results of the second.
        auto files = list();
        HashProgress progress;
        // A plain int, so the test relies on the callback not running on several threads at once.
        int ticks = 0;
        ManifestBuilder::hash(files, workers, progress, [&] { ++ticks; });
        EXPECT_GE(ticks, 1);
        EXPECT_EQ(progress.files, files.size());
        // The small files hold 0 + 1 + ... + 19 = 190 bytes, and "empty" adds none.
        EXPECT_EQ(progress.bytes, large.size() + 190u);
        // Listed paths are relative to the client folder and md5_of gets them as they are, so that
        // folder must be the working one.
        test::ScopedCwd cwd(dir.path());
        for (const auto& f : files) {
            // No digest equals "?", so a file the checker cannot read fails the comparison under
            // its own name instead of throwing.
            EXPECT_EQ(f.md5, IntegrityChecker::md5_of(f.path).value_or("?")) << f.path;
            EXPECT_EQ(f.size, fs::file_size(dir / f.path)) << f.path;
        }
    }
}

TEST_F(ManifestBuilderTest, AFileThatCannotBeReadIsNamed) {
    put("a.dat");
    put("gone.dat");
    auto files = list();
    fs::remove(dir / "gone.dat");  // changed between listing and hashing
    HashProgress progress;
    EXPECT_THAT(message_of([&] { ManifestBuilder::hash(files, 2, progress); }),
                HasSubstr("cannot read gone.dat: No such file or directory"));

    put("secret.dat");
    fs::permissions(dir / "secret.dat", fs::perms::none);
    // Root reads everything: judge it as an ordinary user.
    const int code = test::run_in_child([&] {
        if (platform::is_administrator()) test::drop_privileges();
        // Listing needs no right to read the file itself, so secret.dat gets through here and is
        // refused only when hashing opens it.
        auto listed = ManifestBuilder::list(dir.path(), {});
        HashProgress p;
        const auto text = message_of([&] { ManifestBuilder::hash(listed, 2, p); });
        // A failed expectation inside the child would not reach this process, so the verdict
        // travels as the exit code.
        return text.find("cannot read secret.dat: Permission denied") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

// A file anyone may run is a program; --executable marks others, whatever their mode. The
// marks reach the manifest as entry options, which the launcher's reader takes back.
TEST_F(ManifestBuilderTest, MarksProgramsAndTheLaunchersReaderTakesTheMarksBack) {
    // One execute bit of any class is enough: 0700 has only the owner's and 0654 only the group's,
    // while 0666 has none.
    const struct {
        const char* path;
        fs::perms mode;
        bool executable;
    } rows[] = {
        {"runtime/LorvClient.exe", fs::perms(0755), true},
        {"runtime/owner_only", fs::perms(0700), true},
        {"runtime/group_only", fs::perms(0654), true},
        {"data/world.pak", fs::perms(0644), false},
        {"data/shared.ini", fs::perms(0666), false},
        {"tools/helper.bin", fs::perms(0644), true},  // --executable 'tools/*.bin'
        {"tools/readme.txt", fs::perms(0644), false},
    };
    for (const auto& row : rows) {
        put(row.path);
        fs::permissions(dir / row.path, row.mode);
    }
    // helper.bin has mode 0644, so its mark can come only from this pattern; readme.txt beside it
    // shows that the rest of the folder stays unmarked.
    ExcludeList programs;
    programs.add("tools/*.bin");
    auto files = ManifestBuilder::list(dir.path(), {}, programs);
    HashProgress progress;
    ManifestBuilder::hash(files, 2, progress);
    const auto text = ManifestBuilder::text({"http://x/", 1, *parse_utc_text("2027-01-31T12:00:00Z")}, files);
    // put() wrote its default "x" to every row, so all entries share one digest and the size 1.
    EXPECT_THAT(text, HasSubstr(R"(["runtime/LorvClient.exe", "9dd4e461268c8034f5c8564e155c67a6", 1, )"
                                R"({"executable": true}])"));
    // The bracket right after the size shows that an unmarked file gets no options object at all.
    EXPECT_THAT(text, HasSubstr(R"(["data/world.pak", "9dd4e461268c8034f5c8564e155c67a6", 1])"));

    const auto manifest = Manifest::parse(text);
    ASSERT_EQ(manifest.files.size(), std::size(rows));
    for (const auto& entry : manifest.files) {
        // Looked up by path, because the manifest is in byte order and the rows are not.
        const auto row = std::find_if(std::begin(rows), std::end(rows),
                                      [&](const auto& r) { return r.path == entry.path(); });
        ASSERT_NE(row, std::end(rows)) << entry.path();
        EXPECT_EQ(entry.executable(), row->executable) << entry.path();
        EXPECT_EQ(entry.size(), 1u);
        EXPECT_TRUE(entry.ignored_options().empty());
    }
}

TEST(ManifestText, OneEntryALineAndValidJson) {
    // The quotes must come out escaped and the accented letters as plain UTF-8. text() hashes
    // nothing, so digests and sizes can be made up here.
    const std::vector<ClientFile> files{{"a \"q\".txt", {}, 12, "0123456789abcdef0123456789abcdef", false},
                                        {"música/é.ogg", {}, 0, "fedcba9876543210fedcba9876543210", false}};
    const auto expires = *parse_utc_text("2027-01-31T12:00:00Z");
    const auto text = ManifestBuilder::text({"https://cdn.example.org/client/", 7, expires}, files);
    // Compared as a whole, since the layout counts too: one entry a line, a comma after each but
    // the last, and a final line break.
    EXPECT_EQ(text,
              "{\n"
              "  \"url\": \"https://cdn.example.org/client/\",\n"
              "  \"version\": 7,\n"
              "  \"expires\": \"2027-01-31T12:00:00Z\",\n"
              "  \"files\": [\n"
              "    [\"a \\\"q\\\".txt\", \"0123456789abcdef0123456789abcdef\", 12],\n"
              "    [\"música/é.ogg\", \"fedcba9876543210fedcba9876543210\", 0]\n"
              "  ]\n"
              "}\n");
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["files"][1][0], "música/é.ogg");
    // Without files the brackets close on the same line, as "[]".
    EXPECT_EQ(ManifestBuilder::text({"http://x/", 1, expires}, {}),
              "{\n  \"url\": \"http://x/\",\n  \"version\": 1,\n  \"expires\": \"2027-01-31T12:00:00Z\",\n  "
              "\"files\": []\n}\n");
}

}  // namespace
}  // namespace lorv::tools

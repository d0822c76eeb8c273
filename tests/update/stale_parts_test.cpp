/*
 * Checks the cleanup of leftover ".part" files against real files in temporary folders. The
 * manifest entries become an InstallPlan, and the cleanup gets that plan together with the entries
 * still to be downloaded. An entry counts as current merely by being absent from that second list:
 * the tests never write the finished files of their entries. The results are read back from the
 * returned counts, the disk and the captured log.
 */
#include "update/stale_parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "update/md5.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// The ".part"s a cut-short run left: those beside files that are current now go; the ones this
// run's downloads write over stay for them, and so does every file the manifest does not lead to.
TEST(StaleParts, OnlyThePartsOfCurrentEntriesGo) {
    test::TempDir dir;
    test::TempDir outside;
    // Refused: outside the install folder, beside it.
    const auto escape = dir.path().filename().string() + "-escape.bin";
    // Lies beside the temporary folder, not in it, so the test deletes it itself at the end. The
    // folder's own name in the file name keeps it apart from other runs.
    const auto escaped_part = dir.path().parent_path() / (escape + ".part");
    const ManifestEntries entries{
        {"current.bin", Md5::hex_of("current")}, {"data/deep/current.bin", Md5::hex_of("deep")},
        {"outdated.bin", Md5::hex_of("new")},    {"linked.bin", Md5::hex_of("linked")},
        {"folder.bin", Md5::hex_of("folder")},   {"missing/none.bin", Md5::hex_of("none")},
        {"../" + escape, Md5::hex_of("escape")}, {"through/link.bin", Md5::hex_of("link")},
    };
    // 1000 bytes here and 24 in the next file make the 1024 expected below, logged as "1.0 KB".
    test::write_file(dir / "current.bin.part", std::string(1000, 'a'));
    test::write_file(dir / "data/deep/current.bin.part", std::string(24, 'b'));
    test::write_file(dir / "outdated.bin.part", "written over by its download");
    test::write_file(outside / "target", "not the launcher's");
    fs::create_symlink(outside / "target", dir / "linked.bin.part");
    fs::create_directories(dir / "folder.bin.part");
    test::write_file(dir / "notes.part", "the player's");                // no entry leads here
    test::write_file(dir / "data/deep/other.bin.part", "the player's");  // nor here
    test::write_file(dir / "upper/current.bin", "upper");
    test::write_file(dir / "upper/current.bin.PART", "not the name Linux gives the .part");
    test::write_file(escaped_part, "outside");
    test::write_file(outside / "link.bin.part", "outside");
    // "through/link.bin" has no ".." in it, yet this link leads its ".part" out of the install
    // folder.
    fs::create_symlink(outside.path(), dir / "through");

    const InstallPlan plan(refs_of(entries), dir.path());
    // Points at "outdated.bin" by position, so reordering the entries means changing this index.
    const EntryRefs outdated{&entries[2]};
    test::LogCapture log;
    const auto removed = remove_stale_parts(plan, outdated);

    EXPECT_EQ(removed.files, 2u);
    EXPECT_EQ(removed.bytes, 1024u);
    EXPECT_FALSE(fs::exists(dir / "current.bin.part"));
    EXPECT_FALSE(fs::exists(dir / "data/deep/current.bin.part"));
    EXPECT_TRUE(fs::exists(dir / "outdated.bin.part"));
    EXPECT_TRUE(fs::is_symlink(dir / "linked.bin.part"));
    EXPECT_EQ(test::read_file(outside / "target"), "not the launcher's");
    EXPECT_TRUE(fs::is_directory(dir / "folder.bin.part"));
    EXPECT_TRUE(fs::exists(dir / "notes.part"));
    EXPECT_TRUE(fs::exists(dir / "data/deep/other.bin.part"));
    EXPECT_TRUE(fs::exists(escaped_part));
    EXPECT_TRUE(fs::exists(outside / "link.bin.part"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::exists(dir / "upper/current.bin.PART"));
    // Exactly one line: the link, the folder and the refused paths add none of their own.
    EXPECT_THAT(log.messages(), testing::ElementsAre("Arquivos .part antigos removidos: 2 (1.0 KB)"));
    fs::remove(escaped_part);
}

// Nothing stale: not a line.
TEST(StaleParts, NothingToRemoveSaysNothing) {
    test::TempDir dir;
    const ManifestEntries entries{{"a.bin", Md5::hex_of("a")}};
    const InstallPlan plan(refs_of(entries), dir.path());
    test::LogCapture log;
    // The empty list makes "a.bin" current, but it has no ".part" to remove.
    EXPECT_EQ(remove_stale_parts(plan, {}).files, 0u);
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace lorv

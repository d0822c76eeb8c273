// The file layer below the install folder doing its work when nothing is in the way, the same
// on Linux and on Windows (tests/windows runs this file too).
#include <gtest/gtest.h>

#include <functional>

#include "platform/platform.h"
#include "support/test_support.h"

namespace lorv::platform {
namespace {

TEST(FileLayer, WritersDoTheirWorkBelowTheFolder) {
    test::TempDir install;
    const auto& dir = install.path();
    create_folders({dir, "a/b/c"});
    EXPECT_EQ(kind_of({dir, "a/b/c"}), FileKind::Folder);
    EXPECT_EQ(kind_of({dir, "a/missing/deeper"}), FileKind::None);

    OpenFile::create({dir, "a/b/c/file"}).write("one");
    OpenFile::append({dir, "a/b/c/file"}).write(" two");
    EXPECT_EQ(OpenFile::read({dir, "a/b/c/file"}).read_all(100), "one two");
    EXPECT_THROW(OpenFile::read({dir, "a/b/c/file"}).read_all(3), OsError);
    EXPECT_EQ(kind_of({dir, "a/b/c/file"}), FileKind::Regular);

    rename_file({dir, "a/b/c/file"}, {dir, "a/renamed"});
    EXPECT_EQ(test::read_file(dir / "a" / "renamed"), "one two");
    test::write_file(dir / "a" / "new.part", "new");
    EXPECT_EQ(replace_file({dir, "a/new.part"}, {dir, "a/renamed"}), Replacement::InPlace);
    EXPECT_EQ(test::read_file(dir / "a" / "renamed"), "new");
    EXPECT_TRUE(remove_file({dir, "a/renamed"}));
    EXPECT_FALSE(remove_file({dir, "a/renamed"}));
    EXPECT_EQ(kind_of({dir, "a/renamed"}), FileKind::None);

    // Created over a file that is there, the file is cut first, whatever it held.
    test::write_file(dir / "a" / "full", "old content");
    OpenFile::create({dir, "a/full"}).write("new");
    EXPECT_EQ(test::read_file(dir / "a" / "full"), "new");
}

// A file held for appending, as the log holds its file: each write goes whole to the end, also
// past what another holder appended; it reads where asked; and it is cut back to a size, after
// which writes go on at the new end. A file held for writing is cut the same way.
TEST(FileLayer, AnAppendedFileIsReadWhereAskedAndCutBack) {
    test::TempDir install;
    const auto& dir = install.path();
    auto log = OpenFile::append({dir, "log"});
    auto other = OpenFile::append({dir, "log"});
    EXPECT_EQ(log.write_some("one\n"), 4u);
    EXPECT_EQ(other.write_some("two\n"), 4u);
    EXPECT_EQ(log.write_some("three"), 5u);
    EXPECT_EQ(log.write_some(""), 0u);
    EXPECT_EQ(test::read_file(dir / "log"), "one\ntwo\nthree");

    std::string buffer(4, '?');
    EXPECT_EQ(log.read_at(4, buffer), 4u);
    EXPECT_EQ(buffer, "two\n");
    EXPECT_EQ(log.read_at(11, buffer), 2u);
    EXPECT_EQ(buffer.substr(0, 2), "ee");
    EXPECT_EQ(log.read_at(13, buffer), 0u);
    EXPECT_EQ(log.read_at(1000, buffer), 0u);

    log.truncate(8);  // while the other holder has it open too
    EXPECT_EQ(log.size(), 8u);
    EXPECT_EQ(other.size(), 8u);
    EXPECT_EQ(test::read_file(dir / "log"), "one\ntwo\n");
    other.write("four\n");
    log.write("five\n");
    EXPECT_EQ(test::read_file(dir / "log"), "one\ntwo\nfour\nfive\n");

    auto written = OpenFile::create({dir, "file"});
    written.write("abcdef");
    written.truncate(3);
    written.close();
    EXPECT_EQ(test::read_file(dir / "file"), "abc");
}

// What is not there fails as missing, whichever component is absent: the file, or a folder on its way.
TEST(FileLayer, WhatIsNotThereFailsAsMissing) {
    test::TempDir install;
    const auto& dir = install.path();
    create_folders({dir, "a"});
    const struct {
        const char* what;
        std::function<void()> open;
    } cases[] = {
        {"read a missing file",
         [&] {
             OpenFile::read({dir, "a/missing"});
         }},
        {"read below a missing folder",
         [&] {
             OpenFile::read({dir, "a/gone/missing"});
         }},
        {"read a missing file by path", [&] { OpenFile::read(dir / "a" / "missing"); }},
        {"read a missing file in a held folder",
         [&] {
             Folder::holding({dir, "a/x"}).read("missing");
         }},
        {"hold a missing folder",
         [&] {
             Folder::holding({dir, "a/gone/x"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.open();
            ADD_FAILURE() << "opened";
        } catch (const OsError& e) {
            EXPECT_EQ(failure_kind(e.code()), FailureKind::Missing) << e.what();
        }
    }
}

// A held folder does in its folder what the Place operations do, after walking to it once.
TEST(FileLayer, AHeldFolderDoesTheSameWorkInTheFolderItHolds) {
    test::TempDir install;
    const auto& dir = install.path();
    EXPECT_THROW(Folder::holding({dir, "x/y/file"}), OsError);  // not there, and not made
    const auto folder = Folder::making({dir, "x/y/file"});
    EXPECT_EQ(kind_of({dir, "x/y"}), FileKind::Folder);
    EXPECT_EQ(folder.path_of("file"), dir / "x" / "y" / "file");

    folder.create("file.part").write("first");
    EXPECT_EQ(folder.replace("file.part", "file"), Replacement::InPlace);  // nothing there yet
    test::write_file(dir / "x" / "y" / "file.part", "stale and longer");
    folder.create("file.part").write("second");
    EXPECT_EQ(folder.replace("file.part", "file"), Replacement::InPlace);  // over the first
    EXPECT_EQ(test::read_file(dir / "x" / "y" / "file"), "second");
    EXPECT_EQ(folder.read("file").read_all(100), "second");
    EXPECT_EQ(kind_of({dir, "x/y/file.part"}), FileKind::None);
    EXPECT_TRUE(Folder::holding({dir, "x/y/other"}).remove("file"));
    EXPECT_FALSE(folder.remove("file"));

    // Only names of the folder itself: nothing above or below it.
    for (const char* name : {"", ".", "..", "sub/file"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(folder.create(name), OsError);
        EXPECT_THROW(folder.read(name), OsError);
    }
    const auto top = Folder::making({dir, "top.bin"});  // the trusted folder itself
    top.create("top.bin").write("top");
    EXPECT_EQ(test::read_file(dir / "top.bin"), "top");
}

}  // namespace
}  // namespace lorv::platform

// The file layer below the install folder doing its work when nothing is in the way, the same
// on Linux and on Windows (tests/windows runs this file too).
#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace lorv::platform

/*
 * Checks three linked decisions: whether a folder can be written, whether the current user needs
 * elevation there, and what command line the elevated restart receives. The first two run against
 * real temporary folders, with a child process standing in for an ordinary user. The restart tests
 * put a fake pkexec on PATH and compare the arguments it recorded. The suite must run as root, and
 * the working folder matters because elevation is judged and requested for it.
 */
#include "app/elevation.h"

#include <gtest/gtest.h>

#include "launch/process_support.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

TEST(CanWriteDir, WritesAndRemovesItsTestFile) {
    test::TempDir dir;
    test::write_file(dir / "a-file", "x");
    // A test file already there must neither make the folder count as unwritable nor survive the
    // check.
    test::write_file(dir / "leftover" / ".lorv_write_test.tmp", "from an earlier start");
    struct Case {
        fs::path path;
        bool writable;
    } const cases[] = {
        {dir.path(), true},
        {dir / "new" / "nested" / "folder", true},  // made with its parents
        {dir / "leftover", true},
        {dir / "a-file", false},
        {dir / "a-file" / "below", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(can_write_dir(c.path.string()), c.writable) << c.path;
        EXPECT_FALSE(fs::exists(c.path / ".lorv_write_test.tmp")) << c.path;
    }
    // Only the test file is removed; the folders made for the check stay.
    EXPECT_TRUE(fs::is_directory(dir / "new" / "nested" / "folder"));
}

TEST(Privileges, AnAdministratorNeverNeedsElevation) {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root";
    EXPECT_TRUE(is_admin());
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    EXPECT_FALSE(needs_elevation());
}

TEST(Privileges, AnOrdinaryUserNeedsElevationOnlyWhereItCannotWrite) {
    test::TempDir dir;
    const auto readonly = dir / "readonly";  // root's, 0755
    const auto writable = dir / "writable";
    fs::create_directories(readonly);
    fs::create_directories(writable);
    fs::permissions(writable, fs::perms::all);
    // Privileges are dropped in a child so the test process stays root for later tests. The result
    // names the failed check: 2 means the read-only folder did not ask for elevation.
    const int result = test::run_in_child([&] {
        test::drop_privileges();
        if (is_admin()) return 1;
        // needs_elevation() takes no path, so the working folder has to change before each call.
        fs::current_path(readonly);
        if (!needs_elevation()) return 2;
        if (can_write_dir(readonly.string())) return 3;
        fs::current_path(writable);
        if (needs_elevation()) return 4;
        if (fs::exists(writable / ".lorv_write_test.tmp")) return 5;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST(Elevate, RestartsThisProgramWithEachArgumentApart) {
    test::TempDir dir;
    const auto recorded = test::install_fake_pkexec(dir / "bin");
    test::ScopedEnv path("PATH", (dir / "bin").string());
    test::ScopedCwd cwd(dir.path());
    // Five entries are saved but four are passed on: the first gives way to the real executable
    // path. The space, the quotes and the empty string would show any joining or splitting.
    const char* argv[] = {"LorvOnline", "a b", R"(x" "--evil)", "", "--lorv"};
    platform::save_arguments(5, const_cast<char**>(argv));

    elevate();

    const std::vector<std::string> expected{
        "--keep-cwd",       platform::executable_path().string(), "a b", R"(x" "--evil)", "", "--lorv",
        dir.path().string()};
    EXPECT_EQ(recorded(), expected);
    // Keeps these arguments from reaching a later test in the same process.
    platform::save_arguments(1, const_cast<char**>(argv));
}

TEST(Elevate, TheRestartWorksInTheFolderItIsGiven) {
    test::TempDir dir;
    const auto recorded = test::install_fake_pkexec(dir / "bin");
    test::ScopedEnv path("PATH", (dir / "bin").string());
    fs::create_directories(dir / "install");
    test::ScopedCwd cwd(dir / "bin");  // not where the restart is to work
    platform::run_elevated("/opt/LorvOnline", {"x"}, dir / "install");
    const std::vector<std::string> expected{"--keep-cwd", "/opt/LorvOnline", "x", (dir / "install").string()};
    EXPECT_EQ(recorded(), expected);
}

TEST(Elevate, WithoutPkexecDoesNothing) {
    test::TempDir dir;
    test::ScopedEnv path("PATH", dir.path().string());
    elevate();  // returns at once; nothing to observe but that
    SUCCEED();
}

}  // namespace
}  // namespace lorv

#include "frame/elevation.h"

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
    EXPECT_TRUE(fs::is_directory(dir / "new" / "nested" / "folder"));
}

// A folder where even root's write test fails: a folder stands under the test file's name.
TEST(Privileges, AnAdministratorNeverNeedsElevationEvenWhereItCannotWrite) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the administrator on Linux";
    EXPECT_TRUE(is_admin());
    test::TempDir dir;
    fs::create_directory(dir / ".lorv_write_test.tmp");
    test::ScopedCwd cwd(dir.path());
    EXPECT_FALSE(can_write_dir(dir.path().string()));
    EXPECT_FALSE(needs_elevation());
}

TEST(Privileges, AnOrdinaryUserNeedsElevationOnlyWhereItCannotWrite) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the test becomes an ordinary user (nobody)";
    test::TempDir dir;
    const auto readonly = dir / "readonly";  // root's, 0755
    const auto writable = dir / "writable";
    fs::create_directories(readonly);
    fs::create_directories(writable);
    fs::permissions(writable, fs::perms::all);
    const int result = test::run_in_child([&] {
        test::drop_privileges();
        if (is_admin()) return 1;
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
    const char* argv[] = {"LorvOnline", "a b", R"(x" "--evil)", "", "--lorv"};
    platform::save_arguments(5, const_cast<char**>(argv));

    elevate();

    const std::vector<std::string> expected{
        "--keep-cwd",       platform::executable_path().string(), "a b", R"(x" "--evil)", "", "--lorv",
        dir.path().string()};
    EXPECT_EQ(recorded(), expected);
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

// No pkexec to run (none on the path, or one that is not a program): elevate returns, runs
// no other way up (the stand-ins below record any start), and says nothing.
TEST(Elevate, WithoutPkexecDoesNothing) {
    test::TempDir dir;
    const auto bin = dir / "bin";
    const auto started = test::install_fake_pkexec(dir / "stand-in");
    fs::create_directories(bin);
    for (const char* other :
         {"sudo", "su", "sh", "bash", "gksudo", "kdesu", "xdg-su", "lxqt-sudo", "runuser"})
        fs::create_symlink(dir / "stand-in" / "pkexec", bin / other);
    test::ScopedEnv path("PATH", bin.string());
    test::ScopedCwd cwd(dir.path());
    const char* argv[] = {"LorvOnline", "a"};
    platform::save_arguments(2, const_cast<char**>(argv));

    for (const bool unusable_pkexec : {false, true}) {
        if (unusable_pkexec) test::write_file(bin / "pkexec", "not a program");  // no execute permission
        test::LogCapture log;
        testing::internal::CaptureStderr();
        elevate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(log.messages().empty());
        EXPECT_TRUE(started().empty()) << unusable_pkexec;
    }
    platform::save_arguments(1, const_cast<char**>(argv));
}

}  // namespace
}  // namespace lorv

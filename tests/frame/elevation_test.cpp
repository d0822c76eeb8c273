#include "frame/elevation.h"

#include <gtest/gtest.h>

#include "launch/process_support.h"
#include "platform/platform.h"
#include "support/small_file_system.h"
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

// A full disk is no reason to elevate: rights would not make room. The write test tells it from
// a folder without rights, and its file goes again even where it was made and then refused its
// two bytes (a 0-byte file on a full disk).
TEST(Privileges, AFullDiskIsToldFromAFolderWithoutRightsAndNeedsNoElevation) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: mounts a tmpfs and becomes an ordinary user (nobody)";
    test::TempDir dir;
    const auto full = dir / "full";
    const auto readonly = dir / "readonly";  // root's, 0755
    const auto writable = dir / "writable";
    test::SmallFileSystem small(full, "64k", "uid=65534,gid=65534,mode=0755");
    ASSERT_EQ(small.error(), "");
    ASSERT_TRUE(small.fill("filler"));
    fs::create_directories(readonly);
    fs::create_directories(writable);
    fs::permissions(writable, fs::perms::all);
    struct Case {
        fs::path folder;
        WriteTest found;
        bool elevation;
    } const cases[] = {
        {writable, WriteTest::Writable, false},          {full, WriteTest::NoSpace, false},
        {readonly, WriteTest::NotAllowed, true},         {writable / "not-there", WriteTest::Writable, false},
        {full / "not-there", WriteTest::NoSpace, false},  // no room even for the folder
    };
    const int result = test::run_in_child([&] {
        test::drop_privileges();
        for (int k = 0; k < static_cast<int>(std::size(cases)); ++k) {
            const auto& c = cases[k];
            if (write_test(c.folder.string()) != c.found) return 10 + k;
            if (can_write_dir(c.folder.string()) != (c.found == WriteTest::Writable)) return 20 + k;
            if (fs::exists(c.folder / ".lorv_write_test.tmp")) return 30 + k;
            fs::current_path(c.folder);
            if (needs_elevation() != c.elevation) return 40 + k;
            if (fs::exists(c.folder / ".lorv_write_test.tmp")) return 50 + k;
        }
        return 0;
    });
    EXPECT_EQ(result, 0) << "the case is the last digit; the tens say what failed";
}

TEST(Elevate, RestartsThisProgramWithEachArgumentApart) {
    test::TempDir dir;
    const auto recorded = test::install_fake_pkexec(dir / "bin");
    test::ScopedEnv path("PATH", (dir / "bin").string());
    test::ScopedCwd cwd(dir.path());
    const char* argv[] = {"LorvOnline", "a b", R"(x" "--evil)", "", "--lorv"};
    platform::save_arguments(5, const_cast<char**>(argv));

    EXPECT_EQ(elevate(), platform::Elevation::Asked);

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
        const auto outcome = elevate();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(outcome, platform::Elevation::Unavailable) << unusable_pkexec;
        EXPECT_TRUE(log.messages().empty());
        EXPECT_TRUE(started().empty()) << unusable_pkexec;
    }
    platform::save_arguments(1, const_cast<char**>(argv));
}

// What pkexec's end says: its own failure (127: no authentication agent, not authorised) is told
// apart from the player's answer (126: the prompt dismissed) and from the elevated copy's end.
TEST(Elevate, PkexecsOwnFailureIsToldApartFromAnAnswer) {
    test::TempDir dir;
    test::ScopedEnv path("PATH", (dir / "bin").string());
    struct Case {
        int exit_code;
        platform::Elevation outcome;
    } const cases[] = {
        {0, platform::Elevation::Asked},
        {126, platform::Elevation::Asked},
        {127, platform::Elevation::Failed},
        {1, platform::Elevation::Asked},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "bin" / "pkexec", "#!/bin/sh\nexit " + std::to_string(c.exit_code) + "\n");
        fs::permissions(dir / "bin" / "pkexec", fs::perms::all);
        EXPECT_EQ(platform::run_elevated("/opt/LorvOnline", {}, dir.path()), c.outcome) << c.exit_code;
    }
}

}  // namespace
}  // namespace lorv

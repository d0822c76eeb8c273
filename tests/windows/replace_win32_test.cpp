// Putting a new file in the place of an old one on Windows: a running program's file is moved
// aside (the launcher updating itself), and files that another program holds for a moment are
// waited for.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/paths.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "windows_support.h"

namespace lorv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReplaceFileWin32 : public test::ReportChildrenTest {};

TEST_F(ReplaceFileWin32, ARunningProgramIsMovedAsideAndTheNewOneRunsFromTheNextStart) {
    const auto program = dir / "Lorv Online" / "LorvOnline.exe";
    test::install_report_child(program);
    const auto old_size = fs::file_size(program);
    test::ChildProcess running({to_utf8(program)}, program.parent_path());
    ASSERT_FALSE(report_of(running.pid()).is_null());

    // The update as the downloader leaves it, verified, beside the program: the same program
    // with data after its end, so that its own report can tell it from the old one.
    const auto update = dir / "Lorv Online" / "LorvOnline.exe.part";
    const auto newer = test::read_file(program) + "a later version";
    test::write_file(update, newer);
    test::write_file(aside_path(program), "moved aside by an update long ago");

    EXPECT_EQ(replace_file(update, program), Replacement::OldMovedAside);
    EXPECT_EQ(test::read_file(program), newer);
    EXPECT_FALSE(fs::exists(update));
    EXPECT_EQ(fs::file_size(aside_path(program)), old_size);
    EXPECT_TRUE(pid_present(running.pid())) << "the old copy runs on";

    // Started while the old copy still runs, the new one cannot delete it yet ...
    test::ChildProcess second({to_utf8(program)}, program.parent_path());
    const auto while_old_runs = report_of(second.pid());
    ASSERT_FALSE(while_old_runs.is_null());
    EXPECT_EQ(while_old_runs["image_size"], newer.size());
    EXPECT_TRUE(fs::exists(aside_path(program)));

    // ... and once it has ended, the next start deletes it.
    test::write_file(stop, "");
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    test::ChildProcess third({to_utf8(program)}, program.parent_path());
    const auto next_start = report_of(third.pid());
    ASSERT_FALSE(next_start.is_null());
    EXPECT_EQ(next_start["image_size"], newer.size());
    EXPECT_EQ(third.wait(), 0);
    EXPECT_FALSE(fs::exists(aside_path(program)));
    EXPECT_EQ(test::read_file(program), newer);
}

// Virus scanners open new files for a moment without letting others rename or delete them.
TEST(ReplaceFileWin32Held, AFileHeldForAMomentIsWaitedFor) {
    test::TempDir dir;
    const auto source = dir / "data.bin.part";
    const auto target = dir / "data.bin";
    for (const auto& held : {source, target}) {
        SCOPED_TRACE(to_utf8(held));
        test::write_file(source, "new");
        test::write_file(target, "old");
        const HANDLE h = ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::thread release([h] {
            std::this_thread::sleep_for(300ms);
            ::CloseHandle(h);
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(replace_file(source, target), Replacement::InPlace);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
        release.join();
        EXPECT_EQ(test::read_file(target), "new");
        EXPECT_FALSE(fs::exists(source));
        EXPECT_FALSE(fs::exists(aside_path(target)));
    }
}

TEST(ReplaceFileWin32Held, AFileHeldLongerFailsAfterAboutASecondAndBothFilesStay) {
    test::TempDir dir;
    const auto source = dir / "data.bin.part";
    const auto target = dir / "data.bin";
    test::write_file(source, "new");
    test::write_file(target, "old");
    const HANDLE h = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto started = std::chrono::steady_clock::now();
    try {
        replace_file(source, target);
        ADD_FAILURE() << "replaced a file held open";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code().value(), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(std::string(e.what()).ends_with(": " + to_utf8(target))) << e.what();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ::CloseHandle(h);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 2500ms);
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(test::read_file(source), "new");
    EXPECT_FALSE(fs::exists(aside_path(target)));
}

// The rules the launcher judges manifest paths by are the ones the system applies.
TEST(FileNameRulesWin32, AreThoseOfTheSystem) {
    EXPECT_EQ(file_name_rules(), WINDOWS_FILE_NAMES);
    test::TempDir dir;
    test::write_file(dir / "Map.bin", "one file");
    for (const char* other : {"map.BIN", "MAP.bin.", "Map.bin ", "Map.bin. ."})
        EXPECT_EQ(test::read_file(dir / other), "one file") << other;
}

}  // namespace
}  // namespace lorv::platform

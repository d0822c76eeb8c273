// Putting a new file in the place of an old one on Windows: a running program's file is moved
// aside (the launcher updating itself), and files that another program holds for a moment are
// waited for.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/win32_files.h"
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

// ---- the steps against a system that behaves as Windows does ----

// Files as Windows keeps them, where Wine is more lenient: a read-only file is neither replaced
// nor deleted ("access denied"); a file another program holds until a moment of the clock
// refuses renaming, replacing and deleting ("sharing violation"); a running program's image
// may be renamed but neither replaced nor deleted. Time passes only when the steps wait.
class WindowsLikeFiles final : public win32::FileCalls {
public:
    struct File {
        std::string content;
        DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
        std::uint64_t held_until_ms = 0;
        bool running_image = false;
    };
    std::map<std::wstring, File> files;
    std::vector<std::string> calls;  // "set_attributes", "delete", "move", in order
    std::vector<std::uint32_t> waits;
    std::uint64_t now = 1000;

    DWORD attributes(const std::wstring& path) override {
        const auto it = files.find(path);
        return it == files.end() ? INVALID_FILE_ATTRIBUTES : it->second.attributes;
    }
    DWORD set_attributes(const std::wstring& path, DWORD attributes) override {
        calls.push_back("set_attributes " + to_utf8(fs::path(path)));
        const auto it = files.find(path);
        if (it == files.end()) return ERROR_FILE_NOT_FOUND;
        it->second.attributes = attributes == FILE_ATTRIBUTE_NORMAL ? 0 : attributes;
        return 0;
    }
    DWORD delete_file(const std::wstring& path) override {
        calls.push_back("delete " + to_utf8(fs::path(path)));
        const auto it = files.find(path);
        if (it == files.end()) return ERROR_FILE_NOT_FOUND;
        if (const DWORD refused = refusal(it->second)) return refused;
        files.erase(it);
        return 0;
    }
    DWORD remove_folder(const std::wstring&) override { return ERROR_DIRECTORY; }
    DWORD move(const std::wstring& from, const std::wstring& to, DWORD flags) override {
        calls.push_back("move " + to_utf8(fs::path(from)) + " " + to_utf8(fs::path(to)));
        const auto source = files.find(from);
        if (source == files.end()) return ERROR_FILE_NOT_FOUND;
        if (held(source->second)) return ERROR_SHARING_VIOLATION;
        if (const auto target = files.find(to); target != files.end()) {
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) return ERROR_ALREADY_EXISTS;
            if (const DWORD refused = refusal(target->second)) return refused;
        }
        auto moved = source->second;
        files.erase(source);
        files[to] = moved;
        return 0;
    }
    std::uint64_t now_ms() override { return now; }
    void sleep_ms(std::uint32_t ms) override {
        waits.push_back(ms);
        now += ms;
    }

private:
    bool held(const File& f) const { return now < f.held_until_ms; }
    DWORD refusal(const File& f) const {
        if (held(f)) return ERROR_SHARING_VIOLATION;
        if (f.attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ACCESS_DENIED;
        if (f.running_image) return ERROR_ACCESS_DENIED;
        return 0;
    }
};

const std::wstring SOURCE = L"\\\\?\\C:\\Jogos\\data.bin.part";
const std::wstring TARGET = L"\\\\?\\C:\\Jogos\\data.bin";
const fs::path SHOWN = L"C:\\Jogos\\data.bin";

// The manifest says what the file must be: a read-only old file loses the attribute, before
// anything is tried on it, and is replaced.
TEST(ReplaceStepsWin32, AReadOnlyTargetIsMadeWritableFirstThenReplaced) {
    WindowsLikeFiles system;
    system.files[SOURCE] = {"new"};
    system.files[TARGET] = {"old", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE};
    int notices = 0;
    EXPECT_EQ(win32::replace(system, SOURCE, TARGET, SHOWN, [&](const fs::path&) { ++notices; }),
              Replacement::InPlace);
    ASSERT_FALSE(system.calls.empty());
    EXPECT_EQ(system.calls.front(), "set_attributes " + to_utf8(fs::path(TARGET)));
    EXPECT_EQ(system.files.at(TARGET).content, "new");
    EXPECT_FALSE(system.files.count(SOURCE));
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(system.waits.empty());
}

// A file another program holds (a virus scanner, an indexer) is waited for, with growing waits
// drawn around their steps, and the caller told once; held longer than the patience, the
// replacement fails with the system's reason, both files as they were, a read-only target
// read-only again.
TEST(ReplaceStepsWin32, AHeldFileIsWaitedForWithinThePatience) {
    using Schedule = win32::RetrySchedule;
    const struct {
        const wchar_t* held;
        std::uint64_t held_for_ms;
        bool replaced;
    } cases[] = {
        {TARGET.c_str(), 3000, true},
        {SOURCE.c_str(), 3000, true},
        {TARGET.c_str(), 60000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(fs::path(c.held)) + " for " + std::to_string(c.held_for_ms) + " ms");
        WindowsLikeFiles system;
        system.files[SOURCE] = {"new"};
        system.files[TARGET] = {"old", FILE_ATTRIBUTE_READONLY};
        system.files[c.held].held_until_ms = system.now + c.held_for_ms;
        const auto started = system.now;
        std::vector<fs::path> notices;
        const auto replace = [&] {
            return win32::replace(system, SOURCE, TARGET, SHOWN,
                                  [&](const fs::path& p) { notices.push_back(p); });
        };
        if (c.replaced) {
            EXPECT_EQ(replace(), Replacement::InPlace);
            EXPECT_EQ(system.files.at(TARGET).content, "new");
            EXPECT_GE(system.now - started, c.held_for_ms);
            EXPECT_LT(system.now - started, c.held_for_ms + Schedule::LONGEST_WAIT_MS * 5 / 4 + 1);
        } else {
            try {
                replace();
                ADD_FAILURE() << "replaced a held file";
            } catch (const OsError& e) {
                EXPECT_EQ(e.code().value(), ERROR_SHARING_VIOLATION);
                EXPECT_EQ(std::string(e.what()), e.reason() + ": " + to_utf8(SHOWN));
            }
            EXPECT_EQ(system.now - started, Schedule::PATIENCE_MS);
            EXPECT_EQ(system.files.at(TARGET).content, "old");
            EXPECT_EQ(system.files.at(SOURCE).content, "new");
            EXPECT_TRUE(system.files.at(TARGET).attributes & FILE_ATTRIBUTE_READONLY);
        }
        EXPECT_EQ(notices, std::vector<fs::path>{SHOWN});
        for (std::size_t i = 0; i < system.waits.size(); ++i) {
            EXPECT_LE(system.waits[i], Schedule::LONGEST_WAIT_MS * 5 / 4) << i;
            if (i + 1 < system.waits.size()) {  // the last one may be cut at the deadline
                EXPECT_GE(system.waits[i], Schedule::FIRST_WAIT_MS * 3 / 4) << i;
            }
        }
        ASSERT_GE(system.waits.size(), 4u);
        EXPECT_LT(system.waits[0], system.waits[3]) << "the waits grow";
    }
}

// What waiting cannot mend fails at once: a folder in the way.
TEST(ReplaceStepsWin32, WhatWaitingCannotMendFailsAtOnce) {
    WindowsLikeFiles system;
    system.files[SOURCE] = {"new"};
    system.files[TARGET] = {"", FILE_ATTRIBUTE_DIRECTORY};
    EXPECT_THROW(win32::replace(system, SOURCE, TARGET, SHOWN, {}), OsError);
    EXPECT_TRUE(system.waits.empty());
}

// A file a release no longer has goes though it is read-only (Windows deletes no read-only
// file, where Wine does); other deletions keep refusing one, at once. Held by another program
// past the patience, it stays, read-only again.
TEST(RemoveStepsWin32, AReadOnlyFileGoesOnlyWhenAsked) {
    WindowsLikeFiles system;
    system.files[TARGET] = {"old", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE};
    try {
        win32::remove(system, TARGET, SHOWN, {}, false);
        ADD_FAILURE() << "deleted a read-only file unasked";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code().value(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(system.files.at(TARGET).attributes, DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_TRUE(system.waits.empty());

    system.calls.clear();
    EXPECT_TRUE(win32::remove(system, TARGET, SHOWN, {}, true));
    EXPECT_FALSE(system.files.count(TARGET));
    EXPECT_EQ(system.calls, (std::vector<std::string>{"set_attributes " + to_utf8(fs::path(TARGET)),
                                                      "delete " + to_utf8(fs::path(TARGET))}));
    EXPECT_FALSE(win32::remove(system, TARGET, SHOWN, {}, true));  // nothing there any more

    system.files[TARGET] = {"old", FILE_ATTRIBUTE_READONLY, system.now + 60000};
    const auto started = system.now;
    EXPECT_THROW(win32::remove(system, TARGET, SHOWN, {}, true), OsError);
    EXPECT_EQ(system.now - started, win32::RetrySchedule::PATIENCE_MS);
    EXPECT_EQ(system.files.at(TARGET).attributes, DWORD{FILE_ATTRIBUTE_READONLY});
}

TEST(ReplaceStepsWin32, TheWaitsGrowToASecondAroundTheirSteps) {
    using Schedule = win32::RetrySchedule;
    Schedule schedule(7);
    const std::uint32_t steps[] = {50, 100, 200, 400, 800, 1000, 1000, 1000};
    for (int failed = 1; failed <= 8; ++failed) {
        const auto wait = schedule.wait_ms(failed);
        const auto step = steps[failed - 1];
        EXPECT_GE(wait, step - step / 4) << failed;
        EXPECT_LE(wait, step + step / 4) << failed;
    }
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

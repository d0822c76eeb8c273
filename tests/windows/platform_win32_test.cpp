// The Win32 side of the platform layer against the real system: files, the temp folder,
// processes started, listed and ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "base/paths.h"
#include "frame/config.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "windows_support.h"

namespace lorv::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the text the system category holds for a Win32 error code. The tests below expect an
// OsError's message to be this text, then ": ", then the path.
std::string system_message(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

TEST(TempDirWin32, IsTheUsersTempFolderWithoutTrailingSeparator) {
    wchar_t buf[MAX_PATH + 2];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 2, buf), 0u);
    const auto system = fs::path(buf);  // "C:\...\Temp\"
    // The buffer's path ends in a separator, so parent_path drops just that and no folder:
    // "C:\a\Temp\" becomes "C:\a\Temp".
    EXPECT_EQ(temp_dir(), system.parent_path());
    EXPECT_TRUE(fs::is_directory(temp_dir()));

    // It follows TMP, as the lock file's place does.
    test::TempDir dir;
    // The same folder with and without the trailing backslash: both spellings must come out as the
    // one path.
    for (const auto& tmp : {to_utf8(dir.path()), to_utf8(dir.path()) + "\\"}) {
        test::ScopedEnv env("TMP", tmp);
        EXPECT_EQ(temp_dir(), dir.path()) << tmp;
        // The lock file's default is read again here, while TMP still points at the test folder.
        Config::reset_to_defaults();
        EXPECT_EQ(Config::LOCK_FILE(), to_utf8(dir / "lorvonline.lock"));
    }
    // Runs once the last ScopedEnv has gone out of scope, so later tests do not keep a lock path
    // inside this test's folder.
    Config::reset_to_defaults();
}

TEST(OpenFileWin32, ReplacesAHiddenFileAndOthersMayReadAndWriteButNotDeleteIt) {
    test::TempDir dir;
    const auto path = dir / "held.bin";
    // Longer than the four bytes written later, so any rest of the old content would show up in
    // the reads below.
    test::write_file(path, "old content that is longer");
    // CreateFileW with CREATE_ALWAYS is refused on a hidden file unless the hidden attribute is
    // passed as well, so a plain create would not pass here.
    test::set_file_attributes(path, FILE_ATTRIBUTE_HIDDEN);

    auto file = OpenFile::create(path);
    EXPECT_EQ(test::read_file(path), "");
    file.write("1234");
    // Read through a second handle before sync or close: write has already handed the bytes to the
    // system.
    EXPECT_EQ(test::read_file(path), "1234");
    EXPECT_TRUE(file.sync());

    // Sharing is checked both ways. The file must let others write, and this call must include
    // FILE_SHARE_WRITE because the file is itself open for writing.
    const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    ::CloseHandle(writer);
    // Deleting and renaming both need delete sharing from every open handle, so either one fails
    // with a sharing violation while the file is open.
    EXPECT_FALSE(::DeleteFileW(path.c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::MoveFileExW(path.c_str(), (dir / "moved").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    file.close();
    EXPECT_FALSE(file.is_open());
    EXPECT_THROW(file.write("x"), OsError);
    // The same call that failed above now succeeds, so it was the open handle that blocked it.
    EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

TEST(OpenFileWin32, AFailureNamesTheSystemsReasonAndThePath) {
    test::TempDir dir;
    const auto path = dir / "missing" / "file";
    try {
        OpenFile::create(path);
        ADD_FAILURE() << "created";
    } catch (const OsError& e) {
        // The folder itself is absent, hence "path not found" and not "file not found", which is
        // for a missing name in an existing folder.
        EXPECT_EQ(e.code(), std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
        EXPECT_EQ(std::string(e.what()), system_message(ERROR_PATH_NOT_FOUND) + ": " + to_utf8(path));
    }
}

// The codes Windows reports, sorted into the kinds the player is told of.
TEST(FailureKindWin32, SortsTheSystemsCodes) {
    const struct {
        DWORD code;
        FailureKind kind;
    } cases[] = {
        {ERROR_DISK_FULL, FailureKind::NoSpace},
        {ERROR_HANDLE_DISK_FULL, FailureKind::NoSpace},
        {1295, FailureKind::NoSpace},  // the disk quota was exceeded
        {ERROR_SHARING_VIOLATION, FailureKind::InUse},
        {ERROR_LOCK_VIOLATION, FailureKind::InUse},
        {ERROR_FILE_NOT_FOUND, FailureKind::Missing},
        {ERROR_PATH_NOT_FOUND, FailureKind::Missing},
        {ERROR_ACCESS_DENIED, FailureKind::Other},
        {ERROR_INVALID_NAME, FailureKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_kind(std::error_code(static_cast<int>(c.code), std::system_category())), c.kind)
            << c.code;
    // A full disk as the C runtime says it.
    EXPECT_EQ(failure_kind(std::make_error_code(std::errc::no_space_on_device)), FailureKind::NoSpace);
}

// "Alone" means as the only attribute: the system and read-only bits set beforehand must be gone
// afterwards, not joined by the hidden one.
TEST(HideFileWin32, LeavesTheHiddenAttributeAlone) {
    test::TempDir dir;
    // Not a dot name: Wine shows every file whose name starts with a dot as hidden.
    const auto path = dir / "session.bin";
    test::write_file(path, "x");
    test::set_file_attributes(path, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(test::file_attributes(path) & FILE_ATTRIBUTE_HIDDEN, 0u);

    EXPECT_TRUE(hide_file(path));
    // Wine reports every file with the archive bit; Windows gives the hidden bit alone.
    EXPECT_EQ(test::file_attributes(path) & ~DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{FILE_ATTRIBUTE_HIDDEN});
    EXPECT_FALSE(hide_file(dir / "missing.bin"));
}

TEST(ExecutablePathWin32, IsThisProgram) {
    wchar_t buf[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
    EXPECT_EQ(executable_path(), fs::path(std::wstring(buf, n)));
    EXPECT_EQ(executable_path().filename(), "win32_platform_tests.exe");
}

TEST(PidPresentWin32, AnswersForThisProcessAndNeverForImpossibleIdentifiers) {
    EXPECT_EQ(current_pid(), static_cast<Pid>(::GetCurrentProcessId()));
    EXPECT_TRUE(pid_present(current_pid()));
    // Values a 32-bit process identifier cannot hold must be turned down, not cut to size: cast to
    // DWORD, -12345 would become 4294954951, which looks like an ordinary PID, and 1 << 40 would
    // become 0.
    for (Pid never : {Pid{0}, Pid{-1}, Pid{-12345}, Pid{1} << 40}) EXPECT_FALSE(pid_present(never)) << never;
}

class ProcessesWin32 : public test::ReportChildrenTest {};

TEST_F(ProcessesWin32, AChildReadsEveryArgumentBackAsGivenAndStartsInItsFolder) {
    const auto client = dir / "Lorv Online" / "run time" / "Lorv Client.exe";
    test::install_report_child(client);
    std::vector<std::string> args{to_utf8(client)};
    const auto& awkward = test::awkward_arguments();
    args.insert(args.end(), awkward.begin(), awkward.end());

    // An inheritable handle of this process: the child must not get it.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto marker = dir / "marker.txt";
    const HANDLE handle = ::CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A handle is only a number that each process looks up in its own table. The child gets the
    // number through the environment, and it names this file there only if the handle was
    // inherited.
    test::ScopedEnv handle_env(test::CHILD_HANDLE, std::to_string(reinterpret_cast<std::intptr_t>(handle)));

    const auto pid = start_process(args, client.parent_path());
    // The same child started with inheritance on sees the handle: the check can tell.
    test::ChildProcess inheriting({to_utf8(client)}, dir.path());

    const auto r = report_of(pid);
    const auto control = report_of(inheriting.pid());
    ::CloseHandle(handle);
    ASSERT_FALSE(control.is_null());
    // The type is tested first because get<std::string> throws on null. Only the end is compared,
    // since the system returns the path in its long form with a prefix.
    EXPECT_TRUE(control["handle_path"].is_string() &&
                control["handle_path"].get<std::string>().ends_with("marker.txt"))
        << control["handle_path"];
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["pid"], pid);
    // The C runtime and CommandLineToArgvW split a command line separately, so the quoting has to
    // suit both. Both lists start with the program's path; "saved" below leaves it out.
    EXPECT_EQ(r["argv_crt"], json(args)) << r["command_line"];
    EXPECT_EQ(r["argv_shell"], json(args)) << r["command_line"];
    EXPECT_EQ(r["saved"], json(awkward));
    EXPECT_EQ(r["cwd"], to_utf8(client.parent_path()));
    EXPECT_EQ(r["ppid"], current_pid());  // a direct child, no shell between
    EXPECT_EQ(r["handle_path"], nullptr);
}

TEST_F(ProcessesWin32, ProcessesAreListedByImageNameAndEndedByForce) {
    const auto name = "LorvClient_" + test::unique_tag() + ".exe";
    test::install_report_child(dir / name);
    test::ChildProcess child({to_utf8(dir / name)}, dir.path());
    // A report proves that the child is up and running before the process list is taken.
    ASSERT_FALSE(report_of(child.pid()).is_null());

    const auto all = list_processes();
    // Looks the PID up in the one list taken above. An absent process gives a readable marker, so
    // the comparison fails with a message and end() is never dereferenced.
    const auto named = [&](Pid p) {
        auto it = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& i) { return i.pid == p; });
        return it == all.end() ? std::string("<absent>") : it->name;
    };
    EXPECT_EQ(named(child.pid()), name);
    EXPECT_EQ(named(current_pid()), "win32_platform_tests.exe");
    // This user's processes in this session are ours (Wine runs every process as one user, so
    // another account's process cannot be shown here).
    for (const auto& p : all)
        if (p.pid == child.pid() || p.pid == current_pid()) {
            EXPECT_TRUE(p.ours) << p.pid;
        }

    EXPECT_TRUE(pid_present(child.pid()));
    EXPECT_TRUE(terminate_process(child.pid()));
    // The child returns 0 when it ends by itself, so 1 shows that it was ended from outside.
    EXPECT_EQ(child.wait(), 1);
    // Ended, though this test still holds a handle of it.
    EXPECT_FALSE(pid_present(child.pid()));
    EXPECT_FALSE(terminate_process(child.pid()));
}

TEST_F(ProcessesWin32, AProgramThatCannotBeStartedIsReportedWithTheSystemsReason) {
    const auto good = dir / "good.exe";
    test::install_report_child(good);
    test::write_file(dir / "text.exe", "not a program");
    struct Case {
        fs::path program;
        fs::path cwd;
        DWORD error;
    } const cases[] = {
        {dir / "missing.exe", dir.path(), ERROR_FILE_NOT_FOUND},
        {dir / "text.exe", dir.path(), ERROR_BAD_EXE_FORMAT},
        {good, dir / "no-such-folder", ERROR_DIRECTORY},
    };
    // In the last case the working folder is what is missing, yet the message must still name the
    // program.
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.program));
        try {
            start_process({to_utf8(c.program)}, c.cwd);
            ADD_FAILURE() << "started";
        } catch (const OsError& e) {
            EXPECT_EQ(e.code().value(), static_cast<int>(c.error));
            EXPECT_EQ(std::string(e.what()), system_message(c.error) + ": " + to_utf8(c.program));
        }
    }
    // With no arguments there is not even a program name, and the caller gets the same exception
    // type as for a failed start.
    EXPECT_THROW(start_process({}, dir.path()), OsError);
}

}  // namespace
}  // namespace lorv::platform

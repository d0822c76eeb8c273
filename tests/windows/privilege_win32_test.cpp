// Privileges, the elevated restart and the single-instance lock on Windows.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "base/paths.h"
#include "frame/elevation.h"
#include "frame/install_lock.h"
#include "frame/single_instance.h"
#include "platform/platform.h"
#include "support/engine_peers.h"
#include "support/test_support.h"
#include "windows_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Membership of the built-in Administrators group, asked without IsUserAnAdmin.
bool in_administrators_group() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                    0, 0, &admins))
        return false;
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    ::FreeSid(admins);
    return member != FALSE;
}

TEST(PrivilegesWin32, IsAdminAgreesWithTheAdministratorsGroup) {
    const bool admin = in_administrators_group();
    EXPECT_EQ(is_admin(), admin);
    EXPECT_EQ(platform::is_administrator(), admin);
    if (admin) {
        // An administrator never needs the prompt, even where the write test fails (a folder
        // stands under the test file's name).
        test::TempDir dir;
        fs::create_directory(dir / ".lorv_write_test.tmp");
        test::ScopedCwd cwd(dir.path());
        EXPECT_FALSE(can_write_dir(to_utf8(dir.path())));
        EXPECT_FALSE(needs_elevation());
    }
}

TEST(CanWriteDirWin32, WritesAndRemovesItsTestFile) {
    test::TempDir dir;
    test::write_file(dir / "a-file", "x");
    // Left by an earlier start, and hidden: it is cut and used all the same.
    test::write_file(dir / "leftover" / ".lorv_write_test.tmp", "from an earlier start");
    test::set_file_attributes(dir / "leftover" / ".lorv_write_test.tmp", FILE_ATTRIBUTE_HIDDEN);
    struct Case {
        fs::path path;
        bool writable;
    } const cases[] = {
        {dir.path(), true},
        {dir / "nova pasta ação" / "nested", true},  // made with its parents
        {dir / "leftover", true},
        {dir / "a-file", false},
        {dir / "a-file" / "below", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(can_write_dir(to_utf8(c.path)), c.writable) << c.path;
        EXPECT_FALSE(fs::exists(c.path / ".lorv_write_test.tmp")) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(dir / "nova pasta ação" / "nested"));
}

class ElevationWin32 : public test::ReportChildrenTest {
protected:
    fs::path program = dir / "Lorv Online" / "LorvOnline.exe";
    fs::path install = dir / "install folder";

    void SetUp() override {
        test::install_report_child(program);
        fs::create_directories(install);
    }

    std::vector<std::string> command_of(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{to_utf8(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

// The folder is passed on explicitly: an elevated process given none starts in System32.
TEST_F(ElevationWin32, RunasStartsTheProgramInTheGivenFolderWithEachArgumentApart) {
    const auto& args = test::awkward_arguments();
    // The prompt is the system's message: the entry adds no box of its own on Windows.
    EXPECT_EQ(platform::run_elevated(program, args, install), platform::Elevation::Asked);  // works elsewhere
    const auto r = next_report();
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["argv_crt"], json(command_of(args))) << r["command_line"];
    EXPECT_EQ(r["argv_shell"], json(command_of(args))) << r["command_line"];
    EXPECT_EQ(r["cwd"], to_utf8(install));
}

TEST_F(ElevationWin32, ElevateRestartsTheProgramWithItsArgumentsInItsWorkingFolder) {
    const std::vector<std::string> args{"a", "b c", R"(x" "--evil)", "", R"(C:\jogo\)"};
    test::ChildProcess first(command_of(args), install, {{test::CHILD_ELEVATE, "1"}});
    EXPECT_EQ(first.wait(), 0) << first.stderr_text();
    const auto r = next_report();
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["argv_crt"], json(command_of(args))) << r["command_line"];
    EXPECT_EQ(r["cwd"], to_utf8(install));
    EXPECT_EQ(r["ppid"], first.pid());
}

TEST_F(ElevationWin32, WithoutArgumentsThereAreNone) {
    test::ChildProcess first(command_of({}), install, {{test::CHILD_ELEVATE, "1"}});
    EXPECT_EQ(first.wait(), 0);
    const auto r = next_report();
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["argv_crt"], json(command_of({})));
    EXPECT_EQ(r["saved"], json::array());
}

class LockWin32 : public test::ReportChildrenTest {};

// One process holds the lock; a second may read it, but not delete or rename it.
TEST_F(LockWin32, AHeldLockIsReadableButNotDeletableByASecondProcess) {
    const auto lock = dir / "lorvonline.lock";
    const auto child = dir / "LorvOnline.exe";
    test::install_report_child(child);
    test::ChildProcess holder({to_utf8(child)}, dir.path(), {{test::CHILD_LOCK, to_utf8(lock)}});
    const auto r = report_of(holder.pid());
    ASSERT_FALSE(r.is_null()) << holder.stderr_text();
    EXPECT_EQ(r["acquired"], true);

    EXPECT_EQ(test::read_file(lock), std::to_string(holder.pid()));
    EXPECT_EQ(platform::lock_file_holding(lock, holder.pid()), platform::LockHolding::Held);
    test::ChildProcess second_copy({to_utf8(child)}, dir.path(), {{test::CHILD_LOCK, to_utf8(lock)}});
    EXPECT_EQ(report_of(second_copy.pid())["acquired"], false);
    SingleInstance second(to_utf8(lock));
    EXPECT_FALSE(::DeleteFileW(lock.c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    std::error_code ec;
    EXPECT_FALSE(fs::remove(lock, ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(::MoveFileExW(lock.c_str(), (dir / "moved.lock").c_str(), MOVEFILE_REPLACE_EXISTING));
    second.release();  // fails quietly while held
    EXPECT_TRUE(fs::exists(lock));

    holder.signal(9);  // a crash: the file stays behind with a PID that is gone
    EXPECT_EQ(holder.wait(), 1);
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(platform::lock_file_holding(lock, holder.pid()), platform::LockHolding::Free);
    EXPECT_TRUE(second.acquire());
    EXPECT_EQ(test::read_file(lock), std::to_string(platform::current_pid()));
    second.release();
    EXPECT_FALSE(fs::exists(lock));
}

// The install folder's lock (LockFileEx) held by one process: every other process is refused
// it, and none may delete its file while it is held; the holder killed, the system lets go and
// the next taker has it. The file stays, empty.
TEST_F(LockWin32, AnInstallFolderHeldByOneProcessIsRefusedToEveryOther) {
    const auto install = dir / "Jogo";
    fs::create_directories(install);
    const auto child = dir / "LorvOnline.exe";
    test::install_report_child(child);
    test::ChildProcess holder({to_utf8(child)}, dir.path(), {{test::CHILD_INSTALL_LOCK, to_utf8(install)}});
    ASSERT_EQ(report_of(holder.pid())["install_lock"], "Held") << holder.stderr_text();

    test::ChildProcess second_copy({to_utf8(child)}, dir.path(),
                                   {{test::CHILD_INSTALL_LOCK, to_utf8(install)}});
    EXPECT_EQ(report_of(second_copy.pid())["install_lock"], "Busy");
    InstallLock here(install);
    EXPECT_EQ(here.acquire(), InstallLock::Outcome::Busy);
    const auto file = install / ".lorv_install.lock";
    EXPECT_FALSE(::DeleteFileW(file.c_str()));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    holder.signal(9);
    EXPECT_EQ(holder.wait(), 1);
    InstallLock next(install);
    EXPECT_TRUE(
        test::wait_until([&] { return InstallLock(install).acquire() == InstallLock::Outcome::Held; }, 10));
    EXPECT_EQ(next.acquire(), InstallLock::Outcome::Held);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    next.release();
    EXPECT_TRUE(::DeleteFileW(file.c_str()));  // once let go, as the uninstaller does
}

// A launcher (the report child installed as LorvOnline.exe) meets a lock naming a live process:
// only a launcher that holds the file keeps it out, whatever the letter case of its name. A
// PID the system has given to another program since, or a launcher that never held the file,
// left a stale lock. Refused or not, the log says why.
TEST_F(LockWin32, ALiveProcessKeepsALauncherOutOnlyWhenItIsALauncherHoldingTheFile) {
    const auto launcher = dir / "Jogo" / "LorvOnline.exe";
    test::install_report_child(launcher);
    struct Case {
        std::string what;
        std::string image;  // the file name of the process the lock names
        bool holds;         // whether that process took the lock itself
        bool refused;
        std::string line;  // "{pid}": the named process's
    } const cases[] = {
        {"a launcher holding its lock", "LorvOnline.exe", true, true,
         "[WARNING] Outra instancia em execucao: PID {pid} (LorvOnline.exe), trava {lock}"},
        {"a launcher holding its lock, named in other letters", "LORVONLINE.EXE", true, true,
         "[WARNING] Outra instancia em execucao: PID {pid} (LORVONLINE.EXE), trava {lock}"},
        {"a launcher that never held the file", "LorvOnline.exe", false, false,
         "[INFO] Trava antiga ignorada: PID {pid} (LorvOnline.exe) nao mantem a trava aberta"},
        {"another program", "explorer.exe", false, false,
         "[INFO] Trava antiga ignorada: PID {pid} e explorer.exe, nao o LorvOnline"},
        {"another program holding the file", "explorer.exe", true, false,
         "[INFO] Trava antiga ignorada: PID {pid} e explorer.exe, nao o LorvOnline"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lock = dir / fmt::format("row-{}.lock", ++row);
        const auto named_image = dir / fmt::format("row-{}", row) / c.image;
        test::install_report_child(named_image);
        std::vector<std::pair<std::string, std::string>> named_env;
        if (c.holds) named_env.emplace_back(test::CHILD_LOCK, to_utf8(lock));
        test::ChildProcess named({to_utf8(named_image)}, dir.path(), named_env);
        const auto named_report = report_of(named.pid());
        ASSERT_FALSE(named_report.is_null()) << named.stderr_text();
        const auto pid = std::to_string(named.pid());
        if (c.holds)
            ASSERT_EQ(named_report["acquired"], true);
        else
            test::write_file(lock, pid);

        test::ChildProcess copy({to_utf8(launcher)}, dir.path(), {{test::CHILD_LOCK, to_utf8(lock)}});
        const auto r = report_of(copy.pid());
        ASSERT_FALSE(r.is_null()) << copy.stderr_text();
        EXPECT_EQ(r["acquired"], !c.refused);
        EXPECT_EQ(test::read_file(lock), c.refused ? pid : std::to_string(copy.pid()));
        auto line = c.line;
        line.replace(line.find("{pid}"), 5, pid);
        if (const auto at = line.find("{lock}"); at != std::string::npos) line.replace(at, 6, to_utf8(lock));
        EXPECT_EQ(r["log"], json::array({line}));
    }
}

// What stands under the lock's name but is no file (a folder, a device): the lock fails, the
// program goes on, and release leaves it there.
TEST(LockWin32Names, WhatIsNoLockFileFailsTheLockAndStays) {
    test::TempDir dir;
    const auto folder = to_utf8(dir / "folder.lock");
    fs::create_directory(u8path(folder));
    for (const auto& path : {folder, std::string("NUL")}) {
        test::LogCapture log;
        SingleInstance guard(path);
        EXPECT_TRUE(guard.acquire()) << path;
        EXPECT_FALSE(SingleInstanceTestPeer::fp(guard)) << path;
        ASSERT_EQ(log.messages().size(), 1u) << path;
        EXPECT_EQ(log.messages().front().rfind("Lock falhou: ", 0), 0u) << log.messages().front();
        guard.release();
    }
    EXPECT_TRUE(fs::is_directory(u8path(folder)));
}

}  // namespace
}  // namespace lorv

/*
 * Runs the platform layer's process and file services against a live Linux system. The process
 * tests share a fixture that installs a fake client in a temporary folder and points it, through
 * the environment, at a report file and a stop file. A typical test starts the client, waits for
 * its report as proof that it runs, and then acts on its PID. The teardown writes the stop file
 * and terminates whatever does not end after that. The remaining tests need no client and work on
 * the test process, a forked child or a temporary file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "launch/process_support.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace lorv::platform {
namespace {

namespace fs = std::filesystem;

// A zombie still has a state letter (Z), so true means ended and reaped. False when wait_until
// gives up first.
bool gone(Pid pid) {
    return test::wait_until([&] { return test::process_state(static_cast<pid_t>(pid)) == 0; });
}

class StartProcess : public ::testing::Test {
protected:
    // Declared first because the paths and environment overrides below are built from it;
    // destruction runs in reverse, so the folder outlives them.
    test::TempDir dir;
    fs::path client = dir / "runtime" / "Fake Client.exe";
    // The client puts its own PID in place of {pid}, so several clients never share a report;
    // report_of() builds the same name.
    fs::path report = dir / "report-{pid}.json";
    fs::path stop = dir / "stop";
    test::ScopedEnv report_env{"LORV_FAKE_CLIENT_REPORT", report.string()};
    test::ScopedEnv stop_env{"LORV_FAKE_CLIENT_STOP_FILE", stop.string()};

    std::vector<Pid> started;

    void SetUp() override { test::install_fake_client(client); }
    void TearDown() override {
        // Written before the waits, so that clients still running get the chance to end by
        // themselves; termination is the fallback.
        test::write_file(stop, "");
        for (const auto pid : started)
            if (!gone(pid)) terminate_process(pid);
    }

    // Records the PID for TearDown. When start_process throws, nothing is recorded, as there is
    // nothing to end.
    Pid start(const std::vector<std::string>& args, const fs::path& cwd) {
        started.push_back(start_process(args, cwd));
        return started.back();
    }

    fs::path report_of(Pid pid) { return dir / ("report-" + std::to_string(pid) + ".json"); }
};

TEST_F(StartProcess, StartsADirectChildInItsFolderWithTheArgumentsAsGiven) {
    // A descriptor without close-on-exec, as a library might leave one.
    const int leaky = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which the child has in any case; only a higher one
    // can show up as a leak in the fds check.
    ASSERT_GE(leaky, 3);
    // Blanks, an empty argument, quotes, a tab and non-ASCII text: joining and re-splitting a
    // command line carelessly would change at least one of them.
    const std::vector<std::string> args{client.string(), "two words", "",
                                        R"(x" "--evil)", "tab\there", "ação"};
    // The descriptor is closed only after the start, so the child had the chance to inherit it.
    const auto pid = start(args, client.parent_path());
    ::close(leaky);

    const auto r = test::read_report(report_of(pid));
    ASSERT_FALSE(r.is_null());
    EXPECT_EQ(r["argv"].get<std::vector<std::string>>(), args);
    EXPECT_EQ(r["cwd"], client.parent_path().string());
    // The parent is the test itself, so no process in between did the starting.
    EXPECT_EQ(r["ppid"], ::getpid());
    EXPECT_EQ(r["fds"], nlohmann::json::array({0, 1, 2}));
}

TEST_F(StartProcess, ReapsTheChildWhenItEnds) {
    // Set before the start, because a child gets its environment when it is started.
    test::ScopedEnv lifetime("LORV_FAKE_CLIENT_LIFETIME_MS", "0");
    const auto pid = start({client.string()}, dir.path());
    // Gone from the process table means reaped: a zombie would stay listed with state Z.
    EXPECT_TRUE(gone(pid));
    EXPECT_FALSE(pid_present(pid));
}

TEST_F(StartProcess, ReportsAProgramThatCannotBeStarted) {
    test::write_file(dir / "text.exe", "not a program");
    // Split in two because a hex escape takes every hex digit that follows: "\x7fE" would be read
    // as one escape. The ELF mark with nonsense behind it gives ENOEXEC.
    test::write_file(dir / "junk.exe",
                     "\x7f"
                     "ELF junk");
    // Execute permission gets this file past the check that stops text.exe with EACCES.
    fs::permissions(dir / "junk.exe", fs::perms::owner_all);
    struct Case {
        std::vector<std::string> args;
        fs::path cwd;
        int error;
    } const cases[] = {
        {{(dir / "missing.exe").string()}, dir.path(), ENOENT},
        {{(dir / "text.exe").string()}, dir.path(), EACCES},
        {{(dir / "junk.exe").string()}, dir.path(), ENOEXEC},
        {{client.string()}, dir / "no-such-folder", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        try {
            start_process(c.args, c.cwd);
            ADD_FAILURE() << "started";
        } catch (const OsError& e) {
            EXPECT_EQ(e.code().value(), c.error);
            // The message names the program even in the last case, where only the working folder
            // is missing.
            EXPECT_EQ(std::string(e.what()),
                      std::error_code(c.error, std::generic_category()).message() + ": " + c.args.front());
        }
    }
    EXPECT_THROW(start_process({}, dir.path()), OsError);
}

TEST_F(StartProcess, ProcessesAreListedWithTheirImageNamesAndCanBeEnded) {
    const auto pid = start({client.string()}, dir.path());
    ASSERT_FALSE(test::read_report(report_of(pid)).is_null());

    const auto all = list_processes();
    // A PID that is not in the list gives "<absent>", so a failed comparison shows a readable
    // value and end() is never dereferenced.
    const auto named = [&](Pid p) {
        auto it = std::find_if(all.begin(), all.end(), [&](const ProcessInfo& i) { return i.pid == p; });
        return it == all.end() ? std::string("<absent>") : it->name;
    };
    EXPECT_EQ(named(pid), "Fake Client.exe");
    // This name has 20 characters, while the command name in /proc/<pid>/stat is cut to 15, so a
    // list built from that field would fail here.
    EXPECT_EQ(named(current_pid()), "launch_process_tests");
    EXPECT_GT(all.size(), 2u);
    // This user's processes are ours (another user's are not: kill_client_test.cpp).
    for (const auto& p : all)
        if (p.pid == pid || p.pid == current_pid()) {
            EXPECT_TRUE(p.ours) << p.pid;
        }

    EXPECT_TRUE(pid_present(pid));
    EXPECT_TRUE(terminate_process(pid));
    EXPECT_TRUE(gone(pid));
    // The PID must be gone before this call: there is no process left to end, and the answer is
    // false.
    EXPECT_FALSE(terminate_process(pid));
}

// Linux runs a program on from its old content: its file is simply replaced, nothing is
// moved aside.
TEST_F(StartProcess, ARunningProgramsFileIsReplacedInPlace) {
    const auto pid = start({client.string()}, dir.path());
    ASSERT_FALSE(test::read_report(report_of(pid)).is_null());
    const auto update = dir / "runtime" / "Fake Client.exe.part";
    // The added text makes the new file differ from the running one, so the content check below
    // can tell them apart.
    const auto newer = test::read_file(client) + "a later version";
    test::write_file(update, newer);

    EXPECT_EQ(replace_file(update, client), Replacement::InPlace);
    EXPECT_EQ(test::read_file(client), newer);
    EXPECT_FALSE(fs::exists(update));
    EXPECT_FALSE(fs::exists(aside_path(client)));
    EXPECT_TRUE(pid_present(pid));

    // A failure names the target, and the new file stays where it was.
    test::write_file(update, newer);
    fs::create_directories(dir / "in the way" / "inside");
    try {
        replace_file(update, dir / "in the way");
        ADD_FAILURE() << "replaced a folder that is not empty";
    } catch (const OsError& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(": " + (dir / "in the way").string())) << e.what();
    }
    EXPECT_TRUE(fs::exists(update));
    EXPECT_EQ(file_name_rules(), FileNameRules{});
}

TEST(PidPresent, AnswersForProcessesThatExistEvenWhenNotOurs) {
    EXPECT_EQ(current_pid(), ::getpid());
    EXPECT_TRUE(pid_present(current_pid()));
    EXPECT_TRUE(pid_present(1));
    // To kill(), 0 means the caller's group, -1 every process it may signal and other negatives a
    // group, so passing them on could answer true. 1 << 40 does not fit a 32-bit pid_t and would
    // be cut to 0.
    for (Pid never : {Pid{0}, Pid{-1}, Pid{-12345}, Pid{1} << 40}) EXPECT_FALSE(pid_present(never)) << never;

    // Reaped by waitpid before the check, since an unreaped child keeps its PID and would still be
    // found.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    EXPECT_FALSE(pid_present(ended));
}

// Another user's process is present, though we may not signal it (EPERM).
TEST(PidPresent, AnswersForAnotherUsersProcessThoughItMayNotBeEnded) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the test becomes another user (nobody)";
    // Done in a child because the rights cannot be regained. If dropping them throws, the child
    // exits with 255 before anything signals PID 1, and the test fails.
    EXPECT_EQ(test::run_in_child([] {
                  test::drop_privileges();
                  return pid_present(1) && !terminate_process(1) ? 0 : 1;
              }),
              0);
}

TEST(ExecutablePath, IsThisProgram) {
    // Compared with the canonical path, so the result must have its links resolved.
    EXPECT_EQ(executable_path(), fs::canonical(test::bin_path("launch_process_tests")));
}

TEST(SecureRandom, FillsWithFreshBytes) {
    std::array<std::uint8_t, 32> a{};
    std::array<std::uint8_t, 32> b{};
    secure_random(a);
    secure_random(b);
    // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so this does not fail by
    // luck.
    EXPECT_NE(a, b);
    EXPECT_NE(a, decltype(a){});
}

TEST(OpenFileTest, ReplacesContentAndStaysReadableWhileHeld) {
    test::TempDir dir;
    const auto path = dir / "held";
    test::write_file(path, "old content that is longer");
    auto file = OpenFile::create(path);
    EXPECT_TRUE(file.is_open());
    // The old content is cut on opening, not at the first write; otherwise "1234" would be
    // followed by the tail of the longer old text.
    EXPECT_EQ(test::read_file(path), "");
    file.write("1234");
    EXPECT_EQ(test::read_file(path), "1234");  // handed to the system, readable by others
    EXPECT_TRUE(file.sync());
    file.close();
    EXPECT_FALSE(file.is_open());
    // A write after close() throws instead of being lost quietly, and the content stays.
    EXPECT_THROW(file.write("x"), OsError);
    EXPECT_EQ(test::read_file(path), "1234");

    try {
        OpenFile::create(dir / "missing" / "file");
        ADD_FAILURE() << "created";
    } catch (const OsError& e) {
        // create() does not make missing parent folders; the error gives the system's reason and
        // then the whole path.
        EXPECT_EQ(std::string(e.what()), "No such file or directory: " + (dir / "missing" / "file").string());
    }
}

// On Linux a file is hidden by its name, which for the files the program hides starts with a
// dot: hiding leaves the file exactly as it was (no new name, no other mode or content).
TEST(HideFile, OnLinuxLeavesTheFileAsItIs) {
    test::TempDir dir;
    const auto path = dir / ".lorv_session";
    test::write_file(path, "token");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_TRUE(hide_file(path));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode shows that the file was not replaced by a copy.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(test::read_file(path), "token");
    // One entry in the folder: hiding left no second file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lorv::platform

// The client launch on Windows: the handshake with a real child and a hidden session file,
// and ending the client's processes by image name.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "base/paths.h"
#include "base/text.h"
#include "frame/config.h"
#include "launch/client_launcher.h"
#include "launch/process_manager.h"
#include "support/engine_peers.h"
#include "support/test_support.h"
#include "windows_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// False for a missing file as well: INVALID_FILE_ATTRIBUTES has all bits set and would pass the
// mask test by itself.
bool hidden(const fs::path& path) {
    const auto attributes = test::file_attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// The launcher remembers the session file's path outside any object, so it is cleared before and
// after each test; otherwise one test's path would reach the next.
class LaunchWin32 : public test::ReportChildrenTest {
protected:
    void SetUp() override { ClientLauncherTestPeer::session_file_path().reset(); }
    void TearDown() override {
        ReportChildrenTest::TearDown();
        ClientLauncherTestPeer::session_file_path().reset();
    }

    // The space in the folder's name makes the quoting of the program's path matter. config below
    // reads this member, so it has to stay declared after it.
    fs::path runtime = dir / "Lorv Online" / "runtime";
    test::ScopedConfig config{{{"RUNTIME_DIR", to_utf8(runtime)}}};
    fs::path session = runtime / ".lorv_session";
    // Processes are ended by image name across the system, so a name unique to the test keeps it
    // from touching others.
    std::string tag = test::unique_tag();
};

TEST_F(LaunchWin32, TheClientIsADirectChildWithTheTokenOnItsCommandLineAndInAHiddenFile) {
    const auto exe = runtime / ("LorvClient_" + tag + ".exe");
    test::install_report_child(exe);
    // The child is given a relative name, so it finds the session file only if it was started in
    // the runtime folder.
    test::ScopedEnv read_session(test::CHILD_SESSION, ".lorv_session");
    // Each argument strains the quoting in its own way: a space, a quote, nothing at all, a
    // backslash before the closing quote, and letters outside ASCII.
    const std::vector<std::string> extra{"--updated", "two words", R"(a"b)", "", R"(C:\trailing\)", "ação"};
    Config::set("CLIENT_ARGS", extra);

    test::LogCapture log;
    ASSERT_TRUE(ProcessManager::launch_client());
    const auto r = next_report();
    ASSERT_FALSE(r.is_null());
    const auto argv = r["argv_crt"].get<std::vector<std::string>>();
    // The program, the token and the six extras: eight arguments.
    ASSERT_EQ(argv.size(), 2 + extra.size()) << r["command_line"];
    EXPECT_EQ(argv[0], to_utf8(exe));
    ASSERT_TRUE(argv[1].starts_with("--lorv-token="));
    // "--lorv-token=" is 13 characters long.
    const auto token = argv[1].substr(13);
    EXPECT_TRUE(test::is_session_token(token)) << token;
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.end()), extra);
    // The child reports its command line as split by two parsers, and both must agree.
    EXPECT_EQ(r["argv_shell"], r["argv_crt"]);
    EXPECT_EQ(r["session"], token);
    EXPECT_EQ(r["cwd"], to_utf8(runtime));
    EXPECT_EQ(r["ppid"], platform::current_pid());

    EXPECT_EQ(test::read_file(session), token);
    EXPECT_TRUE(hidden(session));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Cliente iniciado: " + to_utf8(exe)});

    // A second launch replaces the hidden file's content with its own new token.
    ASSERT_TRUE(ClientLauncher::launch());
    const auto second = next_report();
    ASSERT_FALSE(second.is_null());
    EXPECT_NE(second["argv_crt"][1], argv[1]);
    EXPECT_EQ("--lorv-token=" + test::read_file(session), second["argv_crt"][1]);
    EXPECT_EQ(second["session"], test::read_file(session));
    EXPECT_TRUE(hidden(session));

    ClientLauncher::cleanup_session();
    EXPECT_FALSE(fs::exists(session));
    EXPECT_TRUE(log.has(LogLevel::Info, "Sessao removida: " + to_utf8(session)));
}

// The log shows that a session file existed and was removed after the start failed, so a failed
// launch leaves no token on disk.
TEST_F(LaunchWin32, AFileThatIsNoProgramFailsTheLaunchAndLeavesNoSessionFile) {
    const auto exe = runtime / "LorvClient.exe";
    test::write_file(exe, "not a program");
    test::LogCapture log;
    EXPECT_FALSE(ClientLauncher::launch());
    // The system's own text depends on its language, so it is asked for and not written out.
    const auto reason = std::system_category().message(ERROR_BAD_EXE_FORMAT);
    const std::vector<std::string> expected{"Erro ao iniciar cliente: " + reason + ": " + to_utf8(exe),
                                            "Sessao removida: " + to_utf8(session)};
    EXPECT_EQ(log.messages(), expected);
    EXPECT_FALSE(fs::exists(session));
    EXPECT_FALSE(ClientLauncherTestPeer::session_file_path());
}

class KillClientWin32 : public LaunchWin32 {
protected:
    // A copy of the report child under `name`, started from a folder of its own.
    test::ChildProcess& run_as(const std::string& name) {
        // The folder's number is the count of children so far: elsewhere0, elsewhere1. Names that
        // differ just in letter case would otherwise be the same file.
        const auto exe = dir / ("elsewhere" + std::to_string(children.size())) / name;
        test::install_report_child(exe);
        children.push_back(
            std::make_unique<test::ChildProcess>(std::vector<std::string>{to_utf8(exe)}, dir.path()));
        // The vector holds pointers, so this reference stays valid when more children are added.
        return *children.back();
    }
    // Waits until every child runs (has reported).
    void all_running() {
        // A failed ASSERT here leaves this function alone; the calling test goes on.
        for (const auto& child : children) ASSERT_FALSE(report_of(child->pid()).is_null()) << child->pid();
    }

    std::vector<std::unique_ptr<test::ChildProcess>> children;
};

TEST_F(KillClientWin32, EndsEveryCopyInAnyLetterCaseAndNothingElse) {
    const std::string client = "LorvClient_" + tag + ".exe";
    // kill_client takes the name to look for from the runtime folder. The file is never started,
    // so its content does not matter.
    test::write_file(runtime / client, "x");
    std::string upper_name = client;
    // toupper is undefined for negative values, which a plain char may hold.
    for (auto& ch : upper_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto& lower = run_as(lower_ascii(client));
    auto& upper = run_as(upper_name);
    auto& other = run_as("Other_" + tag + ".exe");
    // Ends in the client's full name, so a comparison of endings would wrongly match it.
    auto& longer = run_as("x" + client);
    all_running();

    test::LogCapture log;
    ProcessManager::kill_client();

    EXPECT_EQ(lower.wait(), 1);  // TerminateProcess's exit code
    EXPECT_EQ(upper.wait(), 1);
    EXPECT_TRUE(platform::pid_present(other.pid()));
    EXPECT_TRUE(platform::pid_present(longer.pid()));
    // Two copies ended, counted together under the lower-case name.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Encerrado(s) 2 processo(s) " + lower_ascii(client)});
}

}  // namespace
}  // namespace lorv

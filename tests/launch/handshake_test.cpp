#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "frame/config.h"
#include "launch/client_launcher.h"
#include "launch/process_manager.h"
#include "launch/process_support.h"
#include "launch/quoted_literal.h"
#include "platform/platform.h"
#include "support/engine_peers.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Handshake : public ::testing::Test {
protected:
    // The path remembered by an earlier test would otherwise count as this one's.
    void SetUp() override { ClientLauncherTestPeer::session_file_path().reset(); }
    void TearDown() override {
        // Clients started by the launcher are this process's children, reaped by it.
        test::write_file(stop, "");
        // Only clients whose report was read are in this list, so a test should read one report
        // for each launch; the others are told to stop but not waited for.
        for (const auto pid : clients)
            EXPECT_TRUE(test::wait_until([&] { return !platform::pid_present(pid); })) << pid;
        ClientLauncherTestPeer::session_file_path().reset();
    }

    // A unique name: the update run of other tests on this machine ends clients by name.
    fs::path install_client(const std::string& name = "") {
        const auto exe =
            runtime / (name.empty() ? fmt::format("LorvClient_{:08x}.exe", std::random_device{}()) : name);
        test::install_fake_client(exe);
        return exe;
    }

    // The report of the client started last, found by its process's PID.
    json report_of_child() {
        json report;
        // The client writes its report some time after the launch returns, so the folder is
        // polled. On a timeout the expectation fails but the test goes on, and the caller gets
        // null.
        EXPECT_TRUE(test::wait_until([&] {
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                const auto name = entry.path().filename().string();
                // The check of the ending skips reports still being written, which are named like
                // "report-1234.json.tmp.1234".
                if (!name.starts_with("report-") || !name.ends_with(".json")) continue;
                // "report-" has 7 characters and stol stops at the dot, so "report-1234.json"
                // gives 1234.
                const auto pid = std::stol(name.substr(7));
                // Reports already handed out are passed over. With one call after each launch, the
                // one left belongs to the newest client.
                if (std::find(clients.begin(), clients.end(), pid) != clients.end()) continue;
                report = json::parse(test::read_file(entry.path()));
                clients.push_back(pid);
                return true;
            }
            return false;
        }));
        return report;
    }

    std::string session_content() { return test::read_file(runtime / ".lorv_session"); }

    // Members are built in this order: the paths below need `dir`, and the settings need the
    // paths. The two environment variables have to be set before a launch, since the client
    // inherits them at its start.
    test::TempDir dir;
    fs::path runtime = dir / "runtime";
    test::ScopedConfig config{{{"RUNTIME_DIR", runtime.string()}}};
    fs::path stop = dir / "stop";
    test::ScopedEnv report_env{"LORV_FAKE_CLIENT_REPORT", (dir / "report-{pid}.json").string()};
    test::ScopedEnv stop_env{"LORV_FAKE_CLIENT_STOP_FILE", stop.string()};
    std::vector<platform::Pid> clients;
};

TEST_F(Handshake, TheClientGetsTheSameFreshTokenOnItsCommandLineAndInTheSessionFile) {
    const auto exe = install_client();
    test::LogCapture log;
    ASSERT_TRUE(ProcessManager::launch_client());

    const auto r = report_of_child();
    const auto argv = r["argv"].get<std::vector<std::string>>();
    // The program, the token and "--updated", which is there although this test sets no
    // CLIENT_ARGS.
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[0], exe.string());
    ASSERT_TRUE(argv[1].starts_with("--lorv-token="));
    // "--lorv-token=" has 13 characters; the rest is the token.
    const auto token = argv[1].substr(13);
    EXPECT_TRUE(test::is_session_token(token)) << token;
    EXPECT_EQ(argv[2], "--updated");
    EXPECT_EQ(r["session"], token);
    // The client is a direct child, with no shell in between.
    EXPECT_EQ(r["ppid"], ::getpid());
    EXPECT_EQ(r["cwd"], runtime.string());
    // Only the three standard streams are open in the client; any other descriptor of the launcher
    // that leaked into it would show up here.
    EXPECT_EQ(r["fds"], json::array({0, 1, 2}));

    EXPECT_EQ(session_content(), token);  // 64 bytes, no line break
    EXPECT_EQ(ClientLauncherTestPeer::session_file_path(), (runtime / ".lorv_session").string());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Cliente iniciado: " + exe.string()});
    // Searches the full text of each record, not just the messages compared above.
    for (const auto& record : log.records()) EXPECT_EQ(record.text.find(token), std::string::npos);
}

TEST_F(Handshake, EachLaunchMakesANewTokenAndTheFileKeepsTheLast) {
    install_client();
    fs::create_directories(runtime);
    // Longer than the 64 bytes of a token, so a write that did not cut the old content would leave
    // a tail.
    test::write_file(runtime / ".lorv_session",
                     "left by an earlier run, longer than a token" + std::string(64, 'x'));
    ASSERT_TRUE(ClientLauncher::launch());
    // Read before the second launch: by then the first client has read its session file, which the
    // next launch replaces.
    const auto first = report_of_child();
    ASSERT_TRUE(ClientLauncher::launch());
    const auto second = report_of_child();

    EXPECT_NE(first["argv"][1], second["argv"][1]);
    EXPECT_EQ("--lorv-token=" + session_content(), second["argv"][1]);
    EXPECT_EQ(first["session"], first["argv"][1].get<std::string>().substr(13));
    // Launching again does not end the client that already runs.
    EXPECT_TRUE(platform::pid_present(first["pid"].get<platform::Pid>()));
    EXPECT_TRUE(platform::pid_present(second["pid"].get<platform::Pid>()));
}

TEST_F(Handshake, ClientArgsFollowTheTokenUnchanged) {
    const auto exe = install_client();
    // The empty list shows that "--updated" is not forced on the client. The other has a blank, a
    // quote, an empty argument and letters outside ASCII, which a detour through one joined line
    // could damage.
    const std::vector<std::vector<std::string>> lists = {{},
                                                         {"--updated", "two words", R"(a"b)", "", "ação"}};
    for (const auto& extra : lists) {
        Config::set("CLIENT_ARGS", extra);
        ASSERT_TRUE(ClientLauncher::launch());
        auto argv = report_of_child()["argv"].get<std::vector<std::string>>();
        // Keeps `begin() + 2` inside the list; the first two are the program and the token.
        ASSERT_GE(argv.size(), 2u);
        EXPECT_EQ(argv[0], exe.string());
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 2, argv.end()), extra);
    }
}

TEST_F(Handshake, APathWithBlanksReachesTheClientAsOneArgument) {
    // The setting made by the fixture still names the old folder, so both have to change, and
    // before install_client, which uses `runtime`.
    runtime = dir / "Lorv Online" / "run time";
    Config::set("RUNTIME_DIR", runtime.string());
    const auto exe = install_client(fmt::format("Lorv Client {:08x}.exe", std::random_device{}()));
    ASSERT_TRUE(ClientLauncher::launch());
    const auto r = report_of_child();
    EXPECT_EQ(r["argv"][0], exe.string());
    EXPECT_EQ(r["cwd"], runtime.string());
}

TEST_F(Handshake, NoClientIsRefusedBeforeAnyTokenOrFile) {
    struct Case {
        std::function<void()> arrange;
        std::string shown;
    } const cases[] = {
        {[] {}, "''"},
        {[&] { fs::create_directories(runtime); }, "''"},
        // A folder named like an executable sorts first and is taken for the client.
        {[&] {
             fs::create_directories(runtime / "A.exe");
             install_client("b.exe");
         },
         quoted_literal((runtime / "A.exe").string())},
    };
    for (const auto& c : cases) {
        fs::remove_all(runtime);
        c.arrange();
        test::LogCapture log;
        // In the last case b.exe could be started, but the launch is refused instead of moving on
        // to the next entry.
        EXPECT_FALSE(ClientLauncher::launch());
        EXPECT_TRUE(log.has(LogLevel::Error, "Executavel do client nao encontrado: " + c.shown)) << c.shown;
        // Neither a file nor a remembered path: the refusal comes before the session is written.
        EXPECT_FALSE(fs::exists(runtime / ".lorv_session"));
        EXPECT_FALSE(ClientLauncherTestPeer::session_file_path());
    }
}

TEST_F(Handshake, AClientThatCannotStartLeavesNoSessionFile) {
    // The first file has no execute bit, which stops even root. The second may be executed and
    // starts like an ELF program, but the system cannot load it. Its text is in two pieces because
    // the E would otherwise be read as part of the hex escape.
    struct Case {
        std::string content;
        fs::perms perms;
        std::string reason;
    } const cases[] = {
        {"not a program", fs::perms::owner_read | fs::perms::owner_write, "Permission denied"},
        {"\x7f"
         "ELF but junk",
         fs::perms::owner_all, "Exec format error"},
    };
    for (const auto& c : cases) {
        fs::remove_all(runtime);
        const auto exe = runtime / "LorvClient.exe";
        test::write_file(exe, c.content);
        fs::permissions(exe, c.perms);
        test::LogCapture log;
        EXPECT_FALSE(ClientLauncher::launch());
        const auto session = (runtime / ".lorv_session").string();
        // The session file is written before the client is started, so a failed start has to take
        // it away again; the order of the lines shows this.
        const std::vector<std::string> expected{"Erro ao iniciar cliente: " + c.reason + ": " + exe.string(),
                                                "Sessao removida: " + session};
        EXPECT_EQ(log.messages(), expected);
        ASSERT_EQ(log.records().size(), 2u);
        EXPECT_EQ(log.records()[0].level, LogLevel::Error);
        // The trace is part of the record's text, but not of what messages() returns.
        EXPECT_NE(log.records()[0].text.find("\nRastro"), std::string::npos) << log.records()[0].text;
        EXPECT_FALSE(fs::exists(session));
        EXPECT_FALSE(ClientLauncherTestPeer::session_file_path());
    }
}

TEST_F(Handshake, ABrokenClientArgsSettingFailsTheLaunchCleanly) {
    install_client();
    // A plain string where a list is expected. The launch reports this as a failure instead of
    // throwing, and the removal line shows that the session file was already written.
    Config::set("CLIENT_ARGS", "--updated");
    test::LogCapture log;
    EXPECT_FALSE(ClientLauncher::launch());
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_TRUE(log.messages()[0].starts_with("Erro ao iniciar cliente: Configuracao CLIENT_ARGS invalida"));
    EXPECT_EQ(log.messages()[1], "Sessao removida: " + (runtime / ".lorv_session").string());
    EXPECT_FALSE(fs::exists(runtime / ".lorv_session"));
}

// The session file holds what opens the game: its owner's alone, also where a file of that
// name was there before for everyone to read; never written through a link; and one left
// behind by a launcher that was killed goes at the next start.
TEST_F(Handshake, TheSessionFileIsItsOwnersAloneNeverALinksAndAStaleOneGoes) {
    install_client();
    const auto session = runtime / ".lorv_session";
    const auto mode = [&] {
        struct stat st {};
        ::stat(session.c_str(), &st);
        // Keeps the permission bits and drops the file type that st_mode also holds.
        return st.st_mode & 07777;
    };
    test::write_file(session, std::string(64, 'a'));
    ::chmod(session.c_str(), 0644);
    {
        test::LogCapture log;
        ClientLauncher::remove_stale_session();
        ClientLauncher::remove_stale_session();  // nothing left: nothing to say
        EXPECT_FALSE(fs::exists(session));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Sessao anterior removida: " + session.string()});
    }

    // A mode given when opening applies only to a file created by that call, so a file that is
    // already there tests whether its rights are really narrowed.
    test::write_file(session, "there before");
    ::chmod(session.c_str(), 0644);
    ASSERT_TRUE(ProcessManager::launch_client());
    // Reading the report first makes sure the client has read the session file before the cleanup
    // removes it.
    EXPECT_TRUE(test::is_session_token(report_of_child()["session"]));
    EXPECT_EQ(mode(), 0600u);
    // Also frees the name for the link made below.
    ClientLauncher::cleanup_session();

    test::write_file(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", session);
    test::LogCapture log;
    EXPECT_FALSE(ClientLauncher::launch());
    ClientLauncher::remove_stale_session();
    EXPECT_EQ(test::read_file(dir / "victim"), "keep me");
    EXPECT_TRUE(fs::is_symlink(session));
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages()[0], "Erro ao iniciar cliente: e um link, nao seguido: " + session.string());
    // Just the launch error: the failed launch does not claim to have removed a session, and
    // remove_stale_session passes over the link without a word.
    EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages());
}

TEST_F(Handshake, TheSessionFileIsWrittenWithItsFolder) {
    runtime = dir / "deep" / "er" / "runtime";
    Config::set("RUNTIME_DIR", runtime.string());
    Config::set("SESSION_FILE", ".other_session");
    // None of the three folders exists yet; the write has to create them.
    const auto path = ClientLauncherTestPeer::_write_session_file(std::string(64, 'a'));
    EXPECT_EQ(path, (runtime / ".other_session").string());
    EXPECT_EQ(test::read_file(path), std::string(64, 'a'));
    EXPECT_EQ(ClientLauncherTestPeer::session_file_path(), path);

    // A failure leaves the remembered path as it was.
    Config::set("RUNTIME_DIR", (dir / "deep" / "er" / "runtime" / ".other_session" / "sub").string());
    // The folder would lie below the session file just written, and a regular file cannot hold
    // folders, so the write fails.
    EXPECT_ANY_THROW(ClientLauncherTestPeer::_write_session_file(std::string(64, 'b')));
    EXPECT_EQ(ClientLauncherTestPeer::session_file_path(), path);
}

TEST_F(Handshake, CleanupRemovesTheFileOnceAndForgetsIt) {
    const auto path = runtime / ".lorv_session";
    {
        test::LogCapture log;
        ClientLauncher::cleanup_session();  // nothing written yet
        EXPECT_TRUE(log.messages().empty());
    }
    ClientLauncherTestPeer::_write_session_file(std::string(64, 'c'));
    {
        test::LogCapture log;
        ClientLauncher::cleanup_session();
        ClientLauncher::cleanup_session();  // as the exit hook does after the final block
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Sessao removida: " + path.string()});
        EXPECT_TRUE(log.has(LogLevel::Info, log.messages().front()));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(ClientLauncherTestPeer::session_file_path());
    }
    ClientLauncherTestPeer::_write_session_file(std::string(64, 'd'));
    // Removed behind the launcher's back, while it still remembers the path.
    fs::remove(path);
    {
        test::LogCapture log;  // already gone: nothing to say, and forgotten all the same
        ClientLauncher::cleanup_session();
        EXPECT_TRUE(log.messages().empty());
        EXPECT_FALSE(ClientLauncherTestPeer::session_file_path());
    }
}

TEST_F(Handshake, AFailedRemovalIsReportedAndForgotten) {
    if (!test::is_root())
        GTEST_SKIP() << "needs root: the runtime folder is root's, removed as another user (nobody)";
    // Written before the fork, so the child starts with the path already remembered and the file
    // belonging to root.
    const auto path = ClientLauncherTestPeer::_write_session_file(std::string(64, 'e'));
    const int result = test::run_in_child([&] {
        test::drop_privileges();  // the runtime folder is root's: the file cannot be deleted
        test::LogCapture log;
        ClientLauncher::cleanup_session();
        const std::vector<std::string> expected{"Falha ao remover sessao " + path + ": Permission denied"};
        if (log.messages() != expected || !log.has(LogLevel::Warning, expected[0])) return 1;
        // The exit code tells the failures apart: 1 for a wrong line or level, 2 when the path is
        // still remembered after the failed removal.
        return ClientLauncherTestPeer::session_file_path() ? 2 : 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fs::exists(path));
}

// The launcher as a process of its own: the client is its child, outlives it, and the
// session file is gone once the launcher has ended.
TEST_F(Handshake, TheClientOutlivesItsLauncherAndTheSessionFileDoesNot) {
    // Orphans come to this process instead of to init (which need not reap them here).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto exe = install_client();
    // Separate from the client's stop file, so that the launcher can end while the client goes on.
    const auto helper_stop = dir / "helper-stop";
    // The helper inherits the fixture's environment and passes it on, so its client reports into
    // the same folder and obeys the same stop file.
    test::ChildProcess helper(
        {test::bin_path("launch_helper").string(), runtime.string(), helper_stop.string()}, dir.path());
    const auto r = report_of_child();
    // Without a report there is no PID to follow, and the reads below would throw; the helper's
    // output tells why.
    ASSERT_FALSE(r.is_null()) << helper.stderr_text();
    const auto client = r["pid"].get<pid_t>();
    EXPECT_EQ(r["ppid"], helper.pid());
    EXPECT_EQ(r["argv"][1], "--lorv-token=" + r["session"].get<std::string>());

    test::write_file(helper_stop, "");
    EXPECT_EQ(helper.wait(), 0) << helper.stderr_text();
    EXPECT_FALSE(fs::exists(runtime / ".lorv_session"));
    const auto out = helper.stderr_text();
    EXPECT_NE(out.find("launched=1"), std::string::npos) << out;
    EXPECT_NE(out.find("[INFO] Sessao removida: " + (runtime / ".lorv_session").string() + "\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(r["session"].get<std::string>()), std::string::npos) << "the token reached the log";

    EXPECT_TRUE(platform::pid_present(client));
    // A process that has ended keeps its PID until it is reaped, so its state is checked too.
    EXPECT_NE(test::process_state(client), 'Z');
    // With its launcher gone, the client now belongs to this process, the nearest subreaper above
    // it.
    EXPECT_EQ(test::parent_pid(client), ::getpid());

    // This client was started by the helper, so the launcher code in this process does not reap
    // it. It is waited for here, or TearDown would keep seeing its PID; then the subreaper role is
    // given back so later tests run without it.
    test::write_file(stop, "");
    ::waitpid(client, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace lorv

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "support/test_support.h"

namespace lorv {
namespace {

using testing::HasSubstr;
using Env = std::vector<std::pair<std::string, std::string>>;

// An X display name that no server answers on.
std::string unused_display() {
    for (int n = 400; n < 500; ++n) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    }
    throw std::runtime_error("no unused X display number");
}

// The real program in an empty working folder, drawn off screen unless a test says otherwise.
class EntryTest : public ::testing::Test {
protected:
    std::string log_text() const {
        return std::filesystem::exists(dir / "LorvOnline.log") ? test::read_file(dir / "LorvOnline.log") : "";
    }

    // As root, inside a network namespace of its own with nothing in it: with a refused
    // override file the program takes the built-in server addresses, and must not reach for
    // them (a test that needs this skips without root).
    static std::vector<std::string> program_command() {
        const auto program = test::bin_path("LorvOnline").string();
        if (::geteuid() == 0) return {"/usr/bin/unshare", "--net", "--", program};
        return {program};
    }

    // `unset`: variables the program must not have at all (not even empty).
    std::unique_ptr<test::ChildProcess> start(const std::vector<std::string>& args = {}, Env env = {},
                                              const std::vector<std::string>& unset = {}) {
        std::vector<std::string> argv{"/usr/bin/env"};
        for (const auto& name : unset) argv.insert(argv.end(), {"-u", name});
        const auto program = program_command();
        argv.insert(argv.end(), program.begin(), program.end());
        argv.insert(argv.end(), args.begin(), args.end());
        env.insert(env.begin(), {"QT_QPA_PLATFORM", "offscreen"});  // the test's own settings come after
        return std::make_unique<test::ChildProcess>(argv, dir.path(), env);
    }

    // Starts the program, waits for its start line, ends it with SIGTERM; returns the exit code.
    int run_until_started_then_terminate(const std::vector<std::string>& args = {}, const Env& env = {}) {
        auto program = start(args, env);
        EXPECT_TRUE(test::wait_until([&] {
            return program->stderr_text().find("Rodando sem elevacao") != std::string::npos;
        })) << program->stderr_text();
        program->signal(SIGTERM);
        const int code = program->wait();
        stderr_text = program->stderr_text();
        return code;
    }

    void override_with(const std::string& bytes) { test::write_file(dir / "updater_config.json", bytes); }

    // A lock of its own, so the test never meets another copy's lock.
    // Offline too: the game server's addresses point at this machine.
    std::string own_lock() const {
        return R"("LOCK_FILE": ")" + lock().string() + R"(", "MANIFEST_URL": ")" +
               test::OFFLINE_MANIFEST_URL + R"(", "NEWS_URL": ")" + test::OFFLINE_NEWS_URL + R"(")";
    }

    std::filesystem::path lock() const { return lock_dir / "lorv.lock"; }

    test::TempDir dir;
    test::TempDir lock_dir;
    std::string stderr_text;
};

TEST_F(EntryTest, BannerAndClosingLineOnBothOutputsExitCodeZero) {
    override_with("{" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate(), 0);

    const auto text = log_text();
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] ==== LorvOnline v2\.1\.0 ====\r\n)")))
        << text;
    EXPECT_THAT(text, HasSubstr("[INFO] Rodando sem elevacao (admin="));
    EXPECT_TRUE(text.ends_with("[INFO] Encerrado.\r\n\r\n")) << text;
    EXPECT_THAT(stderr_text, HasSubstr("[INFO] ==== LorvOnline v2.1.0 ====\r\n"));
    EXPECT_THAT(stderr_text, HasSubstr("[INFO] Encerrado.\r\n\r\n"));
}

TEST_F(EntryTest, OverrideChangesTheBannerButNotTheLogFile) {
    override_with(R"({"APP_NAME": "Teste", "LOG_FILE": "outro.log", )" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate(), 0);
    EXPECT_THAT(log_text(), HasSubstr("[INFO] ==== Teste v2.1.0 ====\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "outro.log"));
}

TEST_F(EntryTest, RefusedOverrideFilesChangeNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a network namespace keeps the program from the built-in server";
    for (const std::string bytes :
         {"\xEF\xBB\xBF{\"APP_NAME\": \"Teste\", ", "[{\"APP_NAME\": \"Teste\", "}) {
        override_with(bytes + own_lock() + (bytes[0] == '[' ? "}]" : "}"));
        std::filesystem::remove(dir / "LorvOnline.log");
        EXPECT_EQ(run_until_started_then_terminate(), 0);
        EXPECT_THAT(log_text(), HasSubstr("==== LorvOnline v2.1.0 ===="));
        EXPECT_THAT(log_text(), testing::Not(HasSubstr("Teste")));
    }
}

TEST_F(EntryTest, FolderThatCannotBeWrittenLeavesTheConsole) {
    // Root may write anywhere, so a folder standing where the log file should be stands in for
    // a folder without write permission: the file output cannot be opened either way.
    std::filesystem::create_directory(dir / "LorvOnline.log");
    override_with("{" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate(), 0);
    EXPECT_THAT(stderr_text, HasSubstr("==== LorvOnline v2.1.0 ===="));
    EXPECT_THAT(stderr_text, HasSubstr("Encerrado."));
}

// Standard error on a pipe whose reader has gone: the console output is lost, and nothing else
// (no SIGPIPE: the log file, the final block and exit code 0 are all there).
TEST_F(EntryTest, AConsoleNobodyReadsLosesTheConsoleOutputOnly) {
    override_with("{" + own_lock() + "}");
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    ::close(console[0]);
    const auto command = program_command();
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(console[1], STDERR_FILENO);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(console[1]);
    const bool started = test::wait_until([&] {
        return log_text().find("Rodando sem elevacao") != std::string::npos &&
               std::filesystem::exists(lock());
    });
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started) << log_text();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
    EXPECT_TRUE(log_text().ends_with("[INFO] Encerrado.\r\n\r\n")) << log_text();
    EXPECT_FALSE(std::filesystem::exists(lock()));
}

// The toolkit takes no options from the command line: "-platform xcb" would make it reach
// for a display that does not answer. The arguments still travel to an elevated restart.
TEST_F(EntryTest, TheToolkitReadsNoOptionsFromTheCommandLine) {
    override_with("{" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate({"-platform", "xcb", "-display", unused_display()},
                                               {{"DISPLAY", unused_display()}}),
              0)
        << stderr_text;
    EXPECT_THAT(stderr_text, testing::Not(HasSubstr("Erro fatal")));
    EXPECT_TRUE(log_text().ends_with("[INFO] Encerrado.\r\n\r\n")) << log_text();
}

// A window that cannot be had: the banner and the start line, the exception record "Erro fatal
// na UI" with the failure last in its trace, the box (on standard error without a display),
// the final block and exit code 0, with the lock gone. Off-screen drawing only when asked for.
TEST_F(EntryTest, AWindowThatCannotOpenEndsThroughTheFatalPath) {
    const std::string no_start = "a interface grafica nao pode iniciar: ";
    const std::vector<std::string> no_display{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    const auto display = unused_display();
    struct Case {
        std::string what;
        std::string overrides;
        Env env;
        std::vector<std::string> unset;
        std::string failure;  // the start of the trace's last line: the failure's kind and text
    } const cases[] = {
        {"a setting of the wrong kind for the window",
         R"("WINDOW_W": "grande", )",
         {},
         {},
         R"(lorv::ConfigError: Configuracao WINDOW_W invalida: esperado numero inteiro, encontrado "grande")"},
        {"no display at all, and off screen not asked for",
         "",
         {},
         no_display,
         "lorv::Error: " + no_start + "nenhuma tela (DISPLAY e WAYLAND_DISPLAY vazios); qt.qpa."},
        {"a display that does not answer",
         "",
         {{"DISPLAY", display}},
         {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
         "lorv::Error: " + no_start + "qt.qpa.xcb: could not connect to display " + display},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "LorvOnline.log");
        override_with("{" + c.overrides + own_lock() + "}");
        auto program = start({}, c.env, c.unset);
        EXPECT_EQ(program->wait(), 0) << program->stderr_text();

        const auto text = log_text();
        const auto start_line = text.find("[INFO] Rodando sem elevacao (admin=");
        const auto fatal = text.find("[ERROR] Erro fatal na UI\r\nRastro");
        const auto failure = text.find("\r\n" + c.failure);
        const auto closing = text.find("[INFO] Encerrado.\r\n\r\n");
        EXPECT_TRUE(text.find("[INFO] ==== LorvOnline v2.1.0 ====") < start_line && start_line < fatal &&
                    fatal < failure && failure < closing && closing != std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with("[INFO] Encerrado.\r\n\r\n")) << text;
        const auto box = "LorvUpdater - Erro: Erro fatal: " + c.failure.substr(c.failure.find(": ") + 2);
        EXPECT_THAT(program->stderr_text(), HasSubstr(box));
        EXPECT_FALSE(std::filesystem::exists(lock()));
    }
}

// Where even an administrator's write test fails (a folder stands under the test file's name),
// the start line says so and the program goes on without asking for elevation.
TEST_F(EntryTest, AnAdministratorWhereItCannotWriteGoesOnWithoutElevation) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the administrator on Linux";
    std::filesystem::create_directory(dir / ".lorv_write_test.tmp");
    override_with("{" + own_lock() + "}");
    EXPECT_EQ(run_until_started_then_terminate(), 0);
    const auto text = log_text();
    EXPECT_THAT(text, HasSubstr("[INFO] Rodando sem elevacao (admin=True, writable=False)\r\n"));
    EXPECT_THAT(text, testing::Not(HasSubstr("Solicitando UAC")));
    EXPECT_TRUE(text.ends_with("[INFO] Encerrado.\r\n\r\n")) << text;
}

}  // namespace
}  // namespace lorv

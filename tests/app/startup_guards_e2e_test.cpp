// The real program, started in a scratch working folder without a display: start-up,
// the single-instance refusal, shutdown on SIGTERM and the elevation path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "launch/process_support.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// Counts overlapping matches too, as the search resumes one character after each hit: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Entry : public ::testing::Test {
protected:
    void SetUp() override { test::write_test_overrides(dir.path(), lock); }

    // The program as the ordinary user "nobody", in `working_dir`, with only `bin` on its path
    // (so the pkexec it finds is the test's, or none) and this test's temp folder as its own.
    std::unique_ptr<test::ChildProcess> start_as_nobody(const fs::path& working_dir, const fs::path& bin) {
        fs::permissions(temp.path(), fs::perms::all);
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--", program.string()},
            working_dir,
            std::vector<std::pair<std::string, std::string>>{{"PATH", bin.string()},
                                                             {"HOME", temp.path().string()},
                                                             {"TMPDIR", temp.path().string()},
                                                             {"QT_QPA_PLATFORM", "offscreen"}});
    }

    std::unique_ptr<test::ChildProcess> start(const fs::path& working_dir) {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{program.string()}, working_dir,
            std::vector<std::pair<std::string, std::string>>{{"QT_QPA_PLATFORM", "offscreen"}});
    }
    std::unique_ptr<test::ChildProcess> start() { return start(dir.path()); }

    std::string log_text() const {
        return fs::exists(dir / "LorvOnline.log") ? test::read_file(dir / "LorvOnline.log") : std::string();
    }

    // The file's existence is not enough: it must hold exactly this copy's PID, so a lock left by
    // another copy or not yet written does not count.
    bool holds_lock(const test::ChildProcess& p) const {
        return fs::exists(lock) && test::read_file(lock) == std::to_string(p.pid());
    }

    test::TempDir dir;
    // Declared before lock, whose initializer uses it; members are initialized in the order of
    // declaration.
    test::TempDir temp;
    fs::path lock = temp / "lorvonline.lock";
    fs::path program = fs::canonical(test::bin_path("LorvOnline"));
};

TEST_F(Entry, ASecondCopyIsRefusedWhileTheFirstRunsAndTheFirstEndsCleanly) {
    auto first = start();
    ASSERT_TRUE(test::wait_until([&] { return holds_lock(*first); })) << first->stderr_text();

    auto second = start();
    EXPECT_EQ(second->wait(), 0) << second->stderr_text();
    EXPECT_NE(second->stderr_text().find("LorvOnline: O LorvOnline ja esta em execucao.\n"),
              std::string::npos)
        << second->stderr_text();
    EXPECT_TRUE(holds_lock(*first));
    const auto log = log_text();
    EXPECT_EQ(count(log, "[INFO] ==== LorvOnline v2.1.0 ====\r\n"), 2u) << log;
    const std::string admin = test::is_root() ? "True" : "False";
    EXPECT_EQ(count(log, "[INFO] Rodando sem elevacao (admin=" + admin + ", writable=True)\r\n"), 2u) << log;
    // In the same folder, the folder's lock refuses it first, naming its file; the user's lock
    // is left as the first copy has it.
    EXPECT_EQ(count(log, "[WARNING] Outra instancia em execucao nesta pasta: trava " +
                             (dir / ".lorv_install.lock").string() + "\r\n"),
              1u)
        << log;
    EXPECT_EQ(count(log, "Outra instancia em execucao: PID"), 0u) << log;

    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0) << first->stderr_text();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(log_text().ends_with("[INFO] Encerrado.\r\n\r\n")) << log_text();
    EXPECT_EQ(count(log_text(), "Encerrado."), 1u);
    EXPECT_FALSE(fs::exists(dir / ".lorv_write_test.tmp"));
}

// Two copies started at the same instant in one folder: the folder's lock is taken in one step,
// so exactly one of them runs, whichever it is (the user's lock alone, read and then written,
// let both through now and then).
TEST_F(Entry, TwoCopiesStartedAtTheSameInstantNeverBothRun) {
    constexpr int PAIRS = 40;
    for (int pair = 0; pair < PAIRS; ++pair) {
        SCOPED_TRACE(pair);
        std::unique_ptr<test::ChildProcess> copies[] = {start(), start()};
        int refused = -1;
        ASSERT_TRUE(test::wait_until([&] {
            for (int i : {0, 1})
                if (copies[i]->ended()) refused = i;
            return refused >= 0;
        })) << copies[0]->stderr_text()
            << copies[1]->stderr_text();
        auto& running = *copies[1 - refused];
        EXPECT_EQ(copies[refused]->wait(), 0);
        EXPECT_NE(copies[refused]->stderr_text().find("O LorvOnline ja esta em execucao.\n"),
                  std::string::npos)
            << copies[refused]->stderr_text();
        EXPECT_TRUE(test::wait_until([&] { return holds_lock(running); })) << running.stderr_text();
        EXPECT_FALSE(running.ended());
        running.signal(SIGTERM);
        EXPECT_EQ(running.wait(), 0) << running.stderr_text();
    }
    EXPECT_EQ(count(log_text(), "[INFO] Encerrado."), static_cast<std::size_t>(PAIRS));
}

TEST_F(Entry, ASignalRightAfterTheLockIsTakenStillEndsThroughTheFinalBlock) {
    auto copy = start();
    // Polled closely, so the signal most likely comes before the window exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds_lock(*copy) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The loop also stops at the deadline, so the lock is checked again before the signal is sent.
    ASSERT_TRUE(holds_lock(*copy)) << copy->stderr_text();
    copy->signal(SIGTERM);
    EXPECT_EQ(copy->wait(), 0) << copy->stderr_text();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(log_text().ends_with("[INFO] Encerrado.\r\n\r\n")) << log_text();
}

TEST_F(Entry, TheRefusalShowsTheProductNameAsCaptionAndLeavesTheLockAlone) {
    test::TempDir first_dir;  // the running copy works elsewhere, with a log of its own
    test::write_test_overrides(first_dir.path(), lock);
    auto first = start(first_dir.path());
    ASSERT_TRUE(test::wait_until([&] { return holds_lock(*first); })) << first->stderr_text();

    test::write_test_overrides(dir.path(), lock, R"({"APP_NAME": "Outro Nome"})");
    auto copy = start();
    EXPECT_EQ(copy->wait(), 0);
    EXPECT_NE(copy->stderr_text().find("Outro Nome: O LorvOnline ja esta em execucao.\n"), std::string::npos)
        << copy->stderr_text();
    EXPECT_TRUE(holds_lock(*first));
    const auto log = log_text();
    EXPECT_NE(log.find("[INFO] ==== Outro Nome v2.1.0 ====\r\n"), std::string::npos) << log;
    // In another folder, the user's lock refuses it, naming the copy that holds it, and the lock.
    EXPECT_EQ(count(log, "[WARNING] Outra instancia em execucao: PID " + std::to_string(first->pid()) +
                             " (LorvOnline), trava " + lock.string() + "\r\n"),
              1u)
        << log;
    EXPECT_EQ(count(log, "Encerrado."), 0u);
}

// A lock left by a killed copy, whose PID the system has since given to another program: the
// start goes on, says so in the log, and the lock is the new copy's until it ends.
TEST_F(Entry, ALockNamingAnotherRunningProgramDoesNotKeepTheProgramFromStarting) {
    test::ChildProcess other({"/bin/sleep", "60"}, dir.path());
    ASSERT_TRUE(test::wait_until([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(other.pid()) + "/exe", ec).filename() == "sleep";
    }));
    test::write_file(lock, std::to_string(other.pid()));
    auto copy = start();
    ASSERT_TRUE(test::wait_until([&] { return holds_lock(*copy); })) << copy->stderr_text();
    EXPECT_EQ(count(log_text(), "[INFO] Trava antiga ignorada: PID " + std::to_string(other.pid()) +
                                    " e sleep, nao o LorvOnline\r\n"),
              1u)
        << log_text();
    EXPECT_EQ(log_text().find("Outra instancia"), std::string::npos) << log_text();
    copy->signal(SIGTERM);
    EXPECT_EQ(copy->wait(), 0) << copy->stderr_text();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(test::running(other.pid()));
}

// An ordinary user in a folder it cannot write: the program asks for elevation (pkexec, a
// stand-in here), passes its arguments on as they are (the toolkit's options too) and ends,
// leaving nothing behind.
TEST_F(Entry, AnOrdinaryUserInAFolderItCannotWriteRestartsElevated) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the test becomes an ordinary user (nobody)";
    const auto bin = temp / "bin";
    const auto recorded = test::install_fake_pkexec(bin);
    fs::permissions(bin, fs::perms::all);
    fs::permissions(temp.path(), fs::perms::all);
    const auto output = temp / "output";
    test::write_file(output, "");
    fs::permissions(output, fs::perms::all);
    fs::remove(dir / "updater_config.json");  // the default lock path is never reached

    const int code = test::run_in_child([&] {
        const int fd = ::open(output.c_str(), O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
        // Still as root: the output file is already open and the folder is entered before the
        // privileges go, so neither step depends on what nobody may access.
        fs::current_path(dir.path());
        test::drop_privileges();
        ::setenv("PATH", bin.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("HOME", temp.path().c_str(), 1);
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        ::unsetenv("DISPLAY");
        // The space and the quotes would be split or changed if the arguments were joined into a
        // shell command line; the comparison below wants them back one for one.
        const char* argv[] = {program.c_str(), "a b", R"(x" "--evil)", "-platform", "xcb", nullptr};
        ::execv(program.c_str(), const_cast<char**>(argv));
        return 127;
    });
    const auto out = test::read_file(output);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[INFO] Pasta atual exige privilegios elevados. Solicitando UAC...\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Rodando sem elevacao"), std::string::npos) << out;
    // The program's path and arguments arrive unchanged, and the working folder comes last as an
    // extra argument.
    const std::vector<std::string> expected{
        "--keep-cwd", program.string(), "a b", R"(x" "--evil)", "-platform", "xcb", dir.path().string()};
    EXPECT_EQ(recorded(), expected);
    EXPECT_FALSE(fs::exists(temp / "lorvonline-65534.lock"));
    EXPECT_FALSE(fs::exists(dir / "LorvOnline.log"));
}

// SIGINT while the copy waits for the elevated one (pkexec still asking, say): the copy ends at
// once with exit code 0 and leaves the elevated one to go on alone.
TEST_F(Entry, ASignalEndsTheWaitForTheElevatedCopy) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the test becomes an ordinary user (nobody)";
    const auto bin = temp / "bin";
    const auto asked = temp / "asked";
    // A pkexec stand-in that says it runs, then waits as a password prompt would.
    test::write_file(bin / "pkexec", "#!/bin/sh\necho $$ > '" + asked.string() + "'\nexec /bin/sleep 60\n");
    fs::permissions(bin, fs::perms::all);
    fs::permissions(bin / "pkexec", fs::perms::all);
    fs::permissions(temp.path(), fs::perms::all);
    fs::remove(dir / "updater_config.json");

    // setpriv switches to nobody and then execs the program in the same process, so the signal
    // sent to this child reaches the program itself.
    test::ChildProcess copy(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", program.string()},
        dir.path(),
        {{"PATH", bin.string()},
         {"HOME", temp.path().string()},
         {"TMPDIR", temp.path().string()},
         {"QT_QPA_PLATFORM", "offscreen"}});
    // The shell creates the file before echo fills it, so an empty file is waited out too.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(asked) && !test::read_file(asked).empty(); }))
        << copy.stderr_text();
    const pid_t prompt = std::stoi(test::read_file(asked));
    copy.signal(SIGINT);
    const int code = copy.wait(10);
    EXPECT_TRUE(test::running(prompt));  // not the copy's to end
    ::kill(prompt, SIGKILL);
    EXPECT_EQ(code, 0) << copy.stderr_text();
    EXPECT_NE(
        copy.stderr_text().find("[INFO] Pasta atual exige privilegios elevados. Solicitando UAC...\r\n"),
        std::string::npos)
        << copy.stderr_text();
}

// A full disk is no reason to elevate: an ordinary user whose install folder's disk is full gets
// the window as usual, whose run says the disk is full, and pkexec is never asked. The write test
// leaves nothing behind on the full disk.
TEST_F(Entry, AFullDiskStartsTheWindowAndSaysSoInsteadOfElevating) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: mounts a tmpfs and becomes an ordinary user (nobody)";
    const auto install = dir / "install";
    test::SmallFileSystem small(install, "64k", "uid=65534,gid=65534,mode=0755");
    ASSERT_EQ(small.error(), "");
    test::write_test_overrides(install, lock);
    ASSERT_TRUE(small.fill("data.bin.part"));
    const auto bin = temp / "bin";
    const auto recorded = test::install_fake_pkexec(bin);

    auto copy = start_as_nobody(install, bin);
    const auto told = "[ERROR] Espaco insuficiente em disco em " + install.string() +
                      ": nem o arquivo de teste pode ser gravado\r\n";
    ASSERT_TRUE(test::wait_until([&] { return copy->stderr_text().find(told) != std::string::npos; }))
        << copy->stderr_text();
    copy->signal(SIGTERM);
    EXPECT_EQ(copy->wait(10), 0) << copy->stderr_text();
    const auto out = copy->stderr_text();
    EXPECT_NE(out.find("[INFO] Rodando sem elevacao (admin=False, writable=False)\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Solicitando UAC"), std::string::npos) << out;
    EXPECT_NE(out.find("[INFO] Encerrado.\r\n"), std::string::npos) << out;
    EXPECT_TRUE(recorded().empty());
    EXPECT_FALSE(fs::exists(install / ".lorv_write_test.tmp"));
}

// An ordinary user in a folder it cannot write, with no way up: no pkexec at all, or one that
// cannot ask (no authentication agent: its exit status 127). The player is told which folder and
// what to do, the log says it too, and the program ends with exit code 0. A player who dismisses
// pkexec's prompt (126) has answered already: nothing more is shown.
TEST_F(Entry, AnOrdinaryUserWithoutAWayUpIsToldWhatToDo) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the test becomes an ordinary user (nobody)";
    const auto bin = temp / "bin";
    fs::create_directories(bin);
    fs::permissions(bin, fs::perms::all);
    const auto text = "Sem permissao para gravar em " + dir.path().string() +
                      ". Mova o LorvOnline para uma pasta sua ou execute-o como administrador.";
    struct Case {
        std::string what;
        std::optional<std::string> pkexec;  // its script; none: no pkexec
        std::string logged;                 // empty: nothing to tell
    } const cases[] = {
        {"no pkexec", std::nullopt, "[ERROR] Elevacao indisponivel (pkexec nao encontrado): " + text},
        {"pkexec without an authentication agent",
         "#!/bin/sh\necho 'Error executing command as another user: No authentication agent found.' "
         ">&2\nexit 127\n",
         "[ERROR] Elevacao falhou: " + text},
        {"the prompt dismissed", "#!/bin/sh\nexit 126\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(bin / "pkexec");
        if (c.pkexec) {
            test::write_file(bin / "pkexec", *c.pkexec);
            fs::permissions(bin / "pkexec", fs::perms::all);
        }
        auto copy = start_as_nobody(dir.path(), bin);
        EXPECT_EQ(copy->wait(30), 0) << copy->stderr_text();
        const auto out = copy->stderr_text();
        EXPECT_NE(out.find("[INFO] Pasta atual exige privilegios elevados. Solicitando UAC...\r\n"),
                  std::string::npos)
            << out;
        // Without a display the box is written to standard error, as "{caption}: {text}".
        const auto box = "LorvOnline: " + text + "\n";
        if (c.logged.empty()) {
            EXPECT_EQ(out.find(text), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.logged + "\r\n"), std::string::npos) << out;
            EXPECT_NE(out.find(box), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Rodando sem elevacao"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(dir / "LorvOnline.log"));
        EXPECT_FALSE(fs::exists(lock));
    }
}

}  // namespace
}  // namespace lorv

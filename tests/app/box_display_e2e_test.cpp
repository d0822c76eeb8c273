// The entry's boxes on a real display (Xvfb): the refusal box and the fatal-error box, with
// their captions, dismissed by the player or ended by SIGTERM/SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "e2e/x_display.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

class BoxOnADisplay : public ::testing::Test {
protected:
    std::unique_ptr<test::ChildProcess> start() {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{test::bin_path("LorvOnline").string()}, dir.path(),
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", display.name()},
                                                             {"QT_QPA_PLATFORM", "xcb"}});
    }

    // The id of the window with exactly this title, once it is shown; empty when none came.
    std::string window_titled(const std::string& title) {
        std::string id;
        test::wait_until([&] {
            id = display.run("xdotool search --onlyvisible --name '^" + title + "$'");
            return !id.empty();
        });
        return id.substr(0, id.find('\n'));
    }

    std::string log_text() const {
        return fs::exists(dir / "LorvOnline.log") ? test::read_file(dir / "LorvOnline.log") : std::string();
    }

    test::XDisplay display;
    test::TempDir dir;
    test::TempDir temp;
    fs::path lock = temp / "lorvonline.lock";
};

TEST_F(BoxOnADisplay, SigtermClosesTheRefusalBoxAndTheCopyEndsWithExitCodeZero) {
    // The copy that holds the lock runs off screen, in a folder of its own.
    test::TempDir first_dir;
    test::write_test_overrides(first_dir.path(), lock);
    test::ChildProcess first({test::bin_path("LorvOnline").string()}, first_dir.path(),
                             {{"QT_QPA_PLATFORM", "offscreen"}});
    const auto first_pid = std::to_string(first.pid());
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(lock) && test::read_file(lock) == first_pid; }))
        << first.stderr_text();

    test::write_test_overrides(dir.path(), lock, R"({"APP_NAME": "Outro Nome"})");
    auto copy = start();
    ASSERT_FALSE(window_titled("Outro Nome").empty()) << copy->stderr_text();
    copy->signal(SIGTERM);
    EXPECT_EQ(copy->wait(10), 0) << copy->stderr_text();
    EXPECT_EQ(test::read_file(lock), first_pid);
    EXPECT_EQ(log_text().find("Encerrado."), std::string::npos) << log_text();
}

// A window that cannot be made shows the fatal box; the program ends through its final block
// whether the player presses OK or a signal comes.
TEST_F(BoxOnADisplay, TheFatalBoxEndsThroughTheFinalBlockWhenDismissedOrSignalled) {
    for (const bool player_presses_ok : {true, false}) {
        SCOPED_TRACE(player_presses_ok ? "OK pressed" : "SIGINT");
        fs::remove(dir / "LorvOnline.log");
        test::write_test_overrides(dir.path(), lock, R"({"WINDOW_W": "grande"})");
        auto copy = start();
        const auto box = window_titled("LorvUpdater - Erro");
        ASSERT_FALSE(box.empty()) << copy->stderr_text();
        EXPECT_NE(log_text().find("[ERROR] Erro fatal na UI\r\n"), std::string::npos) << log_text();
        EXPECT_TRUE(fs::exists(lock));  // still held while the box is up
        // The key goes to the focused box through the server (XTEST), press and release alike.
        // With --window, xdotool presses through XTEST the window that has the focus but sends
        // the release to the window itself: the box is gone by then, the release fails, and
        // Return stays down in the server, repeating into the next box.
        if (player_presses_ok)
            display.run("xdotool windowfocus --sync " + box + " key Return");
        else
            copy->signal(SIGINT);
        EXPECT_EQ(copy->wait(10), 0) << copy->stderr_text();
        EXPECT_TRUE(log_text().ends_with("[INFO] Encerrado.\r\n\r\n")) << log_text();
        EXPECT_FALSE(fs::exists(lock));
    }
}

// An ordinary user in a folder it cannot write, on a desktop without pkexec: the box that says
// what to do is a window of its own, and pressing OK ends the program with exit code 0.
TEST_F(BoxOnADisplay, NoWayUpShowsTheBoxThatSaysWhatToDo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test becomes an ordinary user (nobody)";
    const auto bin = temp / "bin";  // no pkexec in it
    fs::create_directories(bin);
    fs::permissions(temp.path(), fs::perms::all);
    test::write_test_overrides(dir.path(), lock);
    test::ChildProcess copy({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                             test::bin_path("LorvOnline").string()},
                            dir.path(),
                            {{"PATH", bin.string()},
                             {"HOME", temp.path().string()},
                             {"TMPDIR", temp.path().string()},
                             {"DISPLAY", display.name()},
                             {"QT_QPA_PLATFORM", "xcb"}});
    const auto box = window_titled("LorvOnline");
    ASSERT_FALSE(box.empty()) << copy.stderr_text();
    EXPECT_NE(copy.stderr_text().find("[ERROR] Elevacao indisponivel (pkexec nao encontrado): Sem permissao "
                                      "para gravar em " +
                                      dir.path().string() + ". Mova o LorvOnline"),
              std::string::npos)
        << copy.stderr_text();
    display.run("xdotool windowfocus --sync " + box + " key Return");
    EXPECT_EQ(copy.wait(10), 0) << copy.stderr_text();
    EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace lorv

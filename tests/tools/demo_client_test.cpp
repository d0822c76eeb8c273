/*
 * Checks the demo client's handshake twice: as a pure judgement on given facts, and with real
 * processes. The table feeds judge_handshake facts made by hand and looks at the checks and the
 * report. The DemoClient tests lay out a small install folder, start the client from a parent with
 * the right or a wrong name, and compare its printed report and exit code. The parent's name
 * decides between these two, so how a process is started matters as much as its arguments.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "support/test_support.h"
#include "tools/demo_client/handshake_check.h"

namespace lorv::tools {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Has the form of a session token, 64 lowercase hexadecimal digits, so a row that uses it fails
// for some other reason.
const std::string TOKEN(64, 'a');

TEST(HandshakeVerdict, Table) {
    struct Case {
        const char* name;
        // In order: the client's arguments, what the session file holds (nullopt for no file), the
        // parent's pid and the parent's executable name.
        HandshakeFacts facts;
        bool accepted;
        // Null in the rows that are to be accepted.
        const char* failed;  // part of the one failed check's text
    } cases[] = {
        {"launcher start", {{"--lorv-token=" + TOKEN, "--updated"}, TOKEN, 42, "LorvOnline"}, true, nullptr},
        {"launcher start on Windows",
         {{"--lorv-token=" + TOKEN}, TOKEN, 42, "LorvOnline.exe"},
         true,
         nullptr},
        {"another program of a similar name",
         {{"--lorv-token=" + TOKEN}, TOKEN, 42, "LorvOnline.exe.old"},
         false,
         "is \"LorvOnline.exe.old\""},
        {"no token", {{"--updated"}, TOKEN, 42, "LorvOnline"}, false, "no --lorv-token="},
        {"two tokens",
         {{"--lorv-token=" + TOKEN, "--lorv-token=" + TOKEN}, TOKEN, 42, "LorvOnline"},
         false,
         "2 --lorv-token="},
        {"upper case",
         {{"--lorv-token=" + std::string(64, 'A')}, std::string(64, 'A'), 42, "LorvOnline"},
         false,
         "not 64"},
        {"short", {{"--lorv-token=abc"}, "abc", 42, "LorvOnline"}, false, "not 64"},
        {"no session file",
         {{"--lorv-token=" + TOKEN}, std::nullopt, 42, "LorvOnline"},
         false,
         "no session file"},
        {"other session",
         {{"--lorv-token=" + TOKEN}, std::string(64, 'b'), 42, "LorvOnline"},
         false,
         "does not hold"},
        {"session with a line break",
         {{"--lorv-token=" + TOKEN}, TOKEN + "\n", 42, "LorvOnline"},
         false,
         "does not hold"},
        {"started from a shell", {{"--lorv-token=" + TOKEN}, TOKEN, 7, "bash"}, false, "(pid 7) is \"bash\""},
        {"parent unknown", {{"--lorv-token=" + TOKEN}, TOKEN, 1, ""}, false, "is unknown"},
    };
    for (const auto& c : cases) {
        const auto v = judge_handshake(c.facts);
        EXPECT_EQ(v.accepted(), c.accepted) << c.name;
        // ASSERT, since a verdict with another number of checks would make the counts below
        // meaningless.
        ASSERT_EQ(v.checks.size(), 3u);
        const auto failed =
            std::count_if(v.checks.begin(), v.checks.end(), [](const auto& k) { return !k.passed; });
        if (c.failed) {
            // A bad token also fails the session comparison; everything else fails alone.
            EXPECT_GE(failed, 1) << c.name;
            // The expected text must belong to a check that failed; finding it somewhere in the
            // report would not show which check refused the start.
            EXPECT_TRUE(std::any_of(
                v.checks.begin(), v.checks.end(),
                [&](const auto& k) { return !k.passed && k.text.find(c.failed) != std::string::npos; }))
                << c.name << "\n"
                << v.report();
            EXPECT_THAT(v.report(), HasSubstr("Handshake refused")) << c.name;
        } else {
            EXPECT_EQ(failed, 0) << c.name;
            EXPECT_THAT(v.report(), HasSubstr("Handshake accepted"));
        }
        // The token is a secret: never shown whole.
        EXPECT_THAT(v.report(), testing::Not(HasSubstr(TOKEN))) << c.name;
    }
}

// The demo client started the way Play starts it, by a process whose executable is named
// LorvOnline (the launch helper of the launch tests under that name), and started by hand.
class DemoClient : public ::testing::Test {
protected:
    DemoClient() {
        fs::create_directories(root / "runtime");
        // The handshake goes by the parent's executable name, so the helper has to run from a file
        // called LorvOnline.
        fs::copy_file(test::bin_path("launch_helper"), root / "LorvOnline");
        // A unique name: update runs elsewhere on this machine end clients by name.
        fs::copy_file(test::bin_path("lorv_demo_client"),
                      root / "runtime" / fmt::format("LorvDemo_{:08x}.exe", std::random_device{}()));
    }

    // Runs `program` with its standard output (which the client inherits) in a file.
    std::string run(const std::string& program, std::vector<std::string> args, int expected_code) {
        // ChildProcess sends standard output to /dev/null, so the shell redirects it again, to the
        // path in OUT. The program arrives as $0 and its arguments as "$@", which needs no quoting
        // of paths. exec puts the program in the shell's place, so it keeps the pid the test waits
        // for and no shell stands as its parent.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUT\"", program};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildProcess child(argv, root / "runtime",
                                 {{"OUT", (dir / "out.txt").string()}, {"QT_QPA_PLATFORM", "offscreen"}});
        // Waits for the verdict before the stop file appears, so a process told to stop has
        // already printed it. EXPECT lets a run without a verdict go on to be stopped and its exit
        // code checked.
        EXPECT_TRUE(test::wait_until([&] {
            return fs::exists(dir / "out.txt") &&
                   test::read_file(dir / "out.txt").find("Handshake") != std::string::npos;
        })) << child.stderr_text();
        test::write_file(dir / "stop", "");
        EXPECT_EQ(child.wait(), expected_code) << child.stderr_text();
        return test::read_file(dir / "out.txt");
    }

    // Must stay above root, which is initialised from it.
    test::TempDir dir;
    fs::path root = dir / "install";
};

// The test writes no .lorv_session itself, so the second line also shows that the started side
// wrote one with the client's token.
TEST_F(DemoClient, AcceptsAStartByTheLauncher) {
    const auto out =
        run((root / "LorvOnline").string(), {(root / "runtime").string(), (dir / "stop").string()}, 0);
    EXPECT_THAT(out, HasSubstr("Handshake accepted: started by the launcher."));
    EXPECT_THAT(out, HasSubstr("[ok] the session file .lorv_session holds the same token"));
    EXPECT_THAT(out, HasSubstr("[ok] started by LorvOnline (pid "));
}

TEST_F(DemoClient, RefusesAStartByHand) {
    // Token and session file agree here, which leaves the parent as the reason for refusal: exec
    // makes the client a direct child of the test program.
    test::write_file(root / "runtime/.lorv_session", TOKEN);
    const auto out = run(test::bin_path("lorv_demo_client").string(), {"--lorv-token=" + TOKEN}, 1);
    EXPECT_THAT(out, HasSubstr("Handshake refused"));
    EXPECT_THAT(out, HasSubstr("[ok] the session file .lorv_session holds the same token"));
    EXPECT_THAT(out, HasSubstr("[FAILED] the parent process"));
}

}  // namespace
}  // namespace lorv::tools

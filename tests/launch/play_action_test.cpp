#include "launch/play_action.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "frame/config.h"
#include "launch/process_support.h"
#include "support/engine_peers.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// Every call Play makes, in order: "pulse", "shimmer", "glow", "status {text} {tone}" and
// "label {caption} {tone}". The title and the caption can be made to fail, after their call is
// recorded.
class RecordingScreen : public PlayScreen {
public:
    void stop_pulse() override { calls.push_back("pulse"); }
    void stop_shimmer() override {
        calls.push_back("shimmer");
        if (shimmer_fails) throw std::runtime_error("no title");
    }
    void stop_glow() override { calls.push_back("glow"); }
    void set_status(const std::string& text, Tone tone) override {
        calls.push_back("status " + text + " " + word(tone));
    }
    void set_circle_label(const std::string& label, Tone tone) override {
        calls.push_back("label " + label + " " + word(tone));
        if (caption_fails) throw std::runtime_error("no ring");
    }

    static std::string word(Tone tone) { return tone == Tone::Success ? "success" : "failure"; }

    std::vector<std::string> calls;
    bool shimmer_fails = false;
    bool caption_fails = false;
};

const std::vector<std::string> ANIMATIONS_STOPPED{"pulse", "shimmer", "glow"};
const std::string STARTED = "status LorvClient.EXE em execucao.\nO updater pode ser fechado. success";
const std::string RUNNING = "label RUNNING success";

std::vector<std::string> after_stops(const std::vector<std::string>& outcome) {
    auto calls = ANIMATIONS_STOPPED;
    calls.insert(calls.end(), outcome.begin(), outcome.end());
    return calls;
}

// The fake client reports what it was given and ends at once.
class PlayActionTest : public ::testing::Test {
protected:
    ~PlayActionTest() override { ClientLauncherTestPeer::session_file_path().reset(); }

    // A client really started: its report, with the token it was handed.
    nlohmann::json started_client() {
        auto got = test::read_report(report, 15);
        fs::remove(report);
        return got;
    }

    test::TempDir dir;
    fs::path runtime = dir / "runtime";
    test::ScopedConfig config{{{"RUNTIME_DIR", runtime.string()}}};
    fs::path report = dir / "report.json";
    test::ScopedEnv report_env{"LORV_FAKE_CLIENT_REPORT", report.string()};
    test::ScopedEnv lifetime_env{"LORV_FAKE_CLIENT_LIFETIME_MS", "0"};
};

// The animations stop first, in order, whatever the launch then does; the outcome names the
// client file as it is spelt, "client" when there is none; a title or a caption that fails
// changes nothing else.
TEST_F(PlayActionTest, StopsTheAnimationsThenShowsTheOutcome) {
    const struct Case {
        const char* name;
        const char* client;  // nullptr: none; "!"-prefixed: a file that cannot be run
        bool shimmer_fails, caption_fails;
        std::vector<std::string> outcome;
    } cases[] = {
        {"no client", nullptr, false, false, {"status Nao foi possivel iniciar\nclient failure"}},
        {"no client, no title", nullptr, true, false, {"status Nao foi possivel iniciar\nclient failure"}},
        {"a client that cannot run",
         "!Broken.exe",
         false,
         false,
         {"status Nao foi possivel iniciar\nBroken.exe failure"}},
        {"a client", "LorvClient.EXE", false, false, {STARTED, RUNNING}},
        {"a client, no title", "LorvClient.EXE", true, false, {STARTED, RUNNING}},
        {"a client, no caption", "LorvClient.EXE", false, true, {STARTED, RUNNING}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(runtime);
        fs::create_directories(runtime);
        const std::string client = c.client == nullptr ? "" : c.client;
        if (client.starts_with("!"))
            test::write_file(runtime / client.substr(1), "not a program");
        else if (!client.empty())
            test::install_fake_client(runtime / client);

        RecordingScreen screen;
        screen.shimmer_fails = c.shimmer_fails;
        screen.caption_fails = c.caption_fails;
        PlayAction::press(screen);
        EXPECT_EQ(screen.calls, after_stops(c.outcome));
        if (client == "LorvClient.EXE") {
            EXPECT_FALSE(started_client().is_null()) << "the client did not start";
        }
    }
}

// Play stays a button: each press starts the client again with a token of its own, and a press
// that cannot start it leaves the ring's caption to the press before.
TEST_F(PlayActionTest, EveryPressLaunchesAgain) {
    test::install_fake_client(runtime / "LorvClient.EXE");
    RecordingScreen screen;
    PlayAction::press(screen);
    const auto first = started_client();
    PlayAction::press(screen);
    const auto second = started_client();
    ASSERT_FALSE(first.is_null());
    ASSERT_FALSE(second.is_null());
    EXPECT_NE(first["argv"][1], second["argv"][1]);

    fs::remove(runtime / "LorvClient.EXE");
    PlayAction::press(screen);
    std::vector<std::string> expected;
    for (const auto& press : {after_stops({STARTED, RUNNING}), after_stops({STARTED, RUNNING}),
                              after_stops({"status Nao foi possivel iniciar\nclient failure"})})
        expected.insert(expected.end(), press.begin(), press.end());
    EXPECT_EQ(screen.calls, expected);
}

}  // namespace
}  // namespace lorv

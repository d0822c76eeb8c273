// lorv-manifest --check on an 80-column terminal (tmux), as an operator watches it: the progress
// line stays on one line, redrawn in place, and says what the check does while no file moves.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "base/text.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"

namespace lorv {
namespace {

using testing::HasSubstr;

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe) != nullptr) out += buf.data();
    ::pclose(pipe);
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A terminal of its own: a private tmux server with one window running `command` under sh,
// followed by "exit=<status>". Everything the command writes is kept as it came (pipe-pane).
class Terminal {
public:
    Terminal(const std::string& command, int columns) {
        static std::atomic<int> serial{0};
        socket_ = fmt::format("lorv-test-{}-{}", ::getpid(), ++serial);
        const auto script = command + "; echo exit=$?; sleep 3600";
        // One tmux command: the pipe is there before the program writes anything.
        shell(fmt::format("{} new-session -d -x {} -y 24 sh -c {} \\; pipe-pane -o {}", tmux(), columns,
                          quoted(script), quoted("cat >> " + (raw_dir_ / "raw").string())));
    }
    ~Terminal() { shell(tmux() + " kill-server"); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // The window's lines, from the top of its history, without the empty ones at the end; a
    // line the terminal wrapped is one line here.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(shell(tmux() + " capture-pane -p -J -S -2000"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }
    std::string screen() const {
        std::string text;
        for (const auto& l : lines()) text += l + "\n";
        return text;
    }
    // Every byte written so far.
    std::string raw() const {
        return std::filesystem::exists(raw_dir_ / "raw") ? test::read_file(raw_dir_ / "raw") : "";
    }
    bool wait_for(const std::regex& pattern, double seconds) const {
        return test::wait_until([&] { return std::regex_search(screen(), pattern); }, seconds);
    }

private:
    std::string tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }

    std::string socket_;
    test::TempDir raw_dir_;
};

TEST(ManifestTerminal, CheckRedrawsOneLineThatFitsEightyColumns) {
    constexpr int FILES = 40;
    test::TestServer server;
    nlohmann::json files = nlohmann::json::array();
    for (int i = 0; i < FILES; ++i) {
        const auto name = fmt::format("data/file_{:02}.bin", i);
        const auto body = test::pattern(30000 + i * 1000, i);
        files.push_back({name, Md5::hex_of(body)});
        // Slow enough to be watched: the probes take about a second, the downloads a few.
        server.server().Get("/files/" + name,
                            [&server, body](const httplib::Request& req, httplib::Response& res) {
                                server.pause(std::chrono::milliseconds(req.method == "HEAD" ? 120 : 60));
                                res.set_content(body, "application/octet-stream");
                            });
    }
    const auto expires =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(30);
    const auto manifest = nlohmann::json{
        {"url", server.url("/files/")},
        {"version", 1},
        {"expires", utc_text(expires)},
        {"files", files}}.dump();
    server.server().Get("/index.json", [&server, manifest](const httplib::Request&, httplib::Response& res) {
        server.pause(std::chrono::milliseconds(400));
        res.set_content(manifest, "application/json");
    });
    server.start();

    test::TempDir work;
    const Terminal terminal(
        fmt::format("cd {} && {} --check {}", quoted(work.path().string()),
                    quoted(test::bin_path("lorv-manifest").string()), server.url("/index.json")),
        80);
    ASSERT_TRUE(terminal.wait_for(std::regex("exit=[0-9]+"), 60)) << terminal.screen();

    // On the screen: the finished bar, the summary, the exit status; nothing left of the redraws.
    const auto lines = terminal.lines();
    ASSERT_EQ(lines.size(), 3u) << terminal.screen();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[#+\] 100%  40/40 files  .*)"))) << lines[0];
    EXPECT_LT(lines[0].size(), 80u) << lines[0];
    EXPECT_THAT(lines[1], HasSubstr("lorv-manifest: 40 files, "));
    EXPECT_THAT(lines[1], HasSubstr("every file would install"));
    EXPECT_EQ(lines[2], "exit=0");

    // As written: every redraw within 79 columns, the probes counted while no file moved.
    const auto raw = terminal.raw();
    EXPECT_THAT(raw, HasSubstr("fetching the manifest"));
    EXPECT_TRUE(std::regex_search(raw, std::regex(R"(probing file sizes: [0-9]+/40)"))) << raw;
    std::size_t redraws = 0;
    for (std::size_t at = 0; (at = raw.find('\r', at)) != std::string::npos; ++at) {
        const auto end = raw.find_first_of("\r\n", at + 1);
        const auto width = (end == std::string::npos ? raw.size() : end) - at - 1;
        EXPECT_LT(width, 80u) << raw.substr(at + 1, width);
        ++redraws;
    }
    EXPECT_GT(redraws, 10u);
}

// A server that cannot be reached: while the launcher's retry policy waits, the line says which
// attempt failed and when the next comes. (Watched through two waits, 2 and 4 s, then ended.)
TEST(ManifestTerminal, RetryWaitsAreShownAsTheyCountDown) {
    test::TempDir work;
    const auto url = fmt::format("http://127.0.0.1:{}/index.json", test::closed_port());
    const Terminal terminal(fmt::format("cd {} && {} --check {}", quoted(work.path().string()),
                                        quoted(test::bin_path("lorv-manifest").string()), url),
                            80);
    EXPECT_TRUE(terminal.wait_for(std::regex("waiting for the server: attempt 2, next in [12] s"), 20))
        << terminal.screen();
    EXPECT_TRUE(terminal.wait_for(std::regex("waiting for the server: attempt 3, next in [1-4] s"), 20))
        << terminal.screen();
    const auto lines = terminal.lines();
    ASSERT_EQ(lines.size(), 1u) << terminal.screen();
}

}  // namespace
}  // namespace lorv

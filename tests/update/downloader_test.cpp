#include "update/downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/config.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"

namespace lorv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { Config::reset_to_defaults(); }
    void TearDown() override { Config::reset_to_defaults(); }

    // Serves `files` under /files/ with GET and HEAD.
    void serve(std::map<std::string, std::string> files) {
        content = std::move(files);
        server.server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto it = content.find(req.matches[1]);
            if (it == content.end()) {
                res.status = 404;
                res.set_content("no such file here", "application/octet-stream");  // not compressed
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
    }

    Downloader make(Downloader::Clock clock = {}) {
        return Downloader(test::no_wait_session(), server.url("/files/"), std::move(clock));
    }

    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture captured;
    // Before the server, which reads it until its threads have stopped.
    std::map<std::string, std::string> content;
    test::TestServer server;
};

TEST_F(DownloaderTest, BaseUrlAndFileUrls) {
    Downloader d(test::no_wait_session(), "http://h/files///");
    EXPECT_EQ(d.base_url(), "http://h/files/");
    EXPECT_EQ(d.file_url("a\\b c.txt"), "http://h/files/a/b c.txt");
    EXPECT_EQ(Downloader(test::no_wait_session(), "http://h/files").base_url(), "http://h/files/");
    // Nothing done yet: every figure is zero.
    const auto s = d.stats();
    EXPECT_EQ(s.speed, 0);
    EXPECT_EQ(s.eta, 0);
    EXPECT_EQ(s.ratio, 0);
    EXPECT_EQ(d.start_time(), 0);
}

TEST_F(DownloaderTest, InstallsVerifiedFilesAndLogsEach) {
    const auto a = test::pattern(100000, 1), b = test::pattern(70000, 2), c = test::pattern(10, 3),
               e = test::pattern(5, 4);
    serve({{"a.txt", a}, {"sub/dir/b c.bin", b}, {"c.dat", c}, {"d\xc3\xa7.dat", e}});
    server.start();
    test::write_file(dir / "a.txt", "old content");
    const std::vector<OutdatedPair> pairs{
        {"a.txt", Md5::hex_of(a)},
        {"sub\\dir\\b c.bin", Md5::hex_of(b)},
        {"c.dat", ""},  // no digest: installed unverified
        {"d\xc3\xa7.dat", std::nullopt},
    };
    auto d = make();
    std::atomic<int> calls{0};
    const auto result = d.download_all(pairs, [&] { ++calls; });
    EXPECT_EQ(result.ok, 4u);
    EXPECT_EQ(result.total, 4u);
    EXPECT_EQ(test::read_file(dir / "a.txt"), a);
    EXPECT_EQ(test::read_file(dir / "sub" / "dir" / "b c.bin"), b);
    EXPECT_EQ(test::read_file(dir / "c.dat"), c);
    EXPECT_EQ(test::read_file(dir / "d\xc3\xa7.dat"), e);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    for (const auto& p : pairs) EXPECT_TRUE(captured.has(LogLevel::Info, "OK: " + p.path)) << p.path;
    EXPECT_EQ(d.files_done(), 4u);
    EXPECT_EQ(d.files_total(), 4u);
    const std::uint64_t all = a.size() + b.size() + c.size() + e.size();
    EXPECT_EQ(d.bytes_done(), all);
    EXPECT_EQ(d.bytes_total(), all);
    EXPECT_GE(calls.load(), 4);
    EXPECT_EQ(d.stats().ratio, 1.0);
    EXPECT_EQ(d.stats().eta, 0.0);
    EXPECT_EQ(server.count("/files/sub/dir/b c.bin"), 2u);  // HEAD and GET
}

// The file already in place is never replaced by anything unverified.
TEST_F(DownloaderTest, OldFileSurvivesEveryFailure) {
    const auto good = test::pattern(200000, 5);
    // Handlers hold their own copies: they may still be reading when the test body ends, as far
    // as ThreadSanitizer can tell (it sees no order in bytes crossing a socket).
    server.server().Get("/files/dropped.bin", [good](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(good.size(), "application/octet-stream",
                                 [good](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // connection dropped halfway
                                     sink.write(good.data(), good.size() / 2);
                                     return true;
                                 });
    });
    server.server().Get("/files/locked.bin", [good](const httplib::Request&, httplib::Response& res) {
        res.set_content(good, "application/octet-stream");
    });
    serve({{"wrong.bin", test::pattern(200000, 6)}});  // after the specific routes, which win
    server.start();
    const struct {
        std::string path;
        std::string log;           // exact line, or a prefix ending in ": "
        bool part_left;            // the temporary file stays behind
        std::uintmax_t part_size;  // when it does
    } cases[] = {
        {"wrong.bin", "Hash divergente apos download: wrong.bin", false, 0},
        {"dropped.bin", "Falha em dropped.bin: ", true, good.size() / 2},
        {"missing.bin", "Falha em missing.bin: ", false, 0},
        {"locked.bin", "Falha em locked.bin: ", true, good.size()},
    };
    for (const auto& c : cases) {
        if (c.path == "locked.bin") {
            // A folder that cannot be removed stands where the file goes: the rename fails.
            fs::create_directories(dir / "locked.bin" / "inside");
        } else {
            test::write_file(dir / c.path, "old");
        }
    }
    std::vector<OutdatedPair> pairs;
    for (const auto& c : cases) pairs.push_back({c.path, Md5::hex_of(good)});
    auto d = make();
    const auto result = d.download_all(pairs);
    EXPECT_EQ(result.ok, 0u);
    EXPECT_EQ(result.total, 4u);
    EXPECT_EQ(d.files_done(), 0u);
    const auto messages = captured.messages();
    for (const auto& c : cases) {
        if (c.path == "locked.bin") {
            EXPECT_TRUE(fs::is_directory(dir / "locked.bin" / "inside"));
        } else {
            EXPECT_EQ(test::read_file(dir / c.path), "old") << c.path;
        }
        EXPECT_EQ(fs::exists(dir / (c.path + ".part")), c.part_left) << c.path;
        if (c.part_left) {
            EXPECT_EQ(fs::file_size(dir / (c.path + ".part")), c.part_size) << c.path;
        }
        const bool logged = std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return c.log.ends_with(": ") ? m.starts_with(c.log) && m.size() > c.log.size() : m == c.log;
        });
        EXPECT_TRUE(logged) << c.log;
    }
    EXPECT_FALSE(captured.has("Falha em wrong.bin: ")) << "a mismatch writes only its own line";
}

TEST_F(DownloaderTest, UnsafePathsFailWithoutARequestOrAFile) {
    serve({});
    server.start();
    const std::string outside = "../" + dir.path().filename().string() + "-evil.txt";
    auto d = make();
    const auto result = d.download_all({{outside, ""}, {"/tmp/evil.txt", ""}, {"C:evil.txt", ""}});
    EXPECT_EQ(result.ok, 0u);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / (dir.path().filename().string() + "-evil.txt")));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / (dir.path().filename().string() + "-evil.txt.part")));
    for (const auto& hit : server.hits()) EXPECT_EQ(hit.method, "HEAD") << hit.path;
    const auto messages = captured.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.starts_with("Falha em " + outside + ": ");
    }));
}

TEST_F(DownloaderTest, ProbesCountErrorPagesAndFailedProbesCountNothing) {
    serve({{"a.bin", test::pattern(3000, 1)}});
    server.start();
    auto d = make();
    d.download_all({{"a.bin", ""}, {"missing.bin", ""}});
    EXPECT_EQ(d.bytes_total(), 3000u + std::string("no such file here").size());
    EXPECT_EQ(d.head_size("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x"), 0u);
}

TEST_F(DownloaderTest, EveryProbeFailingLeavesRatioToTheFileCount) {
    const auto body = test::pattern(5000, 9);
    server.server().Get("/files/a.bin", [body](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "HEAD") {
            res.status = 500;
            return;
        }
        res.set_content(body, "application/octet-stream");
    });
    server.start();
    auto d = make();
    std::vector<double> ratios;
    std::mutex m;
    const auto result = d.download_all({{"a.bin", Md5::hex_of(body)}}, [&] {
        std::lock_guard lock(m);
        ratios.push_back(d.stats().ratio);
        EXPECT_EQ(d.stats().eta, 0.0);
    });
    EXPECT_EQ(result.ok, 1u);
    EXPECT_EQ(d.bytes_total(), 0u);
    EXPECT_EQ(d.bytes_done(), body.size());
    ASSERT_FALSE(ratios.empty());
    EXPECT_EQ(ratios.back(), 0.0);  // the file is not yet in place during its last chunk
    EXPECT_EQ(d.stats().ratio, 1.0);
}

TEST_F(DownloaderTest, CompressedBodiesCanPassTheProbedTotal) {
    const std::string text(100000, 'q');
    server.script("/files/t.txt", {{200, test::gzip(text), {{"Content-Encoding", "gzip"}}}});
    server.start();
    auto d = make();
    EXPECT_EQ(d.download_all({{"t.txt", Md5::hex_of(text)}}).ok, 1u);
    EXPECT_EQ(test::read_file(dir / "t.txt"), text);
    EXPECT_LT(d.bytes_total(), d.bytes_done());
    EXPECT_EQ(d.stats().ratio, 1.0);
    EXPECT_EQ(d.stats().eta, 0.0);
}

TEST_F(DownloaderTest, StatsFollowTheClockAndTheCounters) {
    Config::set("DL_CHUNK", 1000);
    const auto body = test::pattern(10000, 3);
    serve({{"s.bin", body}});
    server.start();
    std::atomic<double> now{1000.0};
    auto d = make([&] { return now.load(); });
    std::vector<std::size_t> chunk_totals;
    Downloader::Stats first{};
    d.download_all({{"s.bin", Md5::hex_of(body)}}, [&] {
        if (chunk_totals.empty()) {
            now = 1002.0;
            first = d.stats();
        }
        chunk_totals.push_back(d.bytes_done());
    });
    EXPECT_EQ(d.start_time(), 1000.0);
    ASSERT_FALSE(chunk_totals.empty());
    EXPECT_LE(chunk_totals.front(), 1000u);
    for (std::size_t i = 1; i < chunk_totals.size(); ++i)
        EXPECT_LE(chunk_totals[i] - chunk_totals[i - 1], 1000u);
    EXPECT_GE(chunk_totals.size(), 10u);
    EXPECT_EQ(first.bytes_total, 10000u);
    EXPECT_DOUBLE_EQ(first.speed, static_cast<double>(first.bytes_done) / 2.0);
    EXPECT_DOUBLE_EQ(first.eta, (10000.0 - static_cast<double>(first.bytes_done)) / first.speed);
    EXPECT_DOUBLE_EQ(first.ratio, static_cast<double>(first.bytes_done) / 10000.0);
    now = 1004.0;
    const auto last = d.stats();
    EXPECT_DOUBLE_EQ(last.speed, 2500.0);
    EXPECT_EQ(last.eta, 0.0);
    EXPECT_EQ(last.ratio, 1.0);
}

TEST_F(DownloaderTest, FailingCallbackFailsTheFile) {
    const auto body = test::pattern(50000, 2);
    serve({{"f.bin", body}});
    server.start();
    test::write_file(dir / "f.bin", "old");
    auto d = make();
    EXPECT_EQ(d.download_all({{"f.bin", Md5::hex_of(body)}}, [] { throw Error("stop"); }).ok, 0u);
    EXPECT_EQ(test::read_file(dir / "f.bin"), "old");
    EXPECT_TRUE(fs::exists(dir / "f.bin.part"));
    EXPECT_TRUE(captured.has(LogLevel::Error, "Falha em f.bin: stop"));
}

TEST_F(DownloaderTest, PathListedTwiceIsNeverWrittenByTwoDownloadsAtOnce) {
    const auto body = test::pattern(30000, 7);
    // Shared with the handler, which keeps its reference until the server has stopped.
    struct Counts {
        std::atomic<int> running{0}, peak{0}, gets{0};
    };
    const auto counts = std::make_shared<Counts>();
    server.server().Get("/files/dup/x.bin",
                        [this, body, counts](const httplib::Request& req, httplib::Response& res) {
                            if (req.method == "GET") {
                                ++counts->gets;
                                const int now = ++counts->running;
                                counts->peak = std::max(counts->peak.load(), now);
                                server.pause(150ms);
                                --counts->running;
                            }
                            res.set_content(body, "application/octet-stream");
                        });
    server.start();
    auto d = make();
    const auto result = d.download_all({{"dup\\x.bin", Md5::hex_of(body)},
                                        {"dup/x.bin", Md5::hex_of(body)},
                                        {"dup/./x.bin", Md5::hex_of(body)}});
    EXPECT_EQ(result.ok, 3u);
    EXPECT_EQ(counts->gets.load(), 3);
    EXPECT_EQ(counts->peak.load(), 1);
    EXPECT_EQ(test::read_file(dir / "dup" / "x.bin"), body);
}

}  // namespace
}  // namespace lorv

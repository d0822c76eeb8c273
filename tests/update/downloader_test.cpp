#include "update/downloader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "frame/config.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/integrity_checker.h"
#include "update/md5.h"

namespace lorv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DownloaderTest : public ::testing::Test {
protected:
    test::ScopedConfig config;

    // Serves `files` under /files/ with GET and HEAD.
    void serve(test::FileStore::Files files) { server.serve_files("/files/", std::move(files)); }

    Downloader make(Downloader::Clock clock = {}) {
        // The base URL is asked of the server here, so tests call make() after server.start().
        return Downloader(test::no_wait_session(), server.url("/files/"), std::move(clock));
    }

    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture captured;
    test::TestServer server;
};

TEST_F(DownloaderTest, BaseUrlAndFileUrls) {
    Downloader d(test::no_wait_session(), "http://h/files///");
    EXPECT_EQ(d.store().base_url(), "http://h/files/");
    EXPECT_EQ(d.store().file_url("a\\b c.txt"), "http://h/files/a/b c.txt");
    EXPECT_EQ(Downloader(test::no_wait_session(), "http://h/files").store().base_url(), "http://h/files/");
    // Nothing done yet: every figure is zero.
    const auto s = d.stats();
    EXPECT_EQ(s.speed, 0);
    EXPECT_EQ(s.eta, 0);
    EXPECT_EQ(s.ratio, 0);
    EXPECT_EQ(d.start_time(), 0);
}

TEST_F(DownloaderTest, InstallsVerifiedFilesAndLogsEach) {
    // The sizes add up to 100000 + 70000 + 10 + 5 = 170015 bytes, the figure both byte counters
    // must reach below. Each file has its own seed, so swapped contents would be noticed.
    const auto a = test::pattern(100000, 1), b = test::pattern(70000, 2), c = test::pattern(10, 3),
               e = test::pattern(5, 4);
    serve({{"a.txt", a}, {"sub/dir/b c.bin", b}, {"c.dat", c}, {"d\xc3\xa7.dat", e}});
    server.start();
    test::write_file(dir / "a.txt", "old content");
    const ManifestEntries pairs{
        {"a.txt", Md5::hex_of(a)},
        {"sub\\dir\\b c.bin", Md5::hex_of(b)},
        {"c.dat", ""},  // no digest: installed unverified
        {"d\xc3\xa7.dat", std::nullopt},
    };
    auto d = make();
    // The counter is atomic so that it stays right whichever thread a progress call comes from.
    std::atomic<int> calls{0};
    const auto result = d.download_all(pairs, [&] { ++calls; });
    EXPECT_EQ(result.ok, 4u);
    EXPECT_EQ(result.total, 4u);
    EXPECT_EQ(test::read_file(dir / "a.txt"), a);
    EXPECT_EQ(test::read_file(dir / "sub" / "dir" / "b c.bin"), b);
    EXPECT_EQ(test::read_file(dir / "c.dat"), c);
    EXPECT_EQ(test::read_file(dir / "d\xc3\xa7.dat"), e);
    // A finished download is renamed away from its temporary name, so no ".part" file may remain
    // anywhere in the tree.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    for (const auto& p : pairs)
        EXPECT_TRUE(captured.has(LogLevel::Info, "OK: " + std::string(p.path()))) << p.path();
    EXPECT_EQ(d.files_done(), 4u);
    EXPECT_EQ(d.files_total(), 4u);
    const std::uint64_t all = a.size() + b.size() + c.size() + e.size();
    EXPECT_EQ(d.bytes_done(), all);
    EXPECT_EQ(d.bytes_total(), all);
    // The number of calls depends on how the bodies arrive in chunks, so only a lower bound of one
    // per file is certain.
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
        // The provider is called again for the rest of the body. On the first call it sends 100000
        // of the 200000 promised bytes, and on the second it returns false, which breaks off the
        // response.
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
    // What stays behind depends on the step that failed. A wrong digest removes the temporary file
    // and a 404 leaves none, but a dropped connection leaves the 100000 bytes received, and a
    // failed rename leaves the complete 200000.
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
    ManifestEntries pairs;
    // Every entry lists the digest of good, so wrong.bin, served with another seed, arrives whole
    // and fails only at the digest check.
    for (const auto& c : cases) pairs.emplace_back(c.path, Md5::hex_of(good));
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
            // For a prefix the message must also be longer than the prefix, so a failure logged
            // without its reason does not pass.
            return c.log.ends_with(": ") ? m.starts_with(c.log) && m.size() > c.log.size() : m == c.log;
        });
        EXPECT_TRUE(logged) << c.log;
    }
    EXPECT_FALSE(captured.has("Falha em wrong.bin: ")) << "a mismatch writes only its own line";
}

// A file put in place keeps the mode of the file it replaces, so a program the player or an
// earlier install made runnable still runs; a new one takes the manifest's: 0755 for a program,
// 0644 otherwise, whatever the umask and whatever a ".part" left behind had. Set-id bits never.
TEST_F(DownloaderTest, ReplacedFilesKeepTheirModeNewOnesTakeTheManifests) {
    constexpr mode_t NEW = 0;  // no file there before
    const struct {
        const char* path;
        bool executable;  // as the manifest marks it
        mode_t before;    // the file it replaces
        mode_t installed;
    } rows[] = {
        {"runtime/client.exe", true, NEW, 0755},
        {"data/world.pak", false, NEW, 0644},
        {"runtime/own_script.sh", false, 0750, 0750},  // made runnable by the player
        {"LorvOnline", false, 0755, 0755},             // the launcher itself, from a manifest without marks
        {"data/shared.ini", false, 0664, 0664},
        {"runtime/first.exe", true, 0644, 0755},  // installed by a launcher that gave no modes
        {"runtime/private.exe", true, 0600, 0700},
        {"bin/suid_tool", false, 04755, 0755},
        {"bin/sgid_tool", true, 02775, 0775},
        {"bin/sticky", false, 01644, 0644},
    };
    std::map<std::string, std::string> files;
    ManifestEntries entries;
    for (const auto& row : rows) {
        const auto bytes = test::pattern(1000, static_cast<unsigned>(files.size()));
        files[row.path] = bytes;
        entries.emplace_back(row.path, Md5::hex_of(bytes), std::nullopt, row.executable);
        if (row.before == NEW) continue;
        test::write_file(dir / row.path, "old");
        ASSERT_EQ(::chmod((dir / row.path).c_str(), row.before), 0) << row.path;
    }
    // A ".part" an earlier run left, with every bit: the new file it becomes is plain data.
    files["data/left.bin"] = "left";
    entries.emplace_back("data/left.bin", Md5::hex_of("left"));
    test::write_file(dir / "data/left.bin.part", "earlier");
    ASSERT_EQ(::chmod((dir / "data/left.bin.part").c_str(), 06777), 0);
    serve(files);
    server.start();

    const mode_t umask_was = ::umask(0);  // the system would give new files 0666
    const auto result = make().download_all(entries);
    ::umask(umask_was);
    ASSERT_EQ(result.ok, entries.size());
    const auto mode_of = [&](const char* path) {
        struct stat st {};
        EXPECT_EQ(::stat((dir / path).c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    for (const auto& row : rows) EXPECT_EQ(mode_of(row.path), row.installed) << row.path;
    EXPECT_EQ(mode_of("data/left.bin"), 0644u);
    EXPECT_EQ(test::read_file(dir / "runtime/first.exe"), files["runtime/first.exe"]);
}

TEST_F(DownloaderTest, UnsafePathsFailWithoutARequestOrAFile) {
    serve({});
    server.start();
    // The name contains that of the temporary folder, so the file looked for in the parent folder
    // belongs to this run and not to another test.
    const std::string outside = "../" + dir.path().filename().string() + "-evil.txt";
    auto d = make();
    const auto result = d.download_all({{outside, ""}, {"/tmp/evil.txt", ""}, {"C:evil.txt", ""}});
    EXPECT_EQ(result.ok, 0u);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / (dir.path().filename().string() + "-evil.txt")));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / (dir.path().filename().string() + "-evil.txt.part")));
    // The server holds no files and answers 404, so a count of zero installed files would not by
    // itself show that the paths were refused. The missing GET does; HEAD probes are tolerated.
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
    EXPECT_EQ(d.bytes_total(), 3000u + std::string(test::FileStore::MISSING_PAGE).size());
    EXPECT_EQ(d.store().head_size("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x"), 0u);
}

TEST_F(DownloaderTest, EveryProbeFailingLeavesRatioToTheFileCount) {
    const auto body = test::pattern(5000, 9);
    server.server().Get("/files/a.bin", [body](const httplib::Request& req, httplib::Response& res) {
        // GET routes also receive HEAD requests, so the method decides: the probe gets an error
        // without a body while the download itself works.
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
    // With a byte total of 0 there is nothing to divide by, so the ratio comes from the files: 0
    // of 1 during the download, 1 of 1 after it. The time left stays 0 throughout. The lock
    // protects the vector in case calls come from different threads.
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
    // The probe sees the length of the compressed body, while bytes_done counts the 100000 bytes
    // after unpacking. The ratio must still end at 1.0 and the time left at 0, not above one or
    // below zero. The digest, too, is that of the unpacked text.
    EXPECT_LT(d.bytes_total(), d.bytes_done());
    EXPECT_EQ(d.stats().ratio, 1.0);
    EXPECT_EQ(d.stats().eta, 0.0);
}

TEST_F(DownloaderTest, StatsFollowTheClockAndTheCounters) {
    Config::set("DL_CHUNK", 1000);
    const auto body = test::pattern(10000, 3);
    serve({{"s.bin", body}});
    server.start();
    // Time moves only when the test sets it, so speeds can be compared exactly. The download
    // starts at 1000.0.
    std::atomic<double> now{1000.0};
    auto d = make([&] { return now.load(); });
    std::vector<std::size_t> chunk_totals;
    Downloader::Stats first{};
    d.download_all({{"s.bin", Md5::hex_of(body)}}, [&] {
        if (chunk_totals.empty()) {
            // The first progress call moves the clock 2 seconds on before reading the figures. If
            // 1000 bytes are done by then, the speed is 500, the time left 9000 / 500 = 18 seconds
            // and the ratio 0.1.
            now = 1002.0;
            first = d.stats();
        }
        chunk_totals.push_back(d.bytes_done());
    });
    EXPECT_EQ(d.start_time(), 1000.0);
    ASSERT_FALSE(chunk_totals.empty());
    EXPECT_LE(chunk_totals.front(), 1000u);
    // No step may exceed DL_CHUNK, which is why 10000 bytes need at least 10 calls. The
    // subtraction is unsigned, so a total that went down would wrap to a huge value and fail here
    // as well.
    for (std::size_t i = 1; i < chunk_totals.size(); ++i)
        EXPECT_LE(chunk_totals[i] - chunk_totals[i - 1], 1000u);
    EXPECT_GE(chunk_totals.size(), 10u);
    EXPECT_EQ(first.bytes_total, 10000u);
    EXPECT_DOUBLE_EQ(first.speed, static_cast<double>(first.bytes_done) / 2.0);
    EXPECT_DOUBLE_EQ(first.eta, (10000.0 - static_cast<double>(first.bytes_done)) / first.speed);
    EXPECT_DOUBLE_EQ(first.ratio, static_cast<double>(first.bytes_done) / 10000.0);
    now = 1004.0;
    const auto last = d.stats();
    // All 10000 bytes over the 4 seconds from 1000 to 1004 give 2500 bytes a second.
    EXPECT_DOUBLE_EQ(last.speed, 2500.0);
    EXPECT_EQ(last.eta, 0.0);
    EXPECT_EQ(last.ratio, 1.0);
}

// The setting read at use: 0 gives no budget at all, any other rate one budget for every worker.
TEST_F(DownloaderTest, MaxDownloadRateGivesTheWorkersOneBudget) {
    EXPECT_EQ(Downloader::Settings::from_config().rate_limit, nullptr);
    Config::set("MAX_DOWNLOAD_RATE", 250000);
    const auto settings = Downloader::Settings::from_config();
    ASSERT_NE(settings.rate_limit, nullptr);
    EXPECT_EQ(settings.rate_limit->rate(), 250000u);
    Config::set("MAX_DOWNLOAD_RATE", -1);
    EXPECT_THROW(Downloader::Settings::from_config(), ConfigError);
}

// With the limit on, the speed shown is the limit and the time left is the time the rest
// really takes: both come from the bytes counted, which wait their turn before they are. One
// fake clock drives the budget and the figures; each wait moves it to the wait's end.
TEST_F(DownloaderTest, SpeedAndTimeLeftFollowTheRateLimit) {
    constexpr double RATE = 100000;
    test::FileStore::Files files;
    ManifestEntries entries;
    std::uint64_t total = 0;
    for (int i = 0; i < 5; ++i) {
        const auto name = fmt::format("f{}.bin", i);
        const auto body = test::pattern(200000, i + 1);
        entries.push_back({name, Md5::hex_of(body), body.size()});
        files[name] = body;
        total += body.size();
    }
    serve(files);
    server.start();

    std::mutex mutex;
    double now = 1000;
    // Each worker's last reading of the clock: the budget's waits run from there, and the
    // figures a worker takes are of that moment.
    std::map<std::thread::id, double> budget_read, figures_read;
    const auto reading = [&](std::map<std::thread::id, double>& last) {
        return [&] {
            const std::lock_guard lock(mutex);
            return last[std::this_thread::get_id()] = now;
        };
    };
    auto budget = std::make_shared<RateLimiter>(RATE, reading(budget_read), [&](double wait) {
        const std::lock_guard lock(mutex);
        now = std::max(now, budget_read[std::this_thread::get_id()] + wait);
    });
    Downloader d(test::no_wait_session(), server.url("/files/"), Downloader::Settings{15.0, 4096, 5, budget},
                 reading(figures_read));
    struct Sample {
        double at;
        Downloader::Stats stats;
    };
    std::vector<Sample> samples;
    const auto result = d.download_all(entries, [&] {
        const auto stats = d.stats();
        const std::lock_guard lock(mutex);
        samples.push_back({figures_read[std::this_thread::get_id()], stats});
    });
    ASSERT_EQ(result.ok, 5u);
    const double end = now;
    // The whole took what the rate says, less the full bucket it began with.
    EXPECT_NEAR(end - 1000, (static_cast<double>(total) - RATE * RateLimiter::BURST_SECONDS) / RATE, 0.2);
    std::size_t judged = 0, right_speed = 0, right_eta = 0;
    for (const auto& [at, stats] : samples) {
        const double share = static_cast<double>(stats.bytes_done) / static_cast<double>(total);
        // Early on the full bucket it began with still shows (a tenth of a second of the rate
        // in 2 s: 5 %); at the end the time left is a few pieces.
        if (share < 0.2 || share > 0.9) continue;
        ++judged;
        const double left = end - at;
        right_speed += std::abs(stats.speed - RATE) <= 0.1 * RATE ? 1 : 0;
        right_eta += std::abs(stats.eta - left) <= 0.1 * left + 0.25 ? 1 : 0;
    }
    EXPECT_GT(judged, 100u);
    // A worker that the system holds up between its count and its reading of the clock sees
    // the others' turns go by: a rare figure may be off, never the run of them.
    EXPECT_GE(right_speed, judged * 95 / 100);
    EXPECT_GE(right_eta, judged * 95 / 100);
}

TEST_F(DownloaderTest, FailingCallbackFailsTheFile) {
    const auto body = test::pattern(50000, 2);
    serve({{"f.bin", body}});
    server.start();
    test::write_file(dir / "f.bin", "old");
    auto d = make();
    // An exception from the progress callback does not escape download_all: it counts as that
    // file's failure, with its text in the log line. The partial file stays, as after a dropped
    // connection, and the old file is untouched.
    EXPECT_EQ(d.download_all({{"f.bin", Md5::hex_of(body)}}, [] { throw Error("stop"); }).ok, 0u);
    EXPECT_EQ(test::read_file(dir / "f.bin"), "old");
    EXPECT_TRUE(fs::exists(dir / "f.bin.part"));
    EXPECT_TRUE(captured.has(LogLevel::Error, "Falha em f.bin: stop"));
}

// Sizes in the manifest: the listed ones make the total, only the entries without one are
// probed (none at all when every entry lists its size), and the probe phase counts those alone.
TEST_F(DownloaderTest, ListedSizesSpareTheirProbes) {
    const auto a = test::pattern(3000, 1), b = test::pattern(5000, 2), c = test::pattern(700, 3);
    serve({{"a.bin", a}, {"b.bin", b}, {"c.bin", c}});
    server.start();
    // Worked totals: 3000 + 5000 = 8000 with both sizes listed; 3000 + 5000 + 700 = 8700 with
    // b.bin probed; 10 + 700 = 710 where a.bin lists a size that is too small. Probe progress is
    // reported once before the first probe and once after each, so a single probe gives 0, then 1.
    const struct {
        std::string name;
        ManifestEntries entries;
        std::uint64_t bytes_total;
        std::vector<std::string> probed;  // the HEAD requests
        std::vector<std::size_t> probe_reports;
        std::size_t ok;
    } cases[] = {
        {"every size listed",
         {{"a.bin", Md5::hex_of(a), a.size()}, {"b.bin", Md5::hex_of(b), b.size()}},
         a.size() + b.size(),
         {},
         {},
         2},
        {"one of three without a size",
         {{"a.bin", Md5::hex_of(a), a.size()},
          {"b.bin", Md5::hex_of(b)},
          {"c.bin", Md5::hex_of(c), c.size()}},
         a.size() + b.size() + c.size(),
         {"/files/b.bin"},
         {0, 1},
         3},
        // A listed size is believed for the total: the probe is what it spares. The body that
        // is longer fails its file.
        {"a listed size the store does not keep",
         {{"a.bin", Md5::hex_of(a), 10}, {"c.bin", Md5::hex_of(c)}},
         10 + c.size(),
         {"/files/c.bin"},
         {0, 1},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server and one folder serve all the cases, so the list of hits keeps growing; those
        // of earlier cases are skipped by this count. Files installed by an earlier case do not
        // help either: a.bin is already in place when its last case expects it to fail.
        const auto hits_before = server.hits().size();
        auto d = make();
        std::vector<std::size_t> reports;
        const auto result = d.download_all(c.entries, {}, [&](std::size_t done, std::size_t total) {
            reports.push_back(done);
            EXPECT_EQ(total, c.probed.size());
        });
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(d.bytes_total(), c.bytes_total);
        std::vector<std::string> heads;
        const auto hits = server.hits();
        for (auto hit = hits.begin() + static_cast<std::ptrdiff_t>(hits_before); hit != hits.end(); ++hit)
            if (hit->method == "HEAD") heads.push_back(hit->path);
        EXPECT_EQ(heads, c.probed);
        EXPECT_EQ(reports, c.probe_reports);
    }
}

// A body longer than the size the manifest lists fails its file there, on its own line: the
// old file stays, the temporary file holds no more than the listed size, and the others install.
TEST_F(DownloaderTest, ABodyLongerThanItsListedSizeFailsItsFile) {
    Config::set("DL_CHUNK", 1000);
    const auto big = test::pattern(50000, 4), small = test::pattern(300, 5);
    serve({{"big.bin", big}, {"small.bin", small}});
    server.start();
    test::write_file(dir / "big.bin", "old");
    auto d = make();
    // At 1000 bytes a chunk, four full chunks make 4000 and a fifth would make 5000, past the
    // listed 4096. The excess must be noticed before it is written, so neither the temporary file
    // nor the byte counter goes beyond the listed size.
    const auto result = d.download_all(ManifestEntries{{"big.bin", Md5::hex_of(big), 4096},
                                                       {"small.bin", Md5::hex_of(small), small.size()}});
    EXPECT_EQ(result.ok, 1u);
    EXPECT_EQ(test::read_file(dir / "big.bin"), "old");
    EXPECT_EQ(test::read_file(dir / "small.bin"), small);
    ASSERT_TRUE(fs::exists(dir / "big.bin.part"));
    EXPECT_LE(fs::file_size(dir / "big.bin.part"), 4096u);
    // The failed file adds at most 4096 bytes and the small one 300, so the counter cannot pass
    // 4396 although the server offers 50000 bytes for big.bin.
    EXPECT_LE(d.bytes_done(), 4096u + small.size());
    EXPECT_TRUE(captured.has(
        LogLevel::Error, "Falha em big.bin: o servidor envia mais que os 4096 bytes que o manifest lista"));
}

// HTTP_TIMEOUT bounds each wait for data, never the whole transfer: a file that comes a byte
// a second, for twice as long as the limit, is installed.
TEST_F(DownloaderTest, ASteadyTrickleOutlastsTheTimeout) {
    Config::set("HTTP_TIMEOUT", 1.5);
    const std::string body = "LORV";
    server.server().Get("/files/trickle.bin", [this, body](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first byte goes out at once and each of the other three
                                     // waits a second, so the body takes 3 seconds against a limit
                                     // of 1.5. Each single wait stays under the limit. A pause
                                     // that returns false ends the response.
                                     if (offset > 0 && !server.pause(1000ms)) return false;
                                     return sink.write(body.data() + offset, 1);
                                 });
    });
    server.start();
    auto d = make();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(d.download_all({{"trickle.bin", Md5::hex_of(body)}}).ok, 1u);
    // Shows that the transfer really lasted twice the limit; a body sent faster would prove
    // nothing about the timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3000ms);
    EXPECT_EQ(test::read_file(dir / "trickle.bin"), body);
}

// Two stores (or one): a file that fails on the first, whatever way it fails, comes from the
// second, and the first, once failed, is passed over for the rest of the run: with one worker it
// is tried once in all. When the last store fails too the file fails; a single store behaves as
// it always did. A failed attempt's bytes are never counted twice.
TEST(StoreFailover, FilesComeFromTheNextStoreAndAFailedStoreIsTriedOnce) {
    enum class Store { Good, Dead, Corrupt, Missing, Broken };
    const struct {
        std::string name;
        std::vector<Store> stores;
        std::int64_t workers;
        bool installs;               // every file installs; otherwise none does
        std::size_t first_gets;      // the GETs the first store (when it listens) answers: with more
                                     // workers, at most these
        std::size_t first_heads;     // and its HEADs
        std::size_t first_failures;  // the failures logged of the first store (at most, as above)
        std::string failed_line;     // for a file that fails: its error line, or its beginning
    } cases[] = {
        {"first dead", {Store::Dead, Store::Good}, 1, true, 0, 0, 1, {}},
        {"first without the files", {Store::Missing, Store::Good}, 1, true, 0, 1, 1, {}},
        // Its HEADs answer well: the digest finds it out.
        {"first corrupt", {Store::Corrupt, Store::Good}, 1, true, 1, 3, 1, {}},
        // Half of the first file counted on it, the other half on the second store.
        {"first breaks off halfway", {Store::Broken, Store::Good}, 1, true, 1, 3, 1, {}},
        // Each worker may meet it once before the first failure is known.
        {"first corrupt, three workers", {Store::Corrupt, Store::Good}, 3, true, 3, 3, 3, {}},
        // The dead one failed least (its probe), the corrupt one then fails first: each file
        // tries both and fails with the dead one's error.
        {"dead, then corrupt", {Store::Dead, Store::Corrupt}, 1, false, 0, 0, 1, "Falha em {}: "},
        {"one corrupt store", {Store::Corrupt}, 1, false, 6, 3, 0, "Hash divergente apos download: {}"},
    };
    const std::vector<std::string> paths{"a.bin", "d/b.bin", "c.bin", "d/e.bin", "f.bin", "g.bin"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedConfig config;
        test::TempDir dir;
        test::ScopedCwd cwd(dir.path());
        test::FileStore::Files good, corrupt;
        ManifestEntries entries;
        std::uint64_t all = 0;
        for (unsigned i = 0; i < paths.size(); ++i) {
            good[paths[i]] = test::pattern(20000 + 1000 * i, i);
            corrupt[paths[i]] = test::pattern(good[paths[i]].size(), i + 100);  // same length, other bytes
            all += good[paths[i]].size();
            // Every other entry lists its size; the others are probed.
            entries.emplace_back(paths[i], Md5::hex_of(good[paths[i]]),
                                 i % 2 ? std::optional<std::uint64_t>(good[paths[i]].size()) : std::nullopt);
            test::write_file(dir / paths[i], "old");
        }
        std::vector<std::unique_ptr<test::TestServer>> servers;
        std::vector<std::string> urls;
        for (const auto kind : c.stores) {
            if (kind == Store::Dead) {
                urls.push_back("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/files/");
                continue;
            }
            auto& server = *servers.emplace_back(std::make_unique<test::TestServer>());
            for (const auto& [path, content] : kind == Store::Broken ? good : test::FileStore::Files{}) {
                server.server().Get(
                    "/files/" + path, [bytes = content](const httplib::Request& req, httplib::Response& res) {
                        if (req.method == "HEAD") return res.set_content(bytes, "application/octet-stream");
                        res.set_content_provider(
                            bytes.size(), "application/octet-stream",
                            [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                // The connection drops halfway.
                                return offset == 0 && sink.write(bytes.data(), bytes.size() / 2);
                            });
                    });
            }
            server.serve_files("/files/", kind == Store::Good      ? good
                                          : kind == Store::Corrupt ? corrupt
                                                                   : test::FileStore::Files{});
            server.start();
            urls.push_back(server.url("/files/"));
        }

        test::LogCapture captured;
        Downloader d(test::no_wait_session(), urls, {15.0, 32768, c.workers});
        std::atomic<bool> past_total{false};
        const auto result = d.download_all(entries, [&] {
            if (d.bytes_done() > d.bytes_total()) past_total = true;
        });

        EXPECT_EQ(result.ok, c.installs ? paths.size() : 0u);
        EXPECT_EQ(d.bytes_total(), all);
        EXPECT_FALSE(past_total.load()) << "a failed attempt's bytes counted again";
        if (c.installs) {
            EXPECT_EQ(d.bytes_done(), all);
        }
        for (const auto& path : paths) {
            EXPECT_EQ(test::read_file(dir / path), c.installs ? good[path] : "old") << path;
            EXPECT_FALSE(fs::exists(dir / (path + ".part"))) << path;
        }
        if (c.stores.front() != Store::Dead) {
            std::size_t gets = 0, heads = 0;
            for (const auto& hit : servers.front()->hits()) ++(hit.method == "GET" ? gets : heads);
            EXPECT_EQ(heads, c.first_heads);
            if (c.workers == 1) {
                EXPECT_EQ(gets, c.first_gets);
            }
            EXPECT_LE(gets, c.first_gets);
        }
        // Each failure says which store failed and which is tried next; a store set aside once.
        const auto of_first = "Servidor " + d.store().base_url() + " ";
        std::size_t failures = 0, set_aside = 0;
        for (const auto& r : captured.records()) {
            if (!r.message.starts_with(of_first)) continue;
            EXPECT_EQ(r.level, LogLevel::Warning) << r.message;
            if (r.message == of_first + "sera evitado no resto desta atualizacao, enquanto outro responder") {
                ++set_aside;
                continue;
            }
            ++failures;
            EXPECT_TRUE(r.message.ends_with("; tentando " + d.stores()[1].base_url())) << r.message;
        }
        if (c.workers == 1) {
            EXPECT_EQ(failures, c.first_failures);
        }
        EXPECT_GE(failures, std::min<std::size_t>(1, c.first_failures));
        EXPECT_LE(failures, c.first_failures);
        EXPECT_EQ(set_aside, c.stores.size() > 1 ? 1u : 0u);
        // The last store's failure is the file's, on the lines a file's failure always had.
        for (const auto& failure : result.failures) {
            const auto line = fmt::format(fmt::runtime(c.failed_line), failure.path);
            const auto records = captured.records();
            EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
                return r.level == LogLevel::Error &&
                       (line.ends_with(": ") ? r.message.starts_with(line) : r.message == line);
            })) << line;
        }
    }
}

// Manifests whose entries touch one file: the same path spelt otherwise, or one entry's path
// that is another's temporary name. The earlier entry is installed, whether its download is
// slow or fast, and every later one fails on its own line without a request.
TEST(CollidingEntries, OnlyTheEarlierEntryIsInstalledAndTheLaterOnesFail) {
    struct Entry {
        std::string path;
        std::string served;          // the store's file the entry's URL leads to
        bool slow = false;           // its body arrives in two halves, 300 ms apart
        std::string digest_of = {};  // the store's file whose digest the manifest gives; "": served
    };
    const auto bytes = [](unsigned seed) { return test::pattern(200000 + seed, seed); };
    const std::map<std::string, std::string> store{
        {"a.dat", bytes(1)},         {"a.dat.part", bytes(2)},        {"x/y.bin", bytes(3)},
        {"x/y2.bin", bytes(4)},      {"Data/Map.bin", bytes(5)},      {"data/map.BIN", bytes(6)},
        {"Data/Map.bin.", bytes(7)}, {"DATA/MAP.BIN.PART", bytes(8)}, {"f.bin", bytes(9)},
    };
    const std::string temporary_of = ": e o arquivo temporario de ";
    const std::string same_as = ": o mesmo arquivo que ";
    const std::string later = ", que o manifest lista antes";
    const struct {
        std::string name;
        platform::FileNameRules names;
        std::vector<Entry> entries;
        std::map<std::string, std::string> before;     // files in place at the start
        std::map<std::string, std::string> installed;  // every file there at the end
        std::vector<std::string> log;                  // every log line, in any order
    } cases[] = {
        {"slow file, then its temporary name",
         {},
         {{"a.dat", "a.dat", true}, {"a.dat.part", "a.dat.part"}},
         {},
         {{"a.dat", store.at("a.dat")}},
         {"Integridade: 2 de 2 desatualizado(s)", "OK: a.dat",
          "Falha em a.dat.part" + temporary_of + "a.dat" + later}},
        {"slow temporary name, then the file it belongs to",
         {},
         {{"a.dat.part", "a.dat.part", true}, {"a.dat", "a.dat"}},
         {},
         {{"a.dat.part", store.at("a.dat.part")}},
         {"Integridade: 2 de 2 desatualizado(s)", "OK: a.dat.part",
          "Falha em a.dat: seu arquivo temporario seria a.dat.part" + later}},
        // The earlier download fails its digest: its clean-up touches no other entry's file.
        {"failing slow file, then its temporary name",
         {},
         {{"a.dat", "a.dat.part", true, "a.dat"}, {"a.dat.part", "a.dat.part"}},
         {},
         {},
         {"Integridade: 2 de 2 desatualizado(s)", "Hash divergente apos download: a.dat",
          "Falha em a.dat.part" + temporary_of + "a.dat" + later}},
        // The earlier entry is current: the later one is refused all the same, run after run.
        {"current file, then its temporary name",
         {},
         {{"a.dat", "a.dat"}, {"a.dat.part", "a.dat.part"}},
         {{"a.dat", store.at("a.dat")}},
         {{"a.dat", store.at("a.dat")}},
         {"Integridade: 1 de 2 desatualizado(s)", "Falha em a.dat.part" + temporary_of + "a.dat" + later}},
        {"one file in five spellings",
         {},
         {{"x\\y.bin", "x/y.bin", true},
          {"x/y.bin", "x/y2.bin"},
          {"./x//y.bin", "x/y2.bin"},
          {"x/z/../y.bin", "x/y2.bin"},
          {"x/y.bin.part", "x/y2.bin"}},
         {},
         {{"x/y.bin", store.at("x/y.bin")}},
         {"Integridade: 5 de 5 desatualizado(s)", "OK: x\\y.bin",
          "Falha em x/y.bin" + same_as + "x\\y.bin" + later,
          "Falha em ./x//y.bin" + same_as + "x\\y.bin" + later,
          "Falha em x/z/../y.bin" + same_as + "x\\y.bin" + later,
          "Falha em x/y.bin.part" + temporary_of + "x\\y.bin" + later}},
        // Letter case and trailing dots count where the system ignores them (Windows' rules,
        // applied here to a Linux folder, show it) ...
        {"names Windows reads as one",
         platform::WINDOWS_FILE_NAMES,
         {{"Data/Map.bin", "Data/Map.bin", true},
          {"data/map.BIN", "data/map.BIN"},
          {"Data/Map.bin.", "Data/Map.bin."},
          {"DATA/MAP.BIN.PART", "DATA/MAP.BIN.PART"}},
         {},
         {{"Data/Map.bin", store.at("Data/Map.bin")}},
         {"Integridade: 4 de 4 desatualizado(s)", "OK: Data/Map.bin",
          "Falha em data/map.BIN" + same_as + "Data/Map.bin" + later,
          "Falha em Data/Map.bin." + same_as + "Data/Map.bin" + later,
          "Falha em DATA/MAP.BIN.PART" + temporary_of + "Data/Map.bin" + later}},
        // ... and nowhere else: on Linux these are four files.
        {"names Linux keeps apart",
         {},
         {{"Data/Map.bin", "Data/Map.bin", true},
          {"data/map.BIN", "data/map.BIN"},
          {"Data/Map.bin.", "Data/Map.bin."},
          {"DATA/MAP.BIN.PART", "DATA/MAP.BIN.PART"}},
         {},
         {{"Data/Map.bin", store.at("Data/Map.bin")},
          {"data/map.BIN", store.at("data/map.BIN")},
          {"Data/Map.bin.", store.at("Data/Map.bin.")},
          {"DATA/MAP.BIN.PART", store.at("DATA/MAP.BIN.PART")}},
         {"Integridade: 4 de 4 desatualizado(s)", "OK: Data/Map.bin", "OK: data/map.BIN", "OK: Data/Map.bin.",
          "OK: DATA/MAP.BIN.PART"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedConfig config;
        test::TempDir dir;
        test::ScopedCwd cwd(dir.path());
        test::TestServer server;
        nlohmann::json files = nlohmann::json::array();
        for (const auto& e : c.entries) {
            std::string url_path = e.path;
            std::replace(url_path.begin(), url_path.end(), '\\', '/');
            server.server().Get("/files/" + url_path, [e, content = store.at(e.served), &server](
                                                          const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(
                    content.size(), "application/octet-stream",
                    [e, content, &server](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        const auto half = content.size() / 2;
                        if (!e.slow) return sink.write(content.data() + offset, content.size() - offset);
                        if (offset > 0 && !server.pause(std::chrono::milliseconds(300))) return false;
                        const auto n = offset == 0 ? half : content.size() - offset;
                        return sink.write(content.data() + offset, n);
                    });
            });
            files.push_back({e.path, Md5::hex_of(store.at(e.digest_of.empty() ? e.served : e.digest_of))});
        }
        server.start();
        for (const auto& [path, content] : c.before) test::write_file(dir / path, content);

        test::LogCapture captured;
        auto entries = read_entries(files);
        const InstallPlan plan(refs_of(entries), dir.path(), c.names);
        const auto outdated = IntegrityChecker::check(plan, IntegrityChecker::Settings::from_config());
        Downloader d(test::no_wait_session(), server.url("/files/"));
        const auto result = d.download_all(plan, outdated);

        std::size_t refused = 0;
        for (const auto* pair : outdated) refused += plan.file(*pair).refused();
        EXPECT_EQ(result.ok, outdated.size() - refused - (c.name.starts_with("failing") ? 1 : 0));
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file())
                found[entry.path().lexically_relative(dir.path()).generic_string()] =
                    test::read_file(entry.path());
        const auto names = [](const std::map<std::string, std::string>& m) {
            std::vector<std::string> out;
            for (const auto& [path, content] : m) out.push_back(path);
            return out;
        };
        EXPECT_EQ(names(found), names(c.installed));
        for (const auto& [path, content] : c.installed)
            EXPECT_TRUE(found[path] == content) << path << " holds other bytes";
        auto lines = captured.messages();
        auto expected = c.log;
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected);
        std::size_t gets = 0;
        for (const auto& hit : server.hits()) gets += hit.method == "GET";
        EXPECT_EQ(gets, outdated.size() - refused) << "a refused entry asks nothing of the server";
    }
}

}  // namespace
}  // namespace lorv

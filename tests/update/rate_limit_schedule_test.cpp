// The one real-time check of the download rate limit: five workers for twenty seconds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "frame/config.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/downloader.h"
#include "update/md5.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// MAX_DOWNLOAD_RATE holds for the whole launcher: five files downloading side by side for
// about 20 s take the rate within 10 % all told, the speed shown says so, and they share it
// (they end together, none first and the others after it).
TEST(RateLimitSchedule, FiveWorkersTakeTheRateWithinTenPercentOverTwentySeconds) {
    constexpr std::uint64_t RATE = 1024 * 1024;
    constexpr std::uint64_t FILE_SIZE = 4 * RATE;  // five of them: 20 s at the rate
    test::ScopedConfig config{{{"MAX_DOWNLOAD_RATE", RATE}}};
    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
    test::TestServer server;
    test::FileStore::Files files;
    ManifestEntries entries;
    for (int i = 0; i < 5; ++i) {
        const auto name = fmt::format("f{}.bin", i);
        files[name] = test::pattern(FILE_SIZE, i + 1);
        entries.push_back({name, Md5::hex_of(files[name]), FILE_SIZE});
    }
    server.serve_files("/files/", files);
    server.start();

    Downloader d(test::no_wait_session(), server.url("/files/"));
    const auto started = std::chrono::steady_clock::now();
    const auto result = d.download_all(entries);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(result.ok, 5u);

    const double rate = static_cast<double>(5 * FILE_SIZE) / elapsed;
    RecordProperty("elapsed_s", fmt::format("{:.2f}", elapsed));
    EXPECT_NEAR(rate, static_cast<double>(RATE), 0.1 * RATE) << "over " << elapsed << " s";
    EXPECT_NEAR(d.stats().speed, static_cast<double>(RATE), 0.1 * RATE);
    // Each file's last write is its end: all within the last quarter of the run.
    auto first = fs::file_time_type::max(), last = fs::file_time_type::min();
    for (const auto& e : entries) {
        const auto at = fs::last_write_time(dir.path() / e.local_path());
        first = std::min(first, at);
        last = std::max(last, at);
    }
    EXPECT_LT(std::chrono::duration<double>(last - first).count(), elapsed / 4);
}

}  // namespace
}  // namespace lorv

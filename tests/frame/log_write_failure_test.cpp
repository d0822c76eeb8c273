// A log write that the system refuses for a while (a full disk that gets room back), made with
// a file size limit in a child process, and a real full disk: the refused record is lost whole,
// and the next one is written whole after it.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

#include "frame/log.h"
#include "launch/process_support.h"
#include "support/small_file_system.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

LogRecord record_of(std::string text) { return LogRecord{LogLevel::Info, "", std::move(text)}; }

// Lets this process's files grow to `bytes` (above it, a write fails with EFBIG).
bool limit_file_size(rlim_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

TEST(RotatingFileOutput, ARecordRefusedForAWhileIsLostWholeAndTheNextIsWrittenWhole) {
    test::TempDir dir;
    const auto log_path = dir / "LorvOnline.log";
    const auto err_path = dir / "stderr.txt";
    const std::string first(300, 'a');
    const std::string refused(300, 'b');
    const std::string second(300, 'c');
    const std::string cut(300, 'd');
    const std::string third(300, 'e');

    const int code = test::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);  // a write over the limit fails instead of ending the process
        if (!std::freopen(err_path.c_str(), "w", stderr)) return 1;
        RotatingFileOutput out(log_path);
        out.write(record_of(first + "\n"));
        // No room at all: nothing of the record reaches the file.
        if (!limit_file_size(fs::file_size(log_path))) return 2;
        out.write(record_of(refused + "\n"));
        if (!limit_file_size(RLIM_INFINITY)) return 3;
        out.write(record_of(second + "\n"));
        // Room for 100 bytes: the system takes only those, and they are taken back.
        if (!limit_file_size(fs::file_size(log_path) + 100)) return 4;
        out.write(record_of(cut + "\n"));
        if (!limit_file_size(RLIM_INFINITY)) return 5;
        out.write(record_of(third + "\n"));
        return 0;
    });
    ASSERT_EQ(code, 0);
    // The cut record is taken back: nothing of it stays between its neighbours.
    EXPECT_EQ(test::read_file(log_path), first + "\r\n" + second + "\r\n" + third + "\r\n");
    const auto err = test::read_file(err_path);
    EXPECT_EQ(err, "Falha ao gravar o log: File too large: " + log_path.string() + "\r\n" +
                       "Falha ao gravar o log: so 100 de 302 bytes gravados em " + log_path.string() +
                       ": registro desfeito\r\n");
}

// A full disk under a running log, then room again, then the next start: the file holds only
// whole records, each on a line of its own in the record layout, and the next start's first
// record begins a line. Twice: with the log's last page full, so that the system refuses every
// record whole; and with part of it free, so that it takes some records in part.
TEST(RotatingFileOutput, OnAFullDiskOnlyWholeRecordsStay) {
    test::TempDir dir;
    const auto disk = dir / "disk";
    test::SmallFileSystem small(disk);
    if (!small.error().empty()) GTEST_SKIP() << "mounting a tmpfs needs root here: " << small.error();
    const auto log_path = disk / "LorvOnline.log";
    const auto err_path = dir / "stderr.txt";
    // Records of many lengths, so that some fit in what the full disk has left of the log's
    // last page, and some reach past it.
    const auto length = [](int i) { return static_cast<std::size_t>(i * 97 % 400 + 1); };
    // Each run is one start of the program, from its first record to its last: [first, end).
    const auto run = [&](int first, int end) {
        Logger logger("LorvOnline");
        logger.add_output(std::make_shared<RotatingFileOutput>(log_path));
        logger.info(fmt::format("inicio {}", first));
        for (int i = first; i < end; ++i)
            logger.info(fmt::format("registro {} {}", i, std::string(length(i), 'x')));
    };
    const int code = test::run_in_child([&] {
        if (!std::freopen(err_path.c_str(), "w", stderr)) return 1;
        run(0, 40);
        // One record that ends the log at a page's end: nothing of the next fits.
        const auto page = static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
        auto padding = page - fs::file_size(log_path) % page;
        if (padding < 64) padding += page;
        {
            Logger logger("LorvOnline");
            logger.add_output(std::make_shared<RotatingFileOutput>(log_path));
            // "{time} [INFO] enche " and the line break: 35 bytes.
            logger.info("enche " + std::string(padding - 35, 'x'));
        }
        if (fs::file_size(log_path) % page != 0) return 2;
        if (!small.fill("filler")) return 3;
        run(40, 70);
        fs::remove(disk / "filler");
        run(70, 80);
        if (fs::file_size(log_path) % page == 0) return 4;
        if (!small.fill("filler")) return 5;
        run(80, 110);
        fs::remove(disk / "filler");
        run(110, 120);
        return 0;
    });
    ASSERT_EQ(code, 0);

    const auto content = test::read_file(log_path);
    ASSERT_TRUE(content.ends_with("\r\n"));
    const std::regex record(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] (registro (\d+) (x*)|inicio (\d+)|enche x+))");
    std::set<int> written;
    std::vector<int> starts;
    std::size_t start = 0;
    for (auto end = content.find("\r\n"); end != std::string::npos; end = content.find("\r\n", start)) {
        const auto line = content.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << "at byte " << start << ": " << line;
        if (m[2].matched) {
            const int i = std::stoi(m[2]);
            EXPECT_EQ(m[3].length(), static_cast<std::ptrdiff_t>(length(i))) << line;
            written.insert(i);
        } else if (m[4].matched) {
            starts.push_back(std::stoi(m[4]));
        }
        start = end + 2;
    }
    // The start at 80 found the disk full, but its short first record may have fitted.
    EXPECT_THAT(starts,
                testing::AnyOf(testing::ElementsAre(0, 70, 110), testing::ElementsAre(0, 70, 80, 110)));
    const auto written_of = [&](int first, int end) {
        return std::count_if(written.begin(), written.end(), [&](int i) { return i >= first && i < end; });
    };
    EXPECT_EQ(written_of(0, 40), 40);
    EXPECT_EQ(written_of(40, 70), 0);
    EXPECT_EQ(written_of(70, 80), 10);
    EXPECT_LT(written_of(80, 110), 30);
    EXPECT_EQ(written_of(110, 120), 10);
    // Both ways a full disk refuses: records refused whole, and records taken in part, then
    // taken back.
    const auto err = test::read_file(err_path);
    EXPECT_THAT(err, testing::HasSubstr(std::strerror(ENOSPC)));
    EXPECT_THAT(err, testing::HasSubstr(": registro desfeito\r\n"));
    EXPECT_THAT(err, testing::Not(testing::HasSubstr("nova linha")));
}

}  // namespace
}  // namespace lorv

/*
 * Checks the rotating log file on real files in temporary folders, and the logger's record text
 * through a capture. The file tests write records and read the result back while the output is
 * still open, so a write must have reached the file when it returns. They cover line breaks, the
 * rotation limit, the backup order and writes from several threads. The logger tests read captured
 * records instead, and check the layout of time, level and message and the ending of exception
 * records.
 */
#include "frame/log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/error.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// The file output writes only the text, so the level and the empty second field never show in the
// files compared below.
LogRecord record_of(std::string text) { return LogRecord{LogLevel::Info, "", std::move(text)}; }

class RotatingFileOutputTest : public ::testing::Test {
protected:
    fs::path log_path() const { return dir / "LorvOnline.log"; }
    fs::path backup(int n) const { return dir / ("LorvOnline.log." + std::to_string(n)); }
    test::TempDir dir;
};

TEST_F(RotatingFileOutputTest, AppendsToExistingFileWithCrLf) {
    test::write_file(log_path(), "earlier run\r\n");
    RotatingFileOutput out(log_path());
    out.write(record_of("one\ntwo\n"));
    EXPECT_EQ(test::read_file(log_path()), "earlier run\r\none\r\ntwo\r\n");
}

// An earlier process that ended inside a record (a full disk, a kill) left a file that does not
// end with a line break: the first record of this one starts a line, the following ones as usual.
TEST_F(RotatingFileOutputTest, TheFirstRecordNeverGluesToAPartialOneLeftBefore) {
    const std::string partial = "2026-01-01 10:00:00 [INFO] cortado no mei";
    const struct {
        // Everything that must stand before the first record: the old content, plus a line break
        // if it lacked one. A lone "\r" does not count as a break, so it still gets a full "\r\n".
        std::string before;
        std::string first_record_at;
    } cases[] = {
        {"", ""},
        {"earlier run\r\n", "earlier run\r\n"},
        {partial, partial + "\r\n"},
        {partial + "\r", partial + "\r\r\n"},
        {"\xC3", "\xC3\r\n"},  // cut inside a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        fs::remove(log_path());
        if (!c.before.empty()) test::write_file(log_path(), c.before);
        RotatingFileOutput out(log_path());
        out.write(record_of("one\n"));
        // The second record shows that the extra line break is added once, not before each write.
        out.write(record_of("two\n"));
        EXPECT_EQ(test::read_file(log_path()), c.first_record_at + "one\r\ntwo\r\n");
    }
}

TEST_F(RotatingFileOutputTest, RotatesWhenSizePlusLengthReachesTheLimit) {
    const std::size_t limit = RotatingFileOutput::MAX_BYTES;
    struct Case {
        // Bytes already in the file, against the record's characters with its "\n" counted as one.
        // With 1000 in the file, a record of limit - 1001 makes limit - 1 and stays; one character
        // more reaches the limit and rotates.
        std::size_t existing;
        std::size_t record;
        bool rotates;
    } cases[] = {
        {1000, limit - 1000 - 1, false},  // one below the limit
        {1000, limit - 1000, true},       // exactly at the limit
        {0, limit + 5000, true},          // a record longer than the limit, even into an empty file
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that a backup from one case cannot be found by the next.
        test::TempDir d;
        const auto path = d / "LorvOnline.log";
        // Whole records of earlier runs: the file ends with a line break.
        const auto existing = c.existing == 0 ? std::string() : std::string(c.existing - 2, 'x') + "\r\n";
        test::write_file(path, existing);
        RotatingFileOutput out(path);
        const std::string text = std::string(c.record - 1, 'r') + "\n";
        out.write(record_of(text));
        if (c.rotates) {
            EXPECT_EQ(test::read_file(path), std::string(c.record - 1, 'r') + "\r\n");
            EXPECT_EQ(test::read_file(d / "LorvOnline.log.1"), existing);
        } else {
            // The extra byte is the "\r" added on writing, which the limit check does not count.
            EXPECT_EQ(fs::file_size(path), c.existing + c.record + 1);
            EXPECT_FALSE(fs::exists(d / "LorvOnline.log.1"));
        }
    }
}

TEST_F(RotatingFileOutputTest, LimitCountsCharactersNotBytes) {
    // 300000 two-byte characters and a line break: 300001 characters, but 600001 bytes.
    std::string text;
    // This tells characters from bytes only while MAX_BYTES is above 300001 and not above 600001.
    for (int i = 0; i < 300000; ++i) text += "\xC3\xA9";
    RotatingFileOutput out(log_path());
    out.write(record_of(text + "\n"));
    EXPECT_FALSE(fs::exists(backup(1)));
    EXPECT_EQ(fs::file_size(log_path()), 600002u);
}

TEST_F(RotatingFileOutputTest, KeepsThreeBackupsNewestFirst) {
    RotatingFileOutput out(log_path());
    // With its line break a record counts limit - 9: it fits an empty file, but any second one
    // passes the limit, so each record after the first rotates.
    const std::size_t big = RotatingFileOutput::MAX_BYTES - 10;
    for (char c : std::string("abcde")) out.write(record_of(std::string(big, c) + "\n"));  // four rotations
    EXPECT_EQ(test::read_file(log_path())[0], 'e');
    EXPECT_EQ(test::read_file(backup(1))[0], 'd');
    EXPECT_EQ(test::read_file(backup(2))[0], 'c');
    EXPECT_EQ(test::read_file(backup(3))[0], 'b');
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 4);  // the first record is gone
}

TEST_F(RotatingFileOutputTest, RecordsFromManyThreadsNeverMix) {
    RotatingFileOutput out(log_path());
    // A record takes 100 to 103 bytes in the file, about 1.5 MB in all. The log and its three
    // backups must hold that together, or the oldest records are dropped and the final count falls
    // short.
    constexpr int threads = 6, per_thread = 2500;
    std::vector<std::thread> pool;
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                out.write(record_of(fmt::format("thread {} record {} {}\n", t, i, std::string(80, 'p'))));
        });
    for (auto& th : pool) th.join();

    const std::regex line(R"(thread \d record \d+ p{80})");
    int count = 0;
    for (const auto& p : {backup(3), backup(2), backup(1), log_path()}) {
        if (!fs::exists(p)) continue;
        const auto content = test::read_file(p);
        EXPECT_LE(content.size(), RotatingFileOutput::MAX_BYTES + 200);
        std::size_t start = 0;
        for (auto end = content.find("\r\n"); end != std::string::npos; end = content.find("\r\n", start)) {
            EXPECT_TRUE(std::regex_match(content.substr(start, end - start), line));
            ++count;
            start = end + 2;
        }
        // Nothing may follow the last line break, so no file ends inside a record.
        EXPECT_EQ(start, content.size());
    }
    EXPECT_EQ(count, threads * per_thread);
}

TEST(RotatingFileOutput, FolderThatCannotBeWrittenGivesNoOutput) {
    test::TempDir d;
    // The constructor itself throws; it does not create the missing folder.
    EXPECT_THROW(RotatingFileOutput(d / "missing-folder/LorvOnline.log"), Error);
}

// A device is no log file: the output is not made (a write the system refuses is lost alone,
// reported and never thrown: log_write_failure_test.cpp, with a file size limit).
TEST(RotatingFileOutput, ADeviceIsNoLogFile) {
    // Opening this device works and only writes to it fail, so a failed open alone would not give
    // the error expected here.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_THROW(RotatingFileOutput("/dev/full"), Error);
}

class LoggerTest : public ::testing::Test {
protected:
    test::LogCapture capture;
};

TEST_F(LoggerTest, RecordLayout) {
    log().warning("linha um\nlinha dois");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_EQ(records[0].message, "linha um\nlinha dois");
    // The text keeps the message's inner line break and ends with a plain "\n"; "\r\n" appears
    // only in the file.
    EXPECT_TRUE(std::regex_match(
        records[0].text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[WARNING\] linha um\nlinha dois\n)")))
        << records[0].text;
}

TEST_F(LoggerTest, ExceptionRecordEndsWithTheFailureKindAndText) {
    struct Case {
        std::function<void()> raise;
        std::string last_line;
        bool knows_where;
    } cases[] = {
        {[] { throw Error("disco cheio"); }, "lorv::Error: disco cheio", true},
        {[] { throw std::runtime_error("falhou"); }, "std::runtime_error: falhou", false},
        {[] { throw 42; }, "falha desconhecida", false},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (...) {
            // Only the title is passed, so the call must stay inside the catch block, where the
            // current exception can still be examined.
            log().exception("Erro fatal");
        }
    }
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& text = records[i].text;
        EXPECT_EQ(records[i].level, LogLevel::Error);
        EXPECT_THAT(text, testing::HasSubstr("[ERROR] Erro fatal\n"));
        EXPECT_TRUE(text.ends_with("\n" + cases[i].last_line + "\n")) << text;
        // The record of an Error names the source file that threw it, so renaming this test file
        // means changing the name here.
        EXPECT_EQ(text.find("log_test.cpp") != std::string::npos, cases[i].knows_where) << text;
    }
}

TEST(LogTime, LocalDateAndTimeWithoutFraction) {
    // Time 0 falls in 1969 in zones west of UTC: at UTC-3 it is 1969-12-31 21:00:00.
    EXPECT_TRUE(std::regex_match(format_log_time(0), std::regex(R"(19(69|70)-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

}  // namespace
}  // namespace lorv

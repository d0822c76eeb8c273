// A log write that the system refuses for a while (a full disk that gets room back), made with
// a file size limit in a child process: the refused record is lost whole, and the next one is
// written whole after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include "frame/log.h"
#include "launch/process_support.h"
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
        // Room for 100 bytes: the record is cut there.
        if (!limit_file_size(fs::file_size(log_path) + 100)) return 4;
        out.write(record_of(cut + "\n"));
        if (!limit_file_size(RLIM_INFINITY)) return 5;
        out.write(record_of(third + "\n"));
        return 0;
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(test::read_file(log_path),
              first + "\r\n" + second + "\r\n" + cut.substr(0, 100) + "\r\n" + third + "\r\n");
    const auto err = test::read_file(err_path);
    EXPECT_EQ(err, "Falha ao gravar o log: File too large: " + log_path.string() + "\r\n" +
                       "Falha ao gravar o log: File too large: " + log_path.string() + "\r\n");
}

}  // namespace
}  // namespace lorv

// The log's console output on Windows: standard error carries the records' bytes as they are.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/test_support.h"

namespace lorv {
namespace {

// Standard error starts in the C runtime's text mode, which would write each CR LF of a
// record as CR CR LF; the console output gets the bytes the file gets.
TEST(ConsoleWin32, StandardErrorGetsTheRecordsCrLfAsTheFileDoes) {
    test::TempDir dir;
    test::ChildProcess child({to_utf8(test::bin_path("console_child.exe"))}, dir.path());
    ASSERT_EQ(child.wait(), 0) << child.stderr_text();
    const auto console = child.stderr_text();
    EXPECT_TRUE(console.ends_with(" [INFO] linha um\r\nlinha dois\r\n")) << console;
    EXPECT_EQ(console.find("\r\r"), std::string::npos);
    EXPECT_EQ(console, test::read_file(dir / "LorvOnline.log"));
}

}  // namespace
}  // namespace lorv

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "base/text.h"
#include "frame/config.h"
#include "launch/process_manager.h"
#include "launch/process_support.h"
#include "support/test_support.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// kill_client ends processes by name across the whole machine, so every test uses a client
// name of its own: other test runs on the same machine must not meet it.
std::string unique_tag() { return fmt::format("{:08x}", std::random_device{}()); }

class KillClient : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir / "runtime"); }

    // Starts a copy of the fake client under `name`, from a folder outside the runtime folder.
    test::ChildProcess& run_as(const std::string& name) {
        const auto exe = dir / "elsewhere" / name;
        test::install_fake_client(exe);
        children.push_back(
            std::make_unique<test::ChildProcess>(std::vector<std::string>{exe.string()}, dir.path()));
        return *children.back();
    }

    test::TempDir dir;
    test::ScopedConfig config{{{"RUNTIME_DIR", (dir / "runtime").string()}}};
    std::string tag = unique_tag();
    std::vector<std::unique_ptr<test::ChildProcess>> children;
};

TEST_F(KillClient, EndsEveryCopyInAnyLetterCaseAndNothingElse) {
    const std::string client = "LorvClient_" + tag + ".exe";
    test::write_file(dir / "runtime" / client, "x");
    auto& lower = run_as(lower_ascii(client));
    std::string upper_name = client;
    for (auto& ch : upper_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto& upper = run_as(upper_name);
    auto& other = run_as("Other_" + tag + ".exe");
    auto& longer = run_as(client + ".bak");
    // Wait until each runs its own image (not the test's, as right after the fork).
    for (auto* c : {&lower, &upper, &other, &longer}) {
        ASSERT_TRUE(test::wait_until([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(c->pid()) + "/exe", ec)
                .string()
                .starts_with((dir / "elsewhere").string());
        }));
    }

    test::LogCapture log;
    ProcessManager::kill_client();

    EXPECT_EQ(lower.wait(), -SIGKILL);
    EXPECT_EQ(upper.wait(), -SIGKILL);
    EXPECT_TRUE(test::running(other.pid()));
    EXPECT_TRUE(test::running(longer.pid()));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Encerrado(s) 2 processo(s) " + lower_ascii(client)});
    EXPECT_TRUE(log.has(LogLevel::Info, log.messages().front()));
}

// A launcher running as root (the elevated restart) ends its own user's copies only: another
// account's copy of the same client keeps running and is not counted.
TEST_F(KillClient, AnotherUsersCopyKeepsRunningAndIsNotCounted) {
    if (!test::is_root()) GTEST_SKIP() << "needs root: the other user's copy runs as nobody, started by root";
    const std::string client = "LorvClient_" + tag + ".exe";
    test::write_file(dir / "runtime" / client, "x");
    auto& mine = run_as(client);
    children.push_back(std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 (dir / "elsewhere" / client).string()},
        dir.path()));
    auto& theirs = *children.back();
    for (auto* c : {&mine, &theirs}) {
        ASSERT_TRUE(test::wait_until([&] {
            std::error_code ec;
            return fs::read_symlink("/proc/" + std::to_string(c->pid()) + "/exe", ec)
                .string()
                .starts_with((dir / "elsewhere").string());
        })) << c->stderr_text();
    }

    test::LogCapture log;
    ProcessManager::kill_client();

    EXPECT_EQ(mine.wait(), -SIGKILL);
    EXPECT_TRUE(test::running(theirs.pid()));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Encerrado(s) 1 processo(s) " + lower_ascii(client)});
}

TEST_F(KillClient, WithoutAClientEndsNothingAndSaysSo) {
    auto& copy = run_as("LorvClient_" + tag + ".exe");
    test::LogCapture log;
    ProcessManager::kill_client();
    EXPECT_TRUE(test::running(copy.pid()));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Nenhum .exe encontrado em " + (dir / "runtime").string()});
}

TEST_F(KillClient, NoRunningCopyLogsNothing) {
    test::write_file(dir / "runtime" / ("LorvClient_" + tag + ".exe"), "x");
    test::LogCapture log;
    ProcessManager::kill_client();
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace lorv

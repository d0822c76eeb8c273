// The launcher killed outright while it downloads, then started again: what it had installed
// is whole, what it had not is as it was, only ".part" files are left over, and the next run
// brings the installation up to date. The real program, drawn off screen, against a slow
// store on this machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int SMALL = 5, BIG = 5;
constexpr std::size_t BIG_SIZE = 600'000, SLICE = 16'384;

std::string name_of(int i) { return (i < SMALL ? "small" : "data/big") + std::to_string(i) + ".bin"; }
std::string new_content(int i) {
    return test::pattern(i < SMALL ? 10'000 : BIG_SIZE, static_cast<unsigned>(i));
}
std::string old_content(int i) { return "old " + name_of(i); }

class KillRestart : public ::testing::Test {
protected:
    KillRestart() {
        nlohmann::json files = nlohmann::json::array();
        for (int i = 0; i < SMALL + BIG; ++i) files.push_back({name_of(i), Md5::hex_of(new_content(i))});
        server.script("/index.json", {test::Reply(200, test::manifest_text(server.url("/files/"), files))});
        server.script("/news", {test::Reply(200, R"({"news": [{"title": "Manutencao"}]})")});
        // Small files at once; big ones a slice at a time while `slow` holds.
        server.server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            int index = -1;
            for (int i = 0; i < SMALL + BIG; ++i)
                if (req.matches[1] == name_of(i)) index = i;
            if (index < 0) return void(res.status = 404);
            auto body = std::make_shared<std::string>(new_content(index));
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (slow && offset > 0 && !server.pause(50ms)) return false;
                                         const auto n =
                                             std::min(slow ? SLICE : body->size(), body->size() - offset);
                                         sink.write(body->data() + offset, n);
                                         return true;
                                     });
        });
        server.start();

        for (int i = 0; i < SMALL + BIG; ++i) test::write_file(install / name_of(i), old_content(i));
        // Offline but for this machine, with a lock and a client folder of the test's own.
        test::write_file(install / "updater_config.json",
                         nlohmann::json{{"MANIFEST_URL", server.url("/index.json")},
                                        {"NEWS_URL", server.url("/news")},
                                        {"LOCK_FILE", (lock_dir / "lorv.lock").string()},
                                        {"RUNTIME_DIR", (install / "no-client").string()}}
                             .dump());
    }

    std::unique_ptr<test::ChildProcess> start() {
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{test::bin_path("LorvOnline").string()}, install.path(),
            std::vector<std::pair<std::string, std::string>>{{"QT_QPA_PLATFORM", "offscreen"}});
    }
    std::uintmax_t part_size(int i) const {
        std::error_code ec;
        const auto size = fs::file_size(install / (name_of(i) + ".part"), ec);
        return ec ? 0 : size;
    }
    bool installed(int i) const {
        std::error_code ec;
        return fs::file_size(install / name_of(i), ec) == new_content(i).size() && !ec &&
               test::read_file(install / name_of(i)) == new_content(i);
    }

    test::TempDir install;
    test::TempDir lock_dir;
    std::atomic<bool> slow{true};  // before the server: its handlers read it until it stops
    test::TestServer server;
};

TEST_F(KillRestart, KilledMidDownloadLeavesOnlyPartFilesAndTheNextRunCompletes) {
    auto first = start();
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (!installed(0)) return false;
            for (int i = SMALL; i < SMALL + BIG; ++i)
                if (part_size(i) > 4 * SLICE) return true;
            return false;
        },
        60))
        << first->stderr_text();
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), -SIGKILL);

    // Every file is either as it was or whole and new; a ".part" holds the start of the new
    // content; nothing else was left behind.
    const std::set<std::string> program_files = {"updater_config.json", "LorvOnline.log", "news_cache.json",
                                                 ".lorv_install.lock"};
    int parts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(install.path())) {
        if (entry.is_directory()) continue;
        const auto rel = entry.path().lexically_relative(install.path()).generic_string();
        if (program_files.count(rel)) continue;
        int index = -1;
        for (int i = 0; i < SMALL + BIG; ++i)
            if (rel == name_of(i) || rel == name_of(i) + ".part") index = i;
        ASSERT_GE(index, 0) << "left behind: " << rel;
        const auto content = test::read_file(entry.path());
        if (rel.ends_with(".part")) {
            ++parts;
            EXPECT_EQ(content, new_content(index).substr(0, content.size())) << rel;
        } else {
            EXPECT_TRUE(content == old_content(index) || content == new_content(index)) << rel;
        }
    }
    EXPECT_GT(parts, 0);

    slow = false;
    auto second = start();
    EXPECT_TRUE(test::wait_until(
        [&] {
            for (int i = 0; i < SMALL + BIG; ++i)
                if (!installed(i) || part_size(i) > 0 || fs::exists(install / (name_of(i) + ".part")))
                    return false;
            return true;
        },
        60))
        << second->stderr_text();
    // Each big file was fetched again, from its start, and logged; then the player closes.
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto text = second->stderr_text();
            for (int i = SMALL; i < SMALL + BIG; ++i)
                if (text.find("[INFO] OK: " + name_of(i) + "\r\n") == std::string::npos) return false;
            return true;
        },
        30))
        << second->stderr_text();
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_THAT(second->stderr_text(), testing::HasSubstr("[INFO] Encerrado."));
    EXPECT_THAT(second->stderr_text(), testing::Not(testing::HasSubstr("Falha em")));
}

}  // namespace
}  // namespace lorv

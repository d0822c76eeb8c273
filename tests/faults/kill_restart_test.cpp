// The launcher killed outright while it downloads, then started again: what it had installed
// is whole, what it had not is as it was, only ".part" files are left over, and the next run
// brings the installation up to date. The real program, drawn off screen, against a slow
// store on this machine.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int SMALL = 5, BIG = 5;
constexpr std::size_t SLICE = 16'384;

std::string name_of(int i) { return (i < SMALL ? "small" : "data/big") + std::to_string(i) + ".bin"; }
std::string old_content(int i) { return "old " + name_of(i); }

// The store's big files are `big_size` bytes; with `sizes`, the manifest lists every size, as
// lorv-manifest writes it (a download the launcher may continue is one of a listed size).
class KillRestart : public ::testing::Test {
protected:
    explicit KillRestart(std::size_t big_size = 600'000, bool sizes = false) : big_size_(big_size) {
        nlohmann::json files = nlohmann::json::array();
        for (int i = 0; i < SMALL + BIG; ++i) {
            files.push_back({name_of(i), Md5::hex_of(new_content(i))});
            if (sizes) files.back().push_back(new_content(i).size());
        }
        server.script("/index.json", {test::Reply(200, test::manifest_text(server.url("/files/"), files))});
        server.script("/news", {test::Reply(200, R"({"news": [{"title": "Manutencao"}]})")});
        // Small files at once; big ones a slice at a time while `slow` holds.
        server.server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            int index = -1;
            for (int i = 0; i < SMALL + BIG; ++i)
                if (req.matches[1] == name_of(i)) index = i;
            if (index < 0) return void(res.status = 404);
            auto body = std::make_shared<std::string>(new_content(index));
            res.set_header("ETag", "\"v2\"");
            {
                const std::lock_guard lock(asked_mutex);
                asked[index].push_back(req.get_header_value("Range"));
            }
            // A Range request is answered from its first byte on (the server cuts the 206).
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (slow && offset > 0 && !server.pause(50ms)) return false;
                    const auto n = std::min(slow ? SLICE : length, length);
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

    std::string new_content(int i) const {
        return test::pattern(i < SMALL ? 10'000 : big_size_, static_cast<unsigned>(i));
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

    const std::size_t big_size_;
    test::TempDir install;
    test::TempDir lock_dir;
    // Before the server: its handlers use them until it stops.
    std::atomic<bool> slow{true};
    std::mutex asked_mutex;
    std::array<std::vector<std::string>, SMALL + BIG> asked;  // each request's Range, per file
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

// Big files of 3 MiB, sizes listed: the next run continues each ".part" the kill left, and the
// store sends only the rest of each.
class KillRestartResume : public KillRestart {
protected:
    KillRestartResume() : KillRestart(3 << 20, true) {}
};

TEST_F(KillRestartResume, AKilledLargeDownloadContinuesFromItsPartAtTheNextStart) {
    auto first = start();
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (int i = SMALL; i < SMALL + BIG; ++i)
                if (part_size(i) < 4 * SLICE) return false;
            return true;
        },
        60))
        << first->stderr_text();
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), -SIGKILL);
    std::array<std::uint64_t, SMALL + BIG> kept{};
    std::array<std::size_t, SMALL + BIG> asked_before{};
    for (int i = SMALL; i < SMALL + BIG; ++i) {
        kept[i] = part_size(i);
        const std::lock_guard lock(asked_mutex);
        asked_before[i] = asked[i].size();
    }

    slow = false;
    auto second = start();
    EXPECT_TRUE(test::wait_until(
        [&] {
            for (int i = 0; i < SMALL + BIG; ++i)
                if (!installed(i) || fs::exists(install / (name_of(i) + ".part"))) return false;
            return second->stderr_text().find("[INFO] OK: " + name_of(SMALL + BIG - 1)) != std::string::npos;
        },
        60))
        << second->stderr_text();
    for (int i = SMALL; i < SMALL + BIG; ++i) {
        SCOPED_TRACE(name_of(i));
        // One request, for the bytes after the kept ones alone.
        const std::lock_guard lock(asked_mutex);
        EXPECT_EQ(std::vector<std::string>(asked[i].begin() + static_cast<std::ptrdiff_t>(asked_before[i]),
                                           asked[i].end()),
                  std::vector<std::string>{fmt::format("bytes={}-", kept[i])});
        EXPECT_THAT(second->stderr_text(), testing::HasSubstr("Retomando " + name_of(i) + " a partir de"));
    }
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(), 0);
    EXPECT_FALSE(fs::exists(install / ".lorv_downloads.json"));  // nothing under way any more
}

}  // namespace
}  // namespace lorv

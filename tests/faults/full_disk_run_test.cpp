// Whole update runs on a full disk (a small tmpfs; root only, skipped otherwise): the player is
// told so, the ".part"s earlier runs left are what the run clears first, and a download that
// runs out of room says so in the status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <tuple>

#include "frame/config.h"
#include "support/recording_sink.h"
#include "support/small_file_system.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/format.h"
#include "update/md5.h"
#include "update/update_run.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

class FullDiskRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!small.error().empty()) GTEST_SKIP() << "mounting a tmpfs needs root here: " << small.error();
    }

    // Scripts the manifest `name` of `entries` (path, bytes, whether the size is listed) and
    // their files, and points the run at it; the server starts once all are scripted.
    void manifest(const std::string& name,
                  const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& [path, bytes, sized] : entries) {
            if (sized)
                files.push_back({path, Md5::hex_of(bytes), bytes.size()});
            else
                files.push_back({path, Md5::hex_of(bytes)});
            server.script("/files/" + path, {test::Reply(200, bytes)});
        }
        server.script(
            "/" + name,
            {test::Reply(200, nlohmann::json{{"url", server.url("/files/")}, {"files", files}}.dump())});
        Config::set("MANIFEST_URL", server.url("/" + name));
    }
    void serve(const std::vector<std::tuple<std::string, std::string, bool>>& entries) {
        manifest("index.json", entries);
        server.start();
    }

    UpdateRun::Outcome run() { return UpdateRun(test::no_wait_session(), sink).run(); }

    // The status lines of the run, in order.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& phase : sink->phases())
            if (phase.starts_with("status ")) out.push_back(phase);
        return out;
    }

    std::string disk_status() const {
        return "status Espaco insuficiente em disco.\nLibere espaco em " + install.string() + ". failure";
    }

    test::TempDir dir;
    fs::path install = dir / "install";
    test::SmallFileSystem small{install};
    test::ScopedConfig config{{{"RUNTIME_DIR", (dir / "no-client").string()}}};
    test::ScopedCwd cwd{install};
    test::LogCapture log;
    test::TestServer server;
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
};

// A run cut short by a full disk left a ".part" beside a file that is current now, and the disk
// is full: the next run says so first, removes that ".part" (and only that), and the outdated file
// downloads into the room it gave back. The write test leaves nothing behind.
TEST_F(FullDiskRun, TheRunSaysTheDiskIsFullAndClearsTheStalePartsThatFillIt) {
    test::write_file(install / "current.bin", "current");
    test::write_file(install / "notes.part", "the player's");
    const std::string update = test::pattern(40 * 1024, 7);
    serve({{"current.bin", "current", true}, {"outdated.bin", update, true}});
    ASSERT_TRUE(small.fill("current.bin.part"));
    const auto stale = fs::file_size(install / "current.bin.part");
    ASSERT_GT(stale, update.size());

    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled) << testing::PrintToString(sink->phases());
    const auto seen = statuses();
    ASSERT_GT(seen.size(), 2u);
    EXPECT_EQ(seen[1], disk_status());  // once the folder is this launcher's
    EXPECT_EQ(seen.back(), "status Atualizacao concluida! success");
    EXPECT_TRUE(log.has(LogLevel::Error, "Espaco insuficiente em disco em " + install.string() +
                                             ": nem o arquivo de teste pode ser gravado"))
        << testing::PrintToString(log.messages());
    EXPECT_TRUE(log.has(LogLevel::Info, "Arquivos .part antigos removidos: 1 (" +
                                            fmt_bytes(static_cast<double>(stale)) + ")"))
        << testing::PrintToString(log.messages());
    EXPECT_FALSE(fs::exists(install / "current.bin.part"));
    EXPECT_EQ(test::read_file(install / "outdated.bin"), update);
    EXPECT_EQ(test::read_file(install / "notes.part"), "the player's");
    EXPECT_FALSE(fs::exists(install / ".lorv_write_test.tmp"));
}

// The disk is full of the player's own files and every game file is current: Play is enabled,
// and the status still says the disk is full, since Play writes a file too. Nothing of the
// player's is touched.
TEST_F(FullDiskRun, ADiskThatStaysFullIsToldToTheEnd) {
    test::write_file(install / "current.bin", "current");
    serve({{"current.bin", "current", true}});
    ASSERT_TRUE(small.fill("video.part"));
    const auto video = fs::file_size(install / "video.part");

    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    const auto seen = statuses();
    ASSERT_GT(seen.size(), 2u);
    EXPECT_EQ(seen[1], disk_status());
    EXPECT_EQ(seen.back(), "status Cliente atualizado!\nEspaco insuficiente em disco. failure");
    EXPECT_TRUE(sink->has("play"));
    EXPECT_EQ(fs::file_size(install / "video.part"), video);
    EXPECT_FALSE(fs::exists(install / ".lorv_write_test.tmp"));
}

// A download that runs out of room says so in the status, not only in the log: one whose size the
// manifest does not list fills the disk as it streams; one whose listed size does not fit stops
// the run before any request.
TEST_F(FullDiskRun, ADownloadThatRunsOutOfRoomSaysSoInTheStatus) {
    const std::string big = test::pattern(1'000'000, 3);
    struct Case {
        std::string name;
        bool sized;
        std::string status;
    } const cases[] = {
        {"unsized.bin", false, "status Erro: 1 arquivo(s) falharam.\nEspaco insuficiente em disco. failure"},
        {"sized.bin", true, "status Espaco insuficiente em disco: faltam "},
    };
    for (const auto& c : cases) manifest(c.name + ".json", {{c.name, big, c.sized}});
    server.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config::set("MANIFEST_URL", server.url("/" + c.name + ".json"));
        sink = std::make_shared<test::RecordingSink>();
        const auto hits = server.hits().size();
        EXPECT_EQ(run(), UpdateRun::Outcome::Failed);
        const auto seen = statuses();
        ASSERT_FALSE(seen.empty());
        EXPECT_THAT(seen.back(), StartsWith(c.status));
        EXPECT_TRUE(sink->has("label ERROR failure"));
        EXPECT_FALSE(fs::exists(install / c.name));
        if (c.sized) {
            EXPECT_EQ(server.hits().size(), hits + 1) << "the manifest alone";
        }
        for (const auto& file : fs::directory_iterator(install)) fs::remove(file.path());
    }
}

// A stale ".part" that cannot be removed (its folder's disk turned read-only) costs the run
// nothing: a warning, and Play.
TEST_F(FullDiskRun, AStalePartThatCannotBeRemovedNeverFailsTheRun) {
    test::SmallFileSystem data(install / "data");
    ASSERT_EQ(data.error(), "");
    test::write_file(install / "data/current.bin", "current");
    test::write_file(install / "data/current.bin.part", "stale");
    serve({{"data/current.bin", "current", true}});
    ASSERT_TRUE(data.make_read_only());

    EXPECT_EQ(run(), UpdateRun::Outcome::PlayEnabled);
    EXPECT_EQ(statuses().back(), "status Cliente atualizado! success");
    EXPECT_TRUE(log.has(LogLevel::Warning, "Arquivo .part antigo nao removido: data/current.bin.part: " +
                                               std::string(std::strerror(EROFS))))
        << testing::PrintToString(log.messages());
    EXPECT_TRUE(fs::exists(install / "data/current.bin.part"));
}

}  // namespace
}  // namespace lorv

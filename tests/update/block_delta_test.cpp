// Files brought up to date from their local copies through block maps and Range requests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "support/block_maps.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/block_map.h"
#include "update/downloader.h"
#include "update/md5.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t BLOCK = 4096;

std::string map_bytes(const std::string& file) { return test::block_map_of(file, BLOCK); }

// A patch day for one file: its old version on disk, the new one in the store, 4 KiB changed in
// place and 3000 bytes inserted elsewhere.
class BlockDeltaTest : public ::testing::Test {
protected:
    const std::string old_file = test::random_bytes(300 * BLOCK + 123, 1);
    const std::string new_file = old_file.substr(0, 50 * BLOCK) + test::random_bytes(BLOCK, 2) +
                                 old_file.substr(51 * BLOCK, 150 * BLOCK) + test::random_bytes(3000, 3) +
                                 old_file.substr(201 * BLOCK);
    const std::string map = map_bytes(new_file);

    ManifestEntries entries(std::uint64_t map_size, const std::string& map_md5) const {
        ManifestEntry entry("data/big.bin", Md5::hex_of(new_file), new_file.size());
        entry.set_block_map({map_size, map_md5});
        return {entry};
    }
    ManifestEntries entries() const { return entries(map.size(), Md5::hex_of(map)); }

    Downloader::Result download(const ManifestEntries& list) {
        downloader.emplace(test::no_wait_session(), server.url("/files/"),
                           Downloader::Settings{15.0, 32768, 2});
        return downloader->download_all(list);
    }

    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture captured;
    test::TestServer server;
    std::optional<Downloader> downloader;
};

TEST_F(BlockDeltaTest, OnlyTheChangedBlocksAreFetchedAndTheResultVerified) {
    server.serve_files("/files/", {{"data/big.bin", new_file}, {"data/big.bin.lorvblocks", map}});
    server.start();
    test::write_file(dir / "data" / "big.bin", old_file);
    const auto result = download(entries());
    ASSERT_EQ(result.ok, 1u);
    EXPECT_EQ(test::read_file(dir / "data" / "big.bin"), new_file);
    EXPECT_FALSE(fs::exists(dir / "data" / "big.bin.part"));
    // The map, the rewritten block, the blocks the insertion touched: never the whole file.
    const auto fetched = downloader->bytes_done();
    EXPECT_LE(fetched, map.size() + 4 * BLOCK);
    EXPECT_GE(fetched, map.size() + BLOCK + 3000);
    // The total is what this file fetched, so the ratio reaches 1 and the ETA counts real bytes.
    EXPECT_EQ(downloader->bytes_total(), fetched);
    EXPECT_EQ(downloader->stats().ratio, 1.0);
    // The map's GET, then one Range request per changed stretch.
    EXPECT_EQ(server.count("/files/data/big.bin"), 2u);
    EXPECT_EQ(server.count("/files/data/big.bin.lorvblocks"), 1u);
    EXPECT_TRUE(captured.has(LogLevel::Info, "OK: data/big.bin"));
}

// Once the first store has failed, the next files come from a mirror, and so does a delta.
TEST_F(BlockDeltaTest, ADeltaAsksTheStoreTheFileWouldComeFrom) {
    server.serve_files("/files/",
                       {{"a.txt", "abc"}, {"data/big.bin", new_file}, {"data/big.bin.lorvblocks", map}});
    server.start();
    test::write_file(dir / "data" / "big.bin", old_file);
    ManifestEntries list{{"a.txt", Md5::hex_of("abc"), 3}};
    list.push_back(entries().front());
    const auto dead = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/files/";
    Downloader d(test::no_wait_session(), std::vector<std::string>{dead, server.url("/files/")},
                 Downloader::Settings{15.0, 32768, 1});
    ASSERT_EQ(d.download_all(list).ok, 2u);
    EXPECT_EQ(test::read_file(dir / "data" / "big.bin"), new_file);
    EXPECT_EQ(server.count("/files/data/big.bin.lorvblocks"), 1u);
    EXPECT_LE(d.bytes_done(), 3 + map.size() + 4 * BLOCK);
    EXPECT_FALSE(captured.has(LogLevel::Warning, "Delta de data/big.bin nao usado"));
}

// Whatever keeps the delta from serving, the file still comes whole and verified.
TEST_F(BlockDeltaTest, EveryFailureFallsBackToTheWholeFile) {
    auto corrupt = map;
    corrupt[40] = static_cast<char>(corrupt[40] ^ 1);
    const auto other_map = map_bytes(old_file + test::random_bytes(3000, 9));  // the size of the new file
    const struct {
        const char* name;
        std::optional<std::string> served_map;  // nullopt: none in the store
        std::uint64_t listed_size;
        std::string listed_md5;
        std::string local;
        std::string why;  // in the log line
    } cases[] = {
        {"map missing", std::nullopt, map.size(), Md5::hex_of(map), old_file, "mapa de blocos: "},
        {"map corrupt", corrupt, map.size(), Md5::hex_of(map), old_file, "diferente do que o manifest lista"},
        {"map longer than listed", map, map.size() - 1, Md5::hex_of(map), old_file, "maior que o manifest"},
        {"map larger than the file", map, new_file.size() + 1, Md5::hex_of(map), old_file, "grande demais"},
        {"map of other bytes", other_map, other_map.size(), Md5::hex_of(other_map), old_file,
         "hash divergente"},
        {"local file neither old nor new", map, map.size(), Md5::hex_of(map),
         test::random_bytes(200 * BLOCK, 7), "nenhum bloco em comum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestServer store;
        test::FileStore::Files files{{"data/big.bin", new_file}};
        if (c.served_map) files["data/big.bin.lorvblocks"] = *c.served_map;
        store.serve_files("/files/", files);
        store.start();
        test::write_file(dir / "data" / "big.bin", c.local);
        Downloader d(test::no_wait_session(), store.url("/files/"), Downloader::Settings{15.0, 32768, 2});
        const auto result = d.download_all(entries(c.listed_size, c.listed_md5));
        EXPECT_EQ(result.ok, 1u);
        EXPECT_EQ(test::read_file(dir / "data" / "big.bin"), new_file);
        bool logged = false;
        for (const auto& m : captured.messages())
            logged =
                logged || (m.starts_with("Delta de data/big.bin nao usado: ") &&
                           m.find(c.why) != std::string::npos && m.ends_with("; baixando o arquivo inteiro"));
        EXPECT_TRUE(logged);
        // Progress stays whole: what was fetched never passes the total.
        EXPECT_EQ(d.bytes_done(), d.bytes_total());
    }
}

// A store that ignores Range (the whole file with 200) or answers another range: found once, then
// asked for whole files only.
TEST_F(BlockDeltaTest, AStoreThatAnswersARangeWronglyIsAskedForWholeFilesOnly) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "200 to a Range" : "wrong Content-Range");
        test::TestServer store;
        const auto body = new_file;
        std::atomic<int> ranges{0};
        store.server().Get("/files/data/(big|other).bin",
                           [&, body, whole](const httplib::Request& req, httplib::Response& res) {
                               if (!req.has_header("Range")) {
                                   res.set_content(body, "application/octet-stream");
                                   return;
                               }
                               ++ranges;
                               // The test server would cut the body to the range itself: this store does not.
                               const_cast<httplib::Request&>(req).ranges.clear();
                               if (whole) {
                                   res.set_content(body, "application/octet-stream");
                                   return;
                               }
                               res.status = 206;
                               res.set_header("Content-Range", fmt::format("bytes 0-99/{}", body.size()));
                               res.set_content(body.substr(0, 100), "application/octet-stream");
                           });
        store.serve_files("/files/", {{"data/big.bin.lorvblocks", map}, {"data/other.bin.lorvblocks", map}});
        store.start();
        test::write_file(dir / "data" / "big.bin", old_file);
        test::write_file(dir / "data" / "other.bin", old_file);
        ManifestEntries list = entries();
        ManifestEntry other("data/other.bin", Md5::hex_of(new_file), new_file.size());
        other.set_block_map({map.size(), Md5::hex_of(map)});
        list.push_back(other);
        Downloader d(test::no_wait_session(), store.url("/files/"), Downloader::Settings{15.0, 32768, 1});
        const auto result = d.download_all(list);
        EXPECT_EQ(result.ok, 2u);
        EXPECT_EQ(test::read_file(dir / "data" / "big.bin"), new_file);
        EXPECT_EQ(test::read_file(dir / "data" / "other.bin"), new_file);
        EXPECT_EQ(ranges.load(), 1);  // the second file asked for no range
        EXPECT_EQ(store.count("/files/data/other.bin.lorvblocks"), 0u);
    }
}

}  // namespace
}  // namespace lorv

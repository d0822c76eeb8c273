// Patch day from end to end: a folder published as it is with --delta-from the release before,
// served as a store, brings a player's older copy up to date through the block map it was
// published with, and the store check takes that map as good.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "test_server.h"
#include "tool_runner.h"
#include "tools/manifest/store_check.h"
#include "update/downloader.h"
#include "update/manifest_entry.h"

namespace lorv::tools {
namespace {

namespace fs = std::filesystem;

TEST(DeltaPublish, ALauncherBuildsTheNewFileFromItsOldCopyThroughThePublishedMap) {
    test::TempDir dir;
    const auto old_pak = test::random_bytes(4 << 20, 1);
    auto new_pak = old_pak;
    new_pak.replace(1 << 20, 4096, test::random_bytes(4096, 2));
    new_pak.insert(2 << 20, test::random_bytes(3000, 3));
    test::write_file(dir / "r1/data/world.pak", old_pak);
    test::write_file(dir / "r1/data/notes.txt", "v1");
    test::write_file(dir / "r2/data/world.pak", new_pak);
    test::write_file(dir / "r2/data/notes.txt", "v2");

    test::TestServer server;
    const auto store = server.serve_files("/client/");
    const auto o = test::run_tool(
        {"-q", "-u", server.url("/client/"), "-o", "index.json", "--delta-from", "r1", "r2"}, dir.path());
    ASSERT_EQ(o.code, 0) << o.err;
    // FOLDER served as it is, the maps beside the files.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "r2"))
        if (entry.is_regular_file())
            store->put(entry.path().lexically_relative(dir / "r2").generic_string(),
                       test::read_file(entry.path()));
    EXPECT_EQ(store->size(), 3u);
    const auto manifest = test::read_file(dir / "index.json");
    server.script("/updater/index.json", {{200, manifest}});
    server.start();

    // A player on r1.
    const auto install = dir / "install";
    fs::copy(dir / "r1", install, fs::copy_options::recursive);
    {
        test::ScopedCwd cwd(install);
        test::LogCapture captured;
        Downloader downloader(test::no_wait_session(), server.url("/client/"),
                              Downloader::Settings{15.0, 32768, 2});
        const auto result = downloader.download_all(read_entries(nlohmann::json::parse(manifest)["files"]));
        EXPECT_EQ(result.ok, 2u);
        EXPECT_TRUE(test::read_file(install / "data/world.pak") == new_pak);
        EXPECT_EQ(server.count("/client/data/world.pak.lorvblocks"), 1u);
        // The map, the block rewritten, the blocks the insertion touched, and the small file whole.
        const auto map_size = fs::file_size(dir / "r2/data/world.pak.lorvblocks");
        EXPECT_GE(downloader.bytes_done(), map_size + 4096 + 3000 + 2);
        EXPECT_LE(downloader.bytes_done(), map_size + 4 * 4096 + 2);
        EXPECT_TRUE(captured.has(LogLevel::Info, "OK: data/world.pak"));
    }

    CheckProgress progress;
    const auto report =
        StoreCheck(test::no_wait_session(), 2).run(server.url("/updater/index.json"), progress);
    EXPECT_TRUE(report.findings.empty()) << report_text(report);
    EXPECT_EQ(server.count("/client/data/world.pak.lorvblocks"), 2u);
}

}  // namespace
}  // namespace lorv::tools

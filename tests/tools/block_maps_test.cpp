// The block maps of a client folder served as it is (--delta-from): which files get one, held
// against which earlier folders, and what is left beside the others.
#include "tools/manifest/block_maps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/paths.h"
#include "support/test_support.h"
#include "update/md5.h"

namespace lorv::tools {
namespace {

namespace fs = std::filesystem;

TEST(FolderMaps, AChangedLargeFileGetsAMapANewOrUnchangedOneNone) {
    test::TempDir dir;
    const auto base = test::random_bytes(BLOCK_MAP_THRESHOLD, 1);
    auto changed = base;
    changed[100] = static_cast<char>(changed[100] ^ 1);
    const struct Case {
        const char* path;
        std::string now;
        std::optional<std::string> in_r1;  // the copy in the first earlier folder
        std::optional<std::string> in_r2;
        bool map;
    } cases[] = {
        {"changed.pak", changed, base, std::nullopt, true},
        {"changed_before.pak", base, base, changed, true},  // a player two releases behind has it
        {"new.pak", base, std::nullopt, std::nullopt, false},
        {"same.pak", base, std::nullopt, base, false},
        {"linked.pak", base, "", std::nullopt, false},  // "": a hard link of the file ("cp -al")
        {"resized.pak", base + "x", base, std::nullopt, true},
        {"small.txt", "v2", "v1", std::nullopt, false},
    };
    const auto client = dir / "client";
    for (const auto& c : cases) {
        test::write_file(client / c.path, c.now);
        if (c.in_r1 && c.in_r1->empty())
            fs::create_hard_link(client / c.path, dir / "r1" / c.path);
        else if (c.in_r1)
            test::write_file(dir / "r1" / c.path, *c.in_r1);
        if (c.in_r2) test::write_file(dir / "r2" / c.path, *c.in_r2);
    }
    // Left by an earlier run: the file they were made for gets none now.
    test::write_file(client / "same.pak.lorvblocks", "stale");
    test::write_file(client / "small.txt.lorvblocks", "stale");

    auto files = ManifestBuilder::list(client, {});
    ASSERT_EQ(files.size(), std::size(cases));
    HashProgress hashed;
    ManifestBuilder::hash(files, 2, hashed);
    const std::vector<EarlierRelease> earlier{EarlierRelease::folder(dir / "r1", "r1"),
                                              EarlierRelease::folder(dir / "r2", "r2")};
    HashProgress progress;
    const auto done = write_folder_maps(files, earlier, 3, progress);

    std::uint64_t map_bytes = 0;
    for (const auto& c : cases) {
        const auto f =
            std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.path == c.path; });
        const auto map_file = client / (std::string(c.path) + ".lorvblocks");
        ASSERT_EQ(fs::exists(map_file), c.map) << c.path;
        ASSERT_EQ(f->blocks.has_value(), c.map) << c.path;
        if (!c.map) continue;
        const auto map = test::read_file(map_file);
        EXPECT_EQ(*f->blocks, (ManifestEntry::BlockMapRef{map.size(), Md5::hex_of(map)})) << c.path;
        EXPECT_EQ(BlockMap::parse(map).file_size(), c.now.size()) << c.path;
        if (c.path != std::string("changed_before.pak")) map_bytes += map.size();
    }
    EXPECT_EQ(done.written, 3u);
    EXPECT_EQ(done.removed, 2u);
    for (const auto& entry : fs::directory_iterator(client))
        EXPECT_EQ(to_utf8(entry.path().filename()).find('#'), std::string::npos) << "a temporary map left";

    // A player on r1 fetches the changed files through their maps (one block, and the byte added),
    // those it lacks whole, and nothing of the others.
    const auto big = BLOCK_MAP_THRESHOLD;
    EXPECT_EQ(done.saving.fetch_whole, big + big + big + (big + 1) + 2);
    const auto least = map_bytes + 4096 + big + big + 2;
    EXPECT_GE(done.saving.fetch_with_deltas, least);
    EXPECT_LE(done.saving.fetch_with_deltas, least + 1);
    EXPECT_EQ(progress.files, files.size());
}

}  // namespace
}  // namespace lorv::tools

#include "tools/manifest/release_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "tools/manifest/block_maps.h"
#include "tools/manifest/signing.h"
#include "update/md5.h"
#include "update/signed_manifest.h"

namespace lorv::tools {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

const UtcSeconds IN_A_MONTH =
    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::days(30);

ino_t inode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_ino;
}

class ReleaseStoreTest : public ::testing::Test {
protected:
    // The client folder, listed and hashed as lorv-manifest does.
    std::vector<ClientFile> client_files() {
        auto files = ManifestBuilder::list(client, {});
        HashProgress progress;
        ManifestBuilder::hash(files, 2, progress);
        return files;
    }
    Published publish(ReleaseStore& store, std::optional<std::uint64_t> version = std::nullopt) {
        return store.publish(client_files(), ReleaseOptions{.address = "https://cdn.example.org/lorv",
                                                            .mirrors = {"https://cdn2.example.org/lorv/"},
                                                            .expires = IN_A_MONTH,
                                                            .version = version,
                                                            .keys = {key}});
    }
    nlohmann::json manifest(const fs::path& file) {
        auto json = nlohmann::json::parse(test::read_file(file));
        json.erase("signatures");
        json.erase("expires");
        return json;
    }

    test::TempDir dir;
    fs::path client = dir / "client";
    fs::path root = dir / "store";
    SigningKey key = SigningKey::generate();
};

// Release 2 shares the bytes of every file release 1 (the live one) has unchanged: the same
// inode. Changed and new files are copied, and so is an unchanged one whose live copy went
// missing (the link has no source). The live pointer stays on release 1.
TEST_F(ReleaseStoreTest, PublishLinksFilesUnchangedSinceTheLiveReleaseAndCopiesTheRest) {
    test::write_file(client / "runtime/LorvClient.exe", "MZ v1");
    test::write_file(client / "Texturas Novas/árvore 01.dds", test::random_bytes(5000, 1));
    test::write_file(client / "data/world.pak", test::random_bytes(8000, 2));
    test::write_file(client / "data/strings.txt", "ola");
    ReleaseStore store(root);
    const auto first = publish(store);
    EXPECT_EQ(first.number, 1u);
    EXPECT_EQ(first.copied, 4u);
    EXPECT_FALSE(fs::exists(store.pointer()));
    store.switch_to(1);
    const auto live = test::read_file(store.pointer());

    test::write_file(client / "runtime/LorvClient.exe", "MZ v2");
    fs::remove(client / "data/strings.txt");
    test::write_file(client / "data/new.pak", "new");
    fs::remove(root / "client/r1/data/world.pak");  // the link's source is gone: copied
    const auto second = publish(store);
    EXPECT_EQ(second.number, 2u);
    EXPECT_EQ(second.linked, 1u);
    EXPECT_EQ(second.linked_from, 1u);
    EXPECT_EQ(second.copied, 3u);
    EXPECT_EQ(second.removed, 1u);
    EXPECT_EQ(inode(root / "client/r2/Texturas Novas/árvore 01.dds"),
              inode(root / "client/r1/Texturas Novas/árvore 01.dds"));
    EXPECT_NE(inode(root / "client/r2/runtime/LorvClient.exe"),
              inode(root / "client/r1/runtime/LorvClient.exe"));
    EXPECT_EQ(test::read_file(root / "client/r2/runtime/LorvClient.exe"), "MZ v2");
    EXPECT_EQ(test::read_file(root / "client/r2/data/world.pak"), test::random_bytes(8000, 2));
    EXPECT_FALSE(fs::exists(root / "client/r2/data/strings.txt"));
    EXPECT_EQ(test::read_file(store.pointer()), live);

    const auto written = manifest(root / "updater/r2.json");
    EXPECT_EQ(written["url"], "https://cdn.example.org/lorv/client/r2/");
    EXPECT_EQ(written["mirrors"], nlohmann::json::parse(R"(["https://cdn2.example.org/lorv/client/r2/"])"));
    EXPECT_EQ(written["version"], 2);
    EXPECT_EQ(written["removed"],
              nlohmann::json::parse(R"([["data/strings.txt", "2fe04e524ba40505a82e03a2819429cc"]])"))
        << written;
    std::vector<std::string> folders;  // nothing left under a temporary name
    for (const auto& entry : fs::directory_iterator(root / "client"))
        folders.push_back(entry.path().filename());
    EXPECT_THAT(folders, testing::UnorderedElementsAre("r1", "r2"));
}

// The pointer only ever goes up, and only to a release that is whole; every refusal leaves it
// as it was.
TEST_F(ReleaseStoreTest, SwitchRefusesALowerReleaseAndAnIncompleteOne) {
    test::write_file(client / "a.pak", "aaaa");
    test::write_file(client / "b/c.pak", "cc");
    ReleaseStore store(root);
    for (int i = 0; i < 5; ++i) publish(store);
    store.switch_to(2);
    const auto live = test::read_file(store.pointer());
    fs::remove(root / "client/r3/b/c.pak");
    test::write_file(root / "client/r4/a.pak", "aaa");
    fs::remove(root / "updater/r5.json.sig");
    fs::remove_all(root / "client/r1");
    const struct {
        std::uint64_t release;
        const char* says;
    } cases[] = {
        {1, "release 1 is not complete: "}, {2, "release 2 is not above the live release 2"},
        {3, "release 3 is not complete: "}, {4, "has 3 bytes, the manifest lists 4"},
        {5, "r5.json.sig is missing"},      {6, "there is no release 6"},
    };
    for (const auto& c : cases) {
        try {
            store.switch_to(c.release);
            ADD_FAILURE() << c.release;
        } catch (const PublishError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.release;
        }
        EXPECT_EQ(test::read_file(store.pointer()), live);
    }
    // A release that is whole becomes live as a byte copy, its signature with it.
    publish(store);
    store.switch_to(6);
    EXPECT_EQ(test::read_file(store.pointer()), test::read_file(root / "updater/r6.json"));
    EXPECT_EQ(test::read_file(root / "updater/index.json.sig"),
              test::read_file(root / "updater/r6.json.sig"));
    // An unsigned one takes the signature away: it would not fit.
    store.publish(
        client_files(),
        ReleaseOptions{
            .address = "http://x", .mirrors = {}, .expires = IN_A_MONTH, .version = {}, .keys = {}});
    store.switch_to(7);
    EXPECT_FALSE(fs::exists(root / "updater/index.json.sig"));
}

// Rolling back to release 1 publishes its files again as release 3, above the bad release 2:
// links of release 1's files, "removed" naming what release 2 added (and what release 1
// lacked), switched at once.
TEST_F(ReleaseStoreTest, RollbackPublishesTheOldFilesAsAHigherReleaseAndSwitches) {
    test::write_file(client / "runtime/LorvClient.exe", "MZ v1");
    test::write_file(client / "data/a.pak", "a");
    ReleaseStore store(root);
    publish(store);
    store.switch_to(1);
    test::write_file(client / "runtime/LorvClient.exe", "MZ bad");
    test::write_file(client / "data/added.pak", "added");
    publish(store);
    store.switch_to(2);

    const auto done = store.rollback(
        1, ReleaseOptions{.address = {}, .mirrors = {}, .expires = IN_A_MONTH, .version = {}, .keys = {key}});
    EXPECT_EQ(done.number, 3u);
    EXPECT_EQ(done.linked, 2u);
    EXPECT_EQ(store.live(), 3u);
    EXPECT_EQ(inode(root / "client/r3/runtime/LorvClient.exe"),
              inode(root / "client/r1/runtime/LorvClient.exe"));
    const auto written = manifest(store.pointer());
    const auto old = manifest(root / "updater/r1.json");
    EXPECT_EQ(written["files"], old["files"]);
    EXPECT_EQ(written["url"], "https://cdn.example.org/lorv/client/r3/");
    EXPECT_EQ(written["mirrors"], nlohmann::json::parse(R"(["https://cdn2.example.org/lorv/client/r3/"])"));
    EXPECT_EQ(written["removed"],
              nlohmann::json::parse(R"([["data/added.pak", "b60ed88355ac3f6898fd8a7ab1734d06"]])"))
        << written;
    EXPECT_EQ(test::read_file(store.pointer()), test::read_file(root / "updater/r3.json"));
}

// Prune keeps the KEEP newest, the live one and any release a kept manifest serves files from;
// the rest goes, manifests and folders.
TEST_F(ReleaseStoreTest, PruneKeepsTheNewestTheLiveOneAndThoseAKeptManifestNames) {
    test::write_file(client / "a.pak", "a");
    ReleaseStore store(root);
    for (int i = 0; i < 6; ++i) publish(store);
    store.switch_to(3);
    // Release 7's manifest serves release 2's folder (as one written by hand might).
    auto seven = test::read_file(root / "updater/r6.json");
    for (auto at = seven.find("/client/r6/"); at != std::string::npos; at = seven.find("/client/r6/"))
        seven.replace(at, 11, "/client/r2/");
    seven.replace(seven.find("\"version\": 6"), 12, "\"version\": 7");
    test::write_file(root / "updater/r7.json", seven);

    EXPECT_THAT(store.prune(1), ElementsAre(1u, 4u, 5u, 6u));
    EXPECT_THAT(store.releases(), ElementsAre(2u, 3u, 7u));
    EXPECT_FALSE(fs::exists(root / "client/r1"));
    EXPECT_FALSE(fs::exists(root / "updater/r4.json"));
    EXPECT_FALSE(fs::exists(root / "updater/r4.json.sig"));
    EXPECT_TRUE(fs::exists(root / "client/r3/a.pak"));
    EXPECT_THAT(store.prune(0), ElementsAre(2u, 7u));
    EXPECT_THAT(store.releases(), ElementsAre(3u));
}

TEST_F(ReleaseStoreTest, VersionsGoAboveEveryReleaseAndTheStoreIsOneWritersAtATime) {
    test::write_file(client / "a.pak", "a");
    ReleaseStore store(root);
    publish(store, 5);
    EXPECT_EQ(publish(store).number, 6u);
    EXPECT_THROW(
        {
            try {
                publish(store, 6);
            } catch (const PublishError& e) {
                EXPECT_THAT(e.what(), HasSubstr("--manifest-version 6 is not above release 6"));
                throw;
            }
        },
        PublishError);
    try {
        ReleaseStore second(root);
        ADD_FAILURE() << "two writers held the store";
    } catch (const PublishError& e) {
        EXPECT_THAT(e.what(), HasSubstr("another lorv-manifest is working on the store"));
    }
}

// "removed": what earlier manifests had (their files and their own "removed"), minus what the
// new one lists, letter case folded as the launcher folds it on Windows; each path with the
// digest it last had.
TEST(RemovedFiles, AccumulateAcrossReleasesAndFoldLetterCase) {
    const auto manifest = [](const char* text) { return Manifest::parse(text); };
    const auto earlier = std::vector<Manifest>{
        manifest(R"({"url": "http://x/", "removed": [["old/gone.pak", "11111111111111111111111111111111"]],
                     "files": [["a.pak", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1],
                               ["Data/Map.dat", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 1],
                               ["b.pak", "cccccccccccccccccccccccccccccccc", 1],
                               ["null.pak", null, 1]]})"),
        manifest(R"({"url": "http://x/", "files": [["a.pak", "dddddddddddddddddddddddddddddddd", 1],
                                                 ["Data/Map.dat", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 1]]})"),
    };
    const std::vector<ClientFile> now{
        {.path = "data/map.dat", .local = {}, .size = 1, .md5 = {}, .executable = false}};
    EXPECT_THAT(removed_files(earlier, now),
                ElementsAre(RemovedFile{"a.pak", "dddddddddddddddddddddddddddddddd"},
                            RemovedFile{"b.pak", "cccccccccccccccccccccccccccccccc"},
                            RemovedFile{"old/gone.pak", "11111111111111111111111111111111"}));
}

// Every key signs inside the manifest, and the first also beside it, over the final bytes.
TEST(SignManifest, EachKeySignsInsideAndTheFirstOverTheWholeFile) {
    const auto first = SigningKey::generate(), second = SigningKey::generate();
    const auto text = ManifestBuilder::text(ManifestHead{"http://x/", 3, IN_A_MONTH}, {});
    const auto signed_manifest = sign_manifest(text, {first, second});
    const auto inside = read_inline_signatures(signed_manifest.text);
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->signatures.size(), 2u);
    EXPECT_EQ(inside->message, text);
    EXPECT_TRUE(StoreKeys({first.public_key()}).verify(inside->message, inside->signatures[0]));
    EXPECT_TRUE(StoreKeys({second.public_key()}).verify(inside->message, inside->signatures[1]));
    EXPECT_FALSE(StoreKeys({first.public_key()}).verify(inside->message, inside->signatures[1]));
    const auto detached = read_signature_file(signed_manifest.detached);
    ASSERT_TRUE(detached);
    EXPECT_TRUE(StoreKeys({first.public_key()}).verify(signed_manifest.text, *detached));
}

}  // namespace
}  // namespace lorv::tools

namespace lorv::tools {
namespace {

// A large file gets its block map beside it, named in its signed entry; the report counts what a
// player on the live release fetches with and without the maps.
TEST_F(ReleaseStoreTest, LargeFilesGetBlockMapsAndTheSavingIsCounted) {
    const auto big = BLOCK_MAP_THRESHOLD + 5000;
    const auto old_pak = test::random_bytes(big, 1);
    test::write_file(client / "data/world.pak", old_pak);
    test::write_file(client / "data/music.pak", test::random_bytes(big, 4));  // never changes
    test::write_file(client / "data/small.txt", "v1");
    ReleaseStore store(root);
    const auto first = publish(store);
    EXPECT_EQ(first.block_maps, 2u);
    EXPECT_EQ(first.compared_with, std::nullopt) << "nothing to compare with";
    EXPECT_FALSE(fs::exists(root / "client/r1/data/small.txt.lorvblocks"));
    store.switch_to(1);

    // 4 KiB rewritten in place, 3000 bytes inserted, a new small file.
    auto new_pak = old_pak;
    new_pak.replace(8192, 4096, test::random_bytes(4096, 2));
    new_pak.insert(1 << 20, test::random_bytes(3000, 3));
    test::write_file(client / "data/world.pak", new_pak);
    test::write_file(client / "data/small.txt", "v2");
    test::write_file(client / "data/new.txt", "new");
    const auto second = publish(store);
    EXPECT_EQ(second.compared_with, "release 1 (the live one)");
    // The unchanged file's map is the live release's, linked with it rather than made again.
    EXPECT_EQ(second.block_maps, 2u);
    EXPECT_EQ(second.maps_linked, 1u);
    EXPECT_EQ(inode(root / "client/r2/data/music.pak.lorvblocks"),
              inode(root / "client/r1/data/music.pak.lorvblocks"));
    EXPECT_NE(inode(root / "client/r2/data/world.pak.lorvblocks"),
              inode(root / "client/r1/data/world.pak.lorvblocks"));
    store.switch_to(2);  // complete: the map is where its entry says, of the size it lists
    const auto map_file = root / "client/r2/data/world.pak.lorvblocks";
    const auto map = test::read_file(map_file);
    const auto parsed = BlockMap::parse(map);
    EXPECT_EQ(parsed.file_size(), new_pak.size());

    const auto text = test::read_file(root / "updater/r2.json");
    const auto inside = read_inline_signatures(text);
    ASSERT_TRUE(inside);
    const StoreKeys keys({key.public_key()});
    EXPECT_TRUE(keys.verify(inside->message, inside->signatures[0]));
    const auto entries = read_entries(nlohmann::json::parse(inside->message)["files"]);
    const auto pak = std::find_if(entries.begin(), entries.end(),
                                  [](const ManifestEntry& e) { return e.path() == "data/world.pak"; });
    ASSERT_NE(pak, entries.end());
    ASSERT_NE(pak->block_map(), nullptr);
    EXPECT_EQ(pak->block_map()->size, map.size());
    EXPECT_EQ(pak->block_map()->md5, Md5::hex_of(map));

    EXPECT_EQ(second.saving.fetch_whole, new_pak.size() + 2 + 3);
    EXPECT_GE(second.saving.fetch_with_deltas, map.size() + 4096 + 3000 + 5);
    EXPECT_LE(second.saving.fetch_with_deltas, map.size() + 4 * 4096 + 5);

    // The map is covered by the signature: another digest in the entry breaks it.
    auto tampered = inside->message;
    const auto at = tampered.find(pak->block_map()->md5);
    ASSERT_NE(at, std::string::npos);
    tampered[at] = tampered[at] == '0' ? '1' : '0';
    EXPECT_FALSE(keys.verify(tampered, inside->signatures[0]));

    // A rollback shares release 1's maps too, as its manifest names them.
    const auto third = store.rollback(
        1, ReleaseOptions{.address = {}, .mirrors = {}, .expires = IN_A_MONTH, .version = {}, .keys = {key}});
    EXPECT_EQ(third.maps_linked, 2u);
    EXPECT_EQ(manifest(root / "updater/r3.json")["files"],
              nlohmann::json::parse(test::read_file(root / "updater/r1.json"))["files"]);
}

// A map beside a linked file is linked only when it is the one its manifest names: one changed
// since (or lost) is made again from the file.
TEST_F(ReleaseStoreTest, AnEarlierMapThatNoLongerFitsIsMadeAgain) {
    const auto pak = test::random_bytes(BLOCK_MAP_THRESHOLD, 1);
    test::write_file(client / "data/a.pak", pak);
    test::write_file(client / "data/b.pak", pak);
    ReleaseStore store(root);
    publish(store);
    store.switch_to(1);
    const auto good = test::read_file(root / "client/r1/data/a.pak.lorvblocks");
    test::write_file(root / "client/r1/data/a.pak.lorvblocks", good.substr(0, good.size() - 1) + "!");
    fs::remove(root / "client/r1/data/b.pak.lorvblocks");
    const auto second = publish(store);
    EXPECT_EQ(second.linked, 2u);
    EXPECT_EQ(second.maps_linked, 0u);
    EXPECT_EQ(test::read_file(root / "client/r2/data/a.pak.lorvblocks"), good);
    EXPECT_EQ(test::read_file(root / "client/r2/data/b.pak.lorvblocks"), good);
}

// Before the first switch there is no live release: the first --delta-from folder stands for the
// release players hold (a store begun after releases published by other means).
TEST_F(ReleaseStoreTest, BeforeTheFirstSwitchTheSavingIsCountedAgainstTheFirstDeltaFromFolder) {
    const auto old_pak = test::random_bytes(BLOCK_MAP_THRESHOLD, 1);
    test::write_file(dir / "old/data/world.pak", old_pak);
    test::write_file(dir / "old/data/same.txt", "same");
    auto new_pak = old_pak;
    new_pak.replace(4096, 4096, test::random_bytes(4096, 2));
    test::write_file(client / "data/world.pak", new_pak);
    test::write_file(client / "data/same.txt", "same");
    test::write_file(client / "data/new.txt", "new");
    ReleaseStore store(root);
    const auto done = store.publish(client_files(), ReleaseOptions{.address = "https://cdn.example.org/lorv",
                                                                   .mirrors = {},
                                                                   .expires = IN_A_MONTH,
                                                                   .version = {},
                                                                   .keys = {},
                                                                   .delta_from = {dir / "old"}});
    EXPECT_EQ(done.compared_with, (dir / "old").string());
    EXPECT_EQ(done.saving.fetch_whole, new_pak.size() + 3);
    const auto map_size = fs::file_size(root / "client/r1/data/world.pak.lorvblocks");
    EXPECT_EQ(done.saving.fetch_with_deltas, map_size + 4096 + 3);
}

// A block map beside its file is the tool's own (written with --delta-from, or to be replaced):
// left out of the listing. Any other name of a map would be served as one without being one.
TEST(BlockMapNames, AMapBesideItsFileIsLeftOutAnyOtherIsRefused) {
    const struct {
        const char* beside;  // the client file next to "data/world.pak.lorvblocks", if any
        const char* excluded;
        const char* refusal;  // empty: listed without the map
    } cases[] = {
        {"data/world.pak", "", ""},
        {nullptr, "",
         "data/world.pak.lorvblocks: ends in .lorvblocks, the name of a file's block map, and no "
         "file data/world.pak is listed beside it"},
        {"data/world.pak", "world.pak", "no file data/world.pak is listed beside it"},
        {"data/world.pa", "", "no file data/world.pak is listed beside it"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.beside) test::write_file(dir / c.beside, "x");
        test::write_file(dir / "data/world.pak.lorvblocks", "y");
        test::write_file(dir / "data/other.bin", "z");
        ExcludeList excludes;
        if (*c.excluded) excludes.add(c.excluded);
        try {
            const auto files = ManifestBuilder::list(dir.path(), excludes);
            EXPECT_STREQ(c.refusal, "") << "listed";
            std::vector<std::string> paths;
            for (const auto& f : files) paths.push_back(f.path);
            EXPECT_THAT(paths, ElementsAre("data/other.bin", c.beside));
        } catch (const PublishError& e) {
            EXPECT_NE(std::string(c.refusal), "") << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.refusal));
        }
    }
}

}  // namespace
}  // namespace lorv::tools

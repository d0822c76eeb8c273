/*
 * Checks the block map of a file, the search for its blocks in a local copy, and the steps that
 * rebuild the file from both. The data goes through the helpers in that order: map_of makes the
 * map of the wanted bytes, match looks for its blocks in the local ones, and rebuild carries out
 * the resulting steps on strings in memory. Random bytes come from fixed seeds, and fetched bytes
 * are counted to show that little more than the changes is asked for.
 */
#include "update/block_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/test_support.h"

namespace lorv {
namespace {

BlockMap map_of(const std::string& bytes, std::uint32_t block_size) {
    // The read position lives outside the lambda and moves with each call, so the bytes are given
    // once, in order, and then 0 marks the end.
    std::size_t at = 0;
    return BlockMap::make(
        [&](std::span<char> buffer) {
            // Short reads, as a pipe gives them: the blocks must not follow the reads.
            const auto n = std::min<std::size_t>({buffer.size(), bytes.size() - at, 1000});
            std::memcpy(buffer.data(), bytes.data() + at, n);
            at += n;
            return n;
        },
        block_size);
}

BlockMatches match(const BlockMap& map, const std::string& local, std::size_t piece = 1 << 20) {
    return match_blocks(
        map, local.size(),
        [&](std::uint64_t at, std::span<char> buffer) {
            // Reads by offset and keeps no position, unlike the reader in map_of. An offset past
            // the end would wrap the unsigned subtraction, so `at` must not exceed the local size.
            const auto n = std::min<std::size_t>(buffer.size(), local.size() - at);
            std::memcpy(buffer.data(), local.data() + at, n);
            return n;
        },
        piece);
}

// What build_steps says, carried out: the copies from `local`, the fetches from `wanted`.
std::string rebuild(const BlockMap& map, const BlockMatches& matches, const std::string& local,
                    const std::string& wanted, std::uint64_t& fetched) {
    std::string out;
    fetched = 0;
    for (const auto& step : build_steps(map, matches)) {
        // A step's source is an offset into the local bytes for a copy and into the wanted file
        // for a fetch.
        const auto& from = step.kind == BuildStep::Kind::Copy ? local : wanted;
        out += from.substr(step.source, step.length);
        if (step.kind == BuildStep::Kind::Fetch) fetched += step.length;
    }
    return out;
}

TEST(RollingChecksum, RollingEqualsAFreshSumAtEveryOffset) {
    // The 0xff tail is negative where char is signed, so a sum that mixed signed and unsigned
    // bytes would differ there.
    const auto bytes = test::random_bytes(5000, 7) + std::string(300, '\xff');
    for (std::size_t window : {1u, 64u, 4096u}) {
        RollingChecksum rolling(std::span<const char>(bytes.data(), window));
        for (std::size_t at = 1; at + window <= bytes.size(); ++at) {
            // Drops the byte before the new window and takes its last one: with a window of 64 at
            // offset 1, byte 0 leaves and byte 64 enters.
            rolling.roll(bytes[at - 1], bytes[at + window - 1]);
            ASSERT_EQ(rolling.value(),
                      RollingChecksum(std::span<const char>(bytes.data() + at, window)).value())
                << window << " at " << at;
        }
    }
}

TEST(BlockMap, PublishedFormRoundTripsAndAnythingElseIsRefused) {
    const auto file = test::random_bytes(10000, 1);
    const auto map = map_of(file, 4096);
    ASSERT_EQ(map.blocks().size(), 3u);
    // 10000 bytes make two blocks of 4096 and a last one of 1808.
    EXPECT_EQ(map.length_of(2), 10000u - 8192u);
    const auto bytes = map.bytes();
    EXPECT_EQ(bytes.size(), BlockMap::size_of(10000, 4096));
    const auto parsed = BlockMap::parse(bytes);
    EXPECT_EQ(parsed.file_size(), 10000u);
    EXPECT_EQ(parsed.block_size(), 4096u);
    EXPECT_EQ(parsed.bytes(), bytes);

    auto other_magic = bytes;
    other_magic[0] = 'X';
    auto zero_blocks = bytes;
    std::fill(zero_blocks.begin() + 8, zero_blocks.begin() + 12, '\0');
    auto longer_file = bytes;
    // The file size is stored low byte first, so 0x10 more in its second byte turns 10000 into
    // 14096, which needs four blocks where the map holds three.
    longer_file[13] = static_cast<char>(longer_file[13] + 0x10);  // 4096 bytes more: a block missing
    for (const auto& bad : {std::string(), bytes.substr(0, 19), bytes.substr(0, bytes.size() - 1),
                            bytes + "x", other_magic, zero_blocks, longer_file}) {
        EXPECT_THROW(BlockMap::parse(bad), BadBlockMap) << bad.size();
    }
}

TEST(BlockMap, BlockSizeGrowsSoTheMapStaysBounded) {
    EXPECT_EQ(BlockMap::block_size_for(0), 4096u);
    EXPECT_EQ(BlockMap::block_size_for(512ULL << 20), 4096u);
    // 1 GiB in blocks of 8192 makes 131072 blocks, as many as 512 MiB does in blocks of 4096.
    EXPECT_EQ(BlockMap::block_size_for(1ULL << 30), 8192u);  // 1.5 MiB of map
    EXPECT_EQ(BlockMap::block_size_for(3ULL << 30), 16384u);
    for (const std::uint64_t size : {1ULL << 30, 8ULL << 30, 100ULL << 30, 1ULL << 40}) {
        const auto block = BlockMap::block_size_for(size);
        EXPECT_LE(BlockMap::size_of(size, block), BlockMap::MAX_BYTES / 4) << size;
    }
}

// The edits of a patch day: blocks found wherever they moved, only what changed fetched.
TEST(MatchBlocks, FindsMovedBlocksAndFetchesOnlyWhatChanged) {
    constexpr std::uint32_t B = 1024;
    const auto old = test::random_bytes(100 * B + 300, 3);
    const auto fresh = test::random_bytes(5000, 9);
    const struct {
        const char* name;
        std::string wanted;
        // An upper bound in bytes, since a change costs the whole blocks it touches. The 5000
        // bytes inserted at 40 * B + 17 fall in blocks 40 to 44, which is 5120 bytes to fetch,
        // under the 7048 allowed.
        std::uint64_t most_fetched;
    } cases[] = {
        {"unchanged", old, 0},
        {"rewritten in place", old.substr(0, 10 * B) + fresh.substr(0, B) + old.substr(11 * B), B},
        {"inserted mid-file", old.substr(0, 40 * B + 17) + fresh + old.substr(40 * B + 17), 5000 + 2 * B},
        {"cut out", old.substr(0, 20 * B + 5) + old.substr(30 * B), 2 * B},
        {"appended", old + fresh, 5000 + B + 300},
        {"blocks reordered", old.substr(50 * B, 50 * B + 300) + old.substr(0, 50 * B), 2 * B},
        // Blocks with the same bytes: the one copy found serves each of them.
        {"blocks repeated", old.substr(0, 10 * B) + old, 0},
        {"unrelated", test::random_bytes(30 * B, 11), 30 * B},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = map_of(c.wanted, B);
        // A small piece makes the window slide over many refills.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1500}}) {
            const auto matches = match(map, old, piece);
            std::uint64_t fetched = 0;
            EXPECT_EQ(rebuild(map, matches, old, c.wanted, fetched), c.wanted);
            // The count the matching reports must equal what the fetch steps really add up to.
            EXPECT_EQ(fetched, matches.missing_bytes);
            EXPECT_LE(fetched, c.most_fetched);
        }
    }
}

TEST(MatchBlocks, LocalFilesShorterThanABlockOrEmptyFindNothingButTheTail) {
    const auto wanted = test::random_bytes(3000, 4);
    const auto map = map_of(wanted, 1024);
    // The blocks are 1024, 1024 and 952 bytes long. An empty file or one of 100 bytes is shorter
    // than even the last, so all 3000 bytes are missing.
    EXPECT_EQ(match(map, "").missing_bytes, 3000u);
    EXPECT_EQ(match(map, wanted.substr(0, 100)).missing_bytes, 3000u);
    // The short last block, found at the local file's end.
    EXPECT_EQ(match(map, wanted.substr(2048)).missing_bytes, 2048u);
}

TEST(BuildSteps, NeighboursMergeIntoOneCopyOrOneRange) {
    constexpr std::uint32_t B = 1024;
    const auto wanted = test::random_bytes(10 * B, 5);
    const auto map = map_of(wanted, B);
    // The offsets are set by hand, without a search, so the expected steps depend on build_steps
    // alone. Blocks 4 to 7 and 9 stay not found.
    BlockMatches matches{std::vector<std::uint64_t>(10, BlockMatches::NOT_FOUND), 0};
    for (std::size_t i : {0u, 1u, 2u}) matches.offsets[i] = i * B;  // consecutive: one copy
    matches.offsets[3] = 7 * B;                                     // elsewhere: a copy of its own
    matches.offsets[8] = 8 * B;
    const auto steps = build_steps(map, matches);
    // In file order: copy blocks 0 to 2, copy block 3, fetch 4 to 7, copy 8, fetch 9. Block 3
    // follows block 2 in the wanted file but not in the local one, where it would have to lie at 3
    // * B to join the first copy.
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].kind, BuildStep::Kind::Copy);
    EXPECT_EQ(steps[0].length, 3u * B);
    EXPECT_EQ(steps[1].source, 7u * B);
    EXPECT_EQ(steps[2].kind, BuildStep::Kind::Fetch);
    EXPECT_EQ(steps[2].source, 4u * B);
    EXPECT_EQ(steps[2].length, 4u * B);  // blocks 4 to 7: one range
    EXPECT_EQ(steps[4].kind, BuildStep::Kind::Fetch);
    EXPECT_EQ(steps[4].source, 9u * B);
}

}  // namespace
}  // namespace lorv

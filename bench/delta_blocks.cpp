// What a block map of each block size costs for one pair of files: the map's bytes, the bytes of
// the new file the old one lacks, and the ranges fetched, as one JSON line per block size.
//   delta_blocks OLD NEW BLOCK_SIZE...
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "update/block_map.h"

int main(int argc, char** argv) {
    using namespace lorv;
    if (argc < 4) {
        std::fprintf(stderr, "usage: delta_blocks OLD NEW BLOCK_SIZE...\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        const auto block = static_cast<std::uint32_t>(std::stoul(argv[i]));
        auto fresh = platform::OpenFile::read(std::filesystem::path(argv[2]));
        const auto map =
            BlockMap::make([&](std::span<char> buffer) { return fresh.read_some(buffer); }, block);
        auto old = platform::OpenFile::read(std::filesystem::path(argv[1]));
        const auto matches = match_blocks(map, old.size(), [&](std::uint64_t at, std::span<char> buffer) {
            return old.read_at(at, buffer);
        });
        std::size_t ranges = 0;
        for (const auto& step : build_steps(map, matches)) ranges += step.kind == BuildStep::Kind::Fetch;
        const auto map_bytes = BlockMap::size_of(map.file_size(), block);
        std::printf(
            "%s\n",
            fmt::format(
                R"({{"block": {}, "map": {}, "missing": {}, "fetched": {}, "ranges": {}, "file": {}}})",
                block, map_bytes, matches.missing_bytes, map_bytes + matches.missing_bytes, ranges,
                map.file_size())
                .c_str());
    }
    return 0;
}

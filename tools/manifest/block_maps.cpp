#include "tools/manifest/block_maps.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/platform.h"
#include "tools/manifest/manifest_builder.h"
#include "update/md5.h"

namespace lorv::tools {

ManifestEntry::BlockMapRef write_block_map(const std::filesystem::path& file,
                                           const std::filesystem::path& map_file) {
    try {
        auto in = platform::OpenFile::read(file);
        const auto map = BlockMap::make([&](std::span<char> buffer) { return in.read_some(buffer); },
                                        BlockMap::block_size_for(in.size()))
                             .bytes();
        auto out = platform::OpenFile::create(map_file);
        out.write(map);
        out.close();
        return {map.size(), Md5::hex_of(map)};
    } catch (const platform::OsError& e) {
        throw PublishError(fmt::format("cannot write the block map {}: {}", to_utf8(map_file), e.what()));
    }
}

std::uint64_t delta_bytes(const std::filesystem::path& map_file, const std::filesystem::path& old_file) {
    try {
        const auto bytes = platform::OpenFile::read(map_file).read_all(BlockMap::MAX_BYTES);
        const auto map = BlockMap::parse(bytes);
        auto old = platform::OpenFile::read(old_file);
        const auto matches = match_blocks(map, old.size(), [&](std::uint64_t at, std::span<char> buffer) {
            return old.read_at(at, buffer);
        });
        return bytes.size() + matches.missing_bytes;
    } catch (const platform::OsError& e) {
        throw PublishError(
            fmt::format("cannot compare {} with {}: {}", to_utf8(map_file), to_utf8(old_file), e.what()));
    } catch (const BadBlockMap& e) {
        throw PublishError(fmt::format("{}: {}", to_utf8(map_file), e.what()));
    }
}

}  // namespace lorv::tools

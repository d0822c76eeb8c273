#pragma once
// The block maps a release publishes beside its large files (update/block_map.h), and what they
// save a player one release behind.
#include <cstdint>
#include <filesystem>

#include "update/block_map.h"
#include "update/manifest_entry.h"

namespace lorv::tools {

// Files of at least this many bytes get a block map: below it, the map and the extra requests
// save too little over fetching the file whole.
inline constexpr std::uint64_t BLOCK_MAP_THRESHOLD = 4ULL << 20;

// Writes the block map of `file` to `map_file` and returns its size and digest, as the file's
// manifest entry names it. Throws PublishError.
ManifestEntry::BlockMapRef write_block_map(const std::filesystem::path& file,
                                           const std::filesystem::path& map_file);

// The bytes a launcher holding `old_file` fetches to build the file that `map_file` describes:
// the map itself, then the blocks `old_file` lacks. Throws PublishError.
std::uint64_t delta_bytes(const std::filesystem::path& map_file, const std::filesystem::path& old_file);

}  // namespace lorv::tools

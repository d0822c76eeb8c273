#pragma once
// The block maps a release publishes beside its large files (update/block_map.h), and what they
// save a player one release behind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "tools/manifest/earlier_release.h"
#include "tools/manifest/manifest_builder.h"
#include "update/block_map.h"
#include "update/manifest_entry.h"

namespace lorv::tools {

// Files of at least this many bytes get a block map: below it, the map and the extra requests
// save too little over fetching the file whole.
inline constexpr std::uint64_t BLOCK_MAP_THRESHOLD = 4ULL << 20;

// The map of a file on disk: "{file}.lorvblocks" beside it.
std::filesystem::path map_beside(const std::filesystem::path& file);

// Writes the block map of `file`, which must hold the `size` bytes listed, to `map_file`, under
// a temporary name renamed when whole (a map being served is never seen half written), and
// returns its size and digest, as the file's manifest entry names it. Throws PublishError, also
// when the file no longer has `size` bytes.
ManifestEntry::BlockMapRef write_block_map(const std::filesystem::path& file,
                                           const std::filesystem::path& map_file, std::uint64_t size);

// Makes `map_file` a hard link of `earlier_map`, the map an earlier release published beside
// the very bytes of a file of `size` bytes, named `ref` by its manifest: when it still has
// that digest and is the map written today (the same block size), the file is not read again.
// False, with nothing made, when it cannot serve.
bool link_block_map(const std::filesystem::path& earlier_map, const ManifestEntry::BlockMapRef& ref,
                    std::uint64_t size, const std::filesystem::path& map_file);

// The bytes a launcher holding `old_file` fetches to build the file that `map_file` describes:
// the map itself, then the blocks `old_file` lacks. Throws PublishError.
std::uint64_t delta_bytes(const std::filesystem::path& map_file, const std::filesystem::path& old_file);

// What a player on an earlier release fetches for the files new or changed since: whole, and
// with the block maps.
struct DeltaSaving {
    std::uint64_t fetch_whole = 0;
    std::uint64_t fetch_with_deltas = 0;
    DeltaSaving& operator+=(const DeltaSaving& other) {
        fetch_whole += other.fetch_whole;
        fetch_with_deltas += other.fetch_with_deltas;
        return *this;
    }
};

// What a player holding `copy` fetches for `file`: nothing for the same bytes, the file whole
// when it is new, and for a changed one the least of the file and its delta through `map_file`
// when its entry names a map. Throws PublishError.
DeltaSaving saving_of(const ClientFile& file, const EarlierRelease::Copy& copy,
                      const std::filesystem::path& map_file);

// What write_folder_maps did.
struct FolderMaps {
    std::size_t written = 0;
    std::size_t removed = 0;  // maps left beside files that get none now
    DeltaSaving saving;       // against the first earlier release
};

// The block maps of a client folder served as it is (--delta-from): a file of at least
// BLOCK_MAP_THRESHOLD bytes that differs from its copy in one of `earlier` (at least one) gets
// its map beside it (map_beside), named in its entry; a file new to all of them does not (a
// player has nothing to build it from). The map beside every other file is removed, so nothing
// stale is served under its name. Works on `workers` threads; `tick` runs on the calling
// thread about ten times a second meanwhile. Throws PublishError.
FolderMaps write_folder_maps(std::vector<ClientFile>& files, const std::vector<EarlierRelease>& earlier,
                             std::int64_t workers, HashProgress& progress,
                             const std::function<void()>& tick = {});

}  // namespace lorv::tools

#pragma once
// A file brought to its new version from the player's older copy: the blocks the copy holds are
// copied, the rest fetched with single-range GETs from the same plain static store, following the
// file's block map (update/block_map.h). The whole file's MD5 decides, as for any download.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"
#include "update/block_map.h"
#include "update/file_store.h"
#include "update/manifest_entry.h"

namespace lorv {

// Why a delta cannot be used: the file is then fetched whole.
class DeltaUnusable : public Error {
public:
    using Error::Error;
};

// The hosts found to answer a Range request with something else than the range asked for (the
// whole file with 200, another Content-Range): asked for whole files only for the rest of the
// run. Safe to use from several threads.
class RangeHosts {
public:
    // "scheme://host[:port]" of an address.
    static std::string host_of(std::string_view url);
    bool refuses(std::string_view url) const;
    // Logged the first time for its host.
    void refused(std::string_view url, std::string_view why);

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> refused_;
};

// Called with the bytes one delta has fetched so far (its map and its ranges), after each piece.
using FetchedBytes = std::function<void(std::uint64_t fetched)>;

// The block map `entry` names, fetched from `store` and checked against the size and digest the
// manifest gives it, and against the entry's own size. Throws DeltaUnusable (a map missing,
// corrupt, of the wrong size, larger than the file or than BlockMap::MAX_BYTES), or what
// `on_fetched` throws.
BlockMap fetch_block_map(const FileStore& store, const ManifestEntry& entry, const FetchedBytes& on_fetched);

// Writes the file of `map` into `out` by `steps`: copies from `local`, fetches from `store` one
// range per request, checking that each answer is 206 with the Content-Range asked for (else the
// host goes into `hosts` and DeltaUnusable is thrown). Returns the MD5 of what was written.
// `fetched` is where the count of `on_fetched` starts (the map's bytes).
std::string build_from_blocks(const FileStore& store, const ManifestEntry& entry, const BlockMap& map,
                              const std::vector<BuildStep>& steps, platform::OpenFile& local,
                              platform::OpenFile& out, RangeHosts& hosts, std::uint64_t fetched,
                              const FetchedBytes& on_fetched);

}  // namespace lorv

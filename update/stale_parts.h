#pragma once
#include <cstddef>
#include <cstdint>

#include "update/install_plan.h"
#include "update/manifest_entry.h"

namespace lorv {

// What remove_stale_parts took away.
struct RemovedParts {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// A download cut short (a full disk, a lost connection) leaves its ".part" behind; once its file
// is current no download writes over it, and it only takes room, which a full disk needs back.
// Removes the ".part" beside each entry of `plan` that is neither in `outdated` (the ones this
// run downloads, through that very file) nor refused. Only a plan's ".part" names are looked
// at, never through a link, and only a regular file there goes: whatever else the folder holds
// (a player's own "x.part" beside a file the manifest does not list) stays. Logs what went in one
// line, and each ".part" that would not go as a warning; looks on `workers` threads. Never fails.
RemovedParts remove_stale_parts(const InstallPlan& plan, const EntryRefs& outdated,
                                std::int64_t workers = 1) noexcept;

}  // namespace lorv

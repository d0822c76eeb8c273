#pragma once
#include <optional>

#include "platform/platform.h"
#include "update/install_plan.h"
#include "update/manifest_entry.h"

namespace lorv {

// The permission bits a file is put in place with (POSIX systems; Windows has none). The file
// it replaces keeps its own, set-id bits left out: what the player or an earlier install made
// runnable stays so, and a launcher that updates its own executable still starts. A new file
// gets the manifest's: 0755 for a program, 0644 for any other, never writable by others. A
// program whose old file would not let it run is made runnable for whoever may read it.
platform::FileMode mode_in_place(const ManifestEntry& entry, std::optional<platform::FileMode> old);

// Programs already current may have come from a launcher that knew no modes (0644: the client
// would not start): each program of `plan` that is not in `outdated` (those the downloads give
// their mode) nor refused, and that would not run, gets the mode mode_in_place gives it, never
// through a link. Logs each one; a file that keeps its mode is a warning. Never fails.
void make_programs_runnable(const InstallPlan& plan, const EntryRefs& outdated) noexcept;

}  // namespace lorv

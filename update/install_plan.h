#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "update/manifest_entry.h"

namespace lorv {

// Where the files a manifest lists go in one install, worked out once for the integrity check,
// the downloader and the store check alike: for each entry the file it is installed as (a
// platform::Place below the install folder, never reached through a link), the temporary file
// it is written through, and why it may not be installed at all. So the check hashes exactly
// the file the downloader writes, and nothing outside the install folder is ever read. The
// plan touches no file; it is the only user of the path rules and file claims of the engine.
//
// Made for manifests of a million entries: what an entry's place is follows from its path on
// demand; only the few refused entries are kept.
class InstallPlan {
public:
    enum class Refusal {
        None,
        Malformed,  // the entry's shape is wrong: the integrity check stops at it
        Outside,    // its path is not safe: it leads outside the install folder
        TooLong,    // a name or path longer than Windows takes (length_problem)
        Clash,      // it would touch a file an earlier entry, or the launcher itself, touches
    };

    // One entry of the plan as this install would hash and write it.
    struct File {
        const ManifestEntry* entry = nullptr;
        Refusal refusal = Refusal::None;
        std::string why;         // the refusal in the words of "Falha em {path}: {why}"; empty for None
        platform::Place target;  // the file itself; set only when not refused

        bool refused() const { return refusal != Refusal::None; }
        // The temporary file "{target}.part" beside it.
        platform::Place part() const;
    };

    // Settles which of `entries` are refused, in list order: malformed ones, those whose path is
    // not safe in `folder` or too long, and those clashing with an earlier one under `names`
    // (FileClaims). The entries must outlive the plan.
    InstallPlan(EntryRefs entries, std::filesystem::path folder,
                platform::FileNameRules names = platform::file_name_rules());

    // An entry of the plan (one of those it was made of).
    File file(const ManifestEntry& entry) const;
    // Whether the plan refuses `entry`: file(entry).refused(), without working out its place.
    bool refuses(const ManifestEntry& entry) const { return refused_.contains(&entry); }

    const EntryRefs& entries() const { return entries_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Refused {
        Refusal refusal;
        std::string why;
    };

    EntryRefs entries_;
    std::filesystem::path folder_;
    std::string folder_text_;  // as the path rules take it; empty: no folder, nothing is safe
    std::unordered_map<const ManifestEntry*, Refused> refused_;
};

}  // namespace lorv

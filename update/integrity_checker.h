#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "update/install_plan.h"
#include "update/manifest_entry.h"
#include "update/manifest_state.h"

namespace lorv {

// Decides which of the manifest's files have to be downloaded. Never instantiated.
class IntegrityChecker {
public:
    IntegrityChecker() = delete;

    // (done, total), once per entry, done rising 1..total without gaps; called on a worker
    // while the checker's lock is held, so it must be short and must not wait for the lock.
    using Progress = std::function<void(std::size_t done, std::size_t total)>;

    // MD5 of a local file (a manifest path: "\" and "/" both separate) as 32 lowercase hex
    // digits, read in HASH_BUFFER blocks. nullopt when nothing is there, and, after the
    // warning "MD5 falhou em {path}: {error}", when it cannot be read.
    static std::optional<std::string> md5_of(std::string_view path);

    // What the check is given of the settings: MAX_WORKERS_HASH and HASH_BUFFER.
    struct Settings {
        std::int64_t workers = 6;
        std::size_t block_size = 65536;
        // As Config holds them now; throws ConfigError for one out of its range.
        static Settings from_config();
    };

    // What a check takes from, and adds to, the record of verified files (QUICK_CHECK).
    struct Records {
        // A file it vouches for whose manifest digest is the recorded one is current, unread;
        // null: every file is hashed.
        const VerifiedRecord* known = nullptr;
        // Receives every file read and found current, with its stamp as it was read; null:
        // none kept. (Those taken from `known` are in `trusted_entries`.)
        VerifiedRecord* seen = nullptr;
        // A folder below the install folder ("runtime") whose files are always hashed and never
        // recorded: what Play starts is read at every start. Empty: none.
        std::filesystem::path always_hashed;
        // Set by the check: how many files were taken from `known` unread, and which.
        std::size_t trusted = 0;
        EntryRefs trusted_entries = {};
    };

    // Hashes every file of the plan where the downloader would write it (below the install
    // folder, never through a link) on `settings.workers` workers and returns the outdated
    // entries in manifest order, then logs "Integridade: {outdated} de {total} desatualizado(s)".
    // Refused entries are never opened and always outdated. A malformed entry makes it fail
    // (ManifestError) once collection reaches it: tasks not yet started are dropped, running
    // ones finish. Changes nothing; the result refers to the plan's entries.
    // With `records`, files `records->known` vouches for are not read (progress counts them all).
    static EntryRefs check(const InstallPlan& plan, const Settings& settings,
                           const Progress& on_progress = {}, Records* records = nullptr);
    // Whether `relative` (below the install folder) lies in the folder `folder` (below it too),
    // letter case folded where the system folds it.
    static bool lies_in(const std::filesystem::path& relative, const std::filesystem::path& folder);

    // The same for every entry of `entries`, planned in the working folder under `names`, with
    // the settings of Config.
    static EntryRefs check_all(const ManifestEntries& entries, const Progress& on_progress = {},
                               platform::FileNameRules names = platform::file_name_rules());
};

}  // namespace lorv

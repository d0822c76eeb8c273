#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "update/manifest_entry.h"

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

    // Settles which entries the downloader would refuse (FileClaims over the whole list, judged
    // by `names`, so an entry clashing with a current one is refused as well), then hashes every
    // listed file on MAX_WORKERS_HASH workers and returns the outdated entries in manifest order,
    // then logs "Integridade: {outdated} de {total} desatualizado(s)". Paths that are not safe,
    // and refused entries, are never opened and always outdated. A malformed entry makes it fail
    // (ManifestError) once collection reaches it: tasks not yet started are dropped, running
    // ones finish. The entries must outlive the result, which refers to them.
    static EntryRefs check_all(ManifestEntries& entries, const Progress& on_progress = {},
                               platform::FileNameRules names = platform::file_name_rules());
};

}  // namespace lorv

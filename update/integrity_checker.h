#pragma once
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lorv {

// A manifest entry whose local file is missing or differs: the path as the manifest writes
// it (separators untouched) and the manifest's digest (nullopt for a JSON null).
struct OutdatedPair {
    std::string path;
    std::optional<std::string> digest;
    // Why the entry may not be installed at all (it would touch a file that an earlier entry
    // touches, see FileClaims); empty when it may.
    std::string refusal{};

    bool operator==(const OutdatedPair&) const = default;
};

// Reads one entry of the manifest's "files": [path, digest, ...]. Throws ManifestError
// for an entry of another shape, a path that is not a text, or a digest that is neither a
// text nor null (such a digest could never be verified).
OutdatedPair read_manifest_entry(const nlohmann::json& entry);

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

    // Hashes every listed file on MAX_WORKERS_HASH workers and returns the outdated pairs in
    // manifest order, then logs "Integridade: {outdated} de {total} desatualizado(s)".
    // Paths that are not safe, and entries refused because an earlier entry touches their
    // files (judged by `names`), are never opened and always outdated; a refused one carries
    // its refusal. A malformed entry makes it fail (ManifestError) once collection reaches it:
    // tasks not yet started are dropped, running ones finish.
    static std::vector<OutdatedPair> check_all(const nlohmann::json& files, const Progress& on_progress = {},
                                               platform::FileNameRules names = platform::file_name_rules());
};

}  // namespace lorv

#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

#include "update/manifest_entry.h"

namespace lorv {

// The manifest as the launcher holds it: {"url": base URL of the file store, "files":
// [[path, md5 or null, size], ...], "version": N, "expires": "...", ...}. "files" is read
// straight into entries as the text is parsed, never into a JSON tree; every other member is
// kept as JSON, those the launcher does not read included.
struct Manifest {
    nlohmann::json members = nlohmann::json::object();  // every top-level member but "files"
    ManifestEntries files;

    // Reads a manifest's text. Throws nlohmann::json::exception for text that is not JSON
    // (nesting deeper than MAX_JSON_DEPTH included), and ManifestError when the value is not an
    // object with "url" and "files", or "files" is not a list. A key given twice counts with its
    // last value. Entries are not judged here: a malformed one stops the integrity check.
    static Manifest parse(std::string_view text);
};

}  // namespace lorv

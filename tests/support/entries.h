#pragma once
// Manifest entries as the update tests write and compare them.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "update/manifest_entry.h"

namespace lorv::test {

// An entry as the tests compare it: the path as the manifest writes it and its digest (nullopt
// for null).
struct OutdatedPair {
    std::string path;
    std::optional<std::string> digest;

    bool operator==(const OutdatedPair&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const OutdatedPair& p) {
        return out << "{" << p.path << ", " << p.digest.value_or("null") << "}";
    }
};

inline std::vector<OutdatedPair> pairs_of(const EntryRefs& entries) {
    std::vector<OutdatedPair> pairs;
    for (const auto* e : entries) pairs.push_back({std::string(e->path()), e->digest()});
    return pairs;
}

}  // namespace lorv::test

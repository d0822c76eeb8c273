#pragma once
// Manifest entries as the update tests write and compare them.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "update/manifest_entry.h"

namespace lorv::test {

// An entry as the tests compare it: the path as the manifest writes it, its digest (nullopt for
// null) and its refusal.
struct OutdatedPair {
    std::string path;
    std::optional<std::string> digest;
    std::string refusal{};

    bool operator==(const OutdatedPair&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const OutdatedPair& p) {
        return out << "{" << p.path << ", " << p.digest.value_or("null") << ", \"" << p.refusal << "\"}";
    }
};

inline std::vector<OutdatedPair> pairs_of(const EntryRefs& entries) {
    std::vector<OutdatedPair> pairs;
    for (const auto* e : entries) pairs.push_back({std::string(e->path()), e->digest(), e->refusal()});
    return pairs;
}

}  // namespace lorv::test

#pragma once
// A release players may still hold, which the files of a new one are held against: what a player
// on it fetches, and whether a file changed at all.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tools/manifest/manifest_builder.h"
#include "update/manifest.h"

namespace lorv::tools {

class EarlierRelease {
public:
    // What the earlier release has at a file's path.
    struct Copy {
        enum class Is { Absent, Same, Changed } is = Is::Absent;
        std::filesystem::path file{};  // Changed: the earlier copy
    };

    // A folder as it stands (--delta-from): a copy of the same size is hashed to tell, unless it
    // is the very file (a hard link). `name` is how the summary calls it.
    static EarlierRelease folder(std::filesystem::path root, std::string name);
    // A release of the store, whose manifest lists each copy's size and digest.
    static EarlierRelease published(std::filesystem::path root, const Manifest& manifest, std::string name);

    // The copy of `file` (listed and hashed): absent when the release has no regular file of
    // its path. Safe to call from several threads. Throws PublishError naming a copy that
    // cannot be read.
    Copy copy_of(const ClientFile& file) const;

    const std::string& name() const { return name_; }

private:
    struct Listed {
        std::optional<std::uint64_t> size;
        std::optional<std::string> md5;
    };
    EarlierRelease(std::filesystem::path root, std::string name)
        : root_(std::move(root)), name_(std::move(name)) {}

    std::filesystem::path root_;
    std::string name_;
    // A published release's entries by path; nullopt for a folder, which is read instead.
    std::optional<std::map<std::string, Listed, std::less<>>> listed_;
};

}  // namespace lorv::tools

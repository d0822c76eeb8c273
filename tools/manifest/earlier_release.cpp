/*
 * Tells whether a file of a new release is absent, unchanged or changed in an earlier one. Both
 * factories build the same object, and whether listed_ is set decides how copy_of answers: from a
 * manifest's sizes and digests, or by reading the folder. The checks run cheapest first, so
 * content is hashed only when nothing else settles it.
 */
#include "tools/manifest/earlier_release.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "base/paths.h"
#include "platform/platform.h"
#include "update/md5.h"
#include "update/path_rules.h"

namespace lorv::tools {
namespace fs = std::filesystem;

EarlierRelease EarlierRelease::folder(fs::path root, std::string name) {
    return {std::move(root), std::move(name)};
}

EarlierRelease EarlierRelease::published(fs::path root, const Manifest& manifest, std::string name) {
    EarlierRelease release(std::move(root), std::move(name));
    release.listed_.emplace();
    // Malformed entries are skipped, so a file listed only by one counts as absent; of two entries
    // with the same path, emplace keeps the first.
    for (const auto& entry : manifest.files)
        if (!entry.is_malformed())
            release.listed_->emplace(entry.path(), Listed{entry.size(), entry.digest()});
    return release;
}

EarlierRelease::Copy EarlierRelease::copy_of(const ClientFile& file) const {
    if (listed_) {
        const auto it = listed_->find(file.path);
        if (it == listed_->end()) return {};
        if (it->second.size == file.size && it->second.md5 == file.md5) return {Copy::Is::Same};
    }
    const auto copy = root_ / local_path(file.path);
    std::error_code ec;
    // An error here also counts as absent, even for a file the manifest lists with another digest.
    if (!fs::is_regular_file(copy, ec)) return {};
    if (listed_) return {Copy::Is::Changed, copy};
    const auto cannot_read = [&](const std::string& why) {
        return PublishError(
            fmt::format("cannot read {} (to compare {} with it): {}", to_utf8(copy), file.path, why));
    };
    const auto size = fs::file_size(copy, ec);
    if (ec) throw cannot_read(ec.message());
    if (size != file.size) return {Copy::Is::Changed, copy};
    // A release made with hard links ("cp -al") shares its unchanged files: nothing to read.
    if (fs::equivalent(file.local, copy, ec)) return {Copy::Is::Same};
    try {
        auto in = platform::OpenFile::read(copy);
        std::vector<char> block(std::size_t{256} * 1024);
        if (Md5::hex_of(in, block) == file.md5) return {Copy::Is::Same};
    } catch (const platform::OsError& e) {
        throw cannot_read(e.what());
    }
    return {Copy::Is::Changed, copy};
}

}  // namespace lorv::tools

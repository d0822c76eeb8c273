#include "update/stale_parts.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <unordered_set>

#include "frame/log.h"
#include "platform/platform.h"
#include "update/format.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

// The folder of the entry looked at last, held open: a manifest lists a folder's files
// together. A folder that cannot be reached (not there, a link) holds no ".part" of the plan's.
class LastFolder {
public:
    const platform::Folder* of(const platform::Place& file) {
        const auto key = file.relative.parent_path();
        if (!known_ || key != key_) {
            known_ = true;
            key_ = key;
            folder_.reset();
            try {
                folder_.emplace(platform::Folder::holding(file));
            } catch (const platform::OsError&) {
                // Nothing to remove there.
            }
        }
        return folder_ ? &*folder_ : nullptr;
    }

private:
    bool known_ = false;
    std::filesystem::path key_;
    std::optional<platform::Folder> folder_;
};

}  // namespace

RemovedParts remove_stale_parts(const InstallPlan& plan, const EntryRefs& outdated) noexcept {
    RemovedParts removed;
    try {
        const std::unordered_set<const ManifestEntry*> downloaded(outdated.begin(), outdated.end());
        LastFolder folders;
        for (const auto* entry : plan.entries()) {
            if (downloaded.contains(entry)) continue;
            const auto file = plan.file(*entry);
            if (file.refused()) continue;
            const auto part = file.part();
            const auto* folder = folders.of(part);
            if (!folder) continue;
            const auto name = part.relative.filename();
            try {
                // Only a regular file: a link or a folder under that name is not the launcher's.
                const auto size = folder->file_size(name);
                if (size && folder->remove(name)) {
                    ++removed.files;
                    removed.bytes += *size;
                }
            } catch (const platform::OsError& e) {
                log().warning(fmt::format("Arquivo .part antigo nao removido: {}: {}",
                                          temporary_name(entry->path()), e.reason()));
            }
        }
        if (removed.files > 0)
            log().info(fmt::format("Arquivos .part antigos removidos: {} ({})", removed.files,
                                   fmt_bytes(static_cast<double>(removed.bytes))));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Arquivos .part antigos nao removidos: {}", e.what()));
    }
    return removed;
}

}  // namespace lorv

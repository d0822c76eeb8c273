#include "update/stale_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "frame/log.h"
#include "platform/platform.h"
#include "update/format.h"
#include "update/path_rules.h"
#include "update/thread_pool.h"

namespace lorv {
namespace {

// Whether a name ends in ".part", in any letter case (Windows finds "a.PART" as "a.part"). Read
// in the system's own characters: a name that is no text still has an ending.
bool part_name(const std::filesystem::path& name) {
    const auto& text = name.native();
    constexpr std::string_view suffix = ".part";
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char wanted, auto c) {
                          using Char = decltype(c);
                          return c == static_cast<Char>(wanted) ||
                                 (wanted != '.' && c == static_cast<Char>(wanted - 'a' + 'A'));
                      });
}

// The folder of the entry looked at last, held open, when it holds any ".part" at all: a
// manifest lists a folder's files together, and the folder is read once instead of asking for
// each name (most folders hold none). A folder that cannot be reached (not there, a link)
// holds no ".part" of the plan's.
class LastFolder {
public:
    const platform::Folder* of(const platform::Place& file) {
        const auto key = file.relative.parent_path();
        if (!known_ || key != key_) {
            known_ = true;
            key_ = key;
            folder_.reset();
            try {
                auto folder = platform::Folder::holding(file);
                const auto names = folder.names();
                if (std::any_of(names.begin(), names.end(), part_name)) folder_.emplace(std::move(folder));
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

RemovedParts remove_stale_parts(const InstallPlan& plan, const EntryRefs& outdated,
                                std::int64_t workers) noexcept {
    RemovedParts removed;
    try {
        const std::unordered_set<const ManifestEntry*> downloaded(outdated.begin(), outdated.end());
        const auto& entries = plan.entries();
        // A look at every name costs the system a lookup each: a manifest of a million entries is
        // looked at in runs of neighbours (a folder's files stand together), several at once.
        constexpr std::size_t RUN = 1024;
        std::atomic<std::size_t> files{0};
        std::atomic<std::uint64_t> bytes{0};
        ThreadPool pool(workers);
        pool.run_indexed((entries.size() + RUN - 1) / RUN, [&](std::size_t run) {
            LastFolder folders;
            const auto end = std::min(entries.size(), (run + 1) * RUN);
            for (auto i = run * RUN; i < end; ++i) {
                const auto* entry = entries[i];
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
                        ++files;
                        bytes += *size;
                    }
                } catch (const platform::OsError& e) {
                    log().warning(fmt::format("Arquivo .part antigo nao removido: {}: {}",
                                              temporary_name(entry->path()), e.reason()));
                }
            }
        });
        removed = {files.load(), bytes.load()};
        if (removed.files > 0)
            log().info(fmt::format("Arquivos .part antigos removidos: {} ({})", removed.files,
                                   fmt_bytes(static_cast<double>(removed.bytes))));
    } catch (const std::exception& e) {
        log().warning(fmt::format("Arquivos .part antigos nao removidos: {}", e.what()));
    }
    return removed;
}

}  // namespace lorv

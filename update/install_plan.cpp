/*
 * Decides at construction which manifest entries may be installed, and works out the place of an
 * entry later, from its path, when asked. The refusals are keyed by the address of the entry, so
 * lookups must pass the plan's own entry objects; an equal copy would not be recognised as
 * refused.
 */
#include "update/install_plan.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "update/path_rules.h"

namespace lorv {

platform::Place InstallPlan::File::part() const {
    auto part = target;
    part.relative.replace_filename(u8path(temporary_name(to_utf8(target.relative.filename()))));
    return part;
}

InstallPlan::InstallPlan(EntryRefs entries, std::filesystem::path folder, platform::FileNameRules names)
    : entries_(std::move(entries)), folder_(std::move(folder)), folder_text_(to_utf8(folder_)) {
    FileClaims claims(folder_text_, names, entries_.size());
    for (const auto* entry : entries_) {
        // The order of the tests matters: the path is looked at only once the shape is right, and
        // claim() comes last because it records the path. An entry refused by an earlier test must
        // not block a later one.
        if (entry->is_malformed()) {
            refused_.emplace(entry, Refused{Refusal::Malformed, {}});
        } else if (!is_safe_path(entry->path(), folder_text_)) {
            refused_.emplace(entry, Refused{Refusal::Outside, "caminho fora da pasta de trabalho"});
        } else if (length_problem(entry->path())) {
            refused_.emplace(entry, Refused{Refusal::TooLong,
                                            fmt::format("nome ou caminho longo demais para o Windows (ate {} "
                                                        "caracteres por nome, {} no caminho)",
                                                        MAX_NAME_UNITS, MAX_PATH_UNITS)});
        } else if (const auto clash = claims.claim(entry->path())) {
            refused_.emplace(entry, Refused{Refusal::Clash, FileClaims::refusal(*clash)});
        }
    }
}

InstallPlan::File InstallPlan::file(const ManifestEntry& entry) const {
    File file;
    file.entry = &entry;
    // Returning here leaves `target` empty and also guards the dereference of resolved_path()
    // below, which only paths that passed is_safe_path may reach.
    if (const auto it = refused_.find(&entry); it != refused_.end()) {
        file.refusal = it->second.refusal;
        file.why = it->second.why;
        return file;
    }
    // Where the path leads, its "." and ".." resolved by their text: the file the downloader
    // writes, and the one the check hashes, below the folder and never through a link.
    file.target = {folder_, u8path(*resolved_path(entry.path(), folder_text_))};
    return file;
}

}  // namespace lorv

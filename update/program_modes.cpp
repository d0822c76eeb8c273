/*
 * Works out permission bits for installed files and gives programs already in place their missing
 * execute bits. make_programs_runnable walks the plan, leaves out the outdated entries and asks
 * mode_in_place for the wanted mode; a file that already has it is not touched.
 */
#include "update/program_modes.h"

#include <fmt/format.h>

#include <unordered_set>

#include "frame/log.h"

namespace lorv {

platform::FileMode mode_in_place(const ManifestEntry& entry, std::optional<platform::FileMode> old) {
    constexpr platform::FileMode PROGRAM = 0755;
    constexpr platform::FileMode DATA = 0644;
    if (!old) return entry.executable() ? PROGRAM : DATA;
    // Each read bit moves down two places to the execute bit of the same class: 0640 has read bits
    // 0440, which give 0110, so the result is 0750.
    const auto readable = *old & 0444;
    return entry.executable() ? *old | readable >> 2 : *old;
}

void make_programs_runnable(const InstallPlan& plan, const EntryRefs& outdated) noexcept {
    // Matched by address, so outdated must refer to the plan's own entries.
    const std::unordered_set<const ManifestEntry*> downloaded(outdated.begin(), outdated.end());
    for (const auto* entry : plan.entries()) {
        if (!entry->executable() || downloaded.contains(entry)) continue;
        const auto file = plan.file(*entry);
        if (file.refused()) continue;
        // One file's failure is logged and the loop goes on to the next.
        try {
            const auto folder = platform::Folder::holding(file.target);
            const auto name = file.target.relative.filename();
            const auto old = folder.mode_of(name);
            if (!old) continue;  // Windows, or nothing regular there
            const auto mode = mode_in_place(*entry, old);
            if (mode == *old) continue;
            // Set on the file held open: never a link's target.
            auto opened = folder.read(name);
            opened.set_mode(mode);
            log().info(fmt::format("Permissao de execucao dada a {}", entry->path()));
        } catch (const std::exception& e) {
            log().warning(fmt::format("Permissoes de {} nao ajustadas: {}", entry->path(), e.what()));
        }
    }
}

}  // namespace lorv

#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/install_plan.h"
#include "update/manifest_entry.h"

namespace lorv {

// The game's files this install holds, as the launcher knows them: every manifest path it put in
// place or found current by its digest, over all its runs, less those a release removed since
// (update/removed_files.h). Kept in the install folder as
// INSTALLED_FILES_LIST for the Windows uninstaller, which removes what the list names and
// leaves every other file of the folder alone.
//
// The file is UTF-16LE with a byte-order mark, one path a line ended by CR LF, "\" between
// names, on every system: its reader is NSIS's FileReadUTF16LE, which reads UTF-16LE only (its
// FileRead reads the ANSI code page, which cannot spell every name), and one format keeps the
// install folder's files alike wherever they were written. It is written anew as a whole,
// through its temporary file, and replaces the old list in one step; never through a link
// (platform::Place).
class InstalledFiles {
public:
    explicit InstalledFiles(std::filesystem::path install_folder) : folder_(std::move(install_folder)) {}

    // The listed paths ("/" between names) in the order they were added; none when there is no
    // list. Throws platform::OsError when the file cannot be read, Error when it is no such list.
    std::vector<std::string> read() const;

    // Adds the paths (below the install folder, "/" between names, UTF-8) that are not listed
    // yet; writes the list only when there are any. Throws platform::OsError, and Error for a
    // list there that cannot be read as one (it is then left as it is).
    void add(const std::vector<std::string>& paths) const;

    // Drops the listed paths that name the same file as one of `paths` (below the install folder,
    // "/" between names) where the list is read, on Windows (letter case folded); writes the list
    // only when it changes. Throws as add does.
    void forget(const std::vector<std::string>& paths) const;

    // What an update run notes, never failing it: a failure is logged as a warning. `outdated`
    // are those of the plan's entries the integrity check found outdated; the others are
    // current. Each entry is listed where the plan installs it; refused ones never are.
    void note_current(const InstallPlan& plan, const EntryRefs& outdated) const noexcept;
    void note_installed(const InstallPlan& plan, const EntryRefs& installed) const noexcept;

private:
    // The listed paths of the list there, or none after a warning when it is no such list; throws
    // platform::OsError when it cannot be read (it may be whole: never written over then).
    std::vector<std::string> read_for_rewrite() const;
    void write(const std::vector<std::string>& listed, const std::vector<std::string_view>& added) const;
    void note(const InstallPlan& plan, const EntryRefs& entries) const noexcept;

    std::filesystem::path folder_;
};

}  // namespace lorv

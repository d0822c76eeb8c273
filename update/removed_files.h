#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "update/install_plan.h"
#include "update/installed_files.h"

namespace lorv {

// The files earlier releases had and this one does not, as the manifest's optional "removed"
// lists them: [[path, md5 it last had], ...].
struct RemovedList {
    struct File {
        std::string path;    // as the manifest writes it
        std::string digest;  // 32 lowercase hexadecimal digits
    };
    std::vector<File> files;
    // Elements that are no such pair (or a "removed" that is no list): what launchers released
    // before this list, which ignore it, do with all of them.
    std::size_t unreadable = 0;
    std::string first_unreadable;  // manifest_excerpt of the first of them

    // Reads the member "removed" of `members`; none is an empty list. Never throws.
    static RemovedList read(const nlohmann::json& members);
};

// What remove_released_files did, for its tests and the installed-files list.
struct RemovedFilesOutcome {
    std::vector<std::string> removed;  // deleted (paths below the install folder, "/" between names)
    std::vector<std::string> kept;     // with other bytes than the release left: the player's now
    std::vector<std::string> missing;  // nothing there
    std::size_t failed = 0;            // could not be deleted (warned); the next run tries again
    std::size_t refused = 0;           // unreadable, unsafe, or a file of the launcher's own
    std::size_t folders = 0;           // folders left empty and removed
};

// Deletes the files a release no longer has from an install in which every file of `plan` is
// current. Only an entry whose path is safe in the plan's folder, names no file the plan lists
// (in any spelling that names it on Windows, where a file renamed in letter case alone must stay)
// nor one of `own_files` or the launcher's files every plan refuses, and whose file's bytes
// have exactly the listed digest: "Removido: {path}". A file with other bytes stays: "Mantido
// (alterado pelo jogador): {path}". Then the folders these deletions left empty go, the deepest
// first, up to the install folder (never it, nor a folder on the way to a listed file).
// Every file and folder is reached through platform::Folder: no link is followed, and a link
// at a listed path is neither followed nor deleted. Failures are warnings; never throws.
//
// `own_files`: the launcher's files beside the plan's refusals (its log, settings, news cache,
// session file, executable), below the install folder, "/" between names.
RemovedFilesOutcome remove_released_files(const InstallPlan& plan, const RemovedList& list,
                                          const std::vector<std::string>& own_files) noexcept;

// What an update run does once every file of `plan` is current: the files of the manifest's
// "removed" (in `members`) deleted as above, the launcher's own files spared, and the ones
// deleted, missing or left to the player dropped from `installed`, so the uninstaller never
// deletes a file that is no longer the game's. Never throws.
void remove_released_files(const InstallPlan& plan, const nlohmann::json& members,
                           const InstalledFiles& installed) noexcept;

// The launcher's own files in `install_folder` as this program names them: the log and its
// backups, the settings file, the news cache, the session file, the running executable and the
// copy of it an update moved aside; those that lie outside the folder are left out.
std::vector<std::string> launchers_own_files(const std::filesystem::path& install_folder);

}  // namespace lorv

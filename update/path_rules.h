#pragma once
// Every rule about a manifest path in one place: where it leads inside the working folder, which
// local file it names under the system's spelling rules, which files it claims against the other
// entries and the launcher's own, and which names the launcher could not install at all.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace lorv {

// ---- where a path leads ----

// Whether a manifest path may be hashed or written: it is relative (no leading "/" or "\",
// no ":" anywhere, which rules out drive letters), and resolving its "." and ".." segments
// against `working_folder` lands strictly inside that folder. "\" and "/" both separate.
// Purely lexical: links on disk are not followed.
bool is_safe_path(std::string_view path, std::string_view working_folder);

// Where a safe path leads inside `working_folder`: its segments with "." and ".." resolved,
// joined by "/" ("a\.\b/../c" and "../lorv/a/c" in "/games/lorv" both give "a/c").
// nullopt when the path is not safe.
std::optional<std::string> resolved_path(std::string_view path, std::string_view working_folder);

// The local file a manifest path names, relative to the working folder, with "/" between
// segments ("a\b.dat" and "a/b.dat" are the same file).
std::filesystem::path local_path(std::string_view manifest_path);

// The one spelling of the local file `path` names inside `working_folder` under `names` (letter
// case folded and trailing dots and blanks dropped where the system ignores them); nullopt when
// the path is not safe. Two paths name one file exactly when their keys are equal.
std::optional<std::string> claim_key(std::string_view path, std::string_view working_folder,
                                     platform::FileNameRules names);

// The file of the install folder where the launcher keeps the highest manifest version it has
// accepted from a signed store. No manifest entry may name it or its temporary file.
inline constexpr std::string_view MANIFEST_STATE_FILE = ".lorv_manifest_state.json";
// The file of the install folder where the launcher lists the game's files it installed, for the
// uninstaller (update/installed_files.h). No manifest entry may name it or its temporary file.
inline constexpr std::string_view INSTALLED_FILES_LIST = ".lorv_installed_files.txt";

// The file of the install folder where the launcher keeps the validators of the large downloads
// under way, to continue them at the next run (update/part_resume.h). No manifest entry may name
// it or its temporary file.
inline constexpr std::string_view RESUME_FILE = ".lorv_downloads.json";

// The temporary file through which a file is written: "{path}.part", beside it.
std::string temporary_name(std::string_view path);

// ---- which files entries claim ----

// The local files that manifest entries touch: each its own file and its temporary file
// "{path}.part". Entries claim them in list order; an entry that would touch a file an earlier
// entry claimed, under any spelling that names that file here ("\" or "/", "." and ".."
// segments, and where the system has them letter case and trailing dots and blanks), is
// refused, and so is one that would touch the launcher's own state file. So two downloads never
// write one file, and no entry is ever installed through, or into, another's temporary file.
// A path that is not safe touches nothing and claims nothing.
//
// Made for manifests of a million entries: the claims keep the claimed paths as views (each
// path's text must stay in place while the claims live) and the keys as hashes in one table,
// spelling a key out again only to confirm a match.
class FileClaims {
public:
    struct Clash {
        enum class Kind {
            SameFile,           // both entries name one file
            IsOthersTemporary,  // this entry's file is the earlier entry's temporary file
            TemporaryIsOthers,  // this entry's temporary file is the earlier entry's file
            LaunchersOwn,       // this entry would touch a file of the launcher's own
        };
        Kind kind;
        std::string other;  // the earlier entry's path, as the manifest writes it; the launcher's file
    };

    // `expected`: about how many paths will be claimed, so the table is made once.
    explicit FileClaims(std::string working_folder,
                        platform::FileNameRules names = platform::file_name_rules(),
                        std::size_t expected = 0);

    // Claims the files of `path` and returns nothing, or returns the clash with the earlier
    // entry and claims nothing. `path` must stay valid while these claims live.
    std::optional<Clash> claim(std::string_view path);

    // Why a clashing entry is refused, as "Falha em {path}: {refusal}" says it.
    static std::string refusal(const Clash& clash);

private:
    struct Slot {
        std::uint32_t hash = 0;        // the key's hash, its low bits also pick the slot
        std::uint32_t holder = EMPTY;  // claimant * 2, plus 1 for its temporary file
    };
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFF;

    std::optional<std::string> key_of(std::string_view path, bool temporary) const;
    // The holder of `key`, or EMPTY.
    std::uint32_t find(const std::string& key, std::uint32_t hash) const;
    void insert(std::uint32_t hash, std::uint32_t holder);
    void grow();

    std::string working_folder_;
    platform::FileNameRules names_;
    std::vector<std::string_view> claimants_;  // the first `reserved_` are the launcher's own files
    std::size_t reserved_ = 0;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// ---- names the launcher could not install ----

// Why the launcher could not install a file listed under this manifest path ("/"-separated,
// relative to the client folder), or nullopt when it can. Beyond the safe-path rule this refuses
// what would break on the way: names that are not UTF-8, the characters that keep a meaning in
// the download address ("#", "?", "%"; the launcher percent-encodes blanks and non-ASCII
// letters), and names Windows cannot create or would shorten. Clashes between names are
// FileClaims' to find.
std::optional<std::string> name_problem(std::string_view path);

// The longest names and paths the launcher installs on Windows, in UTF-16 units as Windows
// counts them: a name (its ".part" included) as Windows' file systems hold it, and a path below
// the install folder within the 32767 units of the extended-length paths the launcher uses,
// room left for the install folder itself.
inline constexpr std::size_t MAX_NAME_UNITS = 255;
inline constexpr std::size_t MAX_PATH_UNITS = 32000;

// Why a file under this manifest path ("/"-separated) would be too long for Windows, or nullopt.
// Part of name_problem.
std::optional<std::string> length_problem(std::string_view path);

}  // namespace lorv

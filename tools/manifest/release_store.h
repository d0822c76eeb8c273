#pragma once
// A store of releases that never change once published, and one small pointer that says which
// is live:
//
//   STORE/client/r{N}/...         release N's files
//   STORE/updater/r{N}.json       release N's manifest (+ .sig), its "url" naming client/r{N}/
//   STORE/updater/index.json      the live pointer: a byte copy of the live release's manifest
//   STORE/updater/index.json.sig  its detached signature, for launchers released before
//
// The release number is the manifest's "version". Players keep installing the live release
// while the next one is published beside it; the switch replaces the pointer alone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/lock_file.h"
#include "tools/manifest/block_maps.h"
#include "tools/manifest/earlier_release.h"
#include "tools/manifest/manifest_builder.h"
#include "update/manifest.h"
#include "update/store_signature.h"

namespace lorv::tools {

// Writes `text` to `file`, replacing it in one step: a file being served is never seen half
// written. Throws PublishError with the system's reason.
void write_replacing(const std::filesystem::path& file, std::string_view text);

// The manifest in `file`. Throws PublishError naming the file when it cannot be read or is
// not a manifest.
Manifest read_manifest_file(const std::filesystem::path& file);

// The "version" of a manifest; 0 when it has none.
std::uint64_t version_of(const Manifest& manifest);

// What a release must list as removed: every file of `earlier` (their "files" and their own
// "removed", oldest manifest first, a later one giving the digest a path last had) that `files`
// does not list. Paths are compared as the launcher compares them on Windows (letter case
// folded), so a file renamed only in letter case is never removed. Sorted by path.
std::vector<RemovedFile> removed_files(const std::vector<Manifest>& earlier,
                                       const std::vector<ClientFile>& files);

// A release's number as the command line names it: "r12" gives 12; nullopt for anything else.
std::optional<std::uint64_t> release_name_number(std::string_view name);

// How a new release is written.
struct ReleaseOptions {
    std::string address;               // the store's base address; the url is {address}/client/r{N}/
    std::vector<std::string> mirrors;  // other stores' base addresses, in order
    UtcSeconds expires;
    std::optional<std::uint64_t> version;  // unset: one above every release and the live one
    std::vector<SigningKey> keys;          // empty: unsigned
    // Folders of earlier releases (--delta-from), compared with after the live release: the
    // saving is counted against the first of them all.
    std::vector<std::filesystem::path> delta_from{};
};

// What publishing a release did.
struct Published {
    std::uint64_t number = 0;
    std::size_t linked = 0;  // files hard-linked from another release's folder
    std::size_t copied = 0;
    std::optional<std::uint64_t> linked_from;  // the release the links share their bytes with
    std::size_t removed = 0;                   // entries of the manifest's "removed"
    std::size_t block_maps = 0;                // files published with a block map beside them
    std::size_t maps_linked = 0;               // of those, maps hard-linked with their file
    // The release a player one release behind holds (the live one, else the first --delta-from
    // folder), as the summary names it; unset: none to compare with.
    std::optional<std::string> compared_with;
    // What a player on it fetches for the files new or changed since.
    DeltaSaving saving;
};

class ReleaseStore {
public:
    // Takes the store's lock (STORE/.lorv-manifest.lock) for the object's life, so a second
    // lorv-manifest working on the same store at the same time stops at once, and makes the
    // store's folders when missing. Throws PublishError.
    explicit ReleaseStore(std::filesystem::path root);

    std::filesystem::path release_folder(std::uint64_t n) const;
    std::filesystem::path release_manifest(std::uint64_t n) const;
    std::filesystem::path pointer() const;

    // The live release's version; nullopt before the first switch.
    std::optional<std::uint64_t> live() const;
    // Every release in the store (a manifest or a folder of its name), in ascending order.
    std::vector<std::uint64_t> releases() const;

    // Publishes `files` (listed and hashed, each read from its `local`) as a new release. Files
    // that the live release lists with the same path, size and digest are hard-linked from its
    // folder (and so is the block map it published beside one), the others copied (so are those
    // whose link fails: another file system, or one without links). The folder is made under a
    // temporary name and renamed when whole; the manifest is written after it. The live pointer
    // is not touched.
    Published publish(const std::vector<ClientFile>& files, const ReleaseOptions& options);

    // Makes release `n` the live one: the pointer becomes a byte copy of its manifest (and
    // signature), each in one step. Refuses a release that is incomplete or whose version is not
    // above the live one.
    void switch_to(std::uint64_t n);

    // Release `n`'s files as a new release above every other (hard links into its folder),
    // with "removed" computed against the live release, switched to at once. `options.address` and
    // `options.mirrors` are ignored: the new release is served where release `n` was.
    Published rollback(std::uint64_t n, const ReleaseOptions& options);

    // Removes every release but the `keep` newest, the live one and those whose folder a kept
    // manifest's url or mirrors name: their manifests first, then their folders. Returns the
    // numbers removed, ascending.
    std::vector<std::uint64_t> prune(std::size_t keep);

private:
    // The manifests a new release's "removed" is computed against: the live one and every
    // release above it (any of them may be live before the new one), oldest first.
    std::vector<Manifest> earlier_manifests() const;
    // Why release `n` cannot be switched to, or nullopt when it is complete.
    std::optional<std::string> incomplete(std::uint64_t n, const std::string& text) const;
    // A file of another release that a new one shares, and the block map its manifest names
    // beside it.
    struct SharedCopy {
        std::filesystem::path file;
        std::optional<ManifestEntry::BlockMapRef> map;
    };
    // Writes a release: its folder (each file linked from where `link_source` says, or copied
    // from its `local`), then its manifest. `options.version` is the release's number.
    // Files of BLOCK_MAP_THRESHOLD bytes or more get a block map "{path}.lorvblocks" beside them,
    // linked with a linked file where the one beside it serves; the saving is counted against
    // `compared`, when given.
    Published write_release(const std::vector<ClientFile>& files, const ReleaseOptions& options,
                            const std::function<std::optional<SharedCopy>(const ClientFile&)>& link_source,
                            const EarlierRelease* compared = nullptr);
    std::uint64_t next_number(const std::optional<std::uint64_t>& asked) const;

    std::filesystem::path root_;
    platform::FileLock lock_;
};

}  // namespace lorv::tools

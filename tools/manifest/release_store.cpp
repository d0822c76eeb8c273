/*
 * Keeps numbered releases on disk and moves a live pointer between them. publish and rollback both
 * number a new release and hand it to write_release, which fills a folder under a temporary name,
 * renames it, and writes the manifest last. Launchers reading the pointer see nothing of this
 * until switch_to copies a release's manifest over it; rollback makes that call itself, publish
 * leaves it to the caller. Which releases exist and which is live is read from the disk again at
 * each question, so the lock taken in the constructor must be held for as long as the object
 * works.
 */
#include "tools/manifest/release_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <system_error>

#include "base/json_text.h"
#include "base/paths.h"
#include "tools/manifest/block_maps.h"
#include "tools/manifest/signing.h"
#include "update/path_rules.h"
#include "update/signed_manifest.h"

namespace lorv::tools {
namespace fs = std::filesystem;

namespace {

// Lies in the store's root, outside the "client" and "updater" folders that releases() lists.
constexpr std::string_view LOCK_NAME = ".lorv-manifest.lock";
// A release's folder while it is being made: never named by a manifest, removed by the next run
// when a crash left it.
constexpr std::string_view INCOMING_SUFFIX = ".incoming";

// Turns the platform's error into a PublishError that names the file, so callers need no handling
// of their own.
std::string read_text(const fs::path& file) {
    try {
        return platform::OpenFile::read(file).read_all(SIZE_MAX);
    } catch (const platform::OsError& e) {
        throw PublishError(fmt::format("cannot read {}: {}", to_utf8(file), e.what()));
    }
}

// The detached signature beside a manifest file.
fs::path sig_of(const fs::path& manifest) {
    // Appending with += keeps the name in the same folder: "updater/r7.json" becomes
    // "updater/r7.json.sig", where the / operator would make a path below the manifest.
    auto sig = manifest;
    sig += ".sig";
    return sig;
}

// Makes the folders before locking, because the lock file lives in the root and the root may not
// exist yet. Folders already there are no error.
platform::FileLock take_lock(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root / "client", ec);
    // Runs only when the first call succeeded, so `ec` still holds the first failure when it is
    // reported.
    if (!ec) fs::create_directories(root / "updater", ec);
    if (ec) throw PublishError(fmt::format("cannot make the store {}: {}", to_utf8(root), ec.message()));
    const auto place = platform::Place::of(root / LOCK_NAME);
    try {
        if (auto lock = platform::FileLock::try_take(place)) return std::move(*lock);
    } catch (const platform::OsError& e) {
        throw PublishError(fmt::format("cannot lock the store {}: {}", to_utf8(root), e.what()));
    }
    // Reached when try_take returned no lock without throwing: the run stops here instead of
    // waiting for the holder.
    throw PublishError(fmt::format(
        "another lorv-manifest is working on the store {} (it holds {}); try again once it is done",
        to_utf8(root), to_utf8(place.path())));
}

// The store's base address of a release's url "{base}/client/r{n}/"; nullopt for another url.
std::optional<std::string> base_of(std::string_view url, std::uint64_t n) {
    // The tail starts at the slash before "client" and ends after the number, so for release 7
    // "B/client/r7/" gives "B", while "B/client/r17/" and "B/client/r7" give nullopt.
    const auto tail = fmt::format("/client/r{}/", n);
    if (!url.ends_with(tail)) return std::nullopt;
    return std::string(url.substr(0, url.size() - tail.size()));
}

// The release whose folder an address names ("{base}/client/r{n}/"), if any.
std::optional<std::uint64_t> release_of_url(std::string_view url) {
    // Finds the number where base_of must be told it: "B/client/r12/" loses its last slash, splits
    // before "r12", and the left part "B/client" must end in "/client"; the result is 12.
    // "B/myclient/r12/" gives nullopt.
    if (!url.ends_with('/')) return std::nullopt;
    url.remove_suffix(1);
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos || !url.substr(0, slash).ends_with("/client")) return std::nullopt;
    return release_name_number(url.substr(slash + 1));
}

// Trailing slashes of the base are dropped, so "B" and "B//" both give "B/client/r7/", a form
// base_of can take apart again.
std::string release_url(std::string_view base, std::uint64_t n) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/client/r{}/", base, n);
}

// The url goes in ahead of the mirrors: rollback takes the first address as the store's own and
// the rest as mirrors in their order. Values that are not strings are skipped.
std::vector<std::string> addresses_of(const Manifest& manifest) {
    std::vector<std::string> out;
    if (const auto url = manifest.members.find("url"); url != manifest.members.end() && url->is_string())
        out.push_back(url->get<std::string>());
    if (const auto mirrors = manifest.members.find("mirrors");
        mirrors != manifest.members.end() && mirrors->is_array())
        for (const auto& m : *mirrors)
            if (m.is_string()) out.push_back(m.get<std::string>());
    return out;
}

// A file that is not there counts as removed, since fs::remove sets no error for it. switch_to and
// prune rely on this for releases without a signature.
void remove_file(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) throw PublishError(fmt::format("cannot remove {}: {}", to_utf8(file), ec.message()));
}

// As with remove_file, a missing folder is no error, so write_release can call this without
// looking first.
void remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) throw PublishError(fmt::format("cannot remove {}: {}", to_utf8(folder), ec.message()));
}

}  // namespace

// Writes a neighbour "{file}.tmp" in full, then puts it in the place of `file`. Being in the same
// folder, the two are on the same file system. A leftover "r7.json.tmp" is not taken for a
// release, because releases() wants names ending in ".json".
void write_replacing(const fs::path& file, std::string_view text) {
    auto temporary = file;
    temporary += ".tmp";
    {
        // Cleared first, so that a value left by some earlier call is not reported as the reason
        // for this failure.
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, and a full disk may show only then; the stream is therefore
        // tested after the close.
        out.close();
        if (!out) {
            // The stream keeps no reason of its own; the system's is in errno.
            const auto reason = errno != 0 ? std::generic_category().message(errno) : "write failed";
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw PublishError(fmt::format("cannot write {}: {}", to_utf8(temporary), reason));
        }
    }
    try {
        platform::replace_file(temporary, file);
    } catch (const std::exception& e) {
        // The clean-up has its own error code, so a failure to delete the temporary file does not
        // hide why the replacement failed.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw PublishError(fmt::format("cannot write {}: {}", to_utf8(file), e.what()));
    }
}

Manifest read_manifest_file(const fs::path& file) {
    const auto text = read_text(file);
    try {
        return Manifest::parse(text);
    } catch (const std::exception& e) {
        throw PublishError(fmt::format("{} is not a manifest: {}", to_utf8(file), e.what()));
    }
}

// A missing "version" and one that is no whole number both give 0, which no release name can stand
// for, as release_name_number refuses "r0".
std::uint64_t version_of(const Manifest& manifest) {
    const auto version = manifest.members.find("version");
    return version == manifest.members.end() ? 0 : json_whole_number(*version).value_or(0);
}

// Collects what the earlier manifests had into a map where a later note overwrites an earlier one,
// then takes out what the new release lists. If the first manifest lists a path with digest D1 and
// the second with D2, and the new release lacks it, the entry carries D2. `earlier` must therefore
// be ordered oldest first.
std::vector<RemovedFile> removed_files(const std::vector<Manifest>& earlier,
                                       const std::vector<ClientFile>& files) {
    // Keyed by the file the path names on Windows; a path that names none (unsafe) is dropped.
    const auto key = [](std::string_view path) {
        return claim_key(path, "/client", platform::WINDOWS_FILE_NAMES);
    };
    std::map<std::string, RemovedFile> had;
    const auto note = [&](std::string_view path, std::string_view md5) {
        if (const auto k = key(path)) had[*k] = RemovedFile{std::string(path), std::string(md5)};
    };
    for (const auto& manifest : earlier) {
        // A manifest's own "removed" is carried on, for players who skipped the releases in
        // between. It is noted before the manifest's files, so a path found in both ends with the
        // digest from the files.
        if (const auto removed = manifest.members.find("removed");
            removed != manifest.members.end() && removed->is_array())
            for (const auto& entry : *removed)
                if (entry.is_array() && entry.size() >= 2 && entry[0].is_string() && entry[1].is_string())
                    note(entry[0].get<std::string>(), entry[1].get<std::string>());
        for (const auto& entry : manifest.files)
            // A file listed without a digest can never be told unchanged, so it is never removed.
            if (const auto digest = entry.digest(); !entry.is_malformed() && digest && !digest->empty())
                note(entry.path(), *digest);
    }
    // Done after all manifests are noted, so a file that went away and came back is not listed as
    // removed.
    for (const auto& f : files)
        if (const auto k = key(f.path)) had.erase(*k);
    std::vector<RemovedFile> out;
    out.reserve(had.size());
    for (auto& [k, removed] : had) out.push_back(std::move(removed));
    // The map is ordered by its folded keys, which can differ from the order of the paths as
    // written.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

// Gives each number exactly one name: "r7" is accepted, "r07" and "r0" are not.
std::optional<std::uint64_t> release_name_number(std::string_view name) {
    if (name.size() < 2 || name.front() != 'r' || name[1] == '0') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    // The number must fill the rest of the name and fit 64 bits. "r12.incoming" stops at the dot
    // and gives nullopt, so a folder still being made does not count as a release.
    if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return n;
}

// `root_` is declared before `lock_` and so is initialised first; take_lock(root_) depends on that
// order.
ReleaseStore::ReleaseStore(fs::path root) : root_(std::move(root)), lock_(take_lock(root_)) {}

fs::path ReleaseStore::release_folder(std::uint64_t n) const {
    return root_ / "client" / fmt::format("r{}", n);
}
fs::path ReleaseStore::release_manifest(std::uint64_t n) const {
    return root_ / "updater" / fmt::format("r{}.json", n);
}
fs::path ReleaseStore::pointer() const { return root_ / "updater" / "index.json"; }

// No pointer gives nullopt, whereas a pointer whose manifest has no usable version gives 0.
std::optional<std::uint64_t> ReleaseStore::live() const {
    std::error_code ec;
    if (!fs::exists(pointer(), ec)) return std::nullopt;
    return version_of(read_manifest_file(pointer()));
}

// Joins the numbers found in both folders, so a release with just a folder or just a manifest is
// listed too. Folders r3 and r4 with manifests r3.json and r5.json give 3, 4, 5.
std::vector<std::uint64_t> ReleaseStore::releases() const {
    std::vector<std::uint64_t> out;
    for (const auto* sub : {"client", "updater"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root_ / sub, ec)) {
            auto name = to_utf8(entry.path().filename());
            if (std::string_view(sub) == "updater") {
                // Passes over the ".sig" files. "index.json" gets through here, but "index" is
                // then refused as a release name.
                if (!name.ends_with(".json")) continue;
                name.resize(name.size() - 5);
            }
            if (const auto n = release_name_number(name)) out.push_back(*n);
        }
        // When the folder cannot be opened the iterator starts at its end, so the loop runs zero
        // times and the error is noticed here.
        if (ec) throw PublishError(fmt::format("cannot list {}: {}", to_utf8(root_ / sub), ec.message()));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Counts half-made releases and the live version as used, so a number is not given out twice. With
// releases 3 and 5 and live release 4 the next is 6; asking for 5 throws, asking for 9 is accepted
// and leaves a gap.
std::uint64_t ReleaseStore::next_number(const std::optional<std::uint64_t>& asked) const {
    const auto all = releases();
    const auto highest = std::max(all.empty() ? 0 : all.back(), live().value_or(0));
    if (!asked) return highest + 1;
    if (*asked <= highest)
        throw PublishError(fmt::format(
            "--manifest-version {} is not above release {}, the highest in the store", *asked, highest));
    return *asked;
}

// With release 4 live and 2, 3, 4, 6 and 7 in the store, this returns the pointer's manifest, then
// those of 6 and 7. The ascending order of releases() gives the oldest-first order removed_files
// needs. Before the first switch the limit is 0, so every release with a manifest counts.
std::vector<Manifest> ReleaseStore::earlier_manifests() const {
    std::vector<Manifest> out;
    const auto live_version = live();
    if (live_version) out.push_back(read_manifest_file(pointer()));
    for (const auto n : releases()) {
        std::error_code ec;
        // A release whose manifest was never written has only a folder and contributes nothing.
        if (n > live_version.value_or(0) && fs::exists(release_manifest(n), ec))
            out.push_back(read_manifest_file(release_manifest(n)));
    }
    return out;
}

Published ReleaseStore::write_release(
    const std::vector<ClientFile>& listed, const ReleaseOptions& options,
    const std::function<std::optional<SharedCopy>(const ClientFile&)>& link_source,
    const EarlierRelease* compared) {
    auto files = listed;  // each large one gets its block map
    // The caller must have set the version; publish and rollback both do so through next_number.
    const auto n = *options.version;
    Published done;
    done.number = n;
    if (compared) done.compared_with = compared->name();
    const auto folder = release_folder(n);
    auto incoming = folder;
    incoming += INCOMING_SUFFIX;
    remove_folder(incoming);  // a crashed run's
    for (auto& f : files) {
        const auto target = incoming / local_path(f.path);
        // Must be asked before `f.blocks` is reset: rollback's link_source hands back the block
        // map held in that very field.
        const auto shared = link_source(f);
        // A map described by the caller belongs to another folder; the field is filled again below
        // once a map lies beside this release's file.
        f.blocks.reset();
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            throw PublishError(
                fmt::format("cannot make {}: {}", to_utf8(target.parent_path()), ec.message()));
        bool linked = false;
        if (shared) {
            // A failed link is no error, it just leaves `linked` false and the file is copied from
            // its `local` instead.
            fs::create_hard_link(shared->file, target, ec);
            linked = !ec;
        }
        if (linked) {
            ++done.linked;
        } else {
            fs::copy_file(f.local, target, ec);
            // The bytes hashed are the bytes published: a file changed since is not sent under
            // another file's digest.
            if (!ec && fs::file_size(target, ec) != f.size && !ec)
                throw PublishError(fmt::format("{} changed while it was published; publish again", f.path));
            // Also takes a failed size query: fs::file_size then returns the largest value of its
            // type, which differs from the size, and the second test of `ec` above sends the case
            // here instead of reporting a changed file.
            if (ec)
                throw PublishError(
                    fmt::format("cannot copy {} into {}: {}", f.path, to_utf8(incoming), ec.message()));
            ++done.copied;
        }
        // Made from the bytes published, once the file is in place; a linked file's map is a
        // function of the same bytes, so the one beside it serves when it is today's.
        const auto map_file = map_beside(target);
        if (f.size >= BLOCK_MAP_THRESHOLD) {
            // A map is shared only along with its file. When link_block_map returns false, a new
            // map is made from the bytes in place.
            if (linked && shared->map &&
                link_block_map(map_beside(shared->file), *shared->map, f.size, map_file)) {
                f.blocks = shared->map;
                ++done.maps_linked;
            } else {
                f.blocks = write_block_map(target, map_file, f.size);
            }
            ++done.block_maps;
        }
        // Comes after the map is settled, because the count is given both `f` with its new map
        // reference and the map's file.
        if (compared) done.saving += saving_of(f, compared->copy_of(f), map_file);
    }
    std::error_code ec;
    fs::create_directories(incoming, ec);  // a release without files has its folder too
    // The folder gets its real name in one step with all its files inside. next_number chose a
    // number with no folder yet, so the name is free.
    fs::rename(incoming, folder, ec);
    if (ec)
        throw PublishError(
            fmt::format("cannot rename {} to {}: {}", to_utf8(incoming), to_utf8(folder), ec.message()));

    // The new folder already counts in releases() here, but its manifest does not exist yet, so
    // earlier_manifests() passes over it and the release is not compared with itself.
    ManifestLists lists{.mirrors = {}, .removed = removed_files(earlier_manifests(), files)};
    for (const auto& m : options.mirrors) lists.mirrors.push_back(release_url(m, n));
    done.removed = lists.removed.size();
    const auto text = ManifestBuilder::text(ManifestHead{release_url(options.address, n), n, options.expires},
                                            files, lists);
    // The manifest comes last: a release is complete once its manifest is there.
    if (options.keys.empty()) {
        write_replacing(release_manifest(n), text);
    } else {
        const auto signed_manifest = sign_manifest(text, options.keys);
        // The signature goes first: stopped between the two writes, the release has no manifest
        // and cannot be switched to, rather than a manifest that lacks its signature file.
        write_replacing(sig_of(release_manifest(n)), signed_manifest.detached);
        write_replacing(release_manifest(n), signed_manifest.text);
    }
    return done;
}

Published ReleaseStore::publish(const std::vector<ClientFile>& files, const ReleaseOptions& options) {
    auto numbered = options;
    numbered.version = next_number(options.version);
    const auto live_version = live();
    // Points into the entries of `live_manifest`, which must stay unchanged until write_release
    // has returned.
    std::map<std::string_view, const ManifestEntry*> live_files;
    std::optional<Manifest> live_manifest;
    std::error_code ec;
    // Without the live release's folder there is nothing to link to: every file is then copied,
    // and the comparison falls back to the first --delta-from folder.
    if (live_version && fs::is_directory(release_folder(*live_version), ec)) {
        live_manifest = read_manifest_file(pointer());
        for (const auto& entry : live_manifest->files) live_files.emplace(entry.path(), &entry);
    }
    // A player one release behind is on the live release; before the first switch, on the
    // first folder --delta-from names.
    std::optional<EarlierRelease> compared;
    if (live_manifest)
        compared = EarlierRelease::published(release_folder(*live_version), *live_manifest,
                                             fmt::format("release {} (the live one)", *live_version));
    else if (!options.delta_from.empty())
        compared = EarlierRelease::folder(options.delta_from.front(), to_utf8(options.delta_from.front()));
    auto done = write_release(
        files, numbered,
        [&](const ClientFile& f) -> std::optional<SharedCopy> {
            const auto it = live_files.find(f.path);
            // Path, size and digest must all agree. A file that only moved to another path is not
            // found here and is copied; so is one whose live entry has no size or digest.
            if (it == live_files.end() || it->second->size() != f.size || it->second->digest() != f.md5)
                return std::nullopt;
            const auto* map = it->second->block_map();
            return SharedCopy{release_folder(*live_version) / local_path(f.path),
                              map ? std::optional(*map) : std::nullopt};
        },
        compared ? &*compared : nullptr);
    // Stays unset when all links failed or no file was unchanged, so the summary names no source
    // for links that do not exist.
    if (done.linked > 0) done.linked_from = live_version;
    return done;
}

// Returns the first thing found wrong. `text` is the manifest as the caller read it and serves to
// tell whether the release is signed. Files and block maps are checked by presence and size,
// without hashing them again.
std::optional<std::string> ReleaseStore::incomplete(std::uint64_t n, const std::string& text) const {
    std::error_code ec;
    if (!fs::is_directory(release_folder(n), ec))
        return fmt::format("{} is missing", to_utf8(release_folder(n)));
    const auto manifest = read_manifest_file(release_manifest(n));
    // Catches a manifest lying under another release's name: r7.json holding version 6 is refused,
    // and so is one without a version, which reads as 0.
    if (version_of(manifest) != n)
        return fmt::format("{} has version {}, not {}", to_utf8(release_manifest(n)), version_of(manifest),
                           n);
    // The detached signature is required only when the manifest carries signatures inside; an
    // unsigned release passes without one.
    if (read_inline_signatures(text) && !fs::exists(sig_of(release_manifest(n)), ec))
        return fmt::format("{} is missing", to_utf8(sig_of(release_manifest(n))));
    for (const auto& entry : manifest.files) {
        const auto file = release_folder(n) / entry.local_path();
        const auto size = fs::file_size(file, ec);
        if (ec) return fmt::format("{}: {}", to_utf8(file), ec.message());
        // An entry without a size needs only its file to exist.
        if (entry.size() && *entry.size() != size)
            return fmt::format("{} has {} bytes, the manifest lists {}", to_utf8(file), size, *entry.size());
        if (const auto* map = entry.block_map()) {
            const auto map_file = map_beside(file);
            const auto map_size = fs::file_size(map_file, ec);
            if (ec) return fmt::format("{}: {}", to_utf8(map_file), ec.message());
            if (map_size != map->size)
                return fmt::format("{} has {} bytes, the manifest lists {}", to_utf8(map_file), map_size,
                                   map->size);
        }
    }
    return std::nullopt;
}

void ReleaseStore::switch_to(std::uint64_t n) {
    std::error_code ec;
    if (!fs::exists(release_manifest(n), ec))
        throw PublishError(
            fmt::format("there is no release {}: {} is missing", n, to_utf8(release_manifest(n))));
    // Kept as raw text and written to the pointer unchanged: a signature made over these bytes
    // need not fit a manifest that was parsed and written out again.
    const auto text = read_text(release_manifest(n));
    if (const auto why = incomplete(n, text))
        throw PublishError(fmt::format("release {} is not complete: {}", n, *why));
    // Equal counts as too low, so switching to the release that is already live is refused as
    // well.
    if (const auto live_version = live(); live_version && *live_version >= n)
        throw PublishError(fmt::format(
            "release {} is not above the live release {}: launchers that took {} refuse a lower or equal "
            "version; to go back, publish release {}'s files again with --rollback r{}",
            n, *live_version, *live_version, n, n));
    const auto sig = sig_of(release_manifest(n));
    const auto pointer_sig = sig_of(pointer());
    // Launchers released before signatures moved inside fetch the manifest, then its .sig. With
    // the manifest replaced first, one sees a pair that does not fit only when both its requests
    // fall between the two renames; with the .sig first, every launcher that fetched the old
    // manifest just before the switch and its .sig just after would. Launchers that read the
    // signatures inside never see a mismatch.
    write_replacing(pointer(), text);
    if (fs::exists(sig, ec))
        write_replacing(pointer_sig, read_text(sig));
    else
        remove_file(pointer_sig);  // the release is unsigned: the old signature would not fit
}

// Goes back by going forward: with 5, 6 and 7 in the store and 7 live, rolling back to 5 makes
// release 8 from the files of 5 and switches to it, as launchers refuse a lower version. The
// checks come before anything is written.
Published ReleaseStore::rollback(std::uint64_t n, const ReleaseOptions& options) {
    std::error_code ec;
    if (!fs::exists(release_manifest(n), ec))
        throw PublishError(
            fmt::format("there is no release {}: {} is missing", n, to_utf8(release_manifest(n))));
    if (const auto why = incomplete(n, read_text(release_manifest(n))))
        throw PublishError(fmt::format("release {} is not complete: {}", n, *why));
    // Switched at once, an unsigned copy of a signed release would be refused by every launcher
    // with the store's key.
    if (options.keys.empty() && fs::exists(sig_of(release_manifest(n)), ec))
        throw PublishError(
            fmt::format("release {} is signed, and its files go live at once: sign them again with "
                        "--sign KEYFILE",
                        n));
    const auto manifest = read_manifest_file(release_manifest(n));
    // Keeps the caller's expiry and keys; the version, address and mirrors are replaced below.
    auto again = options;
    again.version = next_number(std::nullopt);
    again.mirrors.clear();
    const auto addresses = addresses_of(manifest);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Strips the old number so that write_release can add the new one: "B/client/r5/" gives
        // "B", which becomes "B/client/r8/".
        const auto base = base_of(addresses[i], n);
        if (!base)
            throw PublishError(
                fmt::format("release {}'s manifest names {}, not a release folder of a store "
                            "(.../client/r{}/): it was not published with --store",
                            n, addresses[i], n));
        if (i == 0)
            again.address = *base;
        else
            again.mirrors.push_back(*base);
    }
    std::vector<ClientFile> files;
    for (const auto& entry : manifest.files) {
        // The digest and size are taken over from the old manifest instead of being computed
        // again, so an entry lacking either cannot be republished.
        const auto digest = entry.digest();
        if (entry.is_malformed() || !digest || !entry.size())
            throw PublishError(fmt::format("release {}'s manifest has an entry without a digest or size: {}",
                                           n, entry.path()));
        const auto* map = entry.block_map();
        // `local` points into release n's folder, so the same path serves as the source of the
        // link and, if linking fails, of the copy.
        files.push_back(ClientFile{.path = std::string(entry.path()),
                                   .local = release_folder(n) / entry.local_path(),
                                   .size = *entry.size(),
                                   .md5 = *digest,
                                   .executable = entry.executable(),
                                   .blocks = map ? std::optional(*map) : std::nullopt});
    }
    // Offers a link for each file, whatever the live release holds. No release to compare with is
    // passed, so the saving stays at its default.
    auto done = write_release(files, again, [](const ClientFile& f) {
        return std::optional<SharedCopy>(SharedCopy{f.local, f.blocks});
    });
    done.linked_from = n;
    // Comes after write_release, whose "removed" list had to be computed while the old release was
    // still live; files it had and release n lacks are thereby listed.
    switch_to(done.number);
    return done;
}

// With 3, 4, 5 and 6 in the store, 4 live and `keep` 1, it keeps 6 and 4 and removes 3 and 5,
// unless the manifest of 6 or 4 serves its files from one of those.
std::vector<std::uint64_t> ReleaseStore::prune(std::size_t keep) {
    const auto all = releases();
    // The smaller of the two counts keeps the start inside the list when `keep` exceeds the number
    // of releases. With 0 only the live release, and what it names, stays.
    std::vector<std::uint64_t> kept(all.end() - static_cast<std::ptrdiff_t>(std::min(keep, all.size())),
                                    all.end());
    const auto live_version = live();
    // May add a number already there; that does no harm, as the list is only searched.
    if (live_version) kept.push_back(*live_version);
    // A kept manifest may serve its files from another release's folder.
    std::vector<std::uint64_t> named;
    std::error_code ec;
    for (const auto n : kept) {
        // The live release is judged by the pointer, the manifest launchers actually fetch.
        const auto file = n == live_version ? pointer() : release_manifest(n);
        if (!fs::exists(file, ec)) continue;
        for (const auto& address : addresses_of(read_manifest_file(file)))
            if (const auto r = release_of_url(address)) named.push_back(*r);
    }
    // Added after the loop, since growing `kept` while iterating over it would invalidate the
    // iteration. The manifests of releases added here are not followed further.
    kept.insert(kept.end(), named.begin(), named.end());
    std::vector<std::uint64_t> removed;
    for (const auto n : all) {
        if (std::find(kept.begin(), kept.end(), n) != kept.end()) continue;
        // The manifest first: a release without it is incomplete and cannot be switched to.
        remove_file(release_manifest(n));
        remove_file(sig_of(release_manifest(n)));
        remove_folder(release_folder(n));
        removed.push_back(n);
    }
    return removed;
}

}  // namespace lorv::tools

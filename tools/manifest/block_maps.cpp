/*
 * Produces block maps for changed client files and works out what a player saves by fetching
 * through them. write_folder_maps drives the folder case on a thread pool: for each file it
 * compares the earlier copies, writes or removes the map beside it, then prices the download
 * through saving_of and delta_bytes. That order matters, because the pricing reads the finished
 * map back from disk. System and map-format errors met on the way to a result leave as
 * PublishError, while link_block_map answers false instead.
 */
#include "tools/manifest/block_maps.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/paths.h"
#include "platform/platform.h"
#include "tools/manifest/progress_bar.h"
#include "update/md5.h"
#include "update/thread_pool.h"

namespace lorv::tools {
namespace fs = std::filesystem;

namespace {

// The name a map is written under before it is renamed into place. It ends in the maps' suffix,
// so a listing of the folder never takes it for a client file, and its "#", which no listed name
// holds, keeps it from being any listed file's map.
fs::path temporary_map(const fs::path& map_file) {
    const auto name = to_utf8(map_file.filename());
    // With the suffix the mark goes in front of it: "a.pak.lorvblocks" becomes
    // "a.pak#.lorvblocks". A name without the suffix just gets "#" at its end.
    const auto cut = name.ends_with(BLOCK_MAP_SUFFIX) ? name.size() - BLOCK_MAP_SUFFIX.size() : name.size();
    return map_file.parent_path() / u8path(fmt::format("{}#{}", name.substr(0, cut), name.substr(cut)));
}

// Removes the map beside a file that gets none: false when there was none.
bool remove_map(const fs::path& map_file) {
    std::error_code ec;
    // Looks at the entry itself, not at what a link points to, so a dangling link is removed as
    // well. A directory of that name is left alone.
    const auto status = fs::symlink_status(map_file, ec);
    if (!fs::exists(status) || fs::is_directory(status)) return false;
    fs::remove(map_file, ec);
    if (ec)
        throw PublishError(
            fmt::format("cannot remove the stale block map {}: {}", to_utf8(map_file), ec.message()));
    return true;
}

}  // namespace

fs::path map_beside(const fs::path& file) {
    auto map_file = file;
    map_file += BLOCK_MAP_SUFFIX;
    return map_file;
}

ManifestEntry::BlockMapRef write_block_map(const fs::path& file, const fs::path& map_file,
                                           std::uint64_t size) {
    // Lies in the target's own folder, so the final rename stays on one volume.
    const auto temporary = temporary_map(map_file);
    std::string map;
    try {
        auto in = platform::OpenFile::read(file);
        const auto made = BlockMap::make([&](std::span<char> buffer) { return in.read_some(buffer); },
                                         BlockMap::block_size_for(in.size()));
        // The map describes the bytes hashed: a file changed since is not mapped under their digest.
        if (made.file_size() != size)
            throw PublishError(
                fmt::format("{} changed while it was published; publish again", to_utf8(file)));
        map = made.bytes();
        auto out = platform::OpenFile::create(temporary);
        out.write(map);
        out.close();
        platform::replace_file(temporary, map_file);
    } catch (const platform::OsError& e) {
        // A failure to clean up is dropped so that the first error is the one reported. The size
        // mismatch above needs no cleanup, as it is thrown before the temporary file is created.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw PublishError(fmt::format("cannot write the block map {}: {}", to_utf8(map_file), e.what()));
    }
    return {map.size(), Md5::hex_of(map)};
}

bool link_block_map(const fs::path& earlier_map, const ManifestEntry::BlockMapRef& ref, std::uint64_t size,
                    const fs::path& map_file) {
    std::error_code ec;
    // Fails when map_file already exists or the file system cannot link the two, and then there is
    // nothing to undo.
    fs::create_hard_link(earlier_map, map_file, ec);
    if (ec) return false;
    // Read once linked: what stands checked is what is published.
    try {
        const auto bytes = platform::OpenFile::read(map_file).read_all(BlockMap::MAX_BYTES);
        if (bytes.size() == ref.size && Md5::hex_of(bytes) == ref.md5) {
            const auto map = BlockMap::parse(bytes);
            if (map.file_size() == size && map.block_size() == BlockMap::block_size_for(size)) return true;
        }
    } catch (const platform::OsError&) {
    } catch (const BadBlockMap&) {
    }
    // Reached by a mismatch as well as by both empty handlers. Only the new name goes; the earlier
    // release keeps its map under its own.
    fs::remove(map_file, ec);
    return false;
}

std::uint64_t delta_bytes(const fs::path& map_file, const fs::path& old_file) {
    try {
        const auto bytes = platform::OpenFile::read(map_file).read_all(BlockMap::MAX_BYTES);
        const auto map = BlockMap::parse(bytes);
        auto old = platform::OpenFile::read(old_file);
        const auto matches = match_blocks(map, old.size(), [&](std::uint64_t at, std::span<char> buffer) {
            return old.read_at(at, buffer);
        });
        // A map of 1,000 bytes with 50,000 bytes of blocks missing costs 51,000.
        return bytes.size() + matches.missing_bytes;
    } catch (const platform::OsError& e) {
        throw PublishError(
            fmt::format("cannot compare {} with {}: {}", to_utf8(map_file), to_utf8(old_file), e.what()));
    } catch (const BadBlockMap& e) {
        throw PublishError(fmt::format("{}: {}", to_utf8(map_file), e.what()));
    }
}

DeltaSaving saving_of(const ClientFile& file, const EarlierRelease::Copy& copy, const fs::path& map_file) {
    switch (copy.is) {
        case EarlierRelease::Copy::Is::Same:
            return {};
        case EarlierRelease::Copy::Is::Absent:
            return {file.size, file.size};
        case EarlierRelease::Copy::Is::Changed:
            break;
    }
    // The cap covers old copies with little in common: if a file of 5,000,000 bytes would need
    // 5,100,000 through its map, 5,000,000 is counted.
    return {file.size,
            file.blocks ? std::min<std::uint64_t>(file.size, delta_bytes(map_file, copy.file)) : file.size};
}

FolderMaps write_folder_maps(std::vector<ClientFile>& files, const std::vector<EarlierRelease>& earlier,
                             std::int64_t workers, HashProgress& progress,
                             const std::function<void()>& tick) {
    // Returns before any map is written or removed, and makes earlier.front() below valid.
    if (earlier.empty()) return {};
    struct Done {
        bool written = false;
        bool removed = false;
        DeltaSaving saving;
    };
    // One slot per file, so workers never write to the same element.
    std::vector<Done> done(files.size());
    ThreadPool pool(workers);
    run_ticking(
        [&] {
            pool.run_indexed(files.size(), [&](std::size_t i) {
                auto& f = files[i];
                const auto map_file = map_beside(f.local);
                const auto first = earlier.front().copy_of(f);
                bool changed = first.is == EarlierRelease::Copy::Is::Changed;
                // The other releases only decide whether a map is made; the saving below always
                // uses the first. A large file absent from the first but changed since the second
                // gets a map, yet counts as fetched whole.
                if (f.size >= BLOCK_MAP_THRESHOLD)
                    for (std::size_t k = 1; !changed && k < earlier.size(); ++k)
                        changed = earlier[k].copy_of(f).is == EarlierRelease::Copy::Is::Changed;
                if (f.size >= BLOCK_MAP_THRESHOLD && changed) {
                    f.blocks = write_block_map(f.local, map_file, f.size);
                    done[i].written = true;
                } else {
                    done[i].removed = remove_map(map_file);
                }
                done[i].saving = saving_of(f, first, map_file);
                progress.bytes += f.size;
                ++progress.files;
            });
        },
        tick);
    FolderMaps out;
    for (const auto& d : done) {
        out.written += d.written ? 1 : 0;
        out.removed += d.removed ? 1 : 0;
        out.saving += d.saving;
    }
    return out;
}

}  // namespace lorv::tools

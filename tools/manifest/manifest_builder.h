#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "tools/manifest/glob.h"
#include "update/manifest_entry.h"

namespace lorv::tools {

// A client folder that cannot be published as it is; the text says what to change.
class PublishError : public Error {
public:
    using Error::Error;
};

struct ClientFile {
    std::string path;             // manifest path: relative, "/"-separated, UTF-8
    std::filesystem::path local;  // the file on disk
    std::uintmax_t size = 0;      // as listed; once hashed, the bytes hashed
    std::string md5;              // 32 lowercase hexadecimal digits, once hashed
    bool executable = false;      // a program: launchers install it so that it can run
    // The block map a release publishes beside the file (tools/manifest/block_maps.h), if any.
    std::optional<ManifestEntry::BlockMapRef> blocks{};
};

// The manifest's members beside its files.
struct ManifestHead {
    std::string url;        // the address the files are served from
    std::uint64_t version;  // above the version of the manifest it replaces
    UtcSeconds expires;     // after this, launchers with the store's key refuse the manifest
};

// A file earlier releases had and this one does not, with the digest it last had: launchers
// delete their copy when it still has exactly those bytes.
struct RemovedFile {
    std::string path;
    std::string md5;
    bool operator==(const RemovedFile&) const = default;
};

// The manifest's lists beside its files, each written only when it holds anything.
struct ManifestLists {
    std::vector<std::string> mirrors;  // base addresses of other stores with the same files
    std::vector<RemovedFile> removed;
};

// Counters the hashing workers advance, for a progress display.
struct HashProgress {
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
};

// Builds a manifest from a client folder: the file list, the digests, the JSON text.
class ManifestBuilder {
public:
    ManifestBuilder() = delete;

    // Every regular file under `folder` (links to files are followed, links to folders are
    // not), minus the excluded ones, sorted by the bytes of their UTF-8 paths. A file is marked
    // executable when the system lets anyone run it (any x bit; on Windows the C runtime's rule,
    // by the name: .exe, .com, .bat, .cmd) or when `programs` matches its path. A file's block
    // map beside it ("{path}.lorvblocks") is not listed. Throws PublishError listing every name
    // the launcher could not install, every entry that is neither a file nor a folder, and
    // every other name ending in ".lorvblocks".
    static std::vector<ClientFile> list(const std::filesystem::path& folder, const ExcludeList& excludes,
                                        const ExcludeList& programs = {});

    // Fills in every file's MD5 and size on `workers` threads. `tick` runs on the calling thread
    // about ten times a second while the workers hash. Throws PublishError naming a file that
    // cannot be read.
    static void hash(std::vector<ClientFile>& files, std::int64_t workers, HashProgress& progress,
                     const std::function<void()>& tick = {});

    // The manifest document: {"url": ..., "mirrors": [...], "version": ..., "expires": ...,
    // "removed": [[path, md5], ...], "files": [[path, md5, size], ...]}, one entry a line, the
    // lists that hold nothing left out; a program's entry ends in the options
    // {"executable": true}, a file with a block map in {"blocks": {"size": ..., "md5": ...}},
    // which launchers without them ignore.
    static std::string text(const ManifestHead& head, const std::vector<ClientFile>& files,
                            const ManifestLists& lists = {});
};

}  // namespace lorv::tools

#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace lorv {

// The install's state file, MANIFEST_STATE_FILE in the install folder: one JSON object holding
// the accepted version (AcceptedVersion) and the record of verified files (VerifiedRecord).
// Each writer replaces its own member and keeps the others; the file is written to its
// temporary name, never through a link (platform::Place), and renamed over the old one.

// The highest manifest version this install has accepted from its signed store ({"version": N}).
// Written only after a manifest was accepted.
class AcceptedVersion {
public:
    // Whether record() writes: not for a launcher that does not hold its folder (InstallLock),
    // which still holds a manifest against the version recorded.
    enum class Records { Yes, No };

    explicit AcceptedVersion(std::filesystem::path install_folder, Records records = Records::Yes)
        : folder_(std::move(install_folder)), records_(records) {}

    // The version recorded; 0 when there is none. A file that cannot be read or holds anything
    // else counts as none, after a warning in the log.
    std::uint64_t read() const;
    // Records `version`, the rest of the file kept; nothing with Records::No. Throws
    // platform::OsError.
    void record(std::uint64_t version) const;

private:
    std::filesystem::path folder_;
    Records records_;
};

// What the launcher saw of each file it verified (hashed and found current, or downloaded and
// verified): its stamp (size, times, identity) with the digest it had, by manifest path. A file
// whose stamp is still the recorded one has not been written since, unless it was written in
// the moments around the record, which stamps in whole seconds (some file systems count
// modification times in seconds, FAT in two) cannot tell apart: the record vouches only for
// files whose times both lie before the second before the one it was written in.
class VerifiedRecord {
public:
    struct File {
        std::string digest;
        platform::FileStamp stamp;
        bool operator==(const File&) const = default;
    };

    // When the record was written, on the clock of the install's file system (the stamp of the
    // state file's temporary as it is made); 0 for a record never written.
    std::int64_t taken_ns = 0;
    std::unordered_map<std::string, File> files;

    // The digest the record vouches for at `path` now that its stamp is `now`; null when the
    // record has no entry there, another stamp, or cannot tell (racy).
    const std::string* vouched(std::string_view path, const platform::FileStamp& now) const;
    // Whether a stamp taken before a record written at `taken_ns` may miss a change: its
    // modification or change time lies in that second or the one before.
    static bool racy(const platform::FileStamp& stamp, std::int64_t taken_ns);

    // The record of the state file in `folder`; empty when there is none, and, after a warning,
    // when it cannot be read.
    static VerifiedRecord read(const std::filesystem::path& folder);
    // Writes the record into the state file in `folder`, the version kept, and sets taken_ns.
    // Throws platform::OsError.
    void write(const std::filesystem::path& folder);
};

}  // namespace lorv

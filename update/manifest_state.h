#pragma once
#include <cstdint>
#include <filesystem>

namespace lorv {

// The highest manifest version this install has accepted from its signed store, kept in the
// install folder as MANIFEST_STATE_FILE ({"version": N}). Written only after a manifest was
// accepted, never through a link (platform::Place), and replaced in one step.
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
    // Records `version`: written to the file's temporary name, then renamed over it; nothing
    // with Records::No. Throws platform::OsError.
    void record(std::uint64_t version) const;

private:
    std::filesystem::path folder_;
    Records records_;
};

}  // namespace lorv

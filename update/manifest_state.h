#pragma once
#include <cstdint>
#include <filesystem>

namespace lorv {

// The highest manifest version this install has accepted from its signed store, kept in the
// install folder as MANIFEST_STATE_FILE ({"version": N}). Written only after a manifest was
// accepted, never through a link (platform::Place), and replaced in one step.
class AcceptedVersion {
public:
    explicit AcceptedVersion(std::filesystem::path install_folder) : folder_(std::move(install_folder)) {}

    // The version recorded; 0 when there is none. A file that cannot be read or holds anything
    // else counts as none, after a warning in the log.
    std::uint64_t read() const;
    // Records `version`: written to the file's temporary name, then renamed over it. Throws
    // platform::OsError.
    void record(std::uint64_t version) const;

private:
    std::filesystem::path folder_;
};

}  // namespace lorv

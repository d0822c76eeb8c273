#pragma once
// A full disk on demand: a small tmpfs mounted over a folder (needs root; a test skips without).
#include <cstdint>
#include <filesystem>
#include <string>

namespace lorv::test {

// A file system of a few pages, mounted over a folder for the life of the object.
class SmallFileSystem {
public:
    // `options`: mount options after the size, such as "uid=65534,gid=65534" for a file system
    // another user owns.
    explicit SmallFileSystem(const std::filesystem::path& where, const std::string& size = "256k",
                             const std::string& options = "mode=0700");
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Empty when mounted.
    const std::string& error() const { return error_; }

    // Writes `file` (made or added to) until the file system refuses for lack of room; returns
    // the bytes written. Throws std::runtime_error for any other refusal.
    std::uint64_t fill(const std::filesystem::path& file) const;
    // Makes the file system read-only: every change fails (EROFS) while reading goes on.
    // Throws std::runtime_error when the system refuses.
    void make_read_only() const;

private:
    std::filesystem::path where_;
    std::string error_;
};

}  // namespace lorv::test

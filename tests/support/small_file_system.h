#pragma once
// A full disk on Linux: a file system of a few pages (tmpfs), mounted over a folder for the life
// of the object. Mounting needs root; a test skips where it cannot (CI runs as root).
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace lorv::test {

class SmallFileSystem {
public:
    // `options`: mount options after the size, such as "uid=65534,gid=65534,mode=0755" for a file
    // system another user owns.
    explicit SmallFileSystem(const std::filesystem::path& where, const std::string& size = "256k",
                             const std::string& options = "mode=0700")
        : where_(where) {
        std::filesystem::create_directories(where_);
        const auto data = "size=" + size + (options.empty() ? "" : "," + options);
        if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) != 0)
            error_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (error_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Empty when mounted.
    const std::string& error() const { return error_; }

    // Takes every free byte with the file `filler` (below the folder), until the system
    // refuses more; deleting it gives the room back. False when it could not be made.
    bool fill(const std::filesystem::path& filler) const {
        const int fd = ::open((where_ / filler).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const std::string block(4096, 'f');
        for (std::size_t size = block.size(); size > 0;) {
            const auto n = ::write(fd, block.data(), size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) size /= 2;  // the last page may be partly free: smaller writes fill it
        }
        return ::close(fd) == 0;
    }

    // Makes the file system read-only: every change fails (EROFS), reading goes on. False when
    // the system refused.
    bool make_read_only() const {
        return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr) == 0;
    }

private:
    std::filesystem::path where_;
    std::string error_;
};

}  // namespace lorv::test

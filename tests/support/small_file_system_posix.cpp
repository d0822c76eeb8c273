/*
 * Mounts a small tmpfs so that a test can meet a full or a read-only disk. The constructor keeps a
 * failed mount's reason in error_ instead of throwing, and the destructor unmounts only when
 * error_ is empty. The other two methods throw on failure.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/small_file_system.h"

namespace lorv::test {

SmallFileSystem::SmallFileSystem(const std::filesystem::path& where, const std::string& size,
                                 const std::string& options)
    : where_(where) {
    std::filesystem::create_directories(where_);
    const auto data = "size=" + size + (options.empty() ? "" : "," + options);
    if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) != 0)
        error_ = std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
    if (error_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
}

std::uint64_t SmallFileSystem::fill(const std::filesystem::path& file) const {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("fill: " + file.string() + ": " + std::strerror(errno));
    const std::vector<char> block(4096, 'f');
    std::uint64_t written = 0;
    // A short write is counted and the loop tries again, so ENOSPC comes only once no further byte
    // can be added.
    for (;;) {
        const auto n = ::write(fd, block.data(), block.size());
        if (n > 0) {
            written += static_cast<std::uint64_t>(n);
            continue;
        }
        // close() may change errno, so the reason is saved first.
        const int error = errno;
        ::close(fd);
        if (n < 0 && error == ENOSPC) return written;
        throw std::runtime_error("fill: " + file.string() + ": " + std::strerror(error));
    }
}

void SmallFileSystem::make_read_only() const {
    // A remount sets the flags anew: nosuid and nodev would be lost if not repeated.
    if (::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) !=
        0)
        throw std::runtime_error("remount read-only: " + where_.string() + ": " + std::strerror(errno));
}

}  // namespace lorv::test

#pragma once
#include <string>

namespace lorv {

// Keeps a second copy of the program from running, through a lock file holding the PID.
class SingleInstance {
public:
    explicit SingleInstance(std::string path) : lockfile(std::move(path)) {}

    // True: go on (this process holds the lock, or the lock could not be written).
    // False: another running process holds it.
    bool acquire();
    // Closes and deletes the lock file; never fails.
    void release();

    const std::string lockfile;
};

}  // namespace lorv

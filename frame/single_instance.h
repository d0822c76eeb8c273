#pragma once
#include <optional>
#include <string>

#include "platform/platform.h"

namespace lorv {

// Keeps a second copy of the program from running, through a lock file holding the PID of
// the copy that runs, which keeps it open. A lock naming a PID that is gone, another program
// or a copy that does not hold the file is stale and taken over. Fails open: when the lock
// cannot be written, the program runs anyway.
class SingleInstance {
public:
    explicit SingleInstance(std::string path) : lockfile(std::move(path)) {}
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True: go on (this process holds the lock, or the lock could not be written).
    // False: a running copy holds it; the log names it.
    bool acquire();
    // Closes and deletes the lock file; never fails.
    void release();

private:
    friend struct SingleInstanceTestPeer;

    const std::string lockfile;
    // Open for the whole run once written, so others can read the PID but not remove it.
    std::optional<platform::OpenFile> fp;
};

// The PID a lock file's text names: decimal digits with white space around them. Nothing
// when the text holds no such number or one out of range.
std::optional<platform::Pid> parse_lock_pid(std::string_view text);

}  // namespace lorv

#pragma once
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace lorv {

// The file of the install folder that its running launcher holds locked. It stays there between
// runs (platform::FileLock says why); no manifest entry may name it.
inline constexpr std::string_view INSTALL_LOCK_FILE = ".lorv_install.lock";

// One launcher per install folder, whichever account starts it: the single-instance lock is the
// user's, and cannot see a launcher of another account in the same folder. An advisory lock on
// INSTALL_LOCK_FILE, held from acquire() to release(); the system lets go of it however the
// process ends, so it is never stale. Only the launcher that holds its folder writes there (see
// UpdateRun): two that downloaded at once would write one ".part" together.
class InstallLock {
public:
    enum class Outcome {
        Held,    // this process holds the folder
        Busy,    // another launcher holds it (logged)
        Failed,  // the lock could not be had otherwise (logged "Lock falhou: {error}"): the
                 // launcher runs, as with the single-instance lock, but writes nothing there
    };

    explicit InstallLock(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~InstallLock() { release(); }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

    // Takes the lock without waiting; once.
    Outcome acquire();
    // Whether this process holds the folder now. Any thread may ask.
    bool held() const noexcept { return held_.load(); }
    // Why this process does not hold the folder, for the player's status.
    std::string why_not_held() const;
    // Lets go of the lock; the file stays. Never fails.
    void release() noexcept;

private:
    const std::filesystem::path folder_;
    std::optional<platform::FileLock> lock_;
    std::atomic<bool> held_{false};
    std::optional<Outcome> outcome_;  // set by acquire, before other threads look
    std::string failure_;             // with Outcome::Failed
};

}  // namespace lorv

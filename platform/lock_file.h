#pragma once
// The single-instance lock's file: where it lies, reading, holding and removing it.
// lock_file_posix.cpp and lock_file_win32.cpp implement it, OpenFile::create_lock included.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/processes.h"

namespace lorv::platform {

// The default lock may lie in the temp folder that every account shares, where anybody can
// put something under its name. A lock file therefore counts only as a regular file of this
// user's own, reached without a symbolic link at its name (on Linux; a Windows user's temp
// folder is the user's alone) and never opened in a way that could block (a FIFO).

// Where a file of this user's alone belongs, named `file_name` ("lorvonline.lock"). Linux: in
// the user's runtime folder ($XDG_RUNTIME_DIR, when it is a folder of this user's own that only
// the user may use), else in the temp folder with the user's id in the name
// ("lorvonline-1000.lock"). Windows: in the user's temp folder.
std::filesystem::path per_user_path(const std::string& file_name);

// The text of an existing lock file; nothing when there is none, the empty text when it cannot
// be read. Throws OsError when its existence cannot be told or when the name holds anything
// but a lock file as described above (a FIFO, a device, a folder, a link, another account's
// file).
std::optional<std::string> read_lock_file(const std::filesystem::path& path);

// Deletes the lock file when it is one as described above; anything else under its name stays.
// Reports nothing.
void remove_lock_file(const std::filesystem::path& path) noexcept;

// Whether a launcher holds the lock file open, as every launcher does for its whole run
// (create_lock); the system lets go of it however the holder ends. Windows: a holder writes to
// it, so a look that lets others only read meets a sharing violation. Linux: a holder keeps an
// advisory lock (flock) on it; launchers that took none (older ones) are found among the open
// files of `pid`, the process the file names. Unknown when neither can tell (the open files
// of another account's process).
enum class LockHolding { Held, Free, Unknown };
LockHolding lock_file_holding(const std::filesystem::path& path, Pid pid) noexcept;

}  // namespace lorv::platform

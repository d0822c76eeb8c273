#pragma once
// The single-instance lock's file: where it lies, reading, holding and removing it; and the
// advisory lock of a file that keeps a second launcher out of an install folder (FileLock).
// lock_file_posix.cpp and lock_file_win32.cpp implement it, OpenFile::create_lock included.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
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

// An exclusive advisory lock on a file, held by this process while the object holds it, against
// every other taker: any process, of any account (flock on Linux, LockFileEx on Windows). It is
// taken on an open handle, which the system closes however the process ends, so no lock outlives
// its holder; nothing is written in the file. The file stays when the lock is let go: deleting
// it while held would let the next taker lock a new file of the same name beside the holder.
class FileLock {
public:
    // Locks the file at `place` without waiting; it is made first when nothing stands there, and
    // opened for reading only (so a file another account made serves too) with the refusals of
    // OpenFile::read: no link followed, no FIFO or device. Nothing when another handle holds the
    // lock, in this process or another. Throws OsError when the lock cannot be had otherwise (a
    // file system without locks, a folder where the file cannot be made, a link at its name).
    static std::optional<FileLock> try_take(const Place& place);

    FileLock(FileLock&& other) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;  // lets go of what this one held first
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    // Lets go of the lock and closes the file; never fails. Once let go, nothing is held.
    void release() noexcept;

private:
    explicit FileLock(OpenFile file) : file_(std::move(file)) {}
    // The file at `place`, made when missing, open for reading.
    static OpenFile open(const Place& place);

    OpenFile file_;
};

}  // namespace lorv::platform

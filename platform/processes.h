#pragma once
// Processes of the system: this one's identifiers, whether another is there, what it is called,
// the list of them all, ending one, starting a program. processes_posix.cpp and
// processes_win32.cpp implement it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace lorv::platform {

// Holds a process identifier of Linux (pid_t) as well as of Windows (DWORD).
using Pid = std::int64_t;

Pid current_pid() noexcept;
// The process that started this one; 0 when the system does not tell.
Pid parent_pid() noexcept;

// Whether a process with this identifier exists, whether or not this process may inspect
// or signal it. Identifiers the system never gives out answer false.
bool pid_present(Pid pid) noexcept;

struct ProcessInfo {
    Pid pid = 0;
    std::string name;  // image file name (UTF-8), e.g. "LorvClient.exe"; empty when unreadable
    // Run by this process's user (Linux: its real user id; Windows: the user of its token, in
    // this process's session). A process whose owner cannot be read is not ours.
    bool ours = false;
};

// The image file name of one process, read as list_processes reads it (Linux: of another
// account's process only the first 15 bytes); nothing when the system does not tell it (the
// process has gone, or the system hides it from this account).
std::optional<std::string> process_image_name(Pid pid);

// Every process of the system with its image name and whether it is ours. Throws OsError
// when the list itself cannot be had; a single process that cannot be read only has an empty
// name.
std::vector<ProcessInfo> list_processes();

// Ends a process at once (SIGKILL, TerminateProcess) without waiting for it to go.
// False when it is gone already or may not be ended.
bool terminate_process(Pid pid) noexcept;

// Starts args[0] (the program's absolute path) with all of `args` as its arguments and
// `working_dir` as its working folder: directly as a child of this process, without a shell,
// with this environment and no open descriptor or handle but the standard streams. Does not
// wait for it and keeps no hold on it; it is reaped when it ends, so it never stays a zombie.
// Throws OsError when it cannot be started, a program the system refuses to execute
// included. Returns its identifier.
Pid start_process(const std::vector<std::string>& args, const std::filesystem::path& working_dir);

}  // namespace lorv::platform

#pragma once
// What the program needs of the operating system. platform/posix.cpp implements it for
// Linux, platform/win32.cpp for Windows; no other file includes an OS header.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/error.h"

namespace lorv::platform {

// A failure the operating system reported. The text names the system's reason and, where
// there is one, the path: "Permission denied: /tmp/lorvonline.lock".
class OsError : public Error {
public:
    OsError(std::error_code code, const std::string& what,
            std::source_location where = std::source_location::current())
        : Error(what, where), code_(code) {}

    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// ---- files and folders ----

// How text files of the program end their lines.
#ifdef _WIN32
inline constexpr const char* LINE_ENDING = "\r\n";
#else
inline constexpr const char* LINE_ENDING = "\n";
#endif

// The user's folder for temporary files.
std::filesystem::path temp_dir();

// A file held open by this process. Others may still open it for reading and writing while
// it is held (on Windows they cannot delete or rename it); it is never inherited by a child.
class OpenFile {
public:
    // Creates the file, or opens it and cuts it to zero length; a hidden file is replaced
    // the same way. Throws OsError.
    static OpenFile create(const std::filesystem::path& path);

    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();  // closes, ignoring failures

    // Writes all of `bytes` and hands them to the operating system. Throws OsError.
    void write(std::string_view bytes);
    // Forces the content to the disk. False when the system refused.
    bool sync() noexcept;
    // Closes the file; throws OsError when the system reports a failure (it is closed anyway).
    void close();
    bool is_open() const noexcept;

private:
    OpenFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = -1;
    std::filesystem::path path_;
};

// Gives a file the hidden attribute, and only that. False when the system refused. On Linux
// there is nothing to do: the files the program hides have names starting with a dot.
bool hide_file(const std::filesystem::path& path) noexcept;

// ---- file names ----

// Spellings under which the file system finds one file, beyond those every system shares
// ("\" for "/", "." and ".." segments).
struct FileNameRules {
    bool ignores_case = false;                    // "Data/A.bin" is "data/a.BIN"
    bool drops_trailing_dots_and_blanks = false;  // "a.bin. " is "a.bin"

    bool operator==(const FileNameRules&) const = default;
};

// Windows' rules, which every client installed there lives with.
inline constexpr FileNameRules WINDOWS_FILE_NAMES{true, true};

// The rules of this system: Windows' there, none of them on Linux.
FileNameRules file_name_rules() noexcept;

// ---- replacing a file by a new one ----

enum class Replacement {
    InPlace,        // the new file stands at the target; the old one is gone
    OldMovedAside,  // the old file is a running program's image, which Windows lets rename but not
                    // delete: it now lies at aside_path(target) while it runs, and the new file stands
                    // at the target from the next start on
};

// Puts `source` in the place of `target`: whatever stands at the target is deleted first (a
// failure there is left to the move to report), then `source` is renamed to it. On Windows a
// running program's image is moved aside instead of deleted, and a move refused because
// another program holds one of the files (a virus scanner reading the new file, say) is tried
// again for about a second. Throws OsError naming the target; `source` then stays where it is.
Replacement replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Where replace_file puts a running image it replaced: "{target}.old".
inline std::filesystem::path aside_path(std::filesystem::path target) { return target += ".old"; }

// Deletes the program's own executable that an update of the previous run moved aside,
// if there is one and it no longer runs. Called early at every start.
void remove_replaced_executable() noexcept;

// ---- time ----

// The local calendar time of a moment, in the system's time zone.
std::tm local_time(std::time_t t);

// ---- the process ----

// Remembers the program's own arguments (after its name) for a later restart.
void save_arguments(int argc, char** argv);
const std::vector<std::string>& saved_arguments();

// The absolute path of the program's own executable. Throws OsError.
std::filesystem::path executable_path();

// Whether the process runs with administrator rights (Linux: effective user root).
bool is_administrator() noexcept;

// Restarts the program with administrator rights: `program` with `args`, each passed on as
// one argument, working in `working_dir` (an elevated process would otherwise start in the
// system's folder, far from the installation it is to update). Windows shows the elevation
// prompt and returns once it is answered; Linux runs `pkexec`, when there is one, and returns
// when it ends. Reports nothing: whether the restart happened is not known to the caller.
void run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir) noexcept;

// Fills `out` from the system's cryptographically secure random source. Throws OsError.
void secure_random(std::span<std::uint8_t> out);

// ---- processes ----

// Holds a process identifier of Linux (pid_t) as well as of Windows (DWORD).
using Pid = std::int64_t;

Pid current_pid() noexcept;

// Whether a process with this identifier exists, whether or not this process may inspect
// or signal it. Identifiers the system never gives out answer false.
bool pid_present(Pid pid) noexcept;

struct ProcessInfo {
    Pid pid = 0;
    std::string name;  // image file name (UTF-8), e.g. "LorvClient.exe"; empty when unreadable
};

// Every process of the system with its image name. Throws OsError when the list itself
// cannot be had; a single process that cannot be read only has an empty name.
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

// Whether the process has a standard error stream to write to.
bool has_stderr();

// Makes SIGINT and SIGTERM (or the platform's equivalent) readable on a descriptor, so the
// event loop can close the window as the player would. Returns -1 where there is none.
int quit_signal_fd();

// ---- the desktop ----

enum class MessageIcon { Information = 64, Error = 16 };

// Prepares the toolkit's environment before the application object exists: with no display
// at all, the window is drawn off screen instead of the program failing to start.
void prepare_gui_environment();

// A modal message box with a single OK button and no owner window. Returns when dismissed.
// Implemented beside the widgets (it needs the GUI), not in the core library.
void message_box(std::string_view text, std::string_view caption, MessageIcon icon);

}  // namespace lorv::platform

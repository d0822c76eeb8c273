#pragma once
// What the program needs of the operating system. platform/posix.cpp implements it for
// Linux, platform/win32.cpp for Windows; no other file includes an OS header.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace lorv::platform {

// A failure the operating system reported. The text names the system's reason and, where
// there is one, the path: "Permission denied: /tmp/lorvonline.lock".
class OsError : public Error {
public:
    OsError(std::error_code code, const std::string& what,
            std::source_location where = std::source_location::current())
        : Error(what, where), code_(code), reason_(code.message()) {}
    // A refusal of the program's own ("e um link, nao seguido") about `path`: "{reason}: {path}".
    OsError(std::error_code code, const std::string& reason, const std::filesystem::path& path,
            std::source_location where = std::source_location::current());

    const std::error_code& code() const noexcept { return code_; }
    // Why, without the path: the system's text, or the program's own refusal.
    const std::string& reason() const noexcept { return reason_; }

private:
    std::error_code code_;
    std::string reason_;
};

// What kind of failure the system reported, for what the player is told: a full disk and a file
// another program holds are worth saying so.
enum class FailureKind {
    Other,
    NoSpace,  // the disk (or the user's quota) is full
    InUse,    // another program holds the file (Windows' sharing and lock violations)
    Missing,  // nothing there: the file, or a folder on its way
};
FailureKind failure_kind(const std::error_code& code) noexcept;

// ---- files and folders ----

// How text files of the program end their lines.
#ifdef _WIN32
inline constexpr const char* LINE_ENDING = "\r\n";
#else
inline constexpr const char* LINE_ENDING = "\n";
#endif

// The user's folder for temporary files.
std::filesystem::path temp_dir();

// ---- files below the install folder ----
// Other accounts may be able to write into the install folder, and the program may run there
// as an administrator: a link where it expects one of its files or folders would make it
// write, with its rights, wherever the link points. So every file the program creates,
// replaces, cuts, appends to or deletes there is named as a Place: a folder the program trusts
// and a path below it. Below that folder no link is ever followed, in any component (a
// symbolic link; on Windows any reparse point, junctions included): the operation fails with
// OsError "e um link, nao seguido: {component}". Nor is anything opened that could block or
// that is no file (a FIFO, a device): "nao e um arquivo comum: {path}".
struct Place {
    std::filesystem::path folder;    // trusted: reached as the system finds it
    std::filesystem::path relative;  // below it: no root, no "." or ".." segment, not empty

    std::filesystem::path path() const { return folder / relative; }

    // `name` as the program's settings give it: relative to `folder`, or absolute. When it
    // lies inside `folder` (by its text: "." and ".." resolved), the Place below `folder`;
    // otherwise the operator chose another folder, which is then trusted: the Place of the
    // last component below its own folder.
    static Place in(const std::filesystem::path& folder, const std::filesystem::path& name);
    // A file named by a whole path: its last component below its folder.
    static Place of(const std::filesystem::path& path);
};

// What stands at a Place, the last component not followed.
enum class FileKind { None, Regular, Folder, Link, Other };

// Throws OsError when a folder on the way is a link, or cannot be opened.
FileKind kind_of(const Place& place);

// Creates every missing folder of `place.relative`, the last one included. Throws OsError.
void create_folders(const Place& place);

// Told when an operation on a file starts to wait because another program holds the file:
// Windows refuses to open, replace or delete a file that another program has open without
// sharing it, and virus scanners open every new file for a moment. The operation tries again,
// with growing waits, for up to about 10 seconds before it fails; `held` is the file's path.
// Linux never waits: its files are never held so.
using HeldNotice = std::function<void(const std::filesystem::path& held)>;

// Deletes the regular file at `place`. False when nothing is there; throws OsError when
// something else stands there (a link is never deleted through) or the system refuses.
bool remove_file(const Place& place);

// Renames whatever stands at `from` (a link as the link itself) to `to`, replacing what is
// there. Throws OsError.
void rename_file(const Place& from, const Place& to);

// Who may read a file the program creates.
enum class Readers {
    Everyone,   // as the system gives new files (the umask on Linux, the folder's ACL on Windows)
    OwnerOnly,  // Linux: mode 0600, also for a file that was there before; Windows: the folder's
                // ACL, which for the files this is asked for (under local app data) is the user's
};

// A file held open by this process. Others may still open it for reading and writing while
// it is held (on Windows they cannot delete or rename it); it is never inherited by a child.
class OpenFile {
public:
    // Creates the file, or opens it and cuts it to zero length; a hidden file is replaced
    // the same way. Never through a link below the Place's folder (see Place); a file with
    // other names (a hard link) is refused too, before anything is cut. Throws OsError.
    static OpenFile create(const Place& place, Readers readers = Readers::Everyone);
    static OpenFile create(const std::filesystem::path& path) { return create(Place::of(path)); }
    // Creates the file only when nothing stands at its name (not even a link): a file that is
    // there is never opened, cut or written. Throws OsError, for an existing name that of
    // std::errc::file_exists.
    static OpenFile create_new(const Place& place, Readers readers = Readers::Everyone);
    // Creates the file or opens it for appending: every write goes to its end, also when
    // other processes append to it meanwhile. Nothing is buffered here, so a write that fails
    // leaves nothing behind to come back with the next one. The refusals of create. Throws
    // OsError.
    static OpenFile append(const Place& place);
    static OpenFile append(const std::filesystem::path& path) { return append(Place::of(path)); }
    // Opens a regular file for reading; never blocks (a FIFO) and never opens a device or
    // a folder. Throws OsError; a missing file gives the system's ENOENT.
    static OpenFile read(const Place& place);
    // The same for a path that may lead through links (files only read, such as the ones
    // the manifest lists, whose digest alone is used).
    static OpenFile read(const std::filesystem::path& path);
    // The single-instance lock file, created or cut to zero length with the refusals of
    // read_lock_file below; opening it never blocks. On Linux it also carries an advisory lock
    // (flock) while held, for lock_file_holding. Throws OsError.
    static OpenFile create_lock(const std::filesystem::path& path);

    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();  // closes, ignoring failures

    // Writes all of `bytes` and hands them to the operating system. Throws OsError.
    void write(std::string_view bytes);
    // Reads up to `buffer.size()` bytes; 0 at the end of the file. Throws OsError.
    std::size_t read_some(std::span<char> buffer);
    // Reads the rest of the file; throws OsError, also once it would pass `limit` bytes.
    std::string read_all(std::size_t limit);
    // The size of the file held open now, in bytes, whatever name it has meanwhile. Throws
    // OsError.
    std::uint64_t size() const;
    // Forces the content to the disk. False when the system refused.
    bool sync() noexcept;
    // Closes the file; throws OsError when the system reports a failure (it is closed anyway).
    void close();
    bool is_open() const noexcept;

private:
    friend class Folder;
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
// read-only target loses that attribute first (the new file takes its place whatever the old
// one was), a running program's image is moved aside instead of deleted, and a move refused
// because another program holds one of the files (a virus scanner reading the new file, say) is
// waited for (see HeldNotice). A link at the target, or in a folder on the way to either, is
// refused (see Place). Throws OsError naming the target; `source` then stays where it is.
Replacement replace_file(const Place& source, const Place& target, const HeldNotice& on_held = {});
inline Replacement replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    return replace_file(Place::of(source), Place::of(target));
}

// The folder that holds a Place's last component, reached as the Place is (no link followed
// below its trusted folder) and held open while the object lives: the several steps on one
// file (its temporary file made, then moved over it) walk the folders once, and all happen in
// the folder that was checked. Its operations take names of that folder (single components)
// and do what the Place operations of the same names do.
class Folder {
public:
    // The folder of `file`, which must be there. Throws OsError.
    static Folder holding(const Place& file) { return reach(file, false); }
    // The same, every missing folder on the way made first. Throws OsError.
    static Folder making(const Place& file) { return reach(file, true); }

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // As OpenFile::create.
    OpenFile create(const std::filesystem::path& name, const HeldNotice& on_held = {}) const;
    // As OpenFile::read of a Place.
    OpenFile read(const std::filesystem::path& name) const;
    // As remove_file.
    bool remove(const std::filesystem::path& name, const HeldNotice& on_held = {}) const;
    // As replace_file, from `source` to `target`, both in this folder.
    Replacement replace(const std::filesystem::path& source, const std::filesystem::path& target,
                        const HeldNotice& on_held = {}) const;
    // The size of the regular file `name` of this folder; nothing when no regular file stands
    // there (a link is not followed). Throws OsError when the system cannot tell.
    std::optional<std::uint64_t> file_size(const std::filesystem::path& name) const;
    // The whole path of `name` in this folder, as failures name it.
    std::filesystem::path path_of(const std::filesystem::path& name) const;

private:
    struct Held;
    explicit Folder(std::unique_ptr<Held> held);
    static Folder reach(const Place& file, bool make_missing);
    // `name`, when it names something in `folder` itself (one component, neither "." nor "..");
    // throws OsError otherwise.
    static const std::filesystem::path& entry_name(const std::filesystem::path& name,
                                                   const std::filesystem::path& folder);
    std::unique_ptr<Held> held_;
};

// The bytes this user may still write on the volume that holds `folder` (the user's quota
// counted, on Windows); nothing when the system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) noexcept;

// Where replace_file puts a running image it replaced: "{target}.old".
inline std::filesystem::path aside_path(std::filesystem::path target) { return target += ".old"; }

// Deletes the program's own executable that an update of the previous run moved aside,
// if there is one and it no longer runs. Called early at every start.
void remove_replaced_executable() noexcept;

// ---- the single-instance lock ----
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
// when it ends, or at once when SIGINT or SIGTERM arrives (see quit_signal_fd), leaving it to
// go on alone. Reports nothing: whether the restart happened is not known to the caller.
void run_elevated(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& working_dir) noexcept;

// Fills `out` from the system's cryptographically secure random source. Throws OsError.
void secure_random(std::span<std::uint8_t> out);

// ---- processes ----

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

// Whether a launcher holds the lock file open, as every launcher does for its whole run
// (create_lock); the system lets go of it however the holder ends. Windows: a holder writes to
// it, so a look that lets others only read meets a sharing violation. Linux: a holder keeps an
// advisory lock (flock) on it; launchers that took none (older ones) are found among the open
// files of `pid`, the process the file names. Unknown when neither can tell (the open files
// of another account's process).
enum class LockHolding { Held, Free, Unknown };
LockHolding lock_file_holding(const std::filesystem::path& path, Pid pid) noexcept;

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

// Registers `hook` to run when the process ends, by a normal exit or by quick_exit below.
void at_exit(void (*hook)());
// Ends the process at once with `code`: the hooks registered with at_exit run, the last one
// first; static objects are not destroyed and no other thread is waited for.
[[noreturn]] void quick_exit(int code);

// Whether the process has a standard error stream to write to.
bool has_stderr();

// The width in columns of the terminal that standard error writes to, as it is now; nothing
// when standard error is no terminal (a file, a pipe). A terminal that gives no width counts
// as $COLUMNS wide, or 80.
std::optional<int> stderr_terminal_columns();

// Makes standard error fit for the log's console output, once, before it is written. Linux: a
// reader that has gone (a closed pipe) makes a write fail instead of ending the process, so
// SIGPIPE is ignored (children start with it back at its default). Windows: binary mode, so
// the records' CR LF is not turned into CR CR LF.
void prepare_stderr();

// Makes SIGINT and SIGTERM (or the platform's equivalent) readable on a descriptor, so the
// event loop can close the window as the player would. Returns -1 where there is none.
// Once it has been called, such a signal also ends the wait of run_elevated.
int quit_signal_fd();

// How a copy of this process made by run_in_copy ended, and what it wrote to standard error.
struct CopyOutcome {
    bool exited = true;  // ended by itself, with exit_code; otherwise ended by `signal`
    int exit_code = 0;
    int signal = 0;
    std::string said;
};

// Runs `body` in a copy of this process whose standard error goes to the caller, waits for the
// copy to end and tells how. The copy ends with exit code 0 when `body` returns. For a trial of
// something that may end the process it runs in. Call it only while the process has a single
// thread. Nothing where no copy can be made: on Windows, or when the system refuses one.
std::optional<CopyOutcome> run_in_copy(const std::function<void()>& body);

// ---- the system's proxy ----

// Which proxy the system has a request take.
struct SystemProxyAnswer {
    enum class Kind {
        Direct,       // no proxy
        Proxy,        // through `proxy`
        Environment,  // the proxy variables of the environment are set (http_proxy, https_proxy,
                      // all_proxy, no_proxy): they decide, as libcurl reads them
    };
    Kind kind = Kind::Direct;
    std::string proxy;  // Kind::Proxy: "http://host:port"
    // Whether proxy settings gave the answer (false: the system has none, so a direct connection
    // goes without saying).
    bool configured = false;
    // Set once, with the answer after it happened: why the system's automatic configuration
    // could not be used (a script that cannot be fetched, settings that cannot be read). The
    // answer is then what remains: the proxy set by hand, else none.
    std::string trouble;
};

// The proxy settings of the user's system, read when it is made. Windows: the environment's
// proxy variables first (as libcurl on Windows reads them), else the user's Internet settings:
// automatic detection (WPAD) and a configuration script (PAC), both through WinHTTP, then the
// proxy set by hand with its bypass list. Linux: the environment's variables, else no proxy.
// Safe to use from several threads at once.
class SystemProxy {
public:
    SystemProxy();
    ~SystemProxy();
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    // The proxy for requests to the scheme, host and port of `url` (http:// or https://). A script
    // fetched and run, or a detection, may take seconds: ask once per origin and keep the answer.
    // Never throws: what fails is told in `trouble`.
    SystemProxyAnswer for_url(const std::string& url) noexcept;

private:
    struct Settings;
    std::unique_ptr<Settings> settings_;
};

// ---- the desktop ----

// Whether windows can be shown: always on Windows; on Linux when DISPLAY or WAYLAND_DISPLAY
// names a display.
bool has_desktop() noexcept;

enum class MessageIcon { Information = 64, Error = 16 };

// A modal message box with a single OK button and no owner window. Returns when dismissed.
// Windows: MessageBoxW, in platform/win32.cpp. Linux: a box of the GUI toolkit, which needs the
// widgets, so ui/message_box.cpp implements it there; without a GUI it writes to standard error.
void message_box(std::string_view text, std::string_view caption, MessageIcon icon);

}  // namespace lorv::platform

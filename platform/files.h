#pragma once
// Files and folders: the Place and what is done at one, files held open, replacing a file by a
// new one, the free space of a volume. files_posix.cpp and files_win32.cpp implement it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"

namespace lorv::platform {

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
    // The names of `relative` in order, the empty and "." ones left out: the folders on the way,
    // then the name of the Place itself. Nothing when one climbs ("..") or none is left.
    std::optional<std::vector<std::filesystem::path>> names() const;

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

// The permission bits of a file on POSIX: reading, writing and running for its owner, its
// group and others (0755, 0644). The set-user-id, set-group-id and sticky bits are never part
// of one: a file the program puts in place must not run with its owner's rights. Windows has
// no such bits: its files run by their name, and the operations below do nothing there.
using FileMode = std::uint32_t;
inline constexpr FileMode PERMISSION_BITS = 0777;

// What the system tells of a file without reading it, enough to see that it changed: a write
// moves the modification time (which programs may set back) and the change time (which they
// cannot); another file put at the name has another identity.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since 1970-01-01 UTC, in the file system's steps
    std::int64_t changed_ns = 0;   // the same clock; content or attributes changed
    std::uint64_t volume = 0;      // the device (Linux), the volume serial number (Windows)
    std::uint64_t index = 0;       // the inode (Linux), the file index on the volume (Windows)

    bool operator==(const FileStamp&) const = default;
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
    // leaves nothing behind to come back with the next one. It may be read too (read_at). The
    // refusals of create. Throws OsError.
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
    // Writes as much of `bytes` as the system takes in one call, so that nothing another
    // process appends meanwhile lands inside them: all of them, unless the disk is full or a
    // file size limit is reached. The count written; throws OsError when the system takes
    // nothing.
    std::size_t write_some(std::string_view bytes);
    // Reads up to `buffer.size()` bytes; 0 at the end of the file. Throws OsError.
    std::size_t read_some(std::span<char> buffer);
    // Reads up to `buffer.size()` bytes from `offset`, wherever reads and writes stand; 0 at or
    // past the end. Throws OsError.
    std::size_t read_at(std::uint64_t offset, std::span<char> buffer);
    // Cuts the file to `size` bytes (a larger size lengthens it with zeros), also one open for
    // appending. Throws OsError.
    void truncate(std::uint64_t size);
    // Reads the rest of the file; throws OsError, also once it would pass `limit` bytes.
    std::string read_all(std::size_t limit);
    // The size of the file held open now, in bytes, whatever name it has meanwhile. Throws
    // OsError.
    std::uint64_t size() const;
    // Gives the file the permission bits `mode` (those beyond PERMISSION_BITS are left out),
    // whatever the umask says. Does nothing on Windows, nor where the file was made with that
    // mode already. Throws OsError (a file system without modes, a file of another owner).
    void set_mode(FileMode mode);
    // The stamp of the file held open now. Throws OsError.
    FileStamp stamp() const;
    // Forces the content to the disk. False when the system refused.
    bool sync() noexcept;
    // Closes the file; throws OsError when the system reports a failure (it is closed anyway).
    void close();
    bool is_open() const noexcept;

private:
    friend class Folder;
    friend class FileLock;  // locks the handle (lock_file.h)
    OpenFile(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = -1;
    std::filesystem::path path_;
    // The permission bits the file has, where known (one made just now): a download's mode is
    // then given without a system call for each of thousands of files.
    std::optional<FileMode> mode_;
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
    // As OpenFile::append of a Place.
    OpenFile append(const std::filesystem::path& name) const;
    // As remove_file. On Windows, which deletes no read-only file, `read_only` says whether such
    // a file loses the attribute first (and gets it back when it cannot be deleted) or is refused;
    // Linux deletes one either way, as the folder's rights allow.
    enum class ReadOnly { Refused, Deleted };
    bool remove(const std::filesystem::path& name, const HeldNotice& on_held = {},
                ReadOnly read_only = ReadOnly::Refused) const;
    // Deletes the empty folder `name` of this folder. False when nothing is there or it is not
    // empty; throws OsError when something else stands there (a link is neither followed nor
    // deleted) or the system refuses. Tried once: a folder another program holds is not waited for.
    bool remove_folder(const std::filesystem::path& name) const;
    // As replace_file, from `source` to `target`, both in this folder.
    Replacement replace(const std::filesystem::path& source, const std::filesystem::path& target,
                        const HeldNotice& on_held = {}) const;
    // The size of the regular file `name` of this folder; nothing when no regular file stands
    // there (a link is not followed). Throws OsError when the system cannot tell.
    std::optional<std::uint64_t> file_size(const std::filesystem::path& name) const;
    // The permission bits of the regular file `name` of this folder, the set-id and sticky bits
    // left out; nothing when no regular file stands there (a link is not followed), and always
    // nothing on Windows. Throws OsError when the system cannot tell.
    std::optional<FileMode> mode_of(const std::filesystem::path& name) const;
    // The stamp of the regular file `name` of this folder; nothing when no regular file stands
    // there (a link is not followed). Throws OsError when the system cannot tell.
    std::optional<FileStamp> stamp_of(const std::filesystem::path& name) const;
    // The whole path of `name` in this folder, as failures name it.
    std::filesystem::path path_of(const std::filesystem::path& name) const;
    // The names of everything this folder holds (files, folders, links alike; not "." and
    // ".."), in no order: one look at a folder instead of one per name. Throws OsError.
    std::vector<std::filesystem::path> names() const;

private:
    struct Held;  // what the system holds open
    Folder(std::unique_ptr<Held> held, std::filesystem::path path);
    static Folder reach(const Place& file, bool make_missing);
    // `name`, when it names something in `folder` itself (one component, neither "." nor "..");
    // throws OsError otherwise.
    static const std::filesystem::path& entry_name(const std::filesystem::path& name,
                                                   const std::filesystem::path& folder);
    std::unique_ptr<Held> held_;
    std::filesystem::path path_;  // of the folder itself
};

// The bytes this user may still write on the volume that holds `folder` (the user's quota
// counted, on Windows); nothing when the system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) noexcept;

// Where replace_file puts a running image it replaced: "{target}.old".
inline std::filesystem::path aside_path(std::filesystem::path target) { return target += ".old"; }

// Deletes the program's own executable that an update of the previous run moved aside,
// if there is one and it no longer runs. Called early at every start.
void remove_replaced_executable() noexcept;

}  // namespace lorv::platform

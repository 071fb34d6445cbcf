#pragma once

// The file system's primitive operations, one implementation a platform
// (platform_files_posix.cpp, platform_files_windows.cpp). They decide nothing:
// which of them run, in which order, and what an outcome means for the list
// is decided once, for every platform, in the run's modules above them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What kind of failure the system reported, in terms every platform
// shares. A fact, not a verdict: what it means for the list (try another
// way, wait and try again, give up) is decided by the step that made the
// call.
enum class fs_error {
    none,
    missing,        // no file or folder has that name
    name_taken,     // something already has the name a new file was to take
    denied,         // not permitted to this user, or to anyone here
    unsupported,    // no such operation here: not in this system, this file
                    // system, or with these arguments
    read_only,      // the file system or its medium
    other_device,   // not across mounts
    in_use,         // held by another program, or a mount point
    name_too_long,  // for the file system
    too_many_links, // the file has as many names as it may have
    other,          // an I/O error, no space, no memory, anything else
};

// A primitive's outcome: the fact the system reported, and its words,
// which a step then weighs.
struct [[nodiscard]] fs_result {
    fs_error error = fs_error::none;
    std::string reason; // the system's words, for a message

    bool ok() const { return error == fs_error::none; }
};

inline fs_result fs_ok()
{
    return {};
}

// An open file or folder: a descriptor, or a Windows handle. -1 is none on
// both (INVALID_HANDLE_VALUE).
class fs_handle {
public:
    fs_handle() = default;
    explicit fs_handle(std::intptr_t native) : native_(native) {}
    fs_handle(fs_handle&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
    fs_handle& operator=(fs_handle&& other) noexcept
    {
        std::swap(native_, other.native_);
        return *this;
    }
    fs_handle(const fs_handle&) = delete;
    fs_handle& operator=(const fs_handle&) = delete;
    ~fs_handle() { static_cast<void>(close()); }

    std::intptr_t native() const { return native_; }
    bool is_open() const { return native_ != -1; }

    // Closes now and says how it went: some file systems report a failed
    // write only here.
    fs_result close();

private:
    std::intptr_t native_ = -1;
};

// Enough to tell one file from another, and a file rewritten meanwhile
// from the one that was read.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    bool operator==(const file_identity&) const = default;
    bool same_file(const file_identity& other) const { return device == other.device && inode == other.inode; }
};

enum class file_kind { regular, folder, link, other };

struct file_facts {
    file_kind kind = file_kind::other;
    file_identity identity;
    std::uint64_t link_count = 1;
    std::uint32_t mode = 0;  // permission and set-id bits where the system has them
    std::uint32_t owner = 0; // user and group ids where the system has them, else 0
    std::uint32_t group = 0;
    // The root of a file system mounted at this name, where the system tells.
    bool mount_root = false;
    // Names can be added but never removed or replaced (a folder's
    // attribute flag), where the system has that.
    bool append_only = false;
};

// A folder that files are created in and renamed within.
struct fs_folder {
    fs_handle handle;
    std::string path; // as shown in messages, ending in a separator; empty for the current folder
    bool can_sync = true;
};

// The current folder, held, with an empty path for messages.
fs_result open_current_folder(fs_folder& folder);

// For a symbolic link in a folder: the folder its target starts from (the
// root for a whole path, else the link's own folder), opened, and the rest
// of the target, its parts separated by '/'. Where the system resolves
// links itself (Windows), the folder of the file the link leads to in the
// end, and its name. Should the folder not open, its path still says what
// the link leads to.
fs_result open_link_start(const fs_folder& folder, const std::string& name, fs_folder& start, std::string& rest);

// A folder in a folder, opened by its name, never through a link.
fs_result open_folder_in(const fs_folder& folder, const std::string& name, fs_folder& opened);

// A name in a folder opened as it is, never through a link: for reading,
// or for reading and writing. Where the system can tell what a name holds
// before opening it (Linux), nothing but a regular file is opened, since
// opening a device can act on it; elsewhere, a FIFO does not make the open
// wait.
fs_result open_to_read(const fs_folder& folder, const std::string& name, fs_handle& file);
fs_result open_to_write(const fs_folder& folder, const std::string& name, fs_handle& file);

// Whether this user may write the file held, as opening it for writing
// would find, told without opening it; any failure (unsupported where the
// system cannot tell from the handle) leaves it to such an open to say.
fs_result check_may_write(const fs_handle& file);

// Takes the exclusive advisory lock that cooperating programs take on the
// list (flock on POSIX systems) if nobody holds it: `locked` says whether it
// was taken. It is released when the file is closed.
fs_result try_lock_exclusively(const fs_handle& file, bool& locked);

fs_result describe(const fs_handle& file, file_facts& facts);

// What a name in a folder is now, not following links; "." is the folder
// itself, as it is held. Where a file system asks a server or another
// user's program (FUSE, NFS), what it last told is taken, without asking
// again: looking at a name never waits for them.
fs_result describe_in(const fs_folder& folder, const std::string& name, file_facts& facts);

// Who mounted the file system whose root is at a name in a folder, as the
// system tells without asking that file system itself (a FUSE program, a
// network server): the user of a FUSE mount, else root. unsupported where
// the system cannot tell (Linux without /proc).
fs_result mounted_by(const fs_folder& folder, const std::string& name, std::uint32_t& user);

// The user the run acts as (the effective user id); 0 where the system
// has no such ids.
std::uint32_t runner_id();

// The system the run is on, as far as the advice in messages differs: what
// a user runs to see who holds a file open (fuser on Linux, lsof on other
// POSIX systems, Resource Monitor on Windows) or to make it writable.
enum class system_kind { linux_system, other_posix, windows };
system_kind this_system();

// Whether the file or folder held carries an access list beyond its mode;
// unsupported where that cannot be told from the handle (a folder held
// only to work in, on Linux).
fs_result has_access_list(const fs_handle& file, bool& has);

// Reads up to `size` bytes at `offset`; `got` is 0 at the end.
fs_result read_at(const fs_handle& file, std::int64_t offset, char* buffer, std::size_t size, std::size_t& got);

// A new empty file of that name, readable and writable by its owner only,
// made by this call and no other; name_taken when the name is taken, by
// anything (a link included, which is not followed).
fs_result create_new_file(const fs_folder& folder, const std::string& name, fs_handle& file);

// Gives a file another name in its folder; name_taken when something has
// that name already, which stays as it is.
fs_result move_to_unused_name(const fs_folder& folder, const std::string& from, const std::string& to);

// Writes `bytes` at `offset`, all of them or a failure.
fs_result write_at(const fs_handle& file, std::int64_t offset, std::string_view bytes);

// Cuts the file to `size` bytes, or makes it that long.
fs_result set_size(const fs_handle& file, std::int64_t size);

// Returns once everything written to the file is on the disk.
fs_result sync_file(const fs_handle& file);

// Gives `to` exactly what `from` carries: owner and group, extended
// attributes (access lists, security labels) and no others, attribute
// flags, mode; then checks that it took. unsupported when any of it
// cannot be carried over. Does only what is still missing, so that calling
// it again after a write puts back what the write cleared.
fs_result copy_identity(const fs_handle& from, const fs_handle& to);

// Whether the file carries file capabilities, which every write removes.
fs_result has_file_capabilities(const fs_handle& file, bool& has);

// Whether the file may grow to `size` bytes (file-size limits) and its file
// system has `space` bytes free.
fs_result check_room(const fs_handle& file, std::int64_t size, std::int64_t space);

// Swaps two names in a folder in one step, or unsupported.
fs_result exchange_names(const fs_folder& folder, const std::string& first, const std::string& second);

// Moves `from`, no longer open, over `to` in one step, keeping what `to`
// carries where the platform's call does that itself. Where the platform
// moves `to` aside first (Windows), it goes to `aside`, which must be
// unused; a failure may leave it there.
fs_result rename_over(const fs_folder& folder, const std::string& from, const std::string& to,
                      const std::string& aside);

fs_result remove_name(const fs_folder& folder, const std::string& name);

// Makes the folder's names durable. On a folder that cannot be opened for
// that (can_sync false), the whole file system of `file` is synced instead.
fs_result sync_folder(const fs_folder& folder, const fs_handle& file);

// A file-size limit shows as a write error to report, not as a kill that
// leaves no message.
void report_file_size_limits();

// While a temporary name exists, interruptions (TERM, INT, HUP, QUIT;
// Ctrl+C) wait, so that the run can remove it first.
void hold_interruptions();
void release_interruptions();

// The current folder as a whole path, as messages show it.
fs_result current_folder(std::string& path);

// Waits a little before another try.
void pause_milliseconds(int milliseconds);

// A clock that only goes forward, whatever is done to the time of day:
// milliseconds from some moment before the run.
std::int64_t monotonic_milliseconds();

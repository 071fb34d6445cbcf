#pragma once

// The controls of the in-memory file system that stands in for the
// platform's primitive operations (platform_files.h) in the decision tests:
// set up a folder, behave as POSIX systems or as Windows do, and, through
// one table of calls, fail any call, act as another program just before
// it, or stop the run there as a crash would. Names are relative to the
// run's current folder; "a/b" is b in its subfolder a.

#include "platform_files.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory_fs {

// The behaviours the portable code tells apart. POSIX (Linux): folders are
// held open, names are swapped in one step, a rename replaces in one step,
// but a move that must not replace links the new name before it unlinks the
// old one. Windows: folders are used by their whole paths, no swap, and a
// rename over the list (ReplaceFileW) moves it aside before the new file
// takes its name.
enum class platform { posix, windows };

// A primitive by its name, or a step inside one that a crash, a fault or
// another program can come before.
using primitive = std::string_view;

// The primitives and steps the tests single out; every call counts.
namespace op {
inline constexpr primitive open_current_folder = "open_current_folder";
inline constexpr primitive current_folder = "current_folder";
inline constexpr primitive has_access_list = "has_access_list";
inline constexpr primitive mounted_by = "mounted_by";
inline constexpr primitive open_to_read = "open_to_read";
inline constexpr primitive open_to_write = "open_to_write";
inline constexpr primitive check_may_write = "check_may_write";
inline constexpr primitive try_lock_exclusively = "try_lock_exclusively";
inline constexpr primitive describe = "describe";
inline constexpr primitive describe_in = "describe_in";
inline constexpr primitive read_at = "read_at";
inline constexpr primitive create_new_file = "create_new_file";
inline constexpr primitive move_to_unused_name = "move_to_unused_name";
inline constexpr primitive write_at = "write_at";
inline constexpr primitive set_size = "set_size";
inline constexpr primitive sync_file = "sync_file";
inline constexpr primitive copy_identity = "copy_identity";
inline constexpr primitive has_file_capabilities = "has_file_capabilities";
inline constexpr primitive check_room = "check_room";
inline constexpr primitive exchange_names = "exchange_names";
inline constexpr primitive rename_over = "rename_over";
inline constexpr primitive remove_name = "remove_name";
inline constexpr primitive sync_folder = "sync_folder";
inline constexpr primitive close = "close";
// POSIX move_to_unused_name, once the new name is linked: the old one
// unlinked (where renameat2 cannot refuse to replace).
inline constexpr primitive unlink_old_name = "move_to_unused_name: unlink";
// Windows rename_over, once ReplaceFileW moved the list aside: the new
// file moved in; failing, it leaves the list aside (as
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 does).
inline constexpr primitive move_in = "rename_over: move in";
// After that failure, the list moved back to its name (MoveFileExW).
inline constexpr primitive put_back = "rename_over: put back";
// After success, the old list removed from the aside name (DeleteFileW).
inline constexpr primitive delete_aside = "rename_over: delete aside";
} // namespace op

// A row of the one table of calls, which every primitive and step looks
// up first (inject): what happens at calls of one kind, or of any kind
// when `call` is empty, about one name or any, from the `first` of them
// (counted from 1, from when the row is added) on, `times` in a row, or
// every one from there when `times` is 0. `before` runs first, as another
// program acting just then; then the run stops there as a crash would, or
// the call fails with `error` unless that is none, perhaps after part of
// its work (a torn write, a cut that zeroed the rest).
struct fault {
    primitive call = {};
    std::string name = {};
    int first = 1;
    int times = 1;
    std::function<void()> before = {};
    bool crash = false;
    fs_error error = fs_error::none;
    // write_at: this many bytes go in before it fails.
    std::size_t written_first = 0;
    // set_size: the file system zeroed what lies past the new size, then
    // failed for want of room (Btrfs).
    bool zeroes_the_rest = false;
};

// Owner, group and mode of a file, folder or link made by a test; the
// runner's by default.
struct attributes {
    std::optional<std::uint32_t> owner;
    std::optional<std::uint32_t> group;
    std::optional<std::uint32_t> mode;
};

// What a name holds: a file, a folder, a link or something else. A test
// sees it and sets it as it likes.
struct node {
    std::uint64_t inode = 0;
    file_kind kind = file_kind::regular;
    std::string bytes;
    bool synced = true; // its bytes are all on the disk
    std::string target; // a link's
    std::uint64_t device = 1;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    std::string carried; // extended attributes and flags, as one text
    std::int64_t modified = 0;
    std::map<std::string, std::uint64_t> entries; // a folder's names
    bool append_only = false;
    bool access_list = false;     // beyond the mode
    bool mount_root = false;      // a file system's root, mounted at its name
    std::uint32_t mounted_by = 0; // by that user
    // Another program's lock until then, and the run's handle that holds it.
    std::int64_t locked_until = 0;
    std::intptr_t locked_by = -1;
};

// A fresh, empty current folder on `behaving_as`, writable by the runner,
// user 1000 of group 1000 on POSIX systems, 0 on Windows.
void reset(platform behaving_as);
platform current_platform();

// The current folder's path as messages show it: "/srv/maps" or "C:\srv\maps".
std::string folder_path();

std::uint64_t put_file(const std::string& name, const std::string& bytes, attributes given = {});
void put_folder(const std::string& name, attributes given = {});
void put_link(const std::string& name, const std::string& target, attributes given = {});
// Something that is neither a file, a folder nor a link (a FIFO).
void put_other(const std::string& name);
void put_hard_link(const std::string& existing, const std::string& name);
// What another program may do to a name.
void save_as_new_file(const std::string& name, const std::string& bytes); // a new file takes the name
void write_file(const std::string& name, const std::string& bytes);       // the file there rewritten, or made
void move(const std::string& from, const std::string& to);                // replaces `to`
void remove(const std::string& name);
// Another program holds the file's lock until `until_ms` of the run's
// clock, or for ever when negative.
void hold_lock(const std::string& name, std::int64_t until_ms);

// Free space on the file system, and the file-size limit; none by default.
void set_free_space(std::int64_t bytes);
void set_size_limit(std::int64_t bytes);

// What a name holds ("" for the current folder), or none.
node* find(const std::string& name);
node& file_at(const std::string& name);
// The names in a folder ("" for the current one), sorted.
std::vector<std::string> names(const std::string& folder = {});

void inject(fault added);

// After a crash, nothing the run does reaches the files, which stay as the
// crash left them. end_crash() is the process gone: its handles closed,
// its locks released, the table emptied, the files ready for the next run.
bool crashed();
void end_crash();

// Calls and steps made since reset, in all and of one kind; during a
// row's action, calls() counts the call about to be made.
int calls();
int calls_of(primitive call);
// The `call`th of them with its names, as "rename_over(a, b, c)".
std::string call_named(int call);
// The run's clock (its monotonic clock): the time its pauses took, and
// what passed at a test's word.
std::int64_t elapsed_ms();
// Time passes: a slow call, say, as a fault's action.
void advance_clock(std::int64_t milliseconds);
// Whether interruptions are held now.
bool interruptions_held();
// Handles the run left open.
int open_handles();

} // namespace memory_fs

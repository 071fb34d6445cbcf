// The platform's primitive operations over files kept in memory, for tests
// of the run's decisions: every primitive of platform_files.h, behaving as
// the POSIX module or the Windows one does where the portable code tells
// them apart, with faults, crashes and other programs' actions at any call,
// all from one table of calls.

#include "memory_file_system.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace memory_fs {
namespace {

// New nodes are numbered from 100 up, so the root's 1 never collides with them, and 0 is free to
// mean that nothing was found.
constexpr std::uint64_t ROOT = 1;
// Bounds how deep links may lead into further links, not how many one path may pass. A link to
// itself is followed 40 times, then counts as leading nowhere.
constexpr int MAX_LINKS = 40;

// The handle holds the node's number, not its name, so it keeps working when the file is renamed
// or loses its last name. Nodes are not erased before the next reset.
struct open_file {
    std::uint64_t node = 0;
    bool writable = false;
};

// A row of the table of calls, and how many calls it matched so far.
struct table_row {
    fault what;
    int seen = 0;
};

struct file_system {
    platform on = platform::posix;
    std::uint32_t runner = 1000;
    std::uint32_t runner_group = 1000;
    std::map<std::uint64_t, node> nodes;
    std::uint64_t next_inode = 100;
    std::uint64_t current = ROOT;
    std::map<std::intptr_t, open_file> handles;
    std::vector<table_row> table;
    std::vector<std::string> log; // each call with its names
    bool frozen = false;          // the run crashed
    std::int64_t clock_ms = 0;
    std::int64_t tick = 1'000'000;
    int held = 0;
    std::int64_t free_space = -1;
    std::int64_t size_limit = -1;
};

file_system fs;
// Handles stay unique across resets: a handle a test kept from before is
// never taken for a new one.
std::intptr_t next_handle = 3;

bool on_windows()
{
    return fs.on == platform::windows;
}

// The system's words for each fs_error, in its order.
constexpr const char* REASONS[] = {"",
                                   "No such file or directory",
                                   "File exists",
                                   "Permission denied",
                                   "Operation not supported",
                                   "Read-only file system",
                                   "Invalid cross-device link",
                                   "Device or resource busy",
                                   "File name too long",
                                   "Too many links",
                                   "Input/output error"};

fs_result fails(fs_error error)
{
    // The error's number is the index into REASONS, so a new fs_error needs its words added at the
    // same position.
    return {error, REASONS[static_cast<int>(error)]};
}

fs_result other(const char* reason)
{
    return {fs_error::other, reason};
}

node& at(std::uint64_t id)
{
    // An unknown number, 0 included, is a mistake in the test or in this code and not a failure of
    // the file system, so it throws. Callers check for 0 first. The reference stays good while
    // nodes are added, as a std::map does not move its elements.
    auto found = fs.nodes.find(id);
    if (found == fs.nodes.end())
        throw std::logic_error("memory_fs: no such node");
    return found->second;
}

std::uint64_t entry_in(std::uint64_t folder, const std::string& name)
{
    // Gives 0 for a name that is not there. A link is returned as itself and not followed.
    auto found = at(folder).entries.find(name);
    return found == at(folder).entries.end() ? 0 : found->second;
}

bool is(std::uint64_t id, file_kind kind)
{
    // Accepts 0 and says no, so the result of entry_in or walk can be passed in unchecked.
    return id != 0 && at(id).kind == kind;
}

// Where a path leads from a folder, or from the root for a whole path,
// following every link on the way and at its end, as Windows does with
// paths; 0 where nothing is.
std::uint64_t walk(std::uint64_t from, std::string_view path, int links = 0)
{
    if (path.starts_with('/'))
        from = ROOT;
    // Takes one part off the front in each round. For "srv/maps" from the root, the first round
    // goes to srv and leaves "maps", the second goes to maps and leaves nothing. Empty parts are
    // skipped, so doubled and trailing slashes do no harm.
    while (from != 0 && !path.empty()) {
        std::size_t const slash = path.find('/');
        std::string const part(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        // A part below something that is not a folder leads to 0, which ends the loop.
        std::uint64_t next = is(from, file_kind::folder) ? entry_in(from, part) : 0;
        // The target is resolved from the folder that holds the link, not from where the walk
        // began. The depth grows only on this nested walk, so links side by side in one path do
        // not add up.
        if (is(next, file_kind::link))
            next = links < MAX_LINKS ? walk(from, at(next).target, links + 1) : 0;
        from = next;
    }
    return from;
}

// The path from `from` down to `folder`, "/a/b", if it is below it.
bool path_below(std::uint64_t from, std::uint64_t folder, std::string& path)
{
    if (from == folder)
        return true;
    for (const auto& [name, id] : at(from).entries) {
        if (is(id, file_kind::folder) && path_below(id, folder, path)) {
            // Names are put in front as the recursion returns: for /srv/maps, "/maps" is inserted
            // first and "/srv" before it.
            path.insert(0, "/" + name);
            return true;
        }
    }
    return false;
}

// A folder's whole path as the platform shows it: "/srv/maps", "C:\srv\maps".
std::string whole_path(std::uint64_t folder)
{
    // The path stays empty for the root itself, which is why both platforms have a special form
    // for an empty one.
    std::string path;
    path_below(ROOT, folder, path);
    if (!on_windows())
        return path.empty() ? "/" : path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + (path.empty() ? std::string("\\") : path);
}

// Every folder that has a name for the node, with that name.
std::vector<std::pair<std::uint64_t, std::string>> places_of(std::uint64_t id)
{
    // Found by searching all folders, as a node does not know its own names. The result is empty
    // for a file with no name, has several places for hard links, and its length serves as the
    // link count.
    std::vector<std::pair<std::uint64_t, std::string>> places;
    for (const auto& [folder_id, folder] : fs.nodes) {
        for (const auto& [name, target] : folder.entries) {
            if (target == id)
                places.emplace_back(folder_id, name);
        }
    }
    return places;
}

std::string name_of_node(std::uint64_t id)
{
    // With several hard links, the place in the folder with the lowest number comes first, so a
    // log entry may show another name than the one the file was opened by.
    auto const places = places_of(id);
    return places.empty() ? std::string() : places.front().second;
}

// Whether the runner may read (4) or write (2) the node.
bool permits(const node& n, std::uint32_t right)
{
    // Reading is not refused on Windows, and a file counts as read-only when it has none of the
    // three write bits. Folders ignore that mark.
    if (on_windows())
        return right != 2 || n.kind == file_kind::folder || (n.mode & 0222) != 0;
    if (fs.runner == 0)
        return true;
    // The first class that fits decides alone, as on POSIX systems. An owner of a file with mode
    // 0466 may not write it, since 2 << 6 is 0200 and that bit is clear, although others may.
    if (n.owner == fs.runner)
        return (n.mode & (right << 6)) != 0;
    if (n.group == fs.runner_group)
        return (n.mode & (right << 3)) != 0;
    return (n.mode & right) != 0;
}

fs_result may_add_names(std::uint64_t folder)
{
    return permits(at(folder), 2) ? fs_ok() : fails(fs_error::denied);
}

fs_result may_remove_names(std::uint64_t folder)
{
    // Checked ahead of the permissions because it holds for root too. Adding names to such a
    // folder is still allowed, which is why may_add_names does not look at it.
    if (at(folder).append_only)
        return {fs_error::denied, "Operation not permitted"};
    return may_add_names(folder);
}

// What the table says of a call: go on, or fail, perhaps after part of
// its work (torn).
struct verdict {
    // Starts as a success; enter replaces it when a fault fails the call or the run is stopped.
    fs_result result;
    // How many bytes write_at still stores before it reports the failure.
    std::size_t written_first = 0;
    // Makes a failing set_size turn the bytes past the cut into zeros while the file keeps its
    // length.
    bool zeroes_the_rest = false;

    bool torn() const { return written_first > 0 || zeroes_the_rest; }
};

fs_result stopped()
{
    return other("the run was stopped");
}

bool matches(const fault& row, primitive call, std::initializer_list<std::string_view> names)
{
    return (row.call.empty() || row.call == call) &&
           (row.name.empty() || std::find(names.begin(), names.end(), row.name) != names.end());
}

// Every call and step comes here first: it is logged, then the rows of the
// table that match it act, in the order they were added. Once the run has
// crashed, every call stops there.
verdict enter(primitive call, std::initializer_list<std::string_view> names = {})
{
    std::string shown(call);
    for (std::string_view name : names)
        shown.append(shown.size() == call.size() ? "(" : ", ").append(name);
    fs.log.push_back(shown + (names.size() == 0 ? "()" : ")"));
    verdict decided;
    // An action may add rows: each is looked at by its place.
    for (std::size_t i = 0; i < fs.table.size() && !fs.frozen; ++i) {
        if (!matches(fs.table[i].what, call, names))
            continue;
        int const seen = ++fs.table[i].seen;
        fault const row = fs.table[i].what;
        if (seen < row.first || (row.times > 0 && seen >= row.first + row.times))
            continue;
        if (row.before)
            row.before();
        fs.frozen = fs.frozen || row.crash;
        if (row.error != fs_error::none && decided.result.ok())
            decided = {fails(row.error), row.written_first, row.zeroes_the_rest};
    }
    return fs.frozen ? verdict{stopped()} : decided;
}

std::uint64_t handle_node(const fs_handle& handle, bool writing = false)
{
    // Gives 0 for a closed or unknown handle, and also for one opened to read when the caller
    // wants to write, so both end as a bad descriptor.
    auto found = fs.handles.find(handle.native());
    return found == fs.handles.end() || (writing && !found->second.writable) ? 0 : found->second.node;
}

std::string handle_name(const fs_handle& handle)
{
    // The name the file has now, not the one it was opened under; empty for an unnamed file.
    return name_of_node(handle_node(handle));
}

fs_result bad_handle()
{
    return other("Bad file descriptor");
}

fs_handle new_handle(std::uint64_t id, bool writable)
{
    std::intptr_t const handle = next_handle++;
    fs.handles[handle] = {id, writable};
    return fs_handle(handle);
}

// A POSIX folder is the one its handle holds, wherever it is now; a
// Windows folder is whatever its whole path leads to at each call.
fs_result folder_of(const fs_folder& folder, std::uint64_t& id)
{
    if (!on_windows()) {
        id = handle_node(folder.handle);
        return is(id, file_kind::folder) ? fs_ok() : bad_handle();
    }
    // Drops the drive: "C:\srv\maps" becomes "/srv/maps" and is walked from the root. The min
    // keeps substr from throwing on a path shorter than two characters; an empty path leads to the
    // current folder.
    std::string path = folder.path.substr(std::min<std::size_t>(2, folder.path.size()));
    std::replace(path.begin(), path.end(), '\\', '/');
    id = walk(fs.current, path);
    return is(id, file_kind::folder) ? fs_ok() : fails(fs_error::missing);
}

void open_folder(std::uint64_t id, std::string path, fs_folder& folder)
{
    // On Windows the folder is known by its path alone, so it adds nothing to open_handles, and
    // folder_of may find a different folder there later.
    folder.handle = on_windows() ? fs_handle() : new_handle(id, false);
    folder.path = std::move(path);
    folder.can_sync = !on_windows();
}

// A call about names in a folder: `act` gets the folder.
template <typename Act>
fs_result in_folder(primitive call, const fs_folder& folder, std::initializer_list<std::string_view> names, Act act)
{
    // The faults act before the folder is looked up, so an action that moves or replaces the
    // folder affects this very call.
    if (verdict decided = enter(call, names); !decided.result.ok())
        return decided.result;
    std::uint64_t in = 0;
    if (fs_result found = folder_of(folder, in); !found.ok())
        return found;
    return act(in);
}

// A call about a name in a folder ("." the folder itself): `act` gets what
// the name holds.
template <typename Act>
fs_result on_name(primitive call, const fs_folder& folder, const std::string& name, Act act)
{
    return in_folder(call, folder, {name}, [&](std::uint64_t in) {
        // Looked up inside the call, after the faults' actions, so a name that was removed or
        // replaced in the meantime is seen as it is now.
        std::uint64_t const id = name == "." ? in : entry_in(in, name);
        return id == 0 ? fails(fs_error::missing) : act(at(id));
    });
}

// A call about an open file: `act` gets the file.
template <typename Act>
fs_result on_file(primitive call, const fs_handle& file, Act act)
{
    if (verdict decided = enter(call, {handle_name(file)}); !decided.result.ok())
        return decided.result;
    // Looked up after enter for the same reason. The failure of a fault comes ahead of a bad
    // handle.
    std::uint64_t const id = handle_node(file);
    return id == 0 ? bad_handle() : act(at(id));
}

// A write or a cut through a handle open for writing: `act` gets the file
// and the verdict, since a torn call does part of its work before it fails.
template <typename Act>
fs_result on_written_file(primitive call, const fs_handle& file, Act act)
{
    verdict const decided = enter(call, {handle_name(file)});
    if (!decided.result.ok() && !decided.torn())
        return decided.result;
    std::uint64_t const id = handle_node(file, true);
    return id == 0 ? bad_handle() : act(at(id), decided);
}

file_facts facts_of(const node& n)
{
    file_facts facts;
    facts.kind = n.kind;
    facts.identity = {n.device, n.inode, static_cast<std::int64_t>(n.bytes.size()), n.modified, 0};
    facts.link_count = n.kind == file_kind::folder ? 2 : places_of(n.inode).size();
    facts.mode = n.mode;
    facts.owner = on_windows() ? 0 : n.owner;
    facts.group = on_windows() ? 0 : n.group;
    facts.mount_root = n.mount_root;
    facts.append_only = n.append_only;
    return facts;
}

// A write or a cut: the bytes are not on the disk yet, and a user's write
// clears the set-id bits.
void written(node& n)
{
    n.modified = ++fs.tick;
    n.synced = false;
    // For example, 04755 becomes 0755 unless root writes. restore_mode exists to put the bits back
    // afterwards.
    if (!on_windows() && fs.runner != 0)
        n.mode &= ~std::uint32_t{06000};
}

std::uint64_t make_node(node made)
{
    // The node is stored under its own inode number, so code that holds a node can use its inode
    // wherever an id is wanted. The device is left to the caller, who knows the folder.
    made.inode = fs.next_inode++;
    made.modified = ++fs.tick;
    return fs.nodes.emplace(made.inode, std::move(made)).first->first;
}

// The folder and last name of a test's path, from the current folder.
std::pair<std::uint64_t, std::string> locate(const std::string& path)
{
    // The last part is split off and neither looked up nor followed, so it may be missing or be a
    // link. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    std::size_t const slash = path.rfind('/');
    std::uint64_t const folder = slash == std::string::npos ? fs.current : walk(fs.current, path.substr(0, slash));
    if (!is(folder, file_kind::folder))
        throw std::logic_error("memory_fs: no folder on the way to " + path);
    return {folder, path.substr(slash + 1)};
}

node dressed(file_kind kind, const attributes& given, std::uint32_t mode)
{
    node made;
    made.kind = kind;
    made.owner = given.owner.value_or(fs.runner);
    made.group = given.group.value_or(fs.runner_group);
    made.mode = given.mode.value_or(mode);
    return made;
}

std::uint64_t place(const std::string& path, node made)
{
    // Used by the set-up functions, which do not pass through enter: they are not logged, meet no
    // faults and ask for no permission. A name already in use is pointed at the new node, and
    // handles to the old node stay valid.
    auto [folder, name] = locate(path);
    made.device = at(folder).device;
    std::uint64_t const id = make_node(std::move(made));
    at(folder).entries[name] = id;
    return id;
}

fs_result open_in(const node& n, bool writing, fs_handle& file)
{
    // Never through a link; on POSIX systems (Linux), nothing but a regular
    // file is opened, as there a name is looked at before it is opened.
    if (n.kind == file_kind::link)
        return other("Too many levels of symbolic links");
    // Windows gets past this check with a folder, which can then be opened to read but is refused
    // for writing below.
    if (!on_windows() && n.kind != file_kind::regular)
        return fails(fs_error::unsupported);
    if (!permits(n, writing ? 2 : 4))
        return fails(fs_error::denied);
    if (writing && n.kind == file_kind::folder)
        return other("Is a directory");
    file = new_handle(n.inode, writing);
    return fs_ok();
}

fs_result link_name(std::uint64_t in, std::uint64_t id, const std::string& name)
{
    // Callers pass 0 when the source is gone, so that this is reported ahead of a taken name or a
    // refused folder.
    if (id == 0)
        return fails(fs_error::missing);
    if (entry_in(in, name) != 0)
        return fails(fs_error::name_taken);
    if (fs_result allowed = may_add_names(in); !allowed.ok())
        return allowed;
    at(in).entries[name] = id;
    return fs_ok();
}

fs_result unlink_name(std::uint64_t in, const std::string& name)
{
    std::uint64_t const id = entry_in(in, name);
    if (id == 0)
        return fails(fs_error::missing);
    if (fs_result allowed = may_remove_names(in); !allowed.ok())
        return allowed;
    if (at(id).kind == file_kind::folder)
        return other("Is a directory");
    // Windows deletes no read-only file.
    if (on_windows() && (at(id).mode & 0222) == 0)
        return fails(fs_error::denied);
    // Only the name goes. The node stays, so a handle open on it can still read and write.
    at(in).entries.erase(name);
    return fs_ok();
}

// A new file of that name in the folder.
fs_result create_in(std::uint64_t in, const std::string& name, fs_handle& file)
{
    node made = dressed(file_kind::regular, {}, on_windows() ? 0644 : 0600);
    made.device = at(in).device;
    made.synced = false;
    if (entry_in(in, name) != 0)
        return fails(fs_error::name_taken);
    if (fs_result allowed = may_add_names(in); !allowed.ok())
        return allowed;
    std::uint64_t const id = make_node(std::move(made));
    at(in).entries[name] = id;
    file = new_handle(id, true);
    return fs_ok();
}

// Moves what has one name in a folder to another, replacing what had that.
void rename(std::uint64_t in, const std::string& from, const std::string& to)
{
    // Taken before the erase, which would lose it. Nothing is checked here: callers have made sure
    // that the source exists and that the folder allows it.
    std::uint64_t const id = entry_in(in, from);
    at(in).entries.erase(from);
    at(in).entries[to] = id;
}

// ReplaceFileW with a backup name: the list moved aside, then the new file
// moved in, each a step of its own. Then what the Windows module does: a
// list left aside after a failure goes back to its name unless something
// took that meanwhile (MoveFileExW); after a success, the old list is
// deleted.
fs_result replace_file(const fs_folder& folder, const std::string& from, const std::string& to,
                       const std::string& aside)
{
    std::uint64_t in = 0;
    if (fs_result found = folder_of(folder, in); !found.ok())
        return found;
    std::uint64_t const replacement = entry_in(in, from);
    if (replacement == 0 || entry_in(in, to) == 0)
        return fails(fs_error::missing);
    if (fs_result allowed = may_remove_names(in); !allowed.ok())
        return allowed;
    // Windows will not move a file that is still open without sharing its
    // deletion: the run's new file is opened so.
    if (std::any_of(fs.handles.begin(), fs.handles.end(),
                    [&](const auto& open) { return open.second.node == replacement; }))
        return fails(fs_error::in_use);
    rename(in, to, aside);
    fs_result moved = in_folder(op::move_in, folder, {from, to}, [&](std::uint64_t now) {
        if (entry_in(now, from) == 0 || entry_in(now, to) != 0)
            return other("The replacement file could not be moved.");
        rename(now, from, to);
        return fs_ok();
    });
    static_cast<void>(
        in_folder(moved.ok() ? op::delete_aside : op::put_back, folder, {aside, to}, [&](std::uint64_t now) {
            if (moved.ok())
                return unlink_name(now, aside);
            if (entry_in(now, aside) != 0 && entry_in(now, to) == 0)
                rename(now, aside, to);
            return fs_ok();
        }));
    return moved;
}

} // namespace

void reset(platform behaving_as)
{
    fs = file_system{};
    fs.on = behaving_as;
    if (on_windows()) {
        fs.runner = 0;
        fs.runner_group = 0;
    }
    // The user database knows the runner and user 2000, each in a group
    // of its own number; any other user is not in it.
    node root;
    root.kind = file_kind::folder;
    root.mode = 0755;
    fs.nodes.emplace(ROOT, root);
    fs.current = ROOT;
    put_folder("srv", {0, 0, 0755});
    fs.current = file_at("srv").inode;
    put_folder("maps", {});
    fs.current = file_at("maps").inode;
}

platform current_platform()
{
    return fs.on;
}

std::string folder_path()
{
    return whole_path(fs.current);
}

std::uint64_t put_file(const std::string& name, const std::string& bytes, attributes given)
{
    node made = dressed(file_kind::regular, given, 0644);
    made.bytes = bytes;
    return place(name, std::move(made));
}

void put_folder(const std::string& name, attributes given)
{
    place(name, dressed(file_kind::folder, given, on_windows() ? 0644 : 0755));
}

void put_link(const std::string& name, const std::string& target, attributes given)
{
    node made = dressed(file_kind::link, given, 0777);
    // Kept as written and not resolved, so a link may lead nowhere or to something put there
    // later.
    made.target = target;
    place(name, std::move(made));
}

void put_other(const std::string& name)
{
    place(name, dressed(file_kind::other, {}, 0644));
}

void put_hard_link(const std::string& existing_name, const std::string& name)
{
    std::uint64_t const id = file_at(existing_name).inode;
    auto [folder, last] = locate(name);
    // A second name for the same node: bytes, mode and lock are shared, and the link count goes up
    // by itself.
    at(folder).entries[last] = id;
}

void save_as_new_file(const std::string& name, const std::string& bytes)
{
    // Acts as a program that saves by replacing the file: the name gets a new inode, with the old
    // owner, group, mode and carried data, while open handles still see the old bytes.
    const node* const old = find(name);
    attributes const same = old == nullptr ? attributes{} : attributes{old->owner, old->group, old->mode};
    std::string const carried = old == nullptr ? "" : old->carried;
    at(put_file(name, bytes, same)).carried = carried;
}

void write_file(const std::string& name, const std::string& bytes)
{
    node* const n = find(name);
    if (n == nullptr) {
        put_file(name, bytes);
        return;
    }
    // Changes the bytes in place, so the inode stays and open handles see the new content. Unlike
    // a write by the run, it keeps the set-id bits and counts as already on the disk.
    n->bytes = bytes;
    n->modified = ++fs.tick;
    n->synced = true;
}

void move(const std::string& from, const std::string& to)
{
    // Both places and the node are found before anything changes. What had the new name loses it
    // without any check.
    std::uint64_t const id = file_at(from).inode;
    auto [from_folder, from_name] = locate(from);
    auto [to_folder, to_name] = locate(to);
    at(from_folder).entries.erase(from_name);
    at(to_folder).entries[to_name] = id;
}

void remove(const std::string& name)
{
    auto [folder, last] = locate(name);
    at(folder).entries.erase(last);
}

void hold_lock(const std::string& name, std::int64_t until_ms)
{
    file_at(name).locked_until = until_ms < 0 ? std::numeric_limits<std::int64_t>::max() : until_ms;
}

void set_free_space(std::int64_t bytes)
{
    fs.free_space = bytes;
}

void set_size_limit(std::int64_t bytes)
{
    fs.size_limit = bytes;
}

node* find(const std::string& name)
{
    // An empty name stands for the current folder itself. Otherwise a link at the end is returned
    // as the link, not as what it leads to.
    if (name.empty())
        return &at(fs.current);
    auto [folder, last] = locate(name);
    std::uint64_t const id = entry_in(folder, last);
    return id == 0 ? nullptr : &at(id);
}

node& file_at(const std::string& name)
{
    node* const found = find(name);
    if (found == nullptr)
        throw std::logic_error("memory_fs: nothing at " + name);
    return *found;
}

std::vector<std::string> names(const std::string& folder)
{
    std::vector<std::string> listed;
    for (const auto& [name, id] : file_at(folder).entries)
        listed.push_back(name);
    return listed;
}

void inject(fault added)
{
    fs.table.push_back({std::move(added), 0});
}

bool crashed()
{
    return fs.frozen;
}

void end_crash()
{
    fs.frozen = false;
    fs.table.clear();
    fs.handles.clear();
    for (auto& [id, n] : fs.nodes)
        n.locked_by = -1;
}

int calls()
{
    return static_cast<int>(fs.log.size());
}

int calls_of(primitive call)
{
    return static_cast<int>(std::count_if(fs.log.begin(), fs.log.end(), [call](const std::string& each) {
        // The bracket keeps calls of describe_in from being counted as calls of describe.
        return each.starts_with(std::string(call) + "(");
    }));
}

std::string call_named(int call)
{
    // Takes the numbers that crash_at uses, from 1 up. Anything outside the log, 0 included,
    // throws.
    return fs.log.at(static_cast<std::size_t>(call - 1));
}

std::int64_t elapsed_ms()
{
    return fs.clock_ms;
}

void advance_clock(std::int64_t milliseconds)
{
    fs.clock_ms += milliseconds;
}

bool interruptions_held()
{
    return fs.held > 0;
}

int open_handles()
{
    return static_cast<int>(fs.handles.size());
}

} // namespace memory_fs

namespace mem = memory_fs;
using mem::fs;
namespace op = memory_fs::op;

fs_result fs_handle::close()
{
    // Set to -1 first, so closing twice is harmless: the second time nothing is found, and the
    // call succeeds without being logged.
    std::intptr_t const handle = std::exchange(native_, -1);
    auto found = fs.handles.find(handle);
    if (found == fs.handles.end())
        return fs_ok();
    std::uint64_t const id = found->second.node;
    fs.handles.erase(found);
    // Closed whatever is said: the handle is gone, and its lock with it.
    if (auto n = fs.nodes.find(id); n != fs.nodes.end() && n->second.locked_by == handle)
        n->second.locked_by = -1;
    // Entered last, so a fault or a stop can change what close reports but not keep the file open
    // or locked.
    return mem::enter(op::close, {mem::name_of_node(id)}).result;
}

fs_result open_current_folder(fs_folder& folder)
{
    // The log and the faults know a primitive by its function's own name, so renaming one of these
    // functions also changes what tests have to ask for.
    fs_result entered = mem::enter(__func__).result;
    // Windows gets the whole path with a backslash at its end, ready for a name to be added. POSIX
    // gets an empty path, so names stay relative.
    if (entered.ok())
        mem::open_folder(fs.current, mem::on_windows() ? mem::whole_path(fs.current) + "\\" : "", folder);
    return entered;
}

fs_result open_link_start(const fs_folder& folder, const std::string& name, fs_folder& start, std::string& rest)
{
    // Both results get a value before anything can fail, so a failed call still leaves the
    // folder's path and the name as given.
    start.path = folder.path;
    rest = name;
    return mem::in_folder(__func__, folder, {name}, [&](std::uint64_t in) {
        // Tells a name that is gone from one that holds something other than a link.
        if (!mem::is(mem::entry_in(in, name), file_kind::link))
            return mem::fails(mem::entry_in(in, name) == 0 ? fs_error::missing : fs_error::unsupported);
        rest = mem::at(mem::entry_in(in, name)).target;
        if (!mem::on_windows() && rest.starts_with('/')) {
            // As readlinkat gives it: a whole path starts at the root.
            rest.erase(0, std::min(rest.find_first_not_of('/'), rest.size()));
            mem::open_folder(mem::ROOT, "/", start);
        } else if (!mem::on_windows()) {
            mem::open_folder(in, folder.path, start);
        } else {
            // Windows follows every link to the file, and names its folder
            // by its whole path.
            auto const places = mem::places_of(mem::walk(in, name));
            // A link that leads nowhere walks to 0, which no folder has a name for.
            if (places.empty())
                return mem::fails(fs_error::missing);
            // Both are replaced by where the file really is: a link to /srv/other/real gives the
            // start "C:\srv\other\" and the rest "real".
            std::tie(in, rest) = places.front();
            std::string const path = mem::whole_path(in);
            // The root's path, "C:\", already ends in a backslash and must not get a second one.
            mem::open_folder(in, path.ends_with('\\') ? path : path + "\\", start);
        }
        return fs_ok();
    });
}

fs_result open_folder_in(const fs_folder& folder, const std::string& name, fs_folder& opened)
{
    opened.path = folder.path + name + (mem::on_windows() ? "\\" : "/");
    return mem::in_folder(__func__, folder, {name}, [&](std::uint64_t in) {
        std::uint64_t const id = mem::entry_in(in, name);
        if (id == 0)
            return mem::fails(fs_error::missing);
        // A link is refused even when it leads to a folder. The caller has to follow it with
        // open_link_start.
        if (!mem::is(id, file_kind::folder))
            return mem::other(mem::is(id, file_kind::link) ? "Too many levels of symbolic links" : "Not a directory");
        mem::open_folder(id, opened.path, opened);
        return fs_ok();
    });
}

fs_result mounted_by(const fs_folder& folder, const std::string& name, std::uint32_t& user)
{
    user = 0;
    return mem::on_name(__func__, folder, name, [&](const mem::node& n) {
        user = n.mounted_by;
        return fs_ok();
    });
}

fs_result has_access_list(const fs_handle& file, bool& has)
{
    has = false;
    return mem::on_file(__func__, file, [&](const mem::node& n) {
        has = n.access_list;
        return fs_ok();
    });
}

fs_result open_to_read(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    return mem::on_name(__func__, folder, name, [&](const mem::node& n) { return mem::open_in(n, false, file); });
}

fs_result open_to_write(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    return mem::on_name(__func__, folder, name, [&](const mem::node& n) { return mem::open_in(n, true, file); });
}

fs_result check_may_write(const fs_handle& file)
{
    return mem::on_file(__func__, file, [&](const mem::node& n) {
        if (mem::on_windows())
            return mem::fails(fs_error::unsupported);
        return mem::permits(n, 2) ? fs_ok() : mem::fails(fs_error::denied);
    });
}

fs_result try_lock_exclusively(const fs_handle& file, bool& locked)
{
    locked = false;
    return mem::on_file(__func__, file, [&](mem::node& n) {
        // A lock held elsewhere is no error: the call succeeds and locked stays false. Both the
        // time set by hold_lock must have come and no other handle may hold the file; locking
        // again through the same handle works.
        locked = fs.clock_ms >= n.locked_until && (n.locked_by == -1 || n.locked_by == file.native());
        if (locked)
            n.locked_by = file.native();
        return fs_ok();
    });
}

fs_result describe(const fs_handle& file, file_facts& facts)
{
    return mem::on_file(__func__, file, [&](const mem::node& n) {
        facts = mem::facts_of(n);
        return fs_ok();
    });
}

fs_result describe_in(const fs_folder& folder, const std::string& name, file_facts& facts)
{
    return mem::on_name(__func__, folder, name, [&](const mem::node& n) {
        // The name is not followed, so for a link these are the facts of the link itself.
        facts = mem::facts_of(n);
        return fs_ok();
    });
}

std::uint32_t runner_id()
{
    return fs.runner;
}

system_kind this_system()
{
    return mem::on_windows() ? system_kind::windows : system_kind::linux_system;
}

fs_result read_at(const fs_handle& file, std::int64_t offset, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    return mem::on_file(__func__, file, [&](const mem::node& n) {
        // Kept within the file, because copy throws on a start past the end. With 10 bytes,
        // reading 4 at offset 8 gets 2, and reading at 50 gets 0 and succeeds.
        auto const from = std::min(static_cast<std::size_t>(offset), n.bytes.size());
        got = n.bytes.copy(buffer, size, from);
        return fs_ok();
    });
}

fs_result create_new_file(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    return mem::in_folder(__func__, folder, {name}, [&](std::uint64_t in) { return mem::create_in(in, name, file); });
}

fs_result move_to_unused_name(const fs_folder& folder, const std::string& from, const std::string& to)
{
    return mem::in_folder(__func__, folder, {from, to}, [&](std::uint64_t in) {
        // Refuses a taken name, which is what keeps this move from replacing anything.
        if (fs_result linked = mem::link_name(in, mem::entry_in(in, from), to); !linked.ok())
            return linked;
        // MoveFileExW moves in one step; the POSIX module, where renameat2
        // cannot refuse to replace, links the new name, then unlinks the
        // old one.
        if (mem::on_windows()) {
            // link_name has already added the new name; this takes the old one away within the
            // same call, so no stop can fall between.
            mem::rename(in, from, to);
            return fs_ok();
        }
        // A step of its own, so a stop or fault here leaves the file under both names.
        return mem::in_folder(op::unlink_old_name, folder, {from},
                              [&](std::uint64_t still) { return mem::unlink_name(still, from); });
    });
}

fs_result write_at(const fs_handle& file, std::int64_t offset, std::string_view bytes)
{
    return mem::on_written_file(__func__, file, [&](mem::node& n, const mem::verdict& decided) {
        fs_result outcome = decided.result;
        std::string_view taken = outcome.ok() ? bytes : bytes.substr(0, std::min(decided.written_first, bytes.size()));
        if (fs.size_limit >= 0 && offset + static_cast<std::int64_t>(taken.size()) > fs.size_limit) {
            taken = taken.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(fs.size_limit - offset, 0)));
            outcome = mem::other("File too large");
        }
        if (!taken.empty()) {
            auto const from = static_cast<std::size_t>(offset);
            n.bytes.resize(std::max(n.bytes.size(), from + taken.size()), '\0');
            n.bytes.replace(from, taken.size(), taken);
            mem::written(n);
        }
        return outcome;
    });
}

fs_result set_size(const fs_handle& file, std::int64_t size)
{
    return mem::on_written_file(__func__, file, [&](mem::node& n, const mem::verdict& decided) {
        auto const cut = static_cast<std::size_t>(size);
        if (decided.zeroes_the_rest && cut < n.bytes.size())
            std::fill(n.bytes.begin() + static_cast<std::ptrdiff_t>(cut), n.bytes.end(), '\0');
        if (!decided.result.ok())
            return decided.result;
        if (fs.size_limit >= 0 && size > fs.size_limit)
            return mem::other("File too large");
        n.bytes.resize(cut, '\0');
        mem::written(n);
        return fs_ok();
    });
}

fs_result sync_file(const fs_handle& file)
{
    return mem::on_file(__func__, file, [](mem::node& n) {
        // Holds until the next write or cut, which clears it in written.
        n.synced = true;
        return fs_ok();
    });
}

fs_result copy_identity(const fs_handle& from, const fs_handle& to)
{
    return mem::on_file(__func__, to, [&](mem::node& made) {
        std::uint64_t const list_id = mem::handle_node(from);
        if (list_id == 0)
            return mem::bad_handle();
        const mem::node& list = mem::at(list_id);
        // Only root gives a file away; a user may change its group to one
        // of their own.
        bool const group_changes = list.group != made.group && list.group != fs.runner_group;
        // Refused before anything is copied, so a failure leaves the new file as it was.
        if (!mem::on_windows() && fs.runner != 0 && (list.owner != made.owner || group_changes))
            return fs_result{fs_error::denied, "Operation not permitted"};
        if (!mem::on_windows()) {
            made.owner = list.owner;
            made.group = list.group;
            made.mode = list.mode;
        }
        // Copied on both platforms; on Windows it is all that is copied.
        made.carried = list.carried;
        return fs_ok();
    });
}

fs_result has_file_capabilities(const fs_handle& file, bool& has)
{
    // No file here has capabilities; the call exists so that it can be logged and made to fail.
    has = false;
    return mem::enter(__func__, {mem::handle_name(file)}).result;
}

fs_result check_room(const fs_handle& file, std::int64_t size, std::int64_t space)
{
    return mem::on_file(__func__, file, [&](const mem::node&) {
        // The size is held against the limit for one file and the space against what is free. On
        // Windows the size limit shows at the write or the cut instead.
        if (!mem::on_windows() && fs.size_limit >= 0 && size > fs.size_limit)
            return mem::other("File too large");
        return fs.free_space >= 0 && fs.free_space < space ? mem::other("No space left on device") : fs_ok();
    });
}

fs_result exchange_names(const fs_folder& folder, const std::string& first, const std::string& second)
{
    return mem::in_folder(__func__, folder, {first, second}, [&](std::uint64_t in) {
        std::uint64_t const one = mem::entry_in(in, first);
        std::uint64_t const two = mem::entry_in(in, second);
        if (mem::on_windows())
            return mem::fails(fs_error::unsupported);
        if (one == 0 || two == 0)
            return mem::fails(fs_error::missing);
        if (fs_result allowed = mem::may_remove_names(in); !allowed.ok())
            return allowed;
        // Both names change within one call, so at no stop is either of them without a file.
        mem::at(in).entries[first] = two;
        mem::at(in).entries[second] = one;
        return fs_ok();
    });
}

fs_result rename_over(const fs_folder& folder, const std::string& from, const std::string& to, const std::string& aside)
{
    return mem::in_folder(__func__, folder, {from, to, aside}, [&](std::uint64_t in) {
        // On Windows this one call goes on to log further steps, move_in and then delete_aside or
        // put_back, so the numbers of later calls differ from those on POSIX.
        if (mem::on_windows())
            return mem::replace_file(folder, from, to, aside);
        std::uint64_t const id = mem::entry_in(in, from);
        if (id == 0)
            return mem::fails(fs_error::missing);
        if (fs_result allowed = mem::may_remove_names(in); !allowed.ok())
            return allowed;
        // One step, in which the target goes from the old file to the new one. The aside name is
        // logged but not used here.
        mem::rename(in, from, to);
        return fs_ok();
    });
}

fs_result remove_name(const fs_folder& folder, const std::string& name)
{
    return mem::in_folder(__func__, folder, {name}, [&](std::uint64_t in) { return mem::unlink_name(in, name); });
}

fs_result sync_folder(const fs_folder& folder, const fs_handle& /*file*/)
{
    // Changes nothing in memory; it gives tests an entry to check the order of calls by and a
    // place for faults.
    return mem::in_folder(__func__, folder, {}, [](std::uint64_t) { return fs_ok(); });
}

void report_file_size_limits() {}

void hold_interruptions()
{
    // A count and not a flag, so holds may be nested: interruptions_held says yes until each hold
    // has its release.
    ++fs.held;
}

void release_interruptions()
{
    --fs.held;
}

fs_result current_folder(std::string& path)
{
    fs_result entered = mem::enter(__func__).result;
    // On a failure the caller's path is left untouched.
    if (entered.ok())
        path = mem::whole_path(fs.current);
    return entered;
}

void pause_milliseconds(int milliseconds)
{
    // Returns at once and is not logged. Moving the clock is what lets a lock with a time limit
    // run out.
    fs.clock_ms += milliseconds;
}

std::int64_t monotonic_milliseconds()
{
    return fs.clock_ms;
}

// The platform's primitive operations over files kept in memory, for tests
// of the run's decisions: every primitive of platform_files.h, behaving as
// the POSIX module or the Windows one does where the portable code tells
// them apart, with faults and other programs' actions at any call.

#include "memory_file_system.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace memory_fs {
namespace {

constexpr std::uint64_t ROOT = 1;

struct node {
    file_kind kind = file_kind::regular;
    std::string bytes;
    std::string synced_bytes;
    bool ever_synced = false;
    std::string target; // a link's
    std::uint64_t device = 1;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
    std::string carried;
    std::int64_t modified = 0;
    // A folder's names, and where it sits.
    std::map<std::string, std::uint64_t> entries;
    std::uint64_t parent = ROOT;
    std::string name;
    bool append_only = false;
    access_list access;
    // Another program's lock, and the run's.
    bool other_lock = false;
    std::int64_t other_lock_until = -1;
    std::string holder;
    std::intptr_t locked_by = -1;
};

struct open_file {
    std::uint64_t node = 0;
    bool writable = false;
};

struct armed_fault {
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
    std::vector<armed_fault> faults;
    std::map<op, int> counts;
    int total = 0;
    int crash_call = 0;
    bool frozen = false;
    std::int64_t clock_ms = 0;
    std::int64_t tick = 1'000'000;
    int held = 0;
    std::int64_t free_space = -1;
    std::int64_t size_limit = -1;
    std::map<std::uint32_t, std::vector<std::uint32_t>> user_groups;
};

file_system fs;
// Handles stay unique across resets: a handle a test kept from before is
// never taken for a new one.
std::intptr_t next_handle = 3;

bool on_windows()
{
    return fs.on == platform::windows;
}

fs_result fails(fs_error error)
{
    switch (error) {
    case fs_error::none:
        return fs_ok();
    case fs_error::missing:
        return {error, "No such file or directory"};
    case fs_error::name_taken:
        return {error, "File exists"};
    case fs_error::denied:
        return {error, "Permission denied"};
    case fs_error::unsupported:
        return {error, "Operation not supported"};
    case fs_error::read_only:
        return {error, "Read-only file system"};
    case fs_error::other_device:
        return {error, "Invalid cross-device link"};
    case fs_error::in_use:
        return {error, "Device or resource busy"};
    case fs_error::name_too_long:
        return {error, "File name too long"};
    case fs_error::too_many_links:
        return {error, "Too many links"};
    case fs_error::other:
        break;
    }
    return {fs_error::other, "Input/output error"};
}

fs_result other(const char* reason)
{
    return {fs_error::other, reason};
}

node& at(std::uint64_t id)
{
    auto found = fs.nodes.find(id);
    if (found == fs.nodes.end())
        throw std::logic_error("memory_fs: no such node");
    return found->second;
}

std::uint64_t make_node(node made)
{
    std::uint64_t const id = fs.next_inode++;
    made.modified = ++fs.tick;
    fs.nodes.emplace(id, std::move(made));
    return id;
}

std::uint64_t link_count(std::uint64_t id)
{
    std::uint64_t count = 0;
    for (const auto& [folder_id, folder] : fs.nodes) {
        for (const auto& [name, target] : folder.entries)
            count += target == id ? 1 : 0;
    }
    return count;
}

// A name the file is known by in its folder, for faults that name it.
std::string name_of_node(std::uint64_t id)
{
    for (const auto& [folder_id, folder] : fs.nodes) {
        for (const auto& [name, target] : folder.entries) {
            if (target == id)
                return name;
        }
    }
    return {};
}

std::string full_path(std::uint64_t folder)
{
    std::string path;
    for (std::uint64_t id = folder; id != ROOT; id = at(id).parent)
        path.insert(0, (on_windows() ? "\\" : "/") + at(id).name);
    return on_windows() ? "C:" + (path.empty() ? std::string("\\") : path) : (path.empty() ? "/" : path);
}

// Whether the runner may read (4) or write (2) the node.
bool permits(const node& n, std::uint32_t right)
{
    if (on_windows())
        return right != 2 || n.kind == file_kind::folder || (n.mode & 0222) != 0;
    if (fs.runner == 0)
        return true;
    if (n.owner == fs.runner)
        return (n.mode & (right << 6)) != 0;
    if (n.group == fs.runner_group)
        return (n.mode & (right << 3)) != 0;
    return (n.mode & right) != 0;
}

// Whether the run may add or remove names in the folder.
fs_result may_change_names(const node& folder)
{
    if (!permits(folder, 2))
        return fails(fs_error::denied);
    return fs_ok();
}

fs_result may_remove_names(const node& folder)
{
    if (folder.append_only)
        return {fs_error::denied, "Operation not permitted"};
    return may_change_names(folder);
}

// What happens at a call: nothing, a failure, or one of these.
struct verdict {
    fs_result result;
    std::size_t written_first = 0;
    bool leaves_aside = false;
    bool zeroes_the_rest = false;
};

verdict enter(op call, std::initializer_list<std::string> names = {})
{
    ++fs.total;
    ++fs.counts[call];
    if (fs.crash_call == fs.total)
        fs.frozen = true;
    if (fs.frozen)
        return {other("the run was stopped"), 0, false, false};
    verdict decided;
    for (std::size_t i = 0; i < fs.faults.size(); ++i) {
        armed_fault& armed = fs.faults[i];
        if (armed.what.call != call ||
            (!armed.what.name.empty() && std::find(names.begin(), names.end(), armed.what.name) == names.end()))
            continue;
        int const seen = ++armed.seen;
        if (seen < armed.what.first || (armed.what.times > 0 && seen >= armed.what.first + armed.what.times))
            continue;
        // The action may add faults: what it needs is taken first.
        fault const firing = armed.what;
        if (firing.before)
            firing.before();
        if (firing.error != fs_error::none && decided.result.ok())
            decided = {fails(firing.error), firing.written_first, firing.leaves_aside, firing.zeroes_the_rest};
    }
    // An action may stop the run just before this very call.
    if (fs.crash_call == fs.total) {
        fs.frozen = true;
        return {other("the run was stopped"), 0, false, false};
    }
    return decided;
}

node* handle_node(const fs_handle& handle, bool writing = false)
{
    auto found = fs.handles.find(handle.native());
    if (found == fs.handles.end() || (writing && !found->second.writable))
        return nullptr;
    return &at(found->second.node);
}

std::string handle_name(const fs_handle& handle)
{
    auto found = fs.handles.find(handle.native());
    return found == fs.handles.end() ? std::string() : name_of_node(found->second.node);
}

fs_handle new_handle(std::uint64_t id, bool writable)
{
    std::intptr_t const handle = next_handle++;
    fs.handles[handle] = {id, writable};
    return fs_handle(handle);
}

node* folder_node(const fs_folder& folder)
{
    node* const found = handle_node(folder.handle);
    return found != nullptr && found->kind == file_kind::folder ? found : nullptr;
}

std::uint64_t entry_in(const node& folder, const std::string& name)
{
    if (name == ".")
        return 0;
    auto found = folder.entries.find(name);
    return found == folder.entries.end() ? 0 : found->second;
}

// The node a name in a folder leads to, "." the folder itself.
fs_result node_named(const fs_folder& folder, const std::string& name, std::uint64_t& id)
{
    node* const in = folder_node(folder);
    if (in == nullptr)
        return other("Bad file descriptor");
    id = name == "." ? fs.handles.at(folder.handle.native()).node : entry_in(*in, name);
    return id == 0 ? fails(fs_error::missing) : fs_ok();
}

file_facts facts_of(std::uint64_t id)
{
    const node& n = at(id);
    file_facts facts;
    facts.kind = n.kind;
    facts.identity = {n.device, id, static_cast<std::int64_t>(n.bytes.size()), n.modified, 0};
    facts.link_count = n.kind == file_kind::folder ? 2 : link_count(id);
    facts.mode = n.mode;
    facts.owner = on_windows() ? 0 : n.owner;
    facts.group = on_windows() ? 0 : n.group;
    return facts;
}

void touch(node& n)
{
    n.modified = ++fs.tick;
}

// The folder and last name of a test's path, from the current folder.
std::pair<std::uint64_t, std::string> locate(const std::string& path)
{
    std::uint64_t folder = fs.current;
    std::string rest = path;
    for (std::size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
        std::uint64_t const next = entry_in(at(folder), rest.substr(0, slash));
        if (next == 0 || at(next).kind != file_kind::folder)
            throw std::logic_error("memory_fs: no folder on the way to " + path);
        folder = next;
        rest.erase(0, slash + 1);
    }
    return {folder, rest};
}

std::uint64_t existing(const std::string& path)
{
    auto [folder, name] = locate(path);
    std::uint64_t const id = entry_in(at(folder), name);
    if (id == 0)
        throw std::logic_error("memory_fs: nothing at " + path);
    return id;
}

node dressed(file_kind kind, const attributes& given, std::uint32_t mode)
{
    node made;
    made.kind = kind;
    made.owner = given.owner.value_or(fs.runner);
    made.group = given.group.value_or(fs.runner_group);
    made.mode = given.mode.value_or(mode);
    made.ever_synced = true;
    return made;
}

std::uint64_t place(const std::string& path, node made)
{
    auto [folder, name] = locate(path);
    made.synced_bytes = made.bytes;
    made.device = at(folder).device;
    if (made.kind == file_kind::folder) {
        made.parent = folder;
        made.name = name;
    }
    std::uint64_t const id = make_node(std::move(made));
    at(folder).entries[name] = id;
    return id;
}

// Resolves a link's target from `folder`: its folder (0 when missing)
// and last name.
std::pair<std::uint64_t, std::string> resolve(std::uint64_t folder, const std::string& target)
{
    std::size_t const slash = target.rfind('/');
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        name = ".";
    if (slash == std::string::npos)
        return {folder, name};
    std::string const directory = target.substr(0, slash);
    std::uint64_t at_folder = target.front() == '/' ? ROOT : folder;
    std::size_t start = target.front() == '/' ? 1 : 0;
    while (start <= directory.size()) {
        std::size_t end = directory.find('/', start);
        if (end == std::string::npos)
            end = directory.size();
        std::string const part = directory.substr(start, end - start);
        if (part == "..")
            at_folder = at(at_folder).parent;
        else if (!part.empty() && part != ".") {
            std::uint64_t const next = entry_in(at(at_folder), part);
            if (next == 0 || at(next).kind != file_kind::folder)
                return {0, name};
            at_folder = next;
        }
        start = end + 1;
    }
    return {at_folder, name};
}

void open_folder(std::uint64_t id, const std::string& path, fs_folder& folder)
{
    folder.handle = new_handle(id, false);
    folder.path = path;
    folder.can_sync = !on_windows();
}

fs_result open_in(const fs_folder& folder, const std::string& name, bool writing, fs_handle& file)
{
    node* const in = folder_node(folder);
    if (in == nullptr)
        return other("Bad file descriptor");
    std::uint64_t const id = entry_in(*in, name);
    if (id == 0)
        return fails(fs_error::missing);
    const node& n = at(id);
    // Never through a link; on POSIX systems (Linux), nothing but a regular
    // file is opened, as there a name is looked at before it is opened.
    if (n.kind == file_kind::link)
        return other("Too many levels of symbolic links");
    if (!on_windows() && n.kind != file_kind::regular)
        return fails(fs_error::unsupported);
    if (!permits(n, writing ? 2 : 4))
        return fails(fs_error::denied);
    if (writing && n.kind == file_kind::folder)
        return other("Is a directory");
    file = new_handle(id, writing);
    return fs_ok();
}

// A new file in the folder, named or not.
fs_result create_in(const fs_folder& folder, const std::string* name, fs_handle& file)
{
    node* const in = folder_node(folder);
    if (in == nullptr)
        return other("Bad file descriptor");
    if (fs_result allowed = may_change_names(*in); !allowed.ok())
        return allowed;
    if (name != nullptr && entry_in(*in, *name) != 0)
        return fails(fs_error::name_taken);
    node made;
    made.owner = fs.runner;
    made.group = fs.runner_group;
    made.mode = on_windows() ? 0666 : 0600;
    made.device = in->device;
    std::uint64_t const id = make_node(std::move(made));
    if (name != nullptr)
        folder_node(folder)->entries[*name] = id;
    file = new_handle(id, true);
    return fs_ok();
}

bool is_open(std::uint64_t id)
{
    return std::any_of(fs.handles.begin(), fs.handles.end(),
                       [id](const auto& handle) { return handle.second.node == id; });
}

void clear_set_id_bits(node& n)
{
    if (!on_windows() && fs.runner != 0)
        n.mode &= ~std::uint32_t{06000};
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
    fs.user_groups = {{1000, {1000}}, {2000, {2000}}};
    node root;
    root.kind = file_kind::folder;
    root.mode = 0755;
    fs.nodes.emplace(ROOT, root);
    fs.current = ROOT;
    put_folder("srv", {0, 0, 0755});
    fs.current = existing("srv");
    put_folder("maps", {});
    fs.current = existing("maps");
}

platform current_platform()
{
    return fs.on;
}

std::string folder_path()
{
    return full_path(fs.current);
}

std::uint64_t put_file(const std::string& name, const std::string& bytes, attributes given)
{
    node made = dressed(file_kind::regular, given, on_windows() ? 0666 : 0644);
    made.bytes = bytes;
    return place(name, std::move(made));
}

void put_folder(const std::string& name, attributes given)
{
    place(name, dressed(file_kind::folder, given, on_windows() ? 0666 : 0755));
}

void put_link(const std::string& name, const std::string& target, attributes given)
{
    node made = dressed(file_kind::link, given, 0777);
    made.target = target;
    place(name, std::move(made));
}

void put_other(const std::string& name)
{
    place(name, dressed(file_kind::other, {}, 0644));
}

void put_hard_link(const std::string& existing_name, const std::string& name)
{
    std::uint64_t const id = existing(existing_name);
    auto [folder, last] = locate(name);
    at(folder).entries[last] = id;
}

void save_as_new_file(const std::string& name, const std::string& bytes)
{
    const node& old = at(existing(name));
    node made = dressed(file_kind::regular, {old.owner, old.group, old.mode}, 0);
    made.bytes = bytes;
    made.carried = old.carried;
    place(name, std::move(made));
}

void write_file(const std::string& name, const std::string& bytes)
{
    node& n = at(existing(name));
    n.bytes = bytes;
    n.synced_bytes = bytes;
    touch(n);
}

void move(const std::string& from, const std::string& to)
{
    std::uint64_t const id = existing(from);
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

void set_carried(const std::string& name, const std::string& carried)
{
    at(existing(name)).carried = carried;
}

void set_device(const std::string& name, std::uint64_t device)
{
    at(existing(name)).device = device;
}

void set_owner(const std::string& name, std::uint32_t owner, std::uint32_t group)
{
    node& n = at(existing(name));
    n.owner = owner;
    n.group = group;
}

void set_mode(const std::string& name, std::uint32_t mode)
{
    at(name.empty() ? fs.current : existing(name)).mode = mode;
}

void set_append_only(const std::string& folder, bool append_only)
{
    at(folder.empty() ? fs.current : existing(folder)).append_only = append_only;
}

void set_access(const std::string& name, const access_list& list)
{
    at(name.empty() ? fs.current : existing(name)).access = list;
}

void set_user_groups(std::uint32_t user, const std::vector<std::uint32_t>& groups)
{
    fs.user_groups[user] = groups;
}

void hold_lock(const std::string& name, std::int64_t until_ms, const std::string& holder)
{
    node& n = at(existing(name));
    n.other_lock = true;
    n.other_lock_until = until_ms;
    n.holder = holder;
}

void set_free_space(std::int64_t bytes)
{
    fs.free_space = bytes;
}

void set_size_limit(std::int64_t bytes)
{
    fs.size_limit = bytes;
}

std::optional<entry> look(const std::string& name)
{
    auto [folder, last] = locate(name);
    std::uint64_t const id = entry_in(at(folder), last);
    if (id == 0)
        return std::nullopt;
    const node& n = at(id);
    entry seen;
    seen.kind = n.kind;
    seen.bytes = n.bytes;
    seen.target = n.target;
    seen.inode = id;
    seen.device = n.device;
    seen.link_count = link_count(id);
    seen.owner = n.owner;
    seen.group = n.group;
    seen.mode = n.mode;
    seen.carried = n.carried;
    seen.synced = n.ever_synced && n.synced_bytes == n.bytes;
    return seen;
}

std::string bytes_of(const std::string& name)
{
    return at(existing(name)).bytes;
}

std::uint64_t inode_of(const std::string& name)
{
    return existing(name);
}

std::vector<std::string> names(const std::string& folder)
{
    std::vector<std::string> listed;
    for (const auto& [name, id] : at(folder.empty() ? fs.current : existing(folder)).entries)
        listed.push_back(name);
    return listed;
}

void inject(fault added)
{
    fs.faults.push_back({std::move(added), 0});
}

void crash_at(int call)
{
    fs.crash_call = call;
}

bool crashed()
{
    return fs.frozen;
}

void end_crash()
{
    fs.frozen = false;
    fs.crash_call = 0;
    fs.faults.clear();
    fs.handles.clear();
    for (auto& [id, n] : fs.nodes)
        n.locked_by = -1;
}

int calls()
{
    return fs.total;
}

int calls_of(op call)
{
    auto found = fs.counts.find(call);
    return found == fs.counts.end() ? 0 : found->second;
}

std::int64_t elapsed_ms()
{
    return fs.clock_ms;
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

using memory_fs::fs;
using memory_fs::op;

fs_result fs_handle::close()
{
    std::intptr_t const handle = std::exchange(native_, -1);
    auto found = fs.handles.find(handle);
    if (handle == -1 || found == fs.handles.end())
        return fs_ok();
    memory_fs::verdict const decided = memory_fs::enter(op::close, {memory_fs::name_of_node(found->second.node)});
    // Closed whatever is said: the handle is gone, and its lock with it.
    found = fs.handles.find(handle);
    if (found != fs.handles.end()) {
        if (auto n = fs.nodes.find(found->second.node); n != fs.nodes.end() && n->second.locked_by == handle)
            n->second.locked_by = -1;
        fs.handles.erase(found);
    }
    return decided.result;
}

fs_result open_current_folder(fs_folder& folder)
{
    if (auto decided = memory_fs::enter(op::open_current_folder); !decided.result.ok())
        return decided.result;
    memory_fs::open_folder(fs.current, memory_fs::on_windows() ? memory_fs::full_path(fs.current) + "\\" : "", folder);
    return fs_ok();
}

fs_result open_link_start(const fs_folder& folder, const std::string& name, fs_folder& start, std::string& rest)
{
    start.path = folder.path;
    rest = name;
    if (auto decided = memory_fs::enter(op::open_link_start, {name}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const in = memory_fs::folder_node(folder);
    if (in == nullptr)
        return memory_fs::other("Bad file descriptor");
    std::uint64_t const id = memory_fs::entry_in(*in, name);
    if (id == 0)
        return memory_fs::fails(fs_error::missing);
    if (memory_fs::at(id).kind != file_kind::link)
        return memory_fs::fails(fs_error::unsupported);
    std::uint64_t from = fs.handles.at(folder.handle.native()).node;
    if (!memory_fs::on_windows()) {
        // As readlinkat gives it: a whole path starts at the root.
        rest = memory_fs::at(id).target;
        if (!rest.empty() && rest.front() == '/') {
            rest.erase(0, rest.find_first_not_of('/') == std::string::npos ? rest.size() : rest.find_first_not_of('/'));
            memory_fs::open_folder(memory_fs::ROOT, "/", start);
        } else {
            memory_fs::open_folder(from, folder.path, start);
        }
        return fs_ok();
    }
    // Windows follows every link to the file, and names its folder by its
    // whole path.
    std::string at_name = name;
    for (int followed = 0; followed < 40; ++followed) {
        std::uint64_t const here = memory_fs::entry_in(memory_fs::at(from), at_name);
        if (here == 0)
            return memory_fs::fails(fs_error::missing);
        if (memory_fs::at(here).kind != file_kind::link) {
            rest = at_name;
            memory_fs::open_folder(from, memory_fs::full_path(from) + "\\", start);
            return fs_ok();
        }
        auto [found, last] = memory_fs::resolve(from, memory_fs::at(here).target);
        if (found == 0)
            return memory_fs::fails(fs_error::missing);
        from = found;
        at_name = last;
    }
    return memory_fs::other("The name of the file cannot be resolved by the system.");
}

fs_result open_folder_in(const fs_folder& folder, const std::string& name, fs_folder& opened)
{
    opened.path = folder.path + name + (memory_fs::on_windows() ? "\\" : "/");
    if (auto decided = memory_fs::enter(op::open_folder_in, {name}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const in = memory_fs::folder_node(folder);
    if (in == nullptr)
        return memory_fs::other("Bad file descriptor");
    std::uint64_t const here = fs.handles.at(folder.handle.native()).node;
    std::uint64_t const id = name == ".." ? memory_fs::at(here).parent : memory_fs::entry_in(*in, name);
    if (id == 0)
        return memory_fs::fails(fs_error::missing);
    if (memory_fs::at(id).kind == file_kind::link)
        return memory_fs::other("Too many levels of symbolic links");
    if (memory_fs::at(id).kind != file_kind::folder)
        return memory_fs::other("Not a directory");
    memory_fs::open_folder(id, opened.path, opened);
    return fs_ok();
}

fs_result describe_access_in(const fs_folder& folder, const std::string& name, access_list& list)
{
    list = access_list{};
    if (auto decided = memory_fs::enter(op::describe_access_in, {name}); !decided.result.ok())
        return decided.result;
    std::uint64_t id = 0;
    if (fs_result found = memory_fs::node_named(folder, name, id); !found.ok())
        return found;
    list = memory_fs::at(id).access;
    return fs_ok();
}

fs_result groups_of_user(std::uint32_t user, std::vector<std::uint32_t>& groups)
{
    groups.clear();
    if (auto decided = memory_fs::enter(op::groups_of_user); !decided.result.ok())
        return decided.result;
    auto found = fs.user_groups.find(user);
    if (found == fs.user_groups.end())
        return memory_fs::fails(fs_error::missing);
    groups = found->second;
    return fs_ok();
}

fs_result open_to_read(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    if (auto decided = memory_fs::enter(op::open_to_read, {name}); !decided.result.ok())
        return decided.result;
    return memory_fs::open_in(folder, name, false, file);
}

fs_result open_to_write(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    if (auto decided = memory_fs::enter(op::open_to_write, {name}); !decided.result.ok())
        return decided.result;
    return memory_fs::open_in(folder, name, true, file);
}

fs_result try_lock_exclusively(const fs_handle& file, bool& locked)
{
    locked = false;
    if (auto decided = memory_fs::enter(op::try_lock_exclusively, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    bool const held_by_other = n->other_lock && (n->other_lock_until < 0 || fs.clock_ms < n->other_lock_until);
    if (held_by_other || (n->locked_by != -1 && n->locked_by != file.native()))
        return fs_ok();
    n->locked_by = file.native();
    locked = true;
    return fs_ok();
}

fs_result lock_holder(const fs_handle& file, std::string& holder)
{
    if (auto decided = memory_fs::enter(op::lock_holder, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    if (memory_fs::on_windows() || n->holder.empty())
        return memory_fs::fails(fs_error::unsupported);
    holder = n->holder;
    return fs_ok();
}

fs_result describe(const fs_handle& file, file_facts& facts)
{
    if (auto decided = memory_fs::enter(op::describe, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    auto found = fs.handles.find(file.native());
    if (found == fs.handles.end())
        return memory_fs::other("Bad file descriptor");
    facts = memory_fs::facts_of(found->second.node);
    return fs_ok();
}

fs_result describe_in(const fs_folder& folder, const std::string& name, file_facts& facts)
{
    if (auto decided = memory_fs::enter(op::describe_in, {name}); !decided.result.ok())
        return decided.result;
    std::uint64_t id = 0;
    if (fs_result found = memory_fs::node_named(folder, name, id); !found.ok())
        return found;
    facts = memory_fs::facts_of(id);
    return fs_ok();
}

fs_result describe_folder(const fs_folder& folder, file_facts& facts)
{
    if (auto decided = memory_fs::enter(op::describe_folder); !decided.result.ok())
        return decided.result;
    if (memory_fs::folder_node(folder) == nullptr)
        return memory_fs::other("Bad file descriptor");
    facts = memory_fs::facts_of(fs.handles.at(folder.handle.native()).node);
    return fs_ok();
}

std::uint32_t runner_id()
{
    return fs.runner;
}

fs_result read_at(const fs_handle& file, std::int64_t offset, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    if (auto decided = memory_fs::enter(op::read_at, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    auto const from = static_cast<std::size_t>(offset);
    if (from < n->bytes.size()) {
        got = std::min(size, n->bytes.size() - from);
        std::copy_n(n->bytes.data() + from, got, buffer);
    }
    return fs_ok();
}

bool folder_is_append_only(const fs_folder& folder)
{
    memory_fs::node* const n = memory_fs::folder_node(folder);
    return !fs.frozen && !memory_fs::on_windows() && n != nullptr && n->append_only;
}

fs_result create_unnamed_file(const fs_folder& folder, fs_handle& file)
{
    if (auto decided = memory_fs::enter(op::create_unnamed_file); !decided.result.ok())
        return decided.result;
    if (memory_fs::on_windows())
        return memory_fs::fails(fs_error::unsupported);
    return memory_fs::create_in(folder, nullptr, file);
}

fs_result create_new_file(const fs_folder& folder, const std::string& name, fs_handle& file)
{
    if (auto decided = memory_fs::enter(op::create_new_file, {name}); !decided.result.ok())
        return decided.result;
    return memory_fs::create_in(folder, &name, file);
}

fs_result name_unnamed_file(const fs_folder& folder, const fs_handle& file, const std::string& name)
{
    if (auto decided = memory_fs::enter(op::name_unnamed_file, {name}); !decided.result.ok())
        return decided.result;
    if (memory_fs::on_windows())
        return memory_fs::fails(fs_error::unsupported);
    memory_fs::node* const in = memory_fs::folder_node(folder);
    auto found = fs.handles.find(file.native());
    if (in == nullptr || found == fs.handles.end())
        return memory_fs::other("Bad file descriptor");
    if (fs_result allowed = memory_fs::may_change_names(*in); !allowed.ok())
        return allowed;
    if (memory_fs::entry_in(*in, name) != 0)
        return memory_fs::fails(fs_error::name_taken);
    in->entries[name] = found->second.node;
    return fs_ok();
}

fs_result move_to_unused_name(const fs_folder& folder, const std::string& from, const std::string& to)
{
    if (auto decided = memory_fs::enter(op::move_to_unused_name, {from, to}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const in = memory_fs::folder_node(folder);
    if (in == nullptr)
        return memory_fs::other("Bad file descriptor");
    std::uint64_t const id = memory_fs::entry_in(*in, from);
    if (id == 0)
        return memory_fs::fails(fs_error::missing);
    if (memory_fs::entry_in(*in, to) != 0)
        return memory_fs::fails(fs_error::name_taken);
    if (fs_result allowed = memory_fs::may_remove_names(*in); !allowed.ok())
        return allowed;
    in->entries.erase(from);
    in->entries[to] = id;
    return fs_ok();
}

fs_result write_at(const fs_handle& file, std::int64_t offset, std::string_view bytes)
{
    auto decided = memory_fs::enter(op::write_at, {memory_fs::handle_name(file)});
    if (fs.frozen)
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file, true);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    fs_result outcome = decided.result;
    std::string_view taken = outcome.ok() ? bytes : bytes.substr(0, std::min(decided.written_first, bytes.size()));
    if (fs.size_limit >= 0 && offset + static_cast<std::int64_t>(taken.size()) > fs.size_limit) {
        taken = taken.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(fs.size_limit - offset, 0)));
        outcome = memory_fs::other("File too large");
    }
    auto const from = static_cast<std::size_t>(offset);
    if (!taken.empty()) {
        if (n->bytes.size() < from + taken.size())
            n->bytes.resize(from + taken.size(), '\0');
        n->bytes.replace(from, taken.size(), taken);
        memory_fs::touch(*n);
        memory_fs::clear_set_id_bits(*n);
    }
    return outcome;
}

fs_result set_size(const fs_handle& file, std::int64_t size)
{
    auto decided = memory_fs::enter(op::set_size, {memory_fs::handle_name(file)});
    if (fs.frozen)
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file, true);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    if (!decided.result.ok()) {
        auto const from = static_cast<std::size_t>(size);
        if (decided.zeroes_the_rest && from < n->bytes.size())
            std::fill(n->bytes.begin() + static_cast<std::ptrdiff_t>(from), n->bytes.end(), '\0');
        return decided.result;
    }
    if (fs.size_limit >= 0 && size > fs.size_limit)
        return memory_fs::other("File too large");
    n->bytes.resize(static_cast<std::size_t>(size), '\0');
    memory_fs::touch(*n);
    memory_fs::clear_set_id_bits(*n);
    return fs_ok();
}

fs_result sync_file(const fs_handle& file)
{
    if (auto decided = memory_fs::enter(op::sync_file, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    n->synced_bytes = n->bytes;
    n->ever_synced = true;
    return fs_ok();
}

fs_result copy_identity(const fs_handle& from, const fs_handle& to)
{
    if (auto decided = memory_fs::enter(op::copy_identity, {memory_fs::handle_name(to)}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const list = memory_fs::handle_node(from);
    memory_fs::node* const made = memory_fs::handle_node(to);
    if (list == nullptr || made == nullptr)
        return memory_fs::other("Bad file descriptor");
    if (!memory_fs::on_windows()) {
        // Only root gives a file away; a user may change its group to
        // one of their own.
        bool const owner_changes = list->owner != made->owner;
        bool const group_changes = list->group != made->group;
        if (fs.runner != 0 && (owner_changes || (group_changes && list->group != fs.runner_group)))
            return {fs_error::denied, "Operation not permitted"};
        made->owner = list->owner;
        made->group = list->group;
        made->mode = list->mode;
    }
    made->carried = list->carried;
    return fs_ok();
}

fs_result restore_mode(const fs_handle& file, std::uint32_t mode)
{
    if (auto decided = memory_fs::enter(op::restore_mode, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    if (!memory_fs::on_windows() && (mode & 06000) != 0 && n->mode != mode) {
        if (fs.runner != 0 && fs.runner != n->owner)
            return {fs_error::denied, "Operation not permitted"};
        n->mode = mode;
    }
    return fs_ok();
}

fs_result set_mode(const fs_handle& file, std::uint32_t mode)
{
    if (auto decided = memory_fs::enter(op::set_mode, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const n = memory_fs::handle_node(file);
    if (n == nullptr)
        return memory_fs::other("Bad file descriptor");
    if (memory_fs::on_windows())
        return fs_ok();
    if (fs.runner != 0 && fs.runner != n->owner)
        return {fs_error::denied, "Operation not permitted"};
    n->mode = mode;
    return fs_ok();
}

fs_result has_file_capabilities(const fs_handle& file, bool& has)
{
    has = false;
    if (auto decided = memory_fs::enter(op::has_file_capabilities, {memory_fs::handle_name(file)});
        !decided.result.ok())
        return decided.result;
    return fs_ok();
}

fs_result check_room(const fs_handle& file, std::int64_t size, std::int64_t space)
{
    if (auto decided = memory_fs::enter(op::check_room, {memory_fs::handle_name(file)}); !decided.result.ok())
        return decided.result;
    if (!memory_fs::on_windows() && fs.size_limit >= 0 && size > fs.size_limit)
        return memory_fs::other("File too large");
    if (fs.free_space >= 0 && fs.free_space < space)
        return memory_fs::other("No space left on device");
    return fs_ok();
}

fs_result exchange_names(const fs_folder& folder, const std::string& first, const std::string& second)
{
    if (auto decided = memory_fs::enter(op::exchange_names, {first, second}); !decided.result.ok())
        return decided.result;
    if (memory_fs::on_windows())
        return memory_fs::fails(fs_error::unsupported);
    memory_fs::node* const in = memory_fs::folder_node(folder);
    if (in == nullptr)
        return memory_fs::other("Bad file descriptor");
    std::uint64_t const one = memory_fs::entry_in(*in, first);
    std::uint64_t const two = memory_fs::entry_in(*in, second);
    if (one == 0 || two == 0)
        return memory_fs::fails(fs_error::missing);
    if (fs_result allowed = memory_fs::may_remove_names(*in); !allowed.ok())
        return allowed;
    in->entries[first] = two;
    in->entries[second] = one;
    return fs_ok();
}

fs_result rename_over(const fs_folder& folder, const std::string& from, const std::string& to, const std::string& aside)
{
    auto decided = memory_fs::enter(op::rename_over, {from, to});
    if (fs.frozen)
        return decided.result;
    memory_fs::node* const in = memory_fs::folder_node(folder);
    if (in == nullptr)
        return memory_fs::other("Bad file descriptor");
    std::uint64_t const id = memory_fs::entry_in(*in, from);
    std::uint64_t const old = memory_fs::entry_in(*in, to);
    bool const windows = memory_fs::on_windows();
    if (!decided.result.ok()) {
        if (windows && decided.leaves_aside && old != 0) {
            in->entries.erase(to);
            in->entries[aside] = old;
        }
        return decided.result;
    }
    if (id == 0)
        return memory_fs::fails(fs_error::missing);
    if (fs_result allowed = memory_fs::may_remove_names(*in); !allowed.ok())
        return allowed;
    // Windows will not move a file that is still open without sharing its
    // deletion: the run's new file is opened so.
    if (windows && memory_fs::is_open(id))
        return memory_fs::fails(fs_error::in_use);
    in->entries.erase(from);
    in->entries[to] = id;
    // The old list went aside first, and is removed once it is there.
    if (windows && old != 0)
        in->entries.erase(aside);
    return fs_ok();
}

fs_result remove_name(const fs_folder& folder, const std::string& name)
{
    if (auto decided = memory_fs::enter(op::remove_name, {name}); !decided.result.ok())
        return decided.result;
    memory_fs::node* const in = memory_fs::folder_node(folder);
    if (in == nullptr)
        return memory_fs::other("Bad file descriptor");
    std::uint64_t const id = memory_fs::entry_in(*in, name);
    if (id == 0)
        return memory_fs::fails(fs_error::missing);
    if (fs_result allowed = memory_fs::may_remove_names(*in); !allowed.ok())
        return allowed;
    if (memory_fs::at(id).kind == file_kind::folder)
        return memory_fs::other("Is a directory");
    // Windows deletes no read-only file.
    if (memory_fs::on_windows() && (memory_fs::at(id).mode & 0222) == 0)
        return memory_fs::fails(fs_error::denied);
    in->entries.erase(name);
    return fs_ok();
}

fs_result sync_folder(const fs_folder& folder, const fs_handle& /*file*/)
{
    if (auto decided = memory_fs::enter(op::sync_folder); !decided.result.ok())
        return decided.result;
    if (memory_fs::folder_node(folder) == nullptr)
        return memory_fs::other("Bad file descriptor");
    return fs_ok();
}

void report_file_size_limits() {}

void hold_interruptions()
{
    ++fs.held;
}

void release_interruptions()
{
    --fs.held;
}

void keep_freed_memory() {}

fs_result current_folder(std::string& path)
{
    if (auto decided = memory_fs::enter(op::current_folder); !decided.result.ok())
        return decided.result;
    path = memory_fs::full_path(fs.current);
    return fs_ok();
}

void pause_milliseconds(int milliseconds)
{
    fs.clock_ms += milliseconds;
}

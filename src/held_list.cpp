#include "held_list.h"

#include "file_contents.h"
#include "messages.h"
#include "own_file_names.h"
#include "rewrite_journal.h"
#include "trust_policy.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// How often the run takes a list that another program keeps replacing
// while the run waits for its lock, before it gives up.
constexpr int MAX_OPEN_ATTEMPTS = 16;

// As many links in a row as the systems themselves follow.
constexpr int MAX_LINKS_FOLLOWED = 40;

// The bound on the wait for the lock is for the whole run, however often
// the list is replaced meanwhile.
constexpr int LOCK_WAIT_MS = LOCK_WAIT_SECONDS * 1000;

constexpr std::int64_t WALK_BUDGET_MS = std::int64_t{WALK_SECONDS} * 1000;

constexpr std::uint32_t STICKY_BIT = 01000;

// Something met on the way to the list that users besides root and the
// runner may have put there: a link, or a folder.
struct placement {
    placers who;
    std::string path;         // where it is, as messages show it
    bool is_link = true;      // else a folder on the way
    bool at_the_name = false; // the list's own name, not a part on the way
};

// The way to the list, as walked.
struct walk {
    std::vector<placement> placed;
    file_facts found; // what stands at the list's name, not opened yet
    bool through_link = false;
    std::int64_t deadline = 0;
};

// The path a message shows for a part not found, with the parts after it.
std::string path_from(const fs_folder& folder, const std::string& part, const std::vector<std::string>& parts)
{
    std::string path = folder.path + part;
    for (auto next = parts.rbegin(); next != parts.rend(); ++next)
        path.append(1, '/').append(*next);
    return path;
}

// A list that is not there may just be looked for in the wrong folder:
// the message says which folder that was, or where the link led.
status could_not_open(const opened_list& list, const fs_result& opened, bool through_link,
                      const std::vector<std::string>& parts = {})
{
    if (through_link)
        return failed(message::not_found_through_link, {opened.reason, path_from(list.folder, list.file_name, parts)});
    std::string folder;
    if (opened.error == fs_error::missing && current_folder(folder).ok())
        return failed(message::not_found_in, {opened.reason, folder});
    return failed(message::system_reason, {opened.reason});
}

// The held folder's owner and mode, and whether it carries an access list.
fs_result weigh_folder(opened_list& list)
{
    if (fs_result described = describe_in(list.folder, ".", list.folder_facts); !described.ok())
        return described;
    // Names in an append-only folder cannot be removed or replaced at all:
    // it guards them as a sticky folder does, and more.
    if (list.folder_facts.append_only)
        list.folder_facts.mode |= STICKY_BIT;
    // A folder held only to work in cannot tell: it counts as carrying one.
    bool has = true;
    list.folder_access_list = !has_access_list(list.folder.handle, has).ok() || has;
    return fs_ok();
}

// A run cut short on Windows just as the sorted list took the list's name
// can leave the list moved aside and nothing at its name: the list gets its
// name back, unless something has taken the name since. Only a file of the
// runner's own is moved: another user's file at that name is left alone.
bool moved_back_from_aside(const opened_list& list, const std::string& name)
{
    fs_handle file;
    std::string const aside = aside_name(name);
    return open_to_read(list.folder, aside, file).ok() && is_runs_own(list, file, runner_id()) && file.close().ok() &&
           move_to_unused_name(list.folder, aside, name).ok();
}

// The parts of a link's target, the first last, so that the next to walk
// is at the back.
void push_parts(const std::string& target, std::vector<std::string>& parts)
{
    std::size_t end = target.size();
    for (std::size_t slash = target.rfind('/'); slash != std::string::npos; slash = target.rfind('/', slash - 1)) {
        parts.push_back(target.substr(slash + 1, end - slash - 1));
        end = slash;
        if (slash == 0)
            break;
    }
    parts.push_back(target.substr(0, end));
}

// Walks from the list's name to the file, one part of a path at a time,
// holding each folder on the way: a link met anywhere, at a name or in the
// place of a folder, is read, never opened. Who may have put each link and
// folder there is noted before anything in it is looked at, and a file
// system mounted on the way is entered only where root or the runner
// mounted it, at a name nobody else may have put there. Nothing but folders is opened here; the walk's
// `found` describes the file at the end. A folder is refused here: not
// every system opens one as a file.
status find_list_file(const char* name, opened_list& list, walk& way)
{
    list.file_name = name;
    if (fs_result opened = open_current_folder(list.folder); !opened.ok())
        return failed(message::cannot_open_its_folder, {opened.reason});
    if (fs_result weighed = weigh_folder(list); !weighed.ok())
        return failed(message::cannot_check_its_folder, {weighed.reason});
    std::vector<std::string> parts{name};
    way.through_link = false;
    for (int followed = 0; !parts.empty();) {
        if (monotonic_milliseconds() > way.deadline)
            return failed(message::links_take_too_long);
        list.file_name = parts.back();
        parts.pop_back();
        bool const last = parts.empty();
        if ((list.file_name.empty() || list.file_name == ".") && !last)
            continue;
        if (list.file_name.empty())
            list.file_name.push_back('.');
        file_facts& found = way.found;
        fs_result described = describe_in(list.folder, list.file_name, found);
        if (described.error == fs_error::missing && !way.through_link && !list.moved_back &&
            moved_back_from_aside(list, list.file_name)) {
            list.moved_back = true;
            described = describe_in(list.folder, list.file_name, found);
        }
        if (!described.ok())
            return could_not_open(list, described, way.through_link, parts);
        std::string const path = list.folder.path + list.file_name;
        bool const dots = list.file_name == "." || list.file_name == "..";
        placers who = dots ? placers{} : who_may_place(list.folder_facts, list.folder_access_list, found);
        if (found.kind == file_kind::link) {
            if (followed++ == MAX_LINKS_FOLLOWED)
                return failed(message::too_many_links_in_a_row);
            who.add(placers{{found.owner}, {}, false});
            if (!who.none())
                way.placed.push_back({who, path, true, way.placed.empty() && !way.through_link});
            fs_folder start;
            std::string target;
            fs_result const started = open_link_start(list.folder, list.file_name, start, target);
            list.folder = std::move(start);
            way.through_link = true;
            if (!started.ok()) {
                list.file_name = target;
                return could_not_open(list, started, true, parts);
            }
            if (fs_result weighed = weigh_folder(list); !weighed.ok())
                return could_not_open(list, weighed, true, parts);
            push_parts(target, parts);
            continue;
        }
        if (last)
            return found.kind == file_kind::folder ? failed(message::is_a_folder) : success();
        if (found.kind != file_kind::folder)
            return failed(message::not_found_through_link,
                          {message::not_a_folder, path_from(list.folder, list.file_name, parts)});
        // Asking another user's file system anything may wait as long as
        // they like: who mounted it is told by the system, not by it.
        if (found.mount_root) {
            std::uint32_t mounter = 0;
            if (!mounted_by(list.folder, list.file_name, mounter).ok())
                who.anyone = true;
            who.add(placers{{mounter}, {}, false});
            if (!who.none())
                return failed(message::mount_not_entered, {path, who.named()});
        }
        if (!who.none())
            way.placed.push_back({who, path, false, false});
        fs_folder next;
        fs_result opened = open_folder_in(list.folder, list.file_name, next);
        if (!opened.ok())
            return could_not_open(list, opened, true, parts);
        list.folder = std::move(next);
        if (opened = weigh_folder(list); !opened.ok())
            return could_not_open(list, opened, true, parts);
    }
    return success();
}

// Whatever another user may have put on the way to the list, or at its
// name, is used only when every such user could write the file at the end
// anyway: else the run would lend them its rights. `file` and
// `access_list` describe it, as held or, before it is opened, as its name
// shows it (then only a sure refusal counts).
status weigh_placements(const opened_list& list, const walk& way, const file_facts& file, bool access_list,
                        bool sure_only)
{
    std::string const path = list.folder.path + list.file_name;
    auto const refused = [sure_only](trust verdict) {
        return verdict != trust::allowed && (!sure_only || verdict == trust::may_not_write);
    };
    for (const placement& placed : way.placed) {
        trust const verdict = may_write_anyway(placed.who, file, access_list);
        if (!refused(verdict))
            continue;
        message const why = why_refused(verdict);
        if (!placed.is_link)
            return folder_on_the_way_not_followed(placed.who.named(), placed.path, path, why);
        if (placed.at_the_name)
            return link_not_followed(placed.who.named(), path, why);
        return link_on_the_way_not_followed(placed.who.named(), placed.path, path, why);
    }
    placers const who = who_may_place(list.folder_facts, list.folder_access_list, file);
    if (trust const verdict = may_write_anyway(who, file, access_list); refused(verdict))
        return others_rename_there(list.folder.path, who.named(), why_refused(verdict));
    return success();
}

// Waits for the lock, within what is left of the run's bound. The advice
// names the list by the name the run was given, in the current folder: a
// command that lists who has it open follows the links on the way itself.
status lock_list(const char* name, const opened_list& list, back_off& waiting)
{
    for (;;) {
        bool locked = false;
        fs_result tried = try_lock_exclusively(list.file, locked);
        // Where the file system has no such locks, the checks before the
        // list is replaced still see another program's save.
        if (tried.error == fs_error::unsupported)
            return success();
        if (!tried.ok())
            return failed(message::cannot_lock_it, {tried.reason});
        if (locked)
            return success();
        if (!waiting.pause()) {
            std::string folder;
            static_cast<void>(current_folder(folder));
            return lock_held(this_system(), folder, name);
        }
    }
}

// What stands at a name that did not open as a regular file: refused by
// its kind, or, when it is a link put there since, to be looked at again
// (`look_again`).
status why_not_opened(const opened_list& list, const fs_result& opened, bool through_link, bool& look_again)
{
    look_again = false;
    file_facts now;
    if (describe_in(list.folder, list.file_name, now).ok()) {
        look_again = now.kind == file_kind::link;
        if (look_again)
            return success();
        if (now.kind == file_kind::folder)
            return failed(message::is_a_folder);
        if (now.kind != file_kind::regular)
            return failed(message::not_a_regular_file);
    }
    return could_not_open(list, opened, through_link);
}

// Opens the list and waits for its lock. While the run waited, another
// program may have put a new file in the list's place: then that one is
// the list.
status open_locked(const char* name, opened_list& list)
{
    // One bound for the whole run, however often the list is replaced.
    back_off waiting(LOCK_WAIT_MS);
    std::int64_t walked_ms = 0;
    for (int attempt = 0; attempt < MAX_OPEN_ATTEMPTS; ++attempt) {
        list = opened_list{};
        walk way;
        std::int64_t const started = monotonic_milliseconds();
        way.deadline = started + WALK_BUDGET_MS - walked_ms;
        status walked = find_list_file(name, list, way);
        walked_ms += monotonic_milliseconds() - started;
        if (!walked.ok())
            return walked;
        // Refused before anything is opened where the mode alone says so.
        if (status allowed = weigh_placements(list, way, way.found, true, true); !allowed.ok())
            return allowed;
        if (way.found.kind != file_kind::regular)
            return failed(message::not_a_regular_file);
        if (fs_result opened = open_to_read(list.folder, list.file_name, list.file); !opened.ok()) {
            bool look_again = false;
            status refused = why_not_opened(list, opened, way.through_link, look_again);
            if (look_again)
                continue;
            return refused;
        }
        if (fs_result described = describe(list.file, list.facts); !described.ok())
            return failed(message::system_reason, {described.reason});
        // Another file put at the name since it was weighed: weigh again.
        if (!list.facts.identity.same_file(way.found.identity) || list.facts.kind != file_kind::regular)
            continue;
        bool has = true;
        list.access_list = !has_access_list(list.file, has).ok() || has;
        // Weighed again on what the run holds, whatever the name shows now.
        if (status allowed = weigh_placements(list, way, list.facts, list.access_list, false); !allowed.ok())
            return allowed;
        if (status locked = lock_list(name, list, waiting); !locked.ok())
            return locked;
        // Taken after the lock: what the program that held it may have
        // written meanwhile shows here. The folder must still hold this
        // very file under this name.
        file_facts named;
        if (describe_in(list.folder, list.file_name, named).ok() && named.identity.same_file(list.facts.identity) &&
            describe(list.file, list.facts).ok())
            return success();
    }
    return failed(message::keeps_being_replaced);
}

// Whether a file opened by the list's name is still the list this run read.
bool is_the_list(const opened_list& list, const fs_handle& file)
{
    file_facts facts;
    return describe(file, facts).ok() && facts.identity.same_file(list.facts.identity);
}

} // namespace

back_off::back_off(int budget_ms)
    : ends_at_ms_(monotonic_milliseconds() + budget_ms), resumed_at_ms_(ends_at_ms_ - budget_ms)
{
}

bool back_off::pause()
{
    std::int64_t const now = monotonic_milliseconds();
    longest_try_ms_ = std::max(longest_try_ms_, now - resumed_at_ms_);
    std::int64_t const room = ends_at_ms_ - now - longest_try_ms_;
    if (room <= 0)
        return false;
    pause_milliseconds(static_cast<int>(std::min<std::int64_t>(next_pause_ms_, room)));
    resumed_at_ms_ = monotonic_milliseconds();
    next_pause_ms_ = std::min(2 * next_pause_ms_, MOST_PAUSE_MS);
    return true;
}

status open_and_read_list(const char* name, opened_list& list)
{
    if (status opened = open_locked(name, list); !opened.ok())
        return opened;
    bool too_large = false;
    if (fs_result read =
            read_whole(list.file, list.facts.identity.size, MAX_JOURNALED_FILE_SIZE, list.bytes, too_large);
        !read.ok())
        return failed(message::system_reason, {read.reason});
    // The list's text, up to its first Ctrl-Z, is what must stay within the
    // bound: what follows may be the journal of a rewrite cut short.
    if (too_large ||
        static_cast<std::int64_t>(std::min(list.bytes.find('\x1A'), list.bytes.size())) > MAX_LIST_FILE_SIZE)
        return failed(message::too_large_for_a_list);
    file_facts after;
    if (fs_result described = describe(list.file, after); !described.ok())
        return failed(message::system_reason, {described.reason});
    if (after.identity != list.facts.identity || static_cast<std::size_t>(after.identity.size) != list.bytes.size())
        return failed(message::changed_while_read);
    return success();
}

status open_for_writing(const opened_list& list, fs_handle& writer)
{
    // A list nobody may write was marked so on purpose: not even root
    // changes it.
    if ((list.facts.mode & 0222) == 0)
        return read_only_list(this_system());
    // The user must be allowed to write the list itself: a rename in a
    // writable folder must not become a way around a read-only list.
    if (fs_result opened = open_to_write(list.folder, list.file_name, writer); !opened.ok()) {
        // Something else at the name, which is not opened: not the list.
        if (file_facts now;
            describe_in(list.folder, list.file_name, now).ok() && !now.identity.same_file(list.facts.identity))
            return failed(message::changed_since_read);
        std::string current;
        if (!list.folder.path.empty() && !list.folder.path.starts_with('/'))
            static_cast<void>(current_folder(current));
        return cannot_write_it(opened, list.folder.path, current);
    }
    if (!is_the_list(list, writer))
        return failed(message::changed_since_read);
    return success();
}

status may_write(const opened_list& list)
{
    // Where the handle held cannot tell, or says no, opening the list to
    // write it says why, as it refuses a list nobody may write.
    if ((list.facts.mode & 0222) == 0 || !check_may_write(list.file).ok()) {
        fs_handle writer;
        return open_for_writing(list, writer);
    }
    return success();
}

bool is_runs_own(const opened_list& list, const fs_handle& file, std::uint32_t list_owner, std::uint64_t names)
{
    file_facts facts;
    bool has = true;
    if (!describe(file, facts).ok())
        return false;
    bool const access_list = !has_access_list(file, has).ok() || has;
    return is_runs_own_file(list.folder_facts, list.folder_access_list, facts, access_list, list_owner, names);
}

status may_write_in_place(const opened_list& list)
{
    if (list.facts.link_count == 1)
        return success();
    // Whoever may add a name to the folder could have linked the list to a
    // file of someone else's there: the sticky bit does not stop that.
    placers const who = who_may_place(list.folder_facts, list.folder_access_list, list.facts, false);
    if (trust const verdict = may_write_anyway(who, list.facts, list.access_list); verdict != trust::allowed)
        return hard_link_not_written(list.folder.path, who.named(), why_refused(verdict));
    return success();
}

fs_result finish_change(const fs_handle& writer, const fs_result& changed)
{
    return changed.ok() ? sync_file(writer) : changed;
}

status confirm_same_file(const opened_list& list)
{
    file_facts now;
    if (fs_result described = describe_in(list.folder, list.file_name, now); !described.ok())
        return failed(message::cannot_check_it_before_replacing_it, {described.reason});
    if (!now.identity.same_file(list.facts.identity))
        return failed(message::changed_since_read);
    return success();
}

// The bytes are compared, whatever the time stamps' granularity: a write
// in the same tick as the one before it leaves them as they were.
status confirm_same_bytes(const opened_list& list)
{
    bool same = false;
    if (fs_result read = holds_exactly(list.file, list.bytes, same); !read.ok())
        return failed(message::cannot_check_it_before_replacing_it, {read.reason});
    if (!same)
        return failed(message::changed_since_read);
    return success();
}

status confirm_unchanged(const opened_list& list)
{
    if (status same = confirm_same_file(list); !same.ok())
        return same;
    return confirm_same_bytes(list);
}

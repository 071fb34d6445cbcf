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

// Another run, or a program saving the list under its lock, holds it for
// milliseconds. A holder that keeps it longer is stuck or hostile (anyone
// who may read the list may lock it); a run started by cron must not wait
// for it forever, nor pile up behind it. The bound is for the whole run,
// however often the list is replaced meanwhile.
constexpr int LOCK_WAIT_MS = 10'000;
// The messages say these limits in words.
static_assert(LOCK_WAIT_MS == 10'000 && MAX_LIST_FILE_SIZE == std::int64_t{64} * 1024 * 1024);

// A symbolic link met on the way to the list, placed by another user.
struct placed_link {
    std::uint32_t owner = 0;
    std::string path;         // where it is, as messages show it
    bool at_the_name = false; // the list's own name, not a folder on the way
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

// A run cut short on Windows just as the sorted list took the list's name
// can leave the list moved aside and nothing at its name: the list gets its
// name back, unless something has taken the name since. Only a file of the
// runner's own is moved: another user's file at that name is left alone.
bool moved_back_from_aside(const fs_folder& folder, const std::string& name)
{
    file_facts facts;
    std::string const aside = aside_name(name);
    return describe_in(folder, aside, facts).ok() && is_runs_own_file(facts, runner_id()) &&
           move_to_unused_name(folder, aside, name).ok();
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
// place of a folder, is read, never opened, and who placed it is noted.
// Nothing but folders is opened here; `found` describes the file at the
// end. A folder is refused here: not every system opens one as a file.
status find_list_file(const char* name, opened_list& list, std::vector<placed_link>& links, file_facts& found,
                      bool& through_link)
{
    list.file_name = name;
    if (fs_result opened = open_current_folder(list.folder); !opened.ok())
        return failed(message::cannot_open_its_folder, {opened.reason});
    std::vector<std::string> parts{name};
    through_link = false;
    for (int followed = 0; !parts.empty();) {
        list.file_name = parts.back();
        parts.pop_back();
        bool const last = parts.empty();
        if ((list.file_name.empty() || list.file_name == ".") && !last)
            continue;
        if (list.file_name.empty())
            list.file_name.push_back('.');
        fs_result described = describe_in(list.folder, list.file_name, found);
        if (described.error == fs_error::missing && !through_link && !list.moved_back &&
            moved_back_from_aside(list.folder, list.file_name)) {
            list.moved_back = true;
            described = describe_in(list.folder, list.file_name, found);
        }
        if (!described.ok())
            return could_not_open(list, described, through_link, parts);
        if (found.kind == file_kind::link) {
            if (followed++ == MAX_LINKS_FOLLOWED)
                return failed(message::too_many_links_in_a_row);
            if (is_other_user(found.owner))
                links.push_back({found.owner, list.folder.path + list.file_name, links.empty() && !through_link});
            fs_folder start;
            std::string target;
            fs_result const started = open_link_start(list.folder, list.file_name, start, target);
            list.folder = std::move(start);
            through_link = true;
            if (!started.ok()) {
                list.file_name = target;
                return could_not_open(list, started, true, parts);
            }
            push_parts(target, parts);
            continue;
        }
        if (last)
            return found.kind == file_kind::folder ? failed(message::is_a_folder) : success();
        if (found.kind != file_kind::folder)
            return failed(message::not_found_through_link,
                          {"Not a directory", path_from(list.folder, list.file_name, parts)});
        fs_folder next;
        fs_result const opened = open_folder_in(list.folder, list.file_name, next);
        if (!opened.ok())
            return could_not_open(list, opened, true, parts);
        list.folder = std::move(next);
    }
    return success();
}

// A link that another user placed is followed only to a file that user
// could write, weighed before the file is opened: else it would lend them
// the runner's rights over it.
status check_link_owners(const opened_list& list, const std::vector<placed_link>& links, const file_facts& found)
{
    if (links.empty())
        return success();
    std::string const file = list.folder.path + list.file_name;
    access_facts const target = access_of(list.folder, list.file_name, found);
    for (const placed_link& link : links) {
        trust_verdict const verdict = may_follow_link(link.owner, target);
        if (verdict.outcome == trust::unknown)
            return link_owner_rights_unknown(link.owner, file, verdict.why_not_known);
        if (verdict.outcome == trust::refused)
            return link.at_the_name ? link_not_followed(link.owner, file)
                                    : link_on_the_way_not_followed(link.owner, link.path, file);
    }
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
            return lock_held(folder, name);
        }
    }
}

// What stands at a name that did not open as a regular file: refused by
// its kind, or looked at again when it is a link put there since.
struct not_opened {
    bool look_again = false;
    status refused;
};

not_opened why_not_opened(const opened_list& list, const fs_result& opened, bool through_link)
{
    file_facts now;
    if (describe_in(list.folder, list.file_name, now).ok()) {
        if (now.kind == file_kind::link)
            return {true, success()};
        if (now.kind == file_kind::folder)
            return {false, failed(message::is_a_folder)};
        if (now.kind != file_kind::regular)
            return {false, failed(message::not_a_regular_file)};
    }
    return {false, could_not_open(list, opened, through_link)};
}

// Opens the list and waits for its lock. While the run waited, another
// program may have put a new file in the list's place: then that one is
// the list.
status open_locked(const char* name, opened_list& list)
{
    // One bound for the whole run, however often the list is replaced.
    back_off waiting(LOCK_WAIT_MS);
    for (int attempt = 0; attempt < MAX_OPEN_ATTEMPTS; ++attempt) {
        list = opened_list{};
        std::vector<placed_link> links;
        file_facts found;
        bool through_link = false;
        if (status walked = find_list_file(name, list, links, found, through_link); !walked.ok())
            return walked;
        if (status allowed = check_link_owners(list, links, found); !allowed.ok())
            return allowed;
        // The access list was read by the name: it must still hold the
        // file that was weighed, as it was.
        if (file_facts again; !links.empty() && (!describe_in(list.folder, list.file_name, again).ok() ||
                                                 !again.identity.same_file(found.identity) ||
                                                 again.owner != found.owner || again.mode != found.mode))
            continue;
        if (found.kind != file_kind::regular)
            return failed(message::not_a_regular_file);
        if (fs_result opened = open_to_read(list.folder, list.file_name, list.file); !opened.ok()) {
            not_opened why = why_not_opened(list, opened, through_link);
            if (why.look_again)
                continue;
            return std::move(why.refused);
        }
        if (fs_result described = describe(list.file, list.facts); !described.ok())
            return failed(message::system_reason, {described.reason});
        // Another file put at the name since it was weighed: weigh again.
        if (!list.facts.identity.same_file(found.identity) || list.facts.kind != file_kind::regular)
            continue;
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
    whole_file read = read_whole(list.file, list.facts.identity.size, MAX_JOURNALED_FILE_SIZE);
    if (!read.outcome.ok())
        return failed(message::system_reason, {read.outcome.reason});
    list.bytes = std::move(read.bytes);
    // The list's text, up to its first Ctrl-Z, is what must stay within the
    // bound: what follows may be the journal of a rewrite cut short.
    if (read.too_large ||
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
        return read_only_list();
    // The user must be allowed to write the list itself: a rename in a
    // writable folder must not become a way around a read-only list.
    if (fs_result opened = open_to_write(list.folder, list.file_name, writer); !opened.ok()) {
        // Something else at the name, which is not opened: not the list.
        if (file_facts now;
            describe_in(list.folder, list.file_name, now).ok() && !now.identity.same_file(list.facts.identity))
            return failed(message::changed_since_read);
        return cannot_write_it(opened, list.folder.path);
    }
    if (!is_the_list(list, writer))
        return failed(message::changed_since_read);
    return success();
}

status may_write_in_place(const opened_list& list)
{
    if (list.facts.link_count == 1)
        return success();
    file_facts folder;
    if (fs_result described = describe_folder(list.folder, folder); !described.ok())
        return failed(message::cannot_check_its_folder, {described.reason});
    // Whoever may add a name to the folder could have linked the list to a
    // file of someone else's there.
    trust_verdict const verdict = may_rewrite_hard_linked(access_of(list.folder, ".", folder),
                                                          access_of(list.folder, list.file_name, list.facts));
    if (verdict.outcome == trust::unknown)
        return hard_link_rights_unknown(list.folder.path, verdict.why_not_known);
    if (verdict.outcome == trust::refused)
        return hard_link_not_written(list.folder.path);
    return success();
}

fs_result finish_change(const opened_list& list, const fs_handle& writer, fs_result changed)
{
    if (changed.ok())
        changed = restore_mode(writer, list.facts.mode);
    if (changed.ok())
        changed = sync_file(writer);
    return changed;
}

// Makes sure the list's name still leads to the list this run read,
// holding the same bytes, whatever the time stamps' granularity.
status confirm_unchanged(const opened_list& list)
{
    file_facts now;
    if (fs_result described = describe_in(list.folder, list.file_name, now); !described.ok())
        return failed(message::cannot_check_it_before_replacing_it, {described.reason});
    if (!now.identity.same_file(list.facts.identity))
        return failed(message::changed_since_read);
    comparison const compared = holds_exactly(list.file, list.bytes);
    if (!compared.outcome.ok())
        return failed(message::cannot_check_it_before_replacing_it, {compared.outcome.reason});
    if (!compared.same)
        return failed(message::changed_since_read);
    return success();
}

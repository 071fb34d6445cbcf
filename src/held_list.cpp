#include "held_list.h"

#include "file_contents.h"
#include "messages.h"
#include "own_file_names.h"
#include "rewrite_journal.h"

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
// for it forever, nor pile up behind it.
constexpr int LOCK_WAIT_MS = 10'000;
constexpr int FIRST_LOCK_PAUSE_MS = 10;
constexpr int MOST_LOCK_PAUSE_MS = 100;

// Other users' ids are those that are neither the runner's nor root's.
bool is_other_user(std::uint32_t user)
{
    return user != runner_id() && user != 0;
}

// Whether the user may write the file, as far as its owner and mode show:
// another user's groups are not known here, so a group's right does not
// count (may_write_in_place weighs the folder's group itself).
bool user_may_write(std::uint32_t user, const file_facts& file)
{
    return file.owner == user || (file.mode & 0002) != 0;
}

// A list that is not there may just be looked for in the wrong folder:
// the message says which folder that was, or where the link led.
status could_not_open(const opened_list& list, const fs_result& opened, bool through_link)
{
    if (through_link)
        return not_found_through_link(opened.reason, list.folder.path + list.file_name);
    std::string folder;
    if (opened.error == fs_error::missing && current_folder(folder).ok())
        return not_found_in(opened.reason, folder);
    return failed(opened.reason);
}

// A run cut short on Windows just as the sorted list took the list's name
// can leave the list moved aside and nothing at its name: the list gets its
// name back, unless something has taken the name since. Only a file of the
// runner's own is moved: another user's file at that name is left alone.
bool moved_back_from_aside(const fs_folder& folder, const std::string& name)
{
    file_facts facts;
    std::string const aside = aside_name(name);
    return describe_in(folder, aside, facts).ok() && facts.kind == file_kind::regular && facts.link_count == 1 &&
           facts.owner == runner_id() && move_to_unused_name(folder, aside, name).ok();
}

// Follows links at the list's name to the file, holding each folder on the
// way. Links that other users placed are noted. A folder is refused here:
// not every system opens one as a file.
status find_list_file(const char* name, opened_list& list, std::vector<std::uint32_t>& link_owners)
{
    list.file_name = name;
    if (fs_result opened = open_current_folder(list.folder); !opened.ok())
        return failed_unchanged("cannot open its folder", opened.reason);
    for (int links = 0;; ++links) {
        file_facts facts;
        fs_result described = describe_in(list.folder, list.file_name, facts);
        if (described.error == fs_error::missing && !list.moved_back &&
            moved_back_from_aside(list.folder, list.file_name)) {
            list.moved_back = true;
            described = describe_in(list.folder, list.file_name, facts);
        }
        if (!described.ok())
            return could_not_open(list, described, links > 0);
        if (facts.kind == file_kind::folder)
            return is_a_folder();
        if (facts.kind != file_kind::link)
            return success();
        if (links == MAX_LINKS_FOLLOWED)
            return too_many_links_in_a_row();
        if (is_other_user(facts.owner))
            link_owners.push_back(facts.owner);
        fs_folder target_folder;
        std::string target_name;
        fs_result const followed = open_link_target(list.folder, list.file_name, target_folder, target_name);
        list.folder = std::move(target_folder);
        list.file_name = std::move(target_name);
        if (!followed.ok())
            return could_not_open(list, followed, true);
    }
}

// A link that another user placed is followed only to a file that user
// could write: else it would lend them the runner's rights over it.
status check_link_owners(const opened_list& list, const std::vector<std::uint32_t>& link_owners)
{
    for (std::uint32_t const owner : link_owners) {
        if (!user_may_write(owner, list.facts))
            return link_not_followed(owner, list.folder.path + list.file_name);
    }
    return success();
}

status lock_list(const opened_list& list)
{
    int waited = 0;
    for (int pause = FIRST_LOCK_PAUSE_MS;; pause = std::min(2 * pause, MOST_LOCK_PAUSE_MS)) {
        bool locked = false;
        fs_result tried = try_lock_exclusively(list.file, locked);
        // Where the file system has no such locks, the checks before the
        // list is replaced still see another program's save.
        if (tried.error == fs_error::unsupported)
            return success();
        if (!tried.ok())
            return failed_unchanged("cannot lock it", tried.reason);
        if (locked)
            return success();
        if (waited >= LOCK_WAIT_MS) {
            std::string holder;
            static_cast<void>(lock_holder(list.file, holder));
            return lock_held_by(holder, LOCK_WAIT_MS / 1000);
        }
        pause_milliseconds(pause);
        waited += pause;
    }
}

// Opens the list and waits for its lock. While the run waited, another
// program may have put a new file in the list's place: then that one is
// the list.
status open_locked(const char* name, opened_list& list)
{
    for (int attempt = 0; attempt < MAX_OPEN_ATTEMPTS; ++attempt) {
        list = opened_list{};
        std::vector<std::uint32_t> link_owners;
        if (status found = find_list_file(name, list, link_owners); !found.ok())
            return found;
        fs_result opened = open_to_read(list.folder, list.file_name, list.file);
        // A link put at the name since it was looked at: look again.
        if (file_facts now;
            !opened.ok() && describe_in(list.folder, list.file_name, now).ok() && now.kind == file_kind::link)
            continue;
        if (!opened.ok())
            return could_not_open(list, opened, !link_owners.empty());
        if (fs_result described = describe(list.file, list.facts); !described.ok())
            return failed(described.reason);
        if (list.facts.kind == file_kind::folder)
            return is_a_folder();
        if (list.facts.kind != file_kind::regular)
            return not_a_regular_file();
        if (status allowed = check_link_owners(list, link_owners); !allowed.ok())
            return allowed;
        if (status locked = lock_list(list); !locked.ok())
            return locked;
        // Taken after the lock: what the program that held it may have
        // written meanwhile shows here. The folder must still hold this
        // very file under this name.
        file_facts named;
        if (describe_in(list.folder, list.file_name, named).ok() && named.identity.same_file(list.facts.identity) &&
            describe(list.file, list.facts).ok())
            return success();
    }
    return keeps_being_replaced();
}

// Whether a file opened by the list's name is still the list this run read.
bool is_the_list(const opened_list& list, const fs_handle& file)
{
    file_facts facts;
    return describe(file, facts).ok() && facts.identity.same_file(list.facts.identity);
}

} // namespace

status open_and_read_list(const char* name, opened_list& list)
{
    if (status opened = open_locked(name, list); !opened.ok())
        return opened;
    bool too_large = false;
    if (fs_result read =
            read_whole(list.file, list.facts.identity.size, MAX_JOURNALED_FILE_SIZE, list.bytes, too_large);
        !read.ok())
        return failed(read.reason);
    if (too_large ||
        (static_cast<std::int64_t>(list.bytes.size()) > MAX_LIST_FILE_SIZE && !holds_journal_mark(list.bytes)))
        return too_large_for_a_list(MAX_LIST_FILE_SIZE);
    file_facts after;
    if (fs_result described = describe(list.file, after); !described.ok())
        return failed(described.reason);
    if (after.identity != list.facts.identity || static_cast<std::size_t>(after.identity.size) != list.bytes.size())
        return changed_while_read();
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
    if (fs_result opened = open_to_write(list.folder, list.file_name, writer); !opened.ok())
        return failed_unchanged("cannot write it", opened.reason);
    if (!is_the_list(list, writer))
        return changed_since_read();
    return success();
}

status may_write_in_place(const opened_list& list)
{
    if (list.facts.link_count == 1)
        return success();
    file_facts folder;
    if (fs_result described = describe_folder(list.folder, folder); !described.ok())
        return failed_unchanged("cannot check its folder", described.reason);
    // Whoever may add a name to the folder could have linked the list to a
    // file of someone else's there: the kernel's protected_hardlinks rule,
    // applied whatever the system's settings.
    bool const safe = (!is_other_user(folder.owner) || user_may_write(folder.owner, list.facts)) &&
                      ((folder.mode & 0020) == 0 || (list.facts.mode & 0002) != 0 ||
                       (folder.group == list.facts.group && (list.facts.mode & 0020) != 0)) &&
                      ((folder.mode & 0002) == 0 || (list.facts.mode & 0002) != 0);
    if (!safe)
        return hard_link_not_written(list.folder.path);
    return success();
}

fs_result write_into_list(const opened_list& list, const fs_handle& writer, std::int64_t offset, std::string_view bytes)
{
    fs_result step = write_at(writer, offset, bytes);
    if (step.ok())
        step = restore_mode(writer, list.facts.mode);
    if (step.ok())
        step = sync_file(writer);
    return step;
}

fs_result cut_list(const opened_list& list, const fs_handle& writer, std::int64_t size)
{
    fs_result step = set_size(writer, size);
    if (step.ok())
        step = restore_mode(writer, list.facts.mode);
    if (step.ok())
        step = sync_file(writer);
    return step;
}

// Makes sure the list's name still leads to the list this run read,
// holding the same bytes, whatever the time stamps' granularity.
status confirm_unchanged(const opened_list& list)
{
    file_facts now;
    if (fs_result described = describe_in(list.folder, list.file_name, now); !described.ok())
        return failed_unchanged("cannot check it before replacing it", described.reason);
    if (!now.identity.same_file(list.facts.identity))
        return changed_since_read();
    bool same = false;
    if (fs_result read = holds_exactly(list.file, list.bytes, same); !read.ok())
        return failed_unchanged("cannot check it before replacing it", read.reason);
    if (!same)
        return changed_since_read();
    return success();
}

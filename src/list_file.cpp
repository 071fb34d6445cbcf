#include "list_file.h"

#include "list_file_messages.h"
#include "own_files.h"
#include "rewrite_journal.h"
#include "whole_file.h"

#include <optional>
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
constexpr int MOST_LOCK_PAUSE_MS = 100;

// How long the run keeps trying to put the sorted list in place while
// another program (a virus scanner, a backup) holds the list for a moment.
constexpr int FIRST_PAUSE_MS = 10;
constexpr int MOST_WAITED_MS = 1000;

// A file system that copies on write needs room for every block written,
// even over old ones, and for its own records of them; and what it reports
// as free is an estimate.
constexpr std::int64_t ROOM_TO_SPARE = std::int64_t{1024} * 1024;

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
        return failed(opened.reason + " (the link leads to " + list.folder.path + list.file_name + ")");
    std::string folder;
    if (opened.problem == fs_problem::missing && current_folder(folder).ok())
        return not_found_in(opened.reason, folder);
    return failed(opened.reason);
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
        if (fs_result described = describe_in(list.folder, list.file_name, facts); !described.ok())
            return could_not_open(list, described, links > 0);
        if (facts.kind == file_kind::folder)
            return failed("Is a directory");
        if (facts.kind != file_kind::link)
            return success();
        if (links == MAX_LINKS_FOLLOWED)
            return failed("too many symbolic links in a row");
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
    for (int pause = FIRST_PAUSE_MS;; pause = std::min(2 * pause, MOST_LOCK_PAUSE_MS)) {
        bool locked = false;
        fs_result tried = try_lock_exclusively(list.file, locked);
        // Where the file system has no such locks, the checks before the
        // list is replaced still see another program's save.
        if (tried.problem == fs_problem::not_possible_here)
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
            return failed("Is a directory");
        if (list.facts.kind != file_kind::regular)
            return failed("not a regular file");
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
    return failed("keeps being replaced by another program; the list is unchanged");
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

// A file of the run's own in the list's folder. Its name, once it has one,
// is removed when the run leaves it behind, unless it was kept.
struct own_file {
    const fs_folder* folder = nullptr;
    fs_handle file;
    std::string name;

    explicit own_file(const fs_folder& in) : folder(&in) {}
    own_file(const own_file&) = delete;
    own_file& operator=(const own_file&) = delete;
    ~own_file()
    {
        if (!name.empty())
            static_cast<void>(remove_name(*folder, name));
    }

    std::string path() const { return folder->path + name; }
    void keep() { name.clear(); }
    // Keeps the file, for a message that names it.
    std::string keep_path()
    {
        std::string kept = path();
        keep();
        return kept;
    }
};

fs_result create_temporary(const std::string& name, bool may_be_unnamed, own_file& made)
{
    if (may_be_unnamed) {
        fs_result created = create_unnamed_file(*made.folder, made.file);
        if (created.problem != fs_problem::not_possible_here)
            return created;
    }
    fs_result created = create_new_file(*made.folder, name, made.file);
    if (created.ok())
        made.name = name;
    return created;
}

fs_result rename_with_retries(const fs_folder& folder, const std::string& from, const std::string& to,
                              std::string& to_left_as)
{
    int waited = 0;
    for (int pause = FIRST_PAUSE_MS;; pause *= 2) {
        fs_result moved = rename_over(folder, from, to, to_left_as);
        if (moved.problem != fs_problem::busy || !to_left_as.empty() || waited >= MOST_WAITED_MS)
            return moved;
        pause_milliseconds(pause);
        waited += pause;
    }
}

// A folder that cannot be synced at all is no failure.
fs_result sync_folder_where_possible(const fs_folder& folder, const fs_handle& file)
{
    fs_result synced = sync_folder(folder, file);
    return synced.problem == fs_problem::not_possible_here ? fs_ok() : synced;
}

status sync_after_rename(const fs_folder& folder, const fs_handle& sorted)
{
    if (fs_result synced = sync_folder_where_possible(folder, sorted); !synced.ok())
        return sorted_but("its folder could not be synced: " + synced.reason);
    return success();
}

bool name_holds(const fs_folder& folder, const std::string& name, const file_identity& identity)
{
    file_facts facts;
    return describe_in(folder, name, facts).ok() && facts.identity.same_file(identity);
}

// After two names were swapped, the temporary name holds what the list's
// name held, and the list's name the sorted list. The first must be the
// list this run read, with the bytes it read; else another program saved
// it at that very moment, and its file gets the name back.
status finish_exchange(const opened_list& list, own_file& temporary)
{
    file_facts sorted_file;
    bool same = false;
    bool const as_read = describe(temporary.file, sorted_file).ok() &&
                         name_holds(list.folder, list.file_name, sorted_file.identity) &&
                         name_holds(list.folder, temporary.name, list.facts.identity) &&
                         holds_exactly(list.file, list.bytes, same).ok() && same;
    if (!as_read) {
        if (fs_result back = exchange_names(list.folder, temporary.name, list.file_name); !back.ok()) {
            return failed("was saved by another program at the moment it was replaced; that version could not "
                          "be put back and is kept as " +
                          temporary.keep_path() + ": " + back.reason);
        }
        return changed_since_read();
    }
    if (fs_result removed = remove_name(list.folder, temporary.name); !removed.ok()) {
        return sorted_but("the old list could not be removed and is left as " + temporary.keep_path() + ": " +
                          removed.reason);
    }
    temporary.keep();
    return sync_after_rename(list.folder, temporary.file);
}

// Gives the complete, synced temporary file the list's name. nullopt when
// the folder does not allow it, so that the list is rewritten in place.
std::optional<status> take_the_name(const opened_list& list, own_file& temporary)
{
    if (status unchanged = confirm_unchanged(list); !unchanged.ok())
        return unchanged;
    // Swapping the names, rather than renaming over the list, leaves the
    // old list within reach, to check that it is the one this run read.
    fs_result swapped = exchange_names(list.folder, temporary.name, list.file_name);
    if (swapped.ok())
        return finish_exchange(list, temporary);
    if (swapped.problem != fs_problem::not_possible_here)
        return failed_unchanged("cannot put the sorted list in place", swapped.reason);
    // Windows cannot move a file over the list while the file is open.
    if (fs_result closed = temporary.file.close(); !closed.ok())
        return failed_unchanged("cannot close the sorted list", closed.reason);
    std::string list_left_as;
    fs_result moved = rename_with_retries(list.folder, temporary.name, list.file_name, list_left_as);
    if (!list_left_as.empty())
        return failed("cannot put the sorted list in place: " + moved.reason + "; the list is left as " + list_left_as +
                      " and the sorted list as " + temporary.keep_path());
    if (moved.problem == fs_problem::not_possible_here)
        return std::nullopt;
    if (!moved.ok())
        return failed_unchanged("cannot put the sorted list in place", moved.reason);
    temporary.keep();
    // The list's own file is on the same file system.
    return sync_after_rename(list.folder, list.file);
}

// Gives the complete, synced sorted list the name under which it takes
// the list's place: at once for a file without a name; for one written
// under a name of its own, by moving it, so that a crash leaves under the
// name it takes only a complete file.
fs_result name_the_sorted_list(own_file& temporary, const std::string& new_name)
{
    fs_result named = temporary.name.empty() ? name_unnamed_file(*temporary.folder, temporary.file, new_name)
                                             : move_to_unused_name(*temporary.folder, temporary.name, new_name);
    if (named.ok())
        temporary.name = new_name;
    return named;
}

// A step on the way to a new file that could not be taken: nullopt when
// another way is open (a name taken by another user's file is not this
// run's to remove), else the failure.
std::optional<status> new_file_failed(const char* doing, const fs_result& step)
{
    if (step.problem == fs_problem::not_possible_here || step.problem == fs_problem::name_taken)
        return std::nullopt;
    return failed_unchanged(doing, step.reason);
}

// Puts a new file in the list's place. nullopt when a new file cannot carry
// everything the list carries, or cannot take its name, here.
std::optional<status> replace_with_new_file(const opened_list& list, std::string_view sorted)
{
    bool may_be_unnamed = true;
    for (;;) {
        own_file temporary(list.folder);
        fs_result step = create_temporary(written_name(list.file_name), may_be_unnamed, temporary);
        if (!step.ok())
            return new_file_failed("cannot create the sorted list", step);
        file_facts made;
        if (step = describe(temporary.file, made); !step.ok())
            return failed_unchanged("cannot create the sorted list", step.reason);
        // A list mounted onto its name from elsewhere: no file beside it can
        // take its place.
        if (made.identity.device != list.facts.identity.device)
            return std::nullopt;
        // Before the write, since some flags take only on an empty file;
        // and after it, since a write clears set-id bits and capabilities.
        for (bool const written : {false, true}) {
            if (written && !(step = write_at(temporary.file, 0, sorted)).ok())
                return failed_unchanged("cannot write the sorted list", step.reason);
            if (step = copy_identity(list.file, temporary.file); step.problem == fs_problem::not_possible_here)
                return std::nullopt;
            if (!step.ok())
                return failed_unchanged("cannot give the sorted list what the list carries", step.reason);
        }
        if (step = sync_file(temporary.file); !step.ok())
            return failed_unchanged("cannot write the sorted list", step.reason);
        step = name_the_sorted_list(temporary, new_file_name(list.file_name));
        // Without a way to name it (no /proc, for one), start again with a
        // file named from the start.
        if (step.problem == fs_problem::not_possible_here && may_be_unnamed && temporary.name.empty()) {
            may_be_unnamed = false;
            continue;
        }
        if (!step.ok())
            return new_file_failed("cannot name the sorted list", step);
        return take_the_name(list, temporary);
    }
}

// The rewrite failed with `error` after the first new byte may have gone
// in: the front goes back as it was, then the journal is cut off.
status put_original_back(const opened_list& list, const fs_handle& writer, std::size_t front_size,
                         const std::string& error)
{
    fs_result restored = write_into_list(list, writer, 0, front_before(list.bytes, front_size));
    if (restored.ok())
        restored = cut_list(list, writer, static_cast<std::int64_t>(list.bytes.size()));
    if (!restored.ok())
        return rewrite_failed_journal_kept(error, restored.reason);
    return rewrite_failed_list_restored(error);
}

// Rewrites the list through the handle this run holds, never by name,
// after a journal of it is safe at its end.
status rewrite_in_place(const opened_list& list, const fs_handle& writer, std::string_view sorted)
{
    if (status allowed = may_write_in_place(list); !allowed.ok())
        return allowed;
    auto const old_size = static_cast<std::int64_t>(list.bytes.size());
    std::size_t const front_size = journal_front_size(list.bytes.size(), sorted.size());
    std::string const tail = journal_tail(list.bytes, sorted);
    // Room for the journal, and for the front written twice: once by the
    // rewrite, once more should the rewrite have to be undone.
    auto const longest = old_size + static_cast<std::int64_t>(tail.size());
    auto const needed =
        static_cast<std::int64_t>(tail.size()) + 2 * static_cast<std::int64_t>(front_size) + ROOM_TO_SPARE;
    if (fs_result room = check_room(writer, longest, needed); !room.ok())
        return failed_unchanged("cannot rewrite it", room.reason);
    if (status unchanged = confirm_unchanged(list); !unchanged.ok())
        return unchanged;

    std::string_view const journal = tail;
    fs_result step = write_into_list(list, writer, old_size, journal.substr(0, 1));
    if (step.ok())
        step = write_into_list(list, writer, old_size + 1, journal.substr(1));
    if (!step.ok()) {
        // The list's text is as it was: what was added follows a Ctrl-Z.
        // It is cut off in two steps, the Ctrl-Z last: a file system short
        // of room (Btrfs) may zero the rest of the last block and still
        // fail the cut, and zeros after the text must follow a Ctrl-Z too.
        if (cut_list(list, writer, old_size + 1).ok())
            static_cast<void>(cut_list(list, writer, old_size));
        return failed_unchanged("cannot rewrite it", step.reason);
    }
    if (step = write_into_list(list, writer, 0, rewritten_start(sorted)); !step.ok())
        return put_original_back(list, writer, front_size, step.reason);
    if (step = cut_list(list, writer, static_cast<std::int64_t>(sorted.size())); !step.ok())
        return sorted_but("the copy of the old list at its end could not be cut off: " + step.reason +
                          "; the next run does that");
    // Another program may have put a new file in the list's place while it
    // was rewritten; then that is the list now, and it was not sorted.
    file_facts now;
    if (fs_result described = describe_in(list.folder, list.file_name, now); !described.ok())
        return sorted_but("its name could not be checked afterwards: " + described.reason);
    if (!now.identity.same_file(list.facts.identity))
        return failed("was replaced by another program while it was rewritten; left as that program saved it");
    return success();
}

status replace_held(const opened_list& list, const fs_handle& writer, std::string_view sorted)
{
    // A new file would break the list's other hard links, and could not
    // replace it in a folder where names are never removed.
    if (list.facts.link_count == 1 && !folder_is_append_only(list.folder)) {
        if (std::optional<status> replaced = replace_with_new_file(list, sorted))
            return *replaced;
    }
    return rewrite_in_place(list, writer, sorted);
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
    rewrite_journal journal;
    if (too_large ||
        (static_cast<std::int64_t>(list.bytes.size()) > MAX_LIST_FILE_SIZE && !read_journal(list.bytes, journal)))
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
    // The user must be allowed to write the list itself: a rename in a
    // writable folder must not become a way around a read-only list.
    if (fs_result opened = open_to_write(list.folder, list.file_name, writer); !opened.ok())
        return failed_unchanged("cannot write it", opened.reason);
    if (!is_the_list(list, writer))
        return changed_since_read();
    return success();
}

bool is_the_list(const opened_list& list, const fs_handle& file)
{
    file_facts facts;
    return describe(file, facts).ok() && facts.identity.same_file(list.facts.identity);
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

status replace_list(const opened_list& list, std::string_view sorted)
{
    fs_handle writer;
    if (status opened = open_for_writing(list, writer); !opened.ok())
        return opened;
    hold_interruptions();
    status outcome = replace_held(list, writer, sorted);
    release_interruptions();
    return outcome;
}

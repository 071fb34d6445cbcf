#include "list_file.h"

#include "list_file_messages.h"
#include "own_files.h"
#include "whole_file.h"

#include <optional>
#include <utility>

namespace {

// How often the run takes a list that another program keeps replacing
// while the run waits for its lock, before it gives up.
constexpr int MAX_OPEN_ATTEMPTS = 16;

// How long the run keeps trying to put the sorted list in place while
// another program (a virus scanner, a backup) holds the list for a moment.
constexpr int FIRST_PAUSE_MS = 10;
constexpr int MOST_WAITED_MS = 1000;

// A file system that copies on write needs room for every block written,
// even over old ones, and for its own records of them; and what it reports
// as free is an estimate. Before the list is rewritten in place, twice its
// size and this much more must be free.
constexpr std::int64_t ROOM_TO_SPARE = std::int64_t{1024} * 1024;

// A list that is not there may just be looked for in the wrong folder:
// the message says which folder that was.
status could_not_open(const fs_result& opened)
{
    std::string folder;
    if (opened.problem == fs_problem::missing && current_folder(folder).ok())
        return not_found_in(opened.reason, folder);
    return failed(opened.reason);
}

// Opens the list and waits for its lock. While the run waited, another
// program may have put a new file in the list's place: then that one is
// the list.
status open_locked(const char* name, opened_list& list)
{
    for (int attempt = 0; attempt < MAX_OPEN_ATTEMPTS; ++attempt) {
        list = opened_list{};
        if (fs_result opened = open_list(name, list.file, list.writable, list.not_writable); !opened.ok())
            return could_not_open(opened);
        if (fs_result described = describe(list.file, list.facts); !described.ok())
            return failed(described.reason);
        if (list.facts.kind == file_kind::folder)
            return failed("Is a directory");
        if (list.facts.kind != file_kind::regular)
            return failed("not a regular file");
        // Where the file system has no such locks, the checks before the
        // list is replaced still see another program's save.
        if (fs_result locked = lock_exclusively(list.file);
            !locked.ok() && locked.problem != fs_problem::not_possible_here)
            return failed("cannot lock it: " + locked.reason + "; the list is unchanged");
        file_facts named;
        if (fs_result described = describe_name(name, named); !described.ok())
            return failed(described.reason);
        // Taken after the lock: what the program that held it may have
        // written meanwhile shows here.
        if (named.identity.same_file(list.facts.identity)) {
            list.facts = named;
            return success();
        }
    }
    return failed("keeps being replaced by another program; the list is unchanged");
}

// Makes sure the name still leads to the list this run read, holding the
// same bytes, whatever the time stamps' granularity.
status confirm_unchanged(const char* name, const opened_list& list)
{
    file_facts now;
    if (fs_result described = describe_name(name, now); !described.ok())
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

// A file of the run's own in a folder. Its name, once it has one, is
// removed when the run leaves it behind, unless it was kept.
struct own_file {
    const fs_folder* folder = nullptr;
    fs_handle file;
    std::string name;

    own_file() = default;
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

fs_result create_temporary(const fs_folder& folder, const std::string& name, bool may_be_unnamed, own_file& made)
{
    made.folder = &folder;
    if (may_be_unnamed) {
        fs_result created = create_unnamed_file(folder, made.file);
        if (created.problem != fs_problem::not_possible_here)
            return created;
    }
    fs_result created = create_new_file(folder, name, made.file);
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

// After two names were swapped, the temporary name holds what the list's
// name held. It must be the list this run read, with the bytes it read;
// else another program saved it at that very moment, and its file gets
// the name back.
status finish_exchange(const opened_list& list, own_file& temporary)
{
    file_facts swapped_out;
    bool same = false;
    bool const as_read = describe_in(*temporary.folder, temporary.name, swapped_out).ok() &&
                         swapped_out.identity.same_file(list.facts.identity) &&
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
std::optional<status> take_the_name(const char* name, const opened_list& list, own_file& temporary)
{
    if (status unchanged = confirm_unchanged(name, list); !unchanged.ok())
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
fs_result name_the_sorted_list(const fs_folder& folder, own_file& temporary, const std::string& new_name)
{
    fs_result named = temporary.name.empty() ? name_unnamed_file(folder, temporary.file, new_name)
                                             : move_to_unused_name(folder, temporary.name, new_name);
    if (named.ok())
        temporary.name = new_name;
    return named;
}

// Puts a new file in the list's place. nullopt when a new file cannot carry
// everything the list carries, or cannot take its name, here.
std::optional<status> replace_with_new_file(const char* name, const opened_list& list, std::string_view sorted)
{
    fs_folder const& folder = list.folder;
    bool may_be_unnamed = true;
    for (;;) {
        own_file temporary;
        fs_result step = create_temporary(folder, written_name(list.file_name), may_be_unnamed, temporary);
        if (step.problem == fs_problem::not_possible_here)
            return std::nullopt;
        if (!step.ok())
            return failed_unchanged("cannot create the sorted list", step.reason);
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
            if (written && !(step = write_whole(temporary.file, sorted, 0)).ok())
                return failed_unchanged("cannot write the sorted list", step.reason);
            if (step = copy_identity(list.file, temporary.file); step.problem == fs_problem::not_possible_here)
                return std::nullopt;
            if (!step.ok())
                return failed_unchanged("cannot give the sorted list what the list carries", step.reason);
        }
        if (step = sync_file(temporary.file); !step.ok())
            return failed_unchanged("cannot write the sorted list", step.reason);
        step = name_the_sorted_list(folder, temporary, new_file_name(list.file_name));
        // Without a way to name it (no /proc, for one), start again with a
        // file named from the start.
        if (step.problem == fs_problem::not_possible_here && may_be_unnamed && temporary.name.empty()) {
            may_be_unnamed = false;
            continue;
        }
        if (!step.ok())
            return failed_unchanged("cannot name the sorted list", step.reason);
        return take_the_name(name, list, temporary);
    }
}

// A complete, synced record of the list's bytes, made before the list is
// overwritten: beside the list where its folder allows, else in the
// system's folder for temporary files.
status make_record(const opened_list& list, bool beside_allowed, own_file& record)
{
    std::string const bytes = make_recovery_record(list.bytes, list.full_path, list.facts.mode);
    fs_result outcome{fs_problem::not_possible_here, "no folder can take it"};
    for (bool const beside : {true, false}) {
        if (beside && !beside_allowed)
            continue;
        if (!beside && !(outcome = list.elsewhere_opened).ok())
            break;
        fs_folder const& folder = record_folder(list, beside);
        std::string const name = record_name(list, beside);
        record.folder = &folder;
        outcome = create_new_file(folder, name, record.file);
        if (!outcome.ok())
            continue;
        record.name = name;
        outcome = write_whole(record.file, bytes, 0);
        if (outcome.ok())
            outcome = sync_file(record.file);
        if (outcome.ok())
            outcome = sync_folder_where_possible(folder, record.file);
        if (outcome.ok())
            return success();
        static_cast<void>(remove_name(folder, record.name));
        record.name.clear();
        record.file = fs_handle();
    }
    return failed_unchanged("cannot make a copy of it before rewriting it", outcome.reason);
}

// Whether the list holds the bytes it was read with.
bool holds_original(const opened_list& list)
{
    bool same = false;
    return holds_exactly(list.file, list.bytes, same).ok() && same;
}

status put_original_back(opened_list& list, own_file& record, const std::string& error)
{
    // A failed write may have left the list any size.
    fs_result restored = write_whole(list.file, list.bytes, -1);
    if (restored.ok())
        restored = sync_file(list.file);
    // A write refused at once, on a file system that needs new room even to
    // write the same bytes again, left the list as it was.
    if (!restored.ok() && holds_original(list))
        restored = fs_ok();
    if (!restored.ok()) {
        return rewrite_failed_copy_kept(error, restored.reason, record.keep_path());
    }
    std::string const leftover = remove_name(*record.folder, record.name).ok() ? "" : record.path();
    record.keep();
    return rewrite_failed_list_restored(error, leftover);
}

// Rewrites the list through the file this run holds open, never by name,
// after a record of it is safe.
status rewrite_in_place(const char* name, opened_list& list, bool record_beside_allowed, std::string_view sorted)
{
    // Room for the record and the rewrite both, before either is written.
    auto const size = static_cast<std::int64_t>(sorted.size());
    if (fs_result room = check_room(list.file, size, 2 * size + ROOM_TO_SPARE); !room.ok())
        return failed_unchanged("cannot rewrite it", room.reason);
    own_file record;
    if (status recorded = make_record(list, record_beside_allowed, record); !recorded.ok())
        return recorded;
    if (status unchanged = confirm_unchanged(name, list); !unchanged.ok())
        return unchanged;

    fs_result written = write_whole(list.file, sorted, static_cast<std::int64_t>(list.bytes.size()));
    if (written.ok()) {
        // A write clears the set-id bits; put them back where the user may.
        static_cast<void>(restore_mode(list.file, list.facts.mode));
        written = sync_file(list.file);
    }
    if (!written.ok())
        return put_original_back(list, record, written.reason);

    if (fs_result removed = remove_name(*record.folder, record.name); !removed.ok()) {
        return sorted_but("a copy of the old list could not be removed and is left as " + record.keep_path() + ": " +
                          removed.reason);
    }
    record.keep();
    // Another program may have put a new file in the list's place while it
    // was rewritten; then that is the list now, and it was not sorted.
    file_facts now;
    if (fs_result described = describe_name(name, now); !described.ok())
        return sorted_but("its name could not be checked afterwards: " + described.reason);
    if (!now.identity.same_file(list.facts.identity))
        return failed("was replaced by another program while it was rewritten; left as that program saved it");
    return success();
}

status replace_held(const char* name, opened_list& list, std::string_view sorted)
{
    // A new file would break the list's other hard links, and could not
    // replace it, nor a record be removed, in a folder where names are
    // never removed.
    bool const append_only = folder_is_append_only(list.folder);
    if (list.facts.link_count == 1 && !append_only) {
        if (std::optional<status> replaced = replace_with_new_file(name, list, sorted))
            return *replaced;
    }
    return rewrite_in_place(name, list, !append_only, sorted);
}

} // namespace

status open_and_read_list(const char* name, opened_list& list)
{
    if (status opened = open_locked(name, list); !opened.ok())
        return opened;
    bool too_large = false;
    if (fs_result read = read_whole(list.file, list.facts.identity.size, MAX_LIST_FILE_SIZE, list.bytes, too_large);
        !read.ok())
        return failed(read.reason);
    if (too_large)
        return too_large_for_a_list();
    file_facts after;
    if (fs_result described = describe(list.file, after); !described.ok())
        return failed(described.reason);
    if (after.identity != list.facts.identity || static_cast<std::size_t>(after.identity.size) != list.bytes.size())
        return changed_while_read();
    return success();
}

status replace_list(const char* name, opened_list& list, std::string_view sorted)
{
    // The user must be allowed to write the list itself: a rename in a
    // writable folder must not become a way around a read-only list.
    if (!list.writable)
        return failed_unchanged("cannot write it", list.not_writable);
    hold_interruptions();
    status outcome = replace_held(name, list, sorted);
    release_interruptions();
    return outcome;
}

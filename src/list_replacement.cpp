#include "list_replacement.h"

#include "file_contents.h"
#include "in_place_rewrite.h"
#include "messages.h"
#include "own_file_names.h"

#include <utility>

namespace {

// How long the run keeps trying to put the sorted list in place while
// another program (a virus scanner, a backup) holds the list for a moment.
constexpr int MOST_WAITED_MS = 1000;

// A file of the run's own in the list's folder. Its name, once it has one,
// is removed when the run leaves it behind, unless it was kept.
struct own_file {
    const fs_folder* folder = nullptr;
    fs_handle file;
    file_identity identity; // as made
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
    // The file has this name now, made or moved to by the run.
    void named(std::string now) { name = std::move(now); }
    void keep() { name.clear(); }
    // Keeps the file, for a message that names it.
    std::string keep_path()
    {
        std::string kept = path();
        keep();
        return kept;
    }
};

// Whether a step on the way to a new file that failed leaves the list's
// rewrite in place open: the system, the file system or the folder cannot
// make, dress or name such a file here, or something not the run's has the
// name it was to take. A missing name or a failing system is a failure.
bool new_file_not_possible_here(const fs_result& step)
{
    switch (step.error) {
    case fs_error::name_taken:
    case fs_error::denied:
    case fs_error::unsupported:
    case fs_error::read_only:
    case fs_error::other_device:
    case fs_error::in_use:
    case fs_error::name_too_long:
    case fs_error::too_many_links:
        return true;
    case fs_error::none:
    case fs_error::missing:
    case fs_error::other:
        break;
    }
    return false;
}

bool name_holds(const fs_folder& folder, const std::string& name, const file_identity& identity)
{
    file_facts facts;
    return describe_in(folder, name, facts).ok() && facts.identity.same_file(identity);
}

// Another program that holds the list or the sorted file for a moment (a
// virus scanner, an indexer, a backup) makes the rename fail as in use, or
// as denied while it lets go of a file it was deleting: worth a few more
// tries. Stops at once when the list was left aside.
fs_result rename_with_retries(const opened_list& list, const std::string& from, const std::string& aside)
{
    back_off waiting(MOST_WAITED_MS);
    for (;;) {
        fs_result moved = rename_over(list.folder, from, list.file_name, aside);
        if ((moved.error != fs_error::in_use && moved.error != fs_error::denied) ||
            name_holds(list.folder, aside, list.facts.identity) || !waiting.pause())
            return moved;
    }
}

// A folder that cannot be synced at all (no such call for folders here, or
// not allowed to open one for it) is no failure.
fs_result sync_folder_where_possible(const fs_folder& folder, const fs_handle& file)
{
    fs_result synced = sync_folder(folder, file);
    bool const cannot_sync = synced.error == fs_error::unsupported || synced.error == fs_error::denied;
    return cannot_sync ? fs_ok() : synced;
}

status sync_after_rename(const fs_folder& folder, const fs_handle& sorted)
{
    if (fs_result synced = sync_folder_where_possible(folder, sorted); !synced.ok())
        return failed(message::sorted_but_folder_not_synced, {synced.reason});
    return success();
}

// After two names were swapped, the temporary name holds what the list's
// name held, and the list's name the sorted list. The first must be the
// list this run read, with the bytes it read: this one look covers every
// write and save up to the swap. Else another program saved it meanwhile,
// and its file gets the name back; so does the list whose bytes could not
// be read to tell.
status finish_exchange(const opened_list& list, own_file& temporary)
{
    bool const same_files = name_holds(list.folder, list.file_name, temporary.identity) &&
                            name_holds(list.folder, temporary.name, list.facts.identity);
    bool same = false;
    fs_result const read = same_files ? holds_exactly(list.file, list.bytes, same) : fs_ok();
    if (!same) {
        fs_result back = exchange_names(list.folder, temporary.name, list.file_name);
        if (!back.ok() && !read.ok())
            return failed(message::sorted_but_old_list_left, {temporary.keep_path(), back.reason});
        if (!back.ok())
            return failed(message::saved_at_the_swap_and_kept_as, {temporary.keep_path(), back.reason});
        if (!read.ok())
            return failed(message::cannot_check_it_before_replacing_it, {read.reason});
        return failed(message::changed_since_read);
    }
    if (fs_result removed = remove_name(list.folder, temporary.name); !removed.ok()) {
        return failed(message::sorted_but_old_list_left, {temporary.keep_path(), removed.reason});
    }
    temporary.keep();
    return sync_after_rename(list.folder, temporary.file);
}

// What an attempt to put a new file in the list's place came to: done, for
// better or worse, or the list is to be rewritten in place instead.
struct new_file_attempt {
    enum class way { taken, rewrite_in_place } then = way::taken;
    status outcome; // when the way was taken

    // A step's status is returned as it is: the way was taken.
    // cppcheck-suppress noExplicitConstructor
    new_file_attempt(status taken) : outcome(std::move(taken)) {}
    explicit new_file_attempt(way other) : then(other) {}
};

new_file_attempt const REWRITE_IN_PLACE{new_file_attempt::way::rewrite_in_place};

// A step on the way to a new file that could not be taken: the rewrite in
// place when that way is open (a name taken by another user's file is not
// this run's to remove), else the failure.
new_file_attempt new_file_failed(message doing, const fs_result& step)
{
    if (new_file_not_possible_here(step))
        return REWRITE_IN_PLACE;
    return failed(doing, {step.reason});
}

// Gives the complete, synced temporary file the list's name, unless the
// folder does not allow it: then the list is rewritten in place.
new_file_attempt take_the_name(const opened_list& list, own_file& temporary)
{
    if (status same = confirm_same_file(list); !same.ok())
        return same;
    // Swapping the names, rather than renaming over the list, leaves the
    // old list within reach, to check that it is the one this run read,
    // bytes and all.
    fs_result swapped = exchange_names(list.folder, temporary.name, list.file_name);
    if (swapped.ok())
        return finish_exchange(list, temporary);
    // No swap in this system or file system: a rename over the list.
    // Anything else that stops a swap stops a rename as well.
    if (swapped.error != fs_error::unsupported && swapped.error != fs_error::other_device)
        return new_file_failed(message::cannot_put_the_sorted_list_in_place, swapped);
    // Nothing is left to look at after a rename: the bytes are compared
    // before it.
    if (status same = confirm_same_bytes(list); !same.ok())
        return same;
    // Where the rename moves the list aside first, the name it goes to must
    // be free: something there now is not the run's (the run's own was
    // settled before it sorted), and is not the run's to replace.
    std::string const aside = aside_name(list.file_name);
    if (file_facts there; describe_in(list.folder, aside, there).error != fs_error::missing)
        return REWRITE_IN_PLACE;
    // Windows cannot move a file over the list while the file is open.
    if (fs_result closed = temporary.file.close(); !closed.ok())
        return failed(message::cannot_close_the_sorted_list, {closed.reason});
    fs_result moved = rename_with_retries(list, temporary.name, aside);
    if (!moved.ok() && name_holds(list.folder, aside, list.facts.identity))
        return failed(message::list_left_aside, {moved.reason, list.folder.path + aside, temporary.keep_path()});
    // Still held by another program after the tries: the list stays.
    if (moved.error == fs_error::in_use)
        return failed(message::cannot_put_the_sorted_list_in_place, {moved.reason});
    if (!moved.ok())
        return new_file_failed(message::cannot_put_the_sorted_list_in_place, moved);
    temporary.keep();
    // The list's own file is on the same file system.
    return sync_after_rename(list.folder, list.file);
}

// Puts a new file in the list's place, unless a new file cannot carry
// everything the list carries, or cannot take its name, here.
new_file_attempt replace_with_new_file(const opened_list& list, std::string_view sorted)
{
    // Made under the run's own name by this very call, or not at all
    // (another user's file there is theirs); what a kill leaves there the
    // next run removes. The same on every system: no /proc, no privilege.
    own_file temporary(list.folder);
    std::string const written = written_name(list.file_name);
    fs_result step = create_new_file(list.folder, written, temporary.file);
    if (!step.ok())
        return new_file_failed(message::cannot_create_the_sorted_list, step);
    temporary.named(written);
    file_facts made;
    if (step = describe(temporary.file, made); !step.ok())
        return failed(message::cannot_create_the_sorted_list, {step.reason});
    temporary.identity = made.identity;
    // A list mounted onto its name from elsewhere: no file beside it can
    // take its place.
    if (made.identity.device != list.facts.identity.device)
        return REWRITE_IN_PLACE;
    // Before the write, since some flags take only on an empty file.
    if (step = copy_identity(list.file, temporary.file); !step.ok())
        return new_file_failed(message::cannot_give_the_sorted_list_what_the_list_carries, step);
    if (step = write_at(temporary.file, 0, sorted); !step.ok())
        return failed(message::cannot_write_the_sorted_list, {step.reason});
    // The write cleared set-id bits and file capabilities: where the list
    // has them, they are given again.
    bool capabilities = true;
    if ((list.facts.mode & SET_ID_BITS) != 0 || !has_file_capabilities(list.file, capabilities).ok() || capabilities) {
        if (step = copy_identity(list.file, temporary.file); !step.ok())
            return new_file_failed(message::cannot_give_the_sorted_list_what_the_list_carries, step);
    }
    if (step = sync_file(temporary.file); !step.ok())
        return failed(message::cannot_write_the_sorted_list, {step.reason});
    // Moved, so that a crash leaves under the name it takes the list's
    // place from only a complete, synced file.
    std::string const complete = new_file_name(list.file_name);
    if (step = move_to_unused_name(list.folder, written, complete); !step.ok())
        return new_file_failed(message::cannot_name_the_sorted_list, step);
    temporary.named(complete);
    return take_the_name(list, temporary);
}

// A new file in the list's place, else the list rewritten in place through
// a handle opened only then.
status replace_by_new_file_else_in_place(const opened_list& list, std::string_view sorted)
{
    if (new_file_attempt replaced = replace_with_new_file(list, sorted); replaced.then == new_file_attempt::way::taken)
        return std::move(replaced.outcome);
    fs_handle writer;
    if (status opened = open_for_writing(list, writer); !opened.ok())
        return opened;
    return rewrite_in_place(list, writer, sorted);
}

} // namespace

status replace_list(const opened_list& list, std::string_view sorted)
{
    // A new file would break the list's other hard links, and could not
    // replace it in a folder where names are never removed.
    bool const new_file = list.facts.link_count == 1 && !list.folder_facts.append_only;
    // The user must be allowed to write the list itself, whichever way:
    // a rename in a writable folder must not become a way around a
    // read-only list. A new file needs no handle to write the list with.
    fs_handle writer;
    if (status allowed = new_file ? may_write(list) : open_for_writing(list, writer); !allowed.ok())
        return allowed;
    hold_interruptions();
    status outcome =
        new_file ? replace_by_new_file_else_in_place(list, sorted) : rewrite_in_place(list, writer, sorted);
    release_interruptions();
    return outcome;
}

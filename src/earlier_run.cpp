/*
 * Finds what an interrupted run left behind and clears it up or undoes it. find_earlier_run comes
 * first: it fills in the list's folders and names, removes a half-written sorted list, and loads a
 * leftover new file and a matching recovery record into `earlier`. The other two act on that:
 * settle_new_file_left removes the new file or reports it, and undo_interrupted_rewrite puts the
 * recorded bytes back into the list. Failures come back as a status, and the record is removed
 * only once the list is whole.
 */
#include "earlier_run.h"

#include "list_file_messages.h"
#include "own_files.h"
#include "whole_file.h"

namespace {

// A file an earlier run left may be there; `found` says whether one is.
status read_left_file(const fs_folder& folder, const std::string& name, std::string& bytes, bool& found)
{
    fs_handle file;
    fs_result outcome = open_to_read(folder, name, file);
    // Any problem but a missing file counts as found, so a file that cannot be opened is reported
    // below, not taken for absent.
    found = outcome.problem != fs_problem::missing;
    if (!found)
        return success();
    file_facts facts;
    if (outcome.ok())
        outcome = describe(file, facts);
    bool too_large = false;
    if (outcome.ok())
        outcome = read_whole(file, facts.identity.size, MAX_RECORD_SIZE, bytes, too_large);
    if (outcome.ok() && too_large)
        outcome = {fs_problem::failed, "too large for a list"};
    if (!outcome.ok())
        return cannot_read_left_file(folder.path + name, outcome.reason);
    return success();
}

// Success does not mean that a record was found: the record fields count only when `record_found`
// is set, as a skipped record may leave its bytes behind.
status find_record(opened_list& list, earlier_run& earlier)
{
    for (bool const beside : {true, false}) {
        if (!beside && !list.elsewhere_opened.ok())
            break;
        fs_folder const& folder = record_folder(list, beside);
        std::string const name = record_name(list, beside);
        bool exists = false;
        if (status read = read_left_file(folder, name, earlier.record_bytes, exists); !read.ok())
            return read;
        if (!exists)
            continue;
        if (!read_recovery_record(earlier.record_bytes, earlier.record)) {
            // Cut short while it was written, before the list was touched.
            if (fs_result removed = remove_name(folder, name); !removed.ok())
                return cannot_remove_left_file(folder.path + name, removed.reason);
            continue;
        }
        // A readable record of another list stays where it is, and the search goes on.
        if (record_is_of(earlier.record, list, beside)) {
            earlier.record_found = true;
            earlier.record_beside = beside;
            earlier.record_name = name;
            return success();
        }
    }
    return success();
}

} // namespace

status find_earlier_run(const char* name, opened_list& list, earlier_run& earlier)
{
    std::string folder_path;
    fs_result opened = open_folder_of(name, list.folder, list.file_name);
    if (opened.ok())
        opened = folder_full_path(list.folder, folder_path);
    if (!opened.ok())
        return failed_unchanged("cannot open its folder", opened.reason);
    list.full_path = folder_path + list.file_name;
    // Kept, not returned: without the temporary folder only the search there is skipped.
    list.elsewhere_opened = open_temporary_folder(list.elsewhere);
    // A sorted list cut short while it was written: the list was not
    // touched yet.
    std::string const written = written_name(list.file_name);
    if (file_facts facts; describe_in(list.folder, written, facts).ok()) {
        if (fs_result removed = remove_name(list.folder, written); !removed.ok())
            return cannot_remove_left_file(list.folder.path + written, removed.reason);
    }
    if (status read =
            read_left_file(list.folder, new_file_name(list.file_name), earlier.new_file_bytes, earlier.new_file_found);
        !read.ok())
        return read;
    return find_record(list, earlier);
}

// The caller decides `holds_nothing_more`; when it is false the file stays and the status names
// it.
status settle_new_file_left(const opened_list& list, bool holds_nothing_more)
{
    std::string const name = new_file_name(list.file_name);
    if (!holds_nothing_more)
        return other_names_left(list.folder.path + name);
    if (fs_result removed = remove_name(list.folder, name); !removed.ok())
        return cannot_remove_left_file(list.folder.path + name, removed.reason);
    return success();
}

// Needs a found record and the list's current contents in `list.bytes`.
status undo_interrupted_rewrite(opened_list& list, const earlier_run& earlier, std::string_view sorted_original,
                                std::string& notice)
{
    fs_folder const& folder = record_folder(list, earlier.record_beside);
    std::string const record_path = folder.path + earlier.record_name;
    std::string_view const original = earlier.record.original;
    // If the original has 300 bytes and the list holds just its first 120, it matches neither form
    // and is written back; a full match needs no write.
    bool const whole = list.bytes == original || list.bytes == sorted_original;
    if (!whole) {
        if (!list.writable)
            return cannot_put_back(record_path, list.not_writable);
        fs_result restored = write_whole(list.file, original, static_cast<std::int64_t>(list.bytes.size()));
        if (restored.ok()) {
            // The cut-short write cleared the set-id bits; put them back
            // where the user may.
            static_cast<void>(restore_mode(list.file, earlier.record.mode));
            restored = sync_file(list.file);
        }
        if (!restored.ok())
            return cannot_put_back(record_path, restored.reason);
        list.bytes = original;
        list.facts.mode = earlier.record.mode;
    }
    // Last, because until the restored list is synced a further interruption still needs the
    // record.
    if (fs_result removed = remove_name(folder, earlier.record_name); !removed.ok())
        return cannot_remove_left_file(record_path, removed.reason);
    notice = interrupted_rewrite_undone(whole, record_path);
    return success();
}

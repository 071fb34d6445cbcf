#include "recovery.h"

#include "file_contents.h"
#include "messages.h"
#include "own_file_names.h"

namespace {

// A file the run itself makes beside the list: a regular file with one
// name, owned by the runner or, once it carries the list's owner, by
// them. Whatever else is at the name belongs to someone else, who may be
// hostile: it is neither read, nor removed, nor reason to stop.
bool is_own_file(const opened_list& list, const file_facts& facts)
{
    return facts.kind == file_kind::regular && facts.link_count == 1 &&
           (facts.owner == runner_id() || facts.owner == list.facts.owner);
}

bool own_file_at(const opened_list& list, const std::string& name)
{
    file_facts facts;
    return describe_in(list.folder, name, facts).ok() && is_own_file(list, facts);
}

} // namespace

status settle_journal(opened_list& list, const rewrite_journal& journal, std::string_view new_bytes,
                      bool new_bytes_known, std::string& notice)
{
    std::string_view const front = std::string_view(list.bytes).substr(0, journal.start);
    std::string const before = front_before(journal.old_bytes, journal.front_size);
    std::string const after = front_after(journal.old_bytes, journal.front_size, new_bytes);
    if (!new_bytes_known || !is_crash_state(front, journal.old_bytes, new_bytes)) {
        // The journal is then what follows a Ctrl-Z: the sorted list drops
        // it like any other.
        notice = saved_since_interrupted_rewrite();
        return success();
    }
    fs_handle writer;
    if (status opened = open_for_writing(list, writer); !opened.ok())
        return opened;
    if (status allowed = may_write_in_place(list); !allowed.ok())
        return allowed;
    std::string original(journal.old_bytes);
    fs_result restored = front == before ? fs_ok() : write_into_list(list, writer, 0, before);
    if (restored.ok())
        restored = cut_list(list, writer, static_cast<std::int64_t>(original.size()));
    if (!restored.ok())
        return cannot_put_back(restored.reason);
    notice = interrupted_rewrite_undone(front == before || front == after);
    now_holds(list, std::move(original));
    return success();
}

status remove_written_file_left(const opened_list& list)
{
    std::string const name = written_name(list.file_name);
    if (!own_file_at(list, name))
        return success();
    if (fs_result removed = remove_name(list.folder, name); !removed.ok() && removed.error != fs_error::missing)
        return cannot_remove_left_file(list.folder.path + name, removed.reason);
    return success();
}

status read_list_left(const opened_list& list, const std::string& name, std::string& bytes, bool& found)
{
    found = false;
    fs_handle file;
    file_facts facts;
    if (!open_to_read(list.folder, name, file).ok() || !describe(file, facts).ok() || !is_own_file(list, facts))
        return success();
    bool too_large = false;
    if (fs_result read = read_whole(file, facts.identity.size, MAX_JOURNALED_FILE_SIZE, bytes, too_large); !read.ok())
        return cannot_read_left_file(list.folder.path + name, read.reason);
    // Larger than any sorted list: not one the run made.
    found = !too_large;
    return success();
}

status settle_list_left(const opened_list& list, const std::string& name, bool holds_nothing_more)
{
    if (!holds_nothing_more)
        return other_names_left(list.folder.path + name);
    if (fs_result removed = remove_name(list.folder, name); !removed.ok())
        return cannot_remove_left_file(list.folder.path + name, removed.reason);
    return success();
}

#include "sort_run.h"

#include "held_list.h"
#include "list_replacement.h"
#include "list_text.h"
#include "map_order.h"
#include "messages.h"
#include "own_file_names.h"
#include "recovery.h"

#include "platform_memory.h"

#include <new>
#include <string>

namespace {

// A list for `bytes`, its table and entries kept to the end of the run
// with their pages in place at once where the system allows. Giving them
// back would only cost the run time: the system takes all memory back at
// once when the process ends.
map_list& lasting_map_list(std::string_view bytes)
{
    void* table = obtain_populated_memory(sizeof(map_list));
    if (table == nullptr)
        table = ::operator new(sizeof(map_list));
    map_list& list = *new (table) map_list;
    std::size_t const capacity = entries_needed(bytes);
    list.entries.reserve(capacity, static_cast<map_entry*>(obtain_populated_memory(capacity * sizeof(map_entry))));
    return list;
}

// The list's bytes as this tool writes them once sorted.
status sorted_form(std::string_view bytes, std::string& sorted)
{
    map_list& map_names = lasting_map_list(bytes);
    // Its 0x00 bytes would cut every name: the list would be destroyed.
    if (const char* const encoding = wide_text_encoding(bytes))
        return wide_text(encoding);
    if (load_map_list(bytes, map_names) == load_outcome::too_many_entries)
        return too_many_names(count_names(bytes), MAX_MAP_ENTRIES);
    sort_map_list(map_names);
    // Each name is a piece of the text, and gains CR LF: the written form
    // fits in this, without a pass to measure it.
    sorted.reserve(bytes.size() + 2 * static_cast<std::size_t>(map_names.count));
    save_map_list(map_names, sorted);
    return success();
}

// An earlier run cut short while it rewrote the list in place left a
// journal at the list's end; the list is made whole before it is sorted.
status undo_interrupted_rewrite(opened_list& list, std::string& notice)
{
    rewrite_journal journal;
    if (!read_journal(list.bytes, journal))
        return success();
    // What that run was writing is the old list sorted: made again here,
    // and known only if it matches what the journal says was written.
    std::string new_bytes;
    bool const known = sorted_form(journal.old_bytes, new_bytes).ok() && journal_writes(journal, new_bytes);
    return settle_journal(list, journal, new_bytes, known, notice);
}

// A list that an earlier run left beside the list, cut short before or
// after the sorted list took the list's name, holds nothing more than the
// list: it is the list, the list sorted, or the list is it sorted. Anything
// else, such as another program's save that could not be put back, is kept.
status remove_earlier_list(const opened_list& list, const std::string& name)
{
    std::string left;
    bool found = false;
    if (status read = read_list_left(list, name, left, found); !read.ok() || !found)
        return read;
    std::string from_left;
    std::string from_list;
    bool const nothing_more = left == list.bytes || (sorted_form(left, from_left).ok() && from_left == list.bytes) ||
                              (sorted_form(list.bytes, from_list).ok() && from_list == left);
    return settle_list_left(list, name, nothing_more);
}

status tidy_after_earlier_run(opened_list& list, std::string& notice)
{
    if (list.moved_back)
        notice = list_moved_back(aside_name(list.file_name));
    if (status undone = undo_interrupted_rewrite(list, notice); !undone.ok())
        return undone;
    if (status removed = remove_written_file_left(list); !removed.ok())
        return removed;
    for (std::string const& name : {new_file_name(list.file_name), aside_name(list.file_name)}) {
        if (status removed = remove_earlier_list(list, name); !removed.ok())
            return removed;
    }
    return success();
}

status sort_opened_list(opened_list& list)
{
    std::string sorted;
    if (status formed = sorted_form(list.bytes, sorted); !formed.ok())
        return formed;
    // Nothing to write is the safest write: the file keeps its inode and
    // time stamps.
    if (sorted == list.bytes)
        return success();
    return replace_list(list, sorted);
}

} // namespace

status sort_list_file(const char* name)
{
    report_file_size_limits();
    opened_list list;
    if (status read = open_and_read_list(name, list); !read.ok())
        return read;
    std::string notice;
    if (status tidied = tidy_after_earlier_run(list, notice); !tidied.ok())
        return tidied;
    status outcome = sort_opened_list(list);
    outcome.notice = notice;
    return outcome;
}

#include "sort_run.h"

#include "earlier_run.h"
#include "list_file.h"
#include "map_list_file.h"
#include "map_order.h"

#include <memory>
#include <string>

namespace {

// The list's bytes as this tool writes them once sorted, through
// `map_names`, which must be empty.
status sorted_form(std::string_view bytes, map_list& map_names, std::string& sorted)
{
    // Its 0x00 bytes would cut every name: the list would be destroyed.
    if (is_utf16_text(bytes))
        return failed("is UTF-16 text (\"Unicode\"); save it as plain text (ANSI or UTF-8) and run again; "
                      "the list is unchanged");
    if (load_map_list(bytes, map_names) == load_outcome::too_many_entries)
        return failed("holds more than " + std::to_string(MAX_MAP_ENTRIES) +
                      " names, the most a list may have; the list is unchanged");
    sort_map_list(map_names);
    // Each name is a piece of the text, and gains CR LF: the written form
    // fits in this, without a pass to measure it.
    sorted.reserve(bytes.size() + 2 * static_cast<std::size_t>(map_names.count));
    save_map_list(map_names, sorted);
    return success();
}

status sorted_form(std::string_view bytes, std::string& sorted)
{
    auto map_names = std::make_unique<map_list>();
    return sorted_form(bytes, *map_names, sorted);
}

// An earlier run cut short while it rewrote the list in place leaves a
// record of the list as it was; the list is made whole before it is sorted.
status undo_earlier_rewrite(opened_list& list, const earlier_run& earlier, std::string& notice)
{
    // The record's list was sorted once; should it fail now, the original
    // simply goes back.
    std::string sorted_original;
    static_cast<void>(sorted_form(earlier.record.original, sorted_original));
    return undo_interrupted_rewrite(list, earlier, sorted_original, notice);
}

// A sorted list that an earlier run left beside the list, cut short before
// or after it took the list's name, holds nothing more than the list: it
// is the list, the list sorted, or the list is it sorted. Anything else,
// such as another program's save that could not be put back, is kept.
status remove_earlier_new_file(const opened_list& list, const earlier_run& earlier)
{
    std::string from_new_file;
    std::string from_list;
    bool const nothing_more =
        earlier.new_file_bytes == list.bytes ||
        (sorted_form(earlier.new_file_bytes, from_new_file).ok() && from_new_file == list.bytes) ||
        (sorted_form(list.bytes, from_list).ok() && from_list == earlier.new_file_bytes);
    return settle_new_file_left(list, nothing_more);
}

status tidy_after_earlier_run(const char* name, opened_list& list, std::string& notice)
{
    earlier_run earlier;
    if (status found = find_earlier_run(name, list, earlier); !found.ok())
        return found;
    if (earlier.record_found) {
        if (status undone = undo_earlier_rewrite(list, earlier, notice); !undone.ok())
            return undone;
    }
    if (earlier.new_file_found)
        return remove_earlier_new_file(list, earlier);
    return success();
}

status sort_opened_list(const char* name, opened_list& list)
{
    // Giving the list's table and entries back here, a mapping and a block
    // at a time, would only cost the run time.
    map_list& map_names = lasting_map_list();
    std::string sorted;
    if (status formed = sorted_form(list.bytes, map_names, sorted); !formed.ok())
        return formed;
    // Nothing to write is the safest write: the file keeps its inode and
    // time stamps.
    if (sorted == list.bytes)
        return success();
    return replace_list(name, list, sorted);
}

} // namespace

status sort_list_file(const char* name)
{
    keep_freed_memory();
    opened_list list;
    if (status read = open_and_read_list(name, list); !read.ok())
        return read;
    std::string notice;
    if (status tidied = tidy_after_earlier_run(name, list, notice); !tidied.ok())
        return tidied;
    status outcome = sort_opened_list(name, list);
    outcome.notice = notice;
    return outcome;
}

#include "sort_run.h"

#include "list_file.h"
#include "map_list_file.h"
#include "map_order.h"

#include <memory>
#include <string>

status sort_list_file(const char* name)
{
    opened_list list;
    if (status read = open_and_read_list(name, list); !read.ok())
        return read;
    // Its 0x00 bytes would cut every name: the list would be destroyed.
    if (is_utf16_text(list.bytes))
        return failed("is UTF-16 text (\"Unicode\"); save it as plain text (ANSI or UTF-8) and run again; "
                      "the list is unchanged");

    auto map_names = std::make_unique<map_list>();
    if (load_map_list(list.bytes, *map_names) == load_outcome::too_many_entries)
        return failed("holds more than " + std::to_string(MAX_MAP_ENTRIES) +
                      " names, the most a list may have; the list is unchanged");
    sort_map_list(*map_names);

    std::string sorted;
    save_map_list(*map_names, sorted);
    // Nothing to write is the safest write: the file keeps its inode and
    // time stamps.
    if (sorted == list.bytes)
        return success();
    return replace_list(name, list, sorted);
}

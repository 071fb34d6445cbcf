#include "sort_run.h"

#include "list_file.h"
#include "map_list_file.h"
#include "map_order.h"

#include <memory>
#include <string>

status sort_list_file(const char* name)
{
    list_file_contents original;
    if (status read = read_list_file(name, original); !read.ok())
        return read;

    auto list = std::make_unique<map_list>();
    if (load_map_list(original.bytes, *list) == load_outcome::too_many_entries)
        return failed("holds more than " + std::to_string(MAX_MAP_ENTRIES) +
                      " names, the most a list may have; the list is unchanged");
    sort_map_list(*list);

    std::string sorted;
    save_map_list(*list, sorted);
    // Nothing to write is the safest write: the file keeps its inode and
    // time stamps.
    if (sorted == original.bytes)
        return success();
    return replace_list_file(name, original, sorted);
}

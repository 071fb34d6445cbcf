#include "sorted_form.h"

#include "list_text.h"
#include "map_order.h"
#include "messages.h"

#include "platform_memory.h"

#include <new>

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

} // namespace

status sorted_form(std::string_view bytes, std::string& sorted)
{
    map_list& map_names = lasting_map_list(bytes);
    // Its 0x00 bytes would cut every name: the list would be destroyed.
    if (std::string_view const encoding = wide_text_encoding(bytes); !encoding.empty())
        return failed(message::wide_text, {encoding});
    if (!load_map_list(bytes, map_names))
        return too_many_names(count_names(bytes));
    sort_map_list(map_names);
    // Each name is a piece of the text, and gains CR LF: the written form
    // fits in this, without a pass to measure it.
    sorted.clear();
    sorted.reserve(bytes.size() + 2 * static_cast<std::size_t>(map_names.count));
    save_map_list(map_names, sorted);
    return success();
}

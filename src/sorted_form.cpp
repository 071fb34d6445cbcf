#include "sorted_form.h"

#include "list_text.h"
#include "map_order.h"
#include "messages.h"

status sorted_form(std::string_view bytes, std::string& sorted)
{
    std::string_view const mark = utf8_mark(bytes);
    std::string_view const names = bytes.substr(mark.size());
    // Its 0x00 bytes would cut every name: the list would be destroyed.
    if (std::string_view const encoding = wide_text_encoding(names); !encoding.empty())
        return failed(message::wide_text, {encoding});
    // On the stack: no allocation, and given back as the function returns.
    map_list map_names;
    if (!load_map_list(names, map_names))
        return too_many_names(count_names(names));
    sort_map_list(map_names);
    sorted.assign(mark);
    save_map_list(map_names, sorted);
    return success();
}

bool is_sorted_form(std::string_view bytes)
{
    std::string_view const names = bytes.substr(utf8_mark(bytes).size());
    // Written names hold no 0x00, so only a wide mark in front can make
    // such bytes read as wide text, which is refused rather than left.
    return wide_text_encoding(names).empty() && is_written_in_order(names);
}

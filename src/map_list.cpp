#include "map_list.h"

#include <cstring>

std::string_view entry_text(const map_entry& entry)
{
    return {entry.data(), strnlen(entry.data(), entry.size())};
}

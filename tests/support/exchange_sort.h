#pragma once

// The list's historical order, done literally: n * n comparisons. The fast
// sort_map_list must give exactly its arrangement, ties included.

#include "map_list.h"
#include "map_order.h"

#include <utility>

inline void exchange_sort_map_list(map_list& list)
{
    for (int i = 0; i < list.count; ++i)
        for (int j = 0; j < list.count; ++j)
            if (compare_map_names(*list.slots[static_cast<std::size_t>(i)], *list.slots[static_cast<std::size_t>(j)]) <
                0)
                std::swap(list.slots[static_cast<std::size_t>(i)], list.slots[static_cast<std::size_t>(j)]);
}

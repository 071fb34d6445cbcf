#pragma once

// The list's historical order, done literally: n * n comparisons of names
// walked a byte at a time. The fast sort_map_list must give exactly its
// arrangement, ties included.

#include "map_list.h"

#include <string_view>
#include <utility>

// The comparison as the list has always made it: both names walked in step,
// a name that has ended giving 0x00, and each byte from 'A' to 'Z' taken as
// the small letter where the bytes differ.
inline int literal_compare_map_names(std::string_view x, std::string_view y)
{
    for (std::size_t at = 0;; ++at) {
        unsigned char p = at < x.size() ? static_cast<unsigned char>(x[at]) : 0;
        unsigned char q = at < y.size() ? static_cast<unsigned char>(y[at]) : 0;
        if (p == q) {
            if (p == 0)
                return 0;
            continue;
        }
        p = p >= 'A' && p <= 'Z' ? static_cast<unsigned char>(p + 0x20) : p;
        q = q >= 'A' && q <= 'Z' ? static_cast<unsigned char>(q + 0x20) : q;
        if (p != q)
            return p < q ? -1 : 1;
    }
}

inline void exchange_sort_map_list(map_list& list)
{
    for (int i = 0; i < list.count; ++i)
        for (int j = 0; j < list.count; ++j) {
            map_entry& x = list.slots[static_cast<std::size_t>(i)];
            map_entry& y = list.slots[static_cast<std::size_t>(j)];
            if (literal_compare_map_names(entry_text(list, x), entry_text(list, y)) < 0)
                std::swap(x, y);
        }
}

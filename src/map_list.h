#pragma once

#include "run_limits.h"

#include <array>
#include <cstdint>
#include <string_view>

// One name of the list, as the piece of the list's text it stands in: where
// it starts and how many bytes it has, at most MAX_MAP_NAME, ending before
// the first 0x00 of its piece. A name is read where it stands, never
// copied.
struct map_entry {
    std::uint32_t start;
    std::uint32_t size;
};

// The whole list of a run: the text its names stand in, which the caller
// keeps for as long as the list, and a slot for each name, in order.
// Ordering the list moves slots and never touches the text. The slots are
// not initialised: each is written before it is read, and a list of a
// hundred names touches no more of the table than it needs.
struct map_list {
    std::string_view text;
    std::array<map_entry, MAX_MAP_ENTRIES> slots;
    int count = 0;
};

// The bytes of a name of the list.
inline std::string_view entry_text(const map_list& list, const map_entry& entry)
{
    return {list.text.data() + entry.start, entry.size};
}

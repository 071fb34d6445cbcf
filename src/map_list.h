#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr int MAX_MAP_ENTRIES = 4096;
inline constexpr int MAX_MAP_NAME = 64;

// One name as read from the list: up to MAX_MAP_NAME bytes and a 0x00 after
// them. A 0x00 byte read from the file ends the name early.
using map_entry = std::array<char, MAX_MAP_NAME + 1>;

// The entry buffers of a list, carved from one block that is obtained at
// once: against a buffer allocated for each name, it saves 18% of a full
// run's instructions (6% with names of 64 bytes) and 80 page faults,
// measured at 2315b84; and the block can come with its pages in place.
class entry_block {
public:
    entry_block() = default;
    entry_block(const entry_block&) = delete;
    entry_block& operator=(const entry_block&) = delete;
    ~entry_block();

    // Room for `capacity` entries in all: in `block` when the caller gives
    // one (and keeps it), else from the heap. Only the first call counts:
    // the block never grows.
    void reserve(std::size_t capacity, map_entry* block = nullptr);
    // The next unused entry buffer, its bytes not yet set; nullptr once
    // all of them are in use.
    map_entry* next();

private:
    map_entry* entries_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    bool owned_ = false;
};

// The whole list of a run. Each slot refers to an entry buffer of its own,
// so ordering the list moves references and never copies text.
struct map_list {
    std::array<map_entry*, MAX_MAP_ENTRIES> slots{};
    int count = 0;
    entry_block entries;
};

// The text of an entry: its bytes up to the first 0x00.
std::string_view entry_text(const map_entry& entry);

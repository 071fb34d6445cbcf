#pragma once

#include <array>
#include <memory>
#include <string_view>

inline constexpr int MAX_MAP_ENTRIES = 4096;
inline constexpr int MAX_MAP_NAME = 64;

// One name as read from the list: up to MAX_MAP_NAME bytes and a 0x00 after
// them. A 0x00 byte read from the file ends the name early.
using map_entry = std::array<char, MAX_MAP_NAME + 1>;

// The whole list of a run. Each slot owns its own entry, so ordering the list
// moves pointers and never copies text.
struct map_list {
    std::array<std::unique_ptr<map_entry>, MAX_MAP_ENTRIES> slots;
    int count = 0;
};

// The text of an entry: its bytes up to the first 0x00.
std::string_view entry_text(const map_entry& entry);

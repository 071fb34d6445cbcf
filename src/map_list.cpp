/*
 * Hands out a list's entry buffers one after another from a single block, which reserve must
 * supply first, and reads an entry back as text.
 */
#include "map_list.h"

#include <cstring>

std::string_view entry_text(const map_entry& entry)
{
    return {entry.data(), strnlen(entry.data(), entry.size())};
}

entry_block::~entry_block()
{
    if (owned_)
        delete[] entries_;
}

void entry_block::reserve(std::size_t capacity, map_entry* block)
{
    if (entries_ != nullptr || capacity == 0)
        return;
    owned_ = block == nullptr;
    // Not zero-filled: every entry is written before it is read.
    entries_ = owned_ ? new map_entry[capacity] : block;
    capacity_ = capacity;
}

map_entry* entry_block::next()
{
    // Before reserve both counts are 0, so this gives nullptr too.
    return used_ == capacity_ ? nullptr : &entries_[used_++];
}

#include "map_list.h"

#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

std::string_view entry_text(const map_entry& entry)
{
    return {entry.data(), strnlen(entry.data(), entry.size())};
}

entry_block::~entry_block()
{
#if defined(__linux__)
    if (mapped_) {
        ::munmap(entries_, capacity_ * sizeof(map_entry));
        return;
    }
#endif
    delete[] entries_;
}

void entry_block::reserve(std::size_t capacity)
{
    if (entries_ != nullptr || capacity == 0)
        return;
#if defined(__linux__)
    // Populated up front: one call instead of a page fault for every 63
    // entries. Memory that cannot be had so is taken the ordinary way.
    void* block = ::mmap(nullptr, capacity * sizeof(map_entry), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block != MAP_FAILED) {
        entries_ = static_cast<map_entry*>(block);
        capacity_ = capacity;
        mapped_ = true;
        return;
    }
#endif
    // Not zero-filled: every entry is written before it is read.
    entries_ = new map_entry[capacity];
    capacity_ = capacity;
}

map_entry* entry_block::next()
{
    if (used_ == capacity_)
        throw std::bad_alloc();
    return &entries_[used_++];
}

map_list& lasting_map_list()
{
#if defined(__linux__)
    void* block =
        ::mmap(nullptr, sizeof(map_list), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block != MAP_FAILED)
        return *new (block) map_list;
#endif
    return *new map_list;
}

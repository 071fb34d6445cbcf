#pragma once

#include "map_list.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// A list holding the given names, each cut to MAX_MAP_NAME bytes.
inline std::unique_ptr<map_list> make_map_list(const std::vector<std::string>& names)
{
    auto list = std::make_unique<map_list>();
    for (const std::string& name : names) {
        auto entry = std::make_unique<map_entry>();
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), MAX_MAP_NAME), entry->begin());
        list->slots.at(static_cast<std::size_t>(list->count++)) = std::move(entry);
    }
    return list;
}

inline std::vector<std::string> names_of(const map_list& list)
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(list.count));
    for (int i = 0; i < list.count; ++i)
        names.emplace_back(entry_text(*list.slots.at(static_cast<std::size_t>(i))));
    return names;
}

// Where each entry of `after` stood in `before`, by the entry's address:
// the order moves entries, it never copies them.
inline std::vector<const map_entry*> entry_addresses(const map_list& list)
{
    std::vector<const map_entry*> addresses;
    addresses.reserve(static_cast<std::size_t>(list.count));
    for (int i = 0; i < list.count; ++i)
        addresses.push_back(list.slots.at(static_cast<std::size_t>(i)).get());
    return addresses;
}

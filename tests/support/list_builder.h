#pragma once

#include "map_list.h"
#include "map_order.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// An entry holding the name, cut to MAX_MAP_NAME bytes.
inline map_entry make_entry(const std::string& name)
{
    map_entry entry{};
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), MAX_MAP_NAME), entry.begin());
    return entry;
}

// compare_map_names of two names, as -1, 0 or 1.
inline int sign_of_comparison(const std::string& x, const std::string& y)
{
    int const result = compare_map_names(make_entry(x), make_entry(y));
    return (result > 0) - (result < 0);
}

// A list holding the given names, each cut to MAX_MAP_NAME bytes.
inline std::unique_ptr<map_list> make_map_list(const std::vector<std::string>& names)
{
    auto list = std::make_unique<map_list>();
    list->entries.reserve(names.size());
    for (const std::string& name : names) {
        map_entry* const entry = list->entries.next();
        *entry = make_entry(name);
        list->slots.at(static_cast<std::size_t>(list->count++)) = entry;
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
        addresses.push_back(list.slots.at(static_cast<std::size_t>(i)));
    return addresses;
}

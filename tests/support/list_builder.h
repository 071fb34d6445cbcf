#pragma once

#include "map_list.h"
#include "map_order.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A name as the list holds it: cut to MAX_MAP_NAME bytes, then at its
// first 0x00.
inline std::string entry_of(const std::string& name)
{
    std::string entry = name.substr(0, MAX_MAP_NAME);
    return entry.substr(0, entry.find('\0'));
}

// compare_map_names of two names, as -1, 0 or 1.
inline int sign_of_comparison(const std::string& x, const std::string& y)
{
    int const result = compare_map_names(entry_of(x), entry_of(y));
    return (result > 0) - (result < 0);
}

// A list and the text its names point into.
struct owned_map_list : map_list {
    std::string bytes;
};

// A list holding the given names, each cut as the list holds it, in a text
// of their own with a line end after each, so that no two start alike.
inline std::unique_ptr<owned_map_list> make_map_list(const std::vector<std::string>& names)
{
    auto list = std::make_unique<owned_map_list>();
    for (const std::string& name : names) {
        std::string const entry = entry_of(name);
        list->slots.at(static_cast<std::size_t>(list->count++)) = {static_cast<std::uint32_t>(list->bytes.size()),
                                                                   static_cast<std::uint32_t>(entry.size())};
        list->bytes += entry + '\n';
    }
    list->text = list->bytes;
    return list;
}

inline std::vector<std::string> names_of(const map_list& list)
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(list.count));
    for (int i = 0; i < list.count; ++i)
        names.emplace_back(entry_text(list, list.slots.at(static_cast<std::size_t>(i))));
    return names;
}

// Where each name of the list starts in its text, in the list's order: the
// order moves names, it never copies them.
inline std::vector<std::uint32_t> entry_starts(const map_list& list)
{
    std::vector<std::uint32_t> starts;
    starts.reserve(static_cast<std::size_t>(list.count));
    for (int i = 0; i < list.count; ++i)
        starts.push_back(list.slots.at(static_cast<std::size_t>(i)).start);
    return starts;
}

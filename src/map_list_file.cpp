#include "map_list_file.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char END_OF_TEXT = 0x1A;

// A table rather than comparisons: every byte of the list passes here.
constexpr std::array<bool, 256> SEPARATORS = [] {
    std::array<bool, 256> table{};
    for (unsigned char const byte : {'\t', '\n', '\v', '\f', '\r', ' '})
        table[byte] = true;
    return table;
}();

bool is_separator(char byte)
{
    return SEPARATORS[static_cast<unsigned char>(byte)];
}

// Everything from the first Ctrl-Z on is not part of the list.
std::string_view text_before_end_mark(std::string_view text)
{
    return text.substr(0, text.find(END_OF_TEXT));
}

std::size_t skip_separators(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_separator(text[at]))
        ++at;
    return at;
}

// A run longer than MAX_MAP_NAME is cut into pieces of that size.
std::size_t piece_end(std::string_view text, std::size_t start)
{
    std::size_t const limit = std::min(text.size(), start + MAX_MAP_NAME);
    std::size_t end = start;
    while (end < limit && !is_separator(text[end]))
        ++end;
    return end;
}

} // namespace

bool is_utf16_text(std::string_view file_bytes)
{
    return file_bytes.starts_with("\xFF\xFE") || file_bytes.starts_with("\xFE\xFF");
}

load_outcome load_map_list(std::string_view file_bytes, map_list& list)
{
    std::string_view const text = text_before_end_mark(file_bytes);
    // Every name but the last is followed by a separator, so the text holds
    // at most half its size in names, plus one.
    list.entries.reserve(
        std::min<std::size_t>(MAX_MAP_ENTRIES - static_cast<std::size_t>(list.count), text.size() / 2 + 1));
    std::size_t at = skip_separators(text, 0);
    while (at < text.size()) {
        if (list.count == MAX_MAP_ENTRIES)
            return load_outcome::too_many_entries;
        std::size_t const end = piece_end(text, at);
        map_entry* const entry = list.entries.next();
        // A copy of fixed size is a few instructions, not a call; what it
        // takes past the name lies after the 0x00 and is never part of it.
        // Near the end of the text the rest is set to 0x00 instead: the
        // order reads names eight bytes at a time, past their 0x00.
        if (text.size() - at >= MAX_MAP_NAME) {
            std::memcpy(entry->data(), text.data() + at, MAX_MAP_NAME);
        } else {
            std::memcpy(entry->data(), text.data() + at, end - at);
            std::memset(entry->data() + (end - at), 0, entry->size() - (end - at));
        }
        (*entry)[end - at] = '\0';
        list.slots.at(static_cast<std::size_t>(list.count++)) = entry;
        at = skip_separators(text, end);
    }
    return load_outcome::complete;
}

void save_map_list(const map_list& list, std::string& out)
{
    for (int i = 0; i < list.count; ++i) {
        out += entry_text(*list.slots.at(static_cast<std::size_t>(i)));
        out += "\r\n";
    }
}

#pragma once

#include "map_list.h"

#include <string>
#include <string_view>

enum class load_outcome {
    complete,
    // The table filled up while names were still left in the text.
    too_many_entries,
};

// Text that starts with a UTF-16 byte-order mark (FF FE or FE FF), as a
// Windows editor saves "Unicode" text. A UTF-8 mark is not one: it stays
// part of the first name.
bool is_utf16_text(std::string_view file_bytes);

// Appends the names found in the list file's bytes to an empty list.
load_outcome load_map_list(std::string_view file_bytes, map_list& list);

// Appends the list's written form to out: each name followed by CR LF.
void save_map_list(const map_list& list, std::string& out);

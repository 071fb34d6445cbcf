#pragma once

#include "map_list.h"

#include <cstddef>

#include <string>
#include <string_view>

// The wide encoding a list was saved in, when its byte-order mark or its
// 0x00 bytes show it: "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"; empty
// for 8-bit text, and for a text whose every 0x00 ends a name (names a C
// program wrote with their NUL bytes), which the 8-bit reading keeps whole.
std::string_view wide_text_encoding(std::string_view file_bytes);

// The UTF-8 mark (EF BB BF) at the very start of the file, else nothing.
// It says how the file is encoded and is no part of a name: the list's
// names are the bytes after it. Anywhere else those bytes are name bytes.
std::string_view utf8_mark(std::string_view file_bytes);

// Fills an empty list with the names found in the list file's bytes, which
// the list then points into. False when the table filled up while names
// were still left in the text.
bool load_map_list(std::string_view file_bytes, map_list& list);

// How many names the list file's bytes hold, however many that is.
std::size_t count_names(std::string_view file_bytes);

// Appends the list's written form to out: each name followed by CR LF.
void save_map_list(const map_list& list, std::string& out);

// Whether the list file's bytes are the written form of names that are in
// order and all differ even with letter case ignored: then they are what
// loading, ordering and saving them gives back, byte for byte. Each line a
// name of 1 to MAX_MAP_NAME bytes, none of them a separator, 0x00 or 0x1A,
// followed by CR LF; at most MAX_MAP_ENTRIES of them; nothing else.
bool is_written_in_order(std::string_view file_bytes);

#pragma once

#include "map_list.h"

#include <string>
#include <string_view>

// The wide encoding a list was saved in, when its byte-order mark or its
// 0x00 bytes show it: "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"; empty
// for 8-bit text, and for a text whose every 0x00 ends a name (names a C
// program wrote with their NUL bytes), which the 8-bit reading keeps whole.
// A UTF-8 mark is not a wide one: it stays part of the first name.
std::string_view wide_text_encoding(std::string_view file_bytes);

// How many entries the names in the list file's bytes can take, at most.
std::size_t entries_needed(std::string_view file_bytes);

// Appends the names found in the list file's bytes to an empty list, whose
// entries are taken from the heap unless the caller gave them room. False
// when the table, or the room given, filled up while names were still left
// in the text.
bool load_map_list(std::string_view file_bytes, map_list& list);

// How many names the list file's bytes hold, however many that is.
std::size_t count_names(std::string_view file_bytes);

// Appends the list's written form to out: each name followed by CR LF.
void save_map_list(const map_list& list, std::string& out);

#pragma once

#include "map_list.h"

#include <string_view>

// Negative when x orders before y, zero when the two are equal with letter
// case ignored, positive otherwise. Bytes compare as unsigned values with
// 'A'..'Z' taken as 'a'..'z'; no locale takes part; a name that is a
// prefix of the other orders first. Names hold no 0x00 byte: their text
// ends before it.
int compare_map_names(std::string_view x, std::string_view y);

// Orders the list. Names equal but for letter case end up in the exact places
// that the list's historical exchange sort gives them (see map_order.cpp).
void sort_map_list(map_list& list);

#pragma once

#include "map_list.h"

// Negative when x orders before y, zero when the two are equal with letter
// case ignored, positive otherwise. Bytes compare as unsigned values with
// 'A'..'Z' taken as 'a'..'z'; no locale takes part.
int compare_map_names(const map_entry& x, const map_entry& y);

// Orders the list. Names equal but for letter case end up in the exact places
// that the list's historical exchange sort gives them (see map_order.cpp).
void sort_map_list(map_list& list);

#pragma once

#include "status.h"

// The name of the list, always in the current folder.
inline constexpr const char* LIST_FILE_NAME = "allowedmaps.txt";

// The whole run: reads the list, orders it and puts the ordered list in its
// place. Any failure leaves the list as it was.
status sort_list_file(const char* name);

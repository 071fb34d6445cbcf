#pragma once

// Puts the sorted list in the list's place: a new file that takes its name
// when it can carry everything the list carries, else the list rewritten in
// place. Which way, and what each failure means, is decided here once for
// every platform.

#include "held_list.h"
#include "status.h"

#include <string_view>

// Puts `sorted` in place of the list, so that a failure or a kill leaves
// the old list or the new one, never a mix, and the list keeps everything it
// carries.
status replace_list(const opened_list& list, std::string_view sorted);

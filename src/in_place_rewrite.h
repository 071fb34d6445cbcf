#pragma once

// The list rewritten through the handle the run holds, in four synced
// steps, with a journal of the old list at its end (rewrite_journal.h), so
// that a crash at any moment leaves a file the next run can put right.

#include "held_list.h"
#include "status.h"

#include <string_view>

status rewrite_in_place(const opened_list& list, const fs_handle& writer, std::string_view sorted);

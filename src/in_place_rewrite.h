#pragma once

// The list rewritten through the handle the run holds, in five synced
// steps, with a journal of the old list inside the file (rewrite_journal.h),
// so that a crash at any moment leaves a file the next run can put right.

#include "held_list.h"
#include "status.h"

#include <string_view>

// Whether the list may be written in place at all: not when other users
// could have linked it there, nor when a write would take away its set-id
// bits or capabilities and a kill could keep them from coming back.
status may_rewrite_in_place(const opened_list& list, const fs_handle& writer);

status rewrite_in_place(const opened_list& list, const fs_handle& writer, std::string_view sorted);

#pragma once

// What a run does first about what an earlier run, cut short by a crash or
// a kill, left: a journal at the list's end, or files beside the list.
// Nothing found there is believed further than the list itself: a journal
// only someone who may write the list can write, and a file beside it only
// when the list's owner or the runner made it.

#include "held_list.h"
#include "rewrite_journal.h"

#include <string>
#include <string_view>

// Makes the list whole again after an interrupted rewrite in place, when
// the list is exactly what a crash of that rewrite can leave: the old list
// goes back. `new_bytes` are those the rewrite was writing, when known.
// Any other list was saved since and stays as it is. `notice` says which.
status settle_journal(opened_list& list, const rewrite_journal& journal, std::string_view new_bytes,
                      bool new_bytes_known, std::string& notice);

// Removes a sorted list the run was writing under a name of its own,
// which a crash cut short before the list was touched.
status remove_written_file_left(const opened_list& list);

// A complete list an earlier run left beside the list under a name of its
// own (the sorted list before it took the list's name, or the old list
// after, or the old list moved aside), if one of the run's own is there.
status read_list_left(const opened_list& list, const std::string& name, std::string& bytes, bool& found);

// Removes that list when it holds nothing more than the list; else keeps
// it and says so.
status settle_list_left(const opened_list& list, const std::string& name, bool holds_nothing_more);

#pragma once

// Everything a run does about what an earlier run, cut short by a crash,
// a kill or a failure, left: a journal inside the list, files beside it
// under the run's own names, and the list moved aside on Windows. Nothing
// found there is believed further than the list itself: a journal only
// someone who may write the list can write, and a file beside it only when
// the list's owner or the runner made it.

#include "held_list.h"

#include <cstddef>
#include <string>
#include <string_view>

// What a list's bytes read as, once the journal of an interrupted rewrite
// in them is taken into account. No file system calls: the bytes alone
// tell.
enum class earlier_rewrite {
    none,          // no journal: the list is as it reads
    undone,        // the list from before the rewrite, with what was added since
    saved_since,   // a journal no longer in its place: the list was saved since, and is as it reads
    changed_since, // a journal whose list was changed since in a way no crash leaves it
};

struct list_reading {
    earlier_rewrite found = earlier_rewrite::none;
    std::string text;       // the list to sort
    std::size_t added = 0;  // bytes of `text` added to the list after the rewrite was cut short
    std::size_t old_at = 0; // changed_since: where the list from before the rewrite is kept
    std::size_t old_size = 0;
};

list_reading read_list_bytes(std::string_view bytes);

// Settles what an earlier run left, before the list is sorted: `text` is
// the list to sort; the status's notices say what was done.
status settle_earlier_run(opened_list& list, std::string& text);

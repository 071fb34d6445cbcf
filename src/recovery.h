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

// What a list's bytes read as, once what an interrupted rewrite in place
// left in them is taken into account (rewrite_journal.h). No file system
// calls: the bytes alone tell.
enum class earlier_rewrite {
    none,            // no journal: the list is as it reads
    undone,          // the list from before the rewrite, with what was added since
    changed_since,   // a whole journal whose list was changed since in a way no crash leaves it
    unexplained,     // a journal's mark that no crash of a rewrite leaves where it is
    names_after_end, // no journal, and names after the text's Ctrl-Z that no crash leaves there
};

struct list_reading {
    earlier_rewrite found = earlier_rewrite::none;
    std::string text;            // none: the list's bytes; undone: the list to put back and sort
    std::size_t added = 0;       // undone: bytes of `text` added after the rewrite was cut short
    std::size_t text_end = 0;    // where the list's text ends as it reads now
    std::size_t leftover_at = 0; // unexplained: where the leftover's mark stands
    std::size_t old_at = 0;      // changed_since: where the list from before the rewrite is kept
    std::size_t old_size = 0;
    std::size_t added_at = 0; // changed_since: where what was added since starts
    // undone with no journal's mark (a crash before its header): the size
    // the file is first cut back to, and the header that is first written
    // at `header_at` to make a whole journal of what is there (none when
    // nothing was added since).
    std::size_t cut_first = 0;
    std::size_t header_at = 0;
    std::string header;
};

list_reading read_list_bytes(std::string_view bytes);

// Settles what an earlier run left, before the list is sorted: a list
// read back from a journal is written back over the start of the file and
// the file cut to it, so that the list and the file agree again; it is
// kept in `restored`, which the list's bytes then show. The list to sort
// is the list's bytes; the status's notices say what was done.
status settle_earlier_run(opened_list& list, std::string& restored);

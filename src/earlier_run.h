#pragma once

// What a run does first about what an earlier run, cut short by a crash or
// a kill, left beside the list.

#include "list_file.h"
#include "recovery_record.h"

#include <string>
#include <string_view>

// What an earlier run, cut short, left beside the list: the sorted list it
// was putting in place, or the record of the list as it was that an
// in-place rewrite keeps until it is done.
struct earlier_run {
    bool new_file_found = false;
    std::string new_file_bytes;

    bool record_found = false;
    bool record_beside = true; // else in the system's folder for temporary files
    std::string record_name;
    std::string record_bytes;
    recovery_record record; // within record_bytes
};

// Looks for what an earlier run left. A record cut short while it was
// written is removed: the list was not touched yet.
status find_earlier_run(const char* name, opened_list& list, earlier_run& earlier);

// Makes the list whole again after an interrupted rewrite in place: unless
// it holds the original or `sorted_original`, the original is put back.
// Then the record is removed. `notice` says what was done.
status undo_interrupted_rewrite(opened_list& list, const earlier_run& earlier, std::string_view sorted_original,
                                std::string& notice);

// Removes the sorted list an earlier run left when it holds nothing more
// than the list; else keeps it and says so.
status settle_new_file_left(const opened_list& list, bool holds_nothing_more);

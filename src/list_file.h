#pragma once

// The run's hold on the list file: found through its links, opened, locked
// and read; then replaced by the sorted list. Every decision about how is
// made here, once for all platforms; file_system.h holds the platforms'
// primitive operations.

#include "file_system.h"
#include "status.h"

#include <cstdint>
#include <string>
#include <string_view>

// No real list comes near this; it bounds what one run may take.
inline constexpr std::int64_t MAX_LIST_FILE_SIZE = std::int64_t{64} * 1024 * 1024;

// A list being rewritten in place carries a copy of itself at its end: the
// old bytes again, the room for the two bytes each name may gain, and the
// journal's own few lines.
inline constexpr std::int64_t MAX_JOURNALED_FILE_SIZE = 2 * MAX_LIST_FILE_SIZE + std::int64_t{64} * 1024;

struct opened_list {
    // The folder that holds the list's file, under `file_name`: after links
    // are followed, the folder of their target. Every later step works in
    // this folder, through this handle, never by a path again.
    fs_folder folder;
    std::string file_name;
    fs_handle file;   // opened for reading; holds the lock until the run ends
    file_facts facts; // as the list was read
    std::string bytes;
};

// Finds the list's file, opens it, waits a bounded time for its lock, and
// reads it whole. The list must be a regular file.
status open_and_read_list(const char* name, opened_list& list);

// Opens the list for writing, refused when the user may not write it.
status open_for_writing(const opened_list& list, fs_handle& writer);

// Whether a file opened by the list's name is still the list this run read.
bool is_the_list(const opened_list& list, const fs_handle& file);

// Whether the list may be written in place: not when it has other hard
// links and users who could not write it may add names to its folder.
status may_write_in_place(const opened_list& list);

// Writes into the list through `writer`, puts back the set-id bits that a
// write makes the system clear, and syncs.
fs_result write_into_list(const opened_list& list, const fs_handle& writer, std::int64_t offset,
                          std::string_view bytes);
fs_result cut_list(const opened_list& list, const fs_handle& writer, std::int64_t size);

// Puts `sorted` in place of the list, so that a failure or a kill leaves
// the old list or the new one, never a mix, and the list keeps everything it
// carries: a new file takes its name only when it carries exactly the same,
// else the list is rewritten in place, with a journal at its end.
status replace_list(const opened_list& list, std::string_view sorted);

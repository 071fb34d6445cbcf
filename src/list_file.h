#pragma once

// The run's hold on the list file: opened, locked and read; then replaced
// by the sorted list. Every decision about how is made here, once for all
// platforms; file_system.h holds the platforms' primitive operations.

#include "file_system.h"
#include "status.h"

#include <cstdint>
#include <string>
#include <string_view>

// No real list comes near this; it bounds what one run may take.
inline constexpr std::int64_t MAX_LIST_FILE_SIZE = std::int64_t{64} * 1024 * 1024;

struct opened_list {
    fs_handle file; // holds the lock until the run ends
    bool writable = false;
    std::string not_writable; // the system's reason when it is not
    file_facts facts;         // as the list was read
    std::string bytes;

    // Where the list's file is (a link's target's folder), for the run's
    // own files beside it, and the system's folder for temporary files,
    // where a record goes that the list's folder cannot take.
    fs_folder folder;
    std::string file_name;
    std::string full_path;
    fs_folder elsewhere;
    fs_result elsewhere_opened;
};

// Opens the list, waits for its lock, and reads it whole. The list must be a
// regular file.
status open_and_read_list(const char* name, opened_list& list);

// Puts `sorted` in place of the list, so that a failure or a kill leaves
// the old list or the new one, never a mix, and the list keeps everything it
// carries: a new file takes its name only when it carries exactly the same,
// else the list is rewritten in place after a synced record of it is made.
status replace_list(const char* name, opened_list& list, std::string_view sorted);

#pragma once

// The run's hold on the list file: found through its links, opened, locked
// and read; and the few ways the run may change the file it holds. What is
// opened here is filled here only; the steps after it read it.

#include "platform_files.h"
#include "rewrite_journal.h"
#include "run_limits.h"
#include "status.h"

#include <cstdint>
#include <string>
#include <string_view>

// The largest list's text, in bytes.
inline constexpr std::int64_t MAX_LIST_FILE_SIZE = std::int64_t{MAX_LIST_MIB} * 1024 * 1024;

// A list being rewritten in place carries its journal inside: a front as
// long as the list or its sorted form (far shorter than the largest list),
// up to two JOURNAL_ALIGNMENTs of hole, the header's sector and a copy of
// the list, then what was added since. A run that finds one puts the list
// back first: a journal is never journaled again.
inline constexpr std::int64_t MAX_JOURNALED_FILE_SIZE = 2 * MAX_LIST_FILE_SIZE + std::int64_t{1024} * 1024;
static_assert(MAX_JOURNALED_FILE_SIZE - 2 * MAX_LIST_FILE_SIZE >=
                  2 * std::int64_t{2 * JOURNAL_ALIGNMENT + JOURNAL_SECTOR},
              "room for the journal's hole and header, and as much again added since");

// Tries again while another program holds the list for a moment: pauses
// that double, as long as another try still ends within a budget of time
// from the first. The budget is kept on the system's monotonic clock, so
// that the tries themselves count too, however slow the system makes them.
class back_off {
public:
    explicit back_off(int budget_ms);

    // Pauses before another try, and says whether to make it: not when a
    // try as long as the longest so far would end past the budget. The time
    // from one pause to the next is a try.
    bool pause();

private:
    // A holder that lets go is seen within a tenth of a second, however
    // long the run has waited.
    static constexpr int FIRST_PAUSE_MS = 10;
    static constexpr int MOST_PAUSE_MS = 100;

    std::int64_t ends_at_ms_;
    std::int64_t resumed_at_ms_;
    std::int64_t longest_try_ms_ = 0;
    int next_pause_ms_ = FIRST_PAUSE_MS;
};

// The set-user-ID and set-group-ID bits of a mode, which a write makes the
// system clear.
inline constexpr std::uint32_t SET_ID_BITS = 06000;

struct opened_list {
    // The folder that holds the list's file, under `file_name`: after links
    // are followed, the folder of their target. Every later step works in
    // this folder, through this handle, never by a path again.
    fs_folder folder;
    std::string file_name;
    fs_handle file;          // opened for reading; holds the lock until the run ends
    file_facts facts;        // as the list was read
    bool access_list = true; // whether it carries one (true when that cannot be told)
    // The folder's owner and mode (sticky when it is append-only), and
    // whether it carries an access list: who besides root and the runner
    // may rename files in it.
    file_facts folder_facts;
    bool folder_access_list = true;
    std::string_view bytes; // read once, kept in memory to the end of the run
    // The list was found moved aside by an earlier run, and got its name
    // back.
    bool moved_back = false;
};

// Whether `file`, held, at one of the run's own names beside the list, is
// a file a run made there (is_runs_own_file, in the list's folder), for a
// list owned by `list_owner`; `names` as there.
bool is_runs_own(const opened_list& list, const fs_handle& file, std::uint32_t list_owner, std::uint64_t names = 1);

// Finds the list's file, opens it, waits a bounded time for its lock, and
// reads it whole. The list must be a regular file.
status open_and_read_list(const char* name, opened_list& list);

// Opens the list for writing, refused when the user may not write it.
status open_for_writing(const opened_list& list, fs_handle& writer);

// Whether the user may write the list, as open_for_writing finds, without
// a handle where the system can tell from the one the run holds.
status may_write(const opened_list& list);

// Whether the list may be written in place: not when it has other hard
// links and users who could not write it may add names to its folder.
status may_write_in_place(const opened_list& list);

// After a write into the list through `writer`, or a cut, that went as
// `changed` says: syncs it, since every later step relies on it. A list
// written in place carries no set-id bits for a write to clear
// (may_rewrite_in_place).
fs_result finish_change(const fs_handle& writer, const fs_result& changed);

// Whether the list's name still leads to the list this run read; whether
// the list's file still holds the bytes the run read.
status confirm_same_file(const opened_list& list);
status confirm_same_bytes(const opened_list& list);

// Whether the list's name still leads to the list this run read, holding
// the same bytes.
status confirm_unchanged(const opened_list& list);

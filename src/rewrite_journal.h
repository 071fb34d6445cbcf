#pragma once

// The journal an in-place rewrite keeps inside the list file itself, after
// the list's text, until the rewrite is done. A Ctrl-Z byte ends a list's
// text, so a list with its journal still reads as the list. The journal is
// found through every name and link the list has, and only someone who may
// write the list can write it: it is believed exactly as far as the list.
// No file system calls here.
//
// The rewrite of old bytes into new ones goes:
//   1. a Ctrl-Z at the old end, synced: whatever of step 2 a power cut
//      loses reads as what follows a Ctrl-Z, never as 0x00 names;
//   2. Ctrl-Z bytes up to the front's end, then the journal: a mark, the
//      old bytes, and a footer of fixed size at the very end; synced;
//   3. the new bytes and a Ctrl-Z at the start, over the old; synced;
//   4. the file cut to the new bytes; synced.
// The front is everything before the journal: long enough for the old
// bytes and the new, each followed by a Ctrl-Z.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A power cut leaves each sector of a write whole, old or new.
inline constexpr std::size_t JOURNAL_SECTOR = 512;

struct rewrite_journal {
    std::size_t start = 0;      // where the journal starts in the file: the front's end, unless saved since
    std::size_t front_size = 0; // where the rewrite put it
    std::string_view old_bytes; // within the file's bytes
    std::size_t new_size = 0;
    std::uint64_t new_checksum = 0;
};

// Where the journal starts, for a rewrite of `old_size` bytes into
// `new_size`.
std::size_t journal_front_size(std::size_t old_size, std::size_t new_size);

// Steps 1 and 2: what goes at the old end, and after it.
std::string journal_tail(std::string_view old_bytes, std::string_view new_bytes);

// Step 3: what goes at the start.
std::string rewritten_start(std::string_view new_bytes);

// A complete journal at the very end of a file's bytes. False when there is
// none, or it was cut short.
bool read_journal(std::string_view file_bytes, rewrite_journal& journal);

// Whether `new_bytes` are those the journal's rewrite was writing.
bool journal_writes(const rewrite_journal& journal, std::string_view new_bytes);

// The front before step 3 began, and once it is done.
std::string front_before(std::string_view old_bytes, std::size_t front_size);
std::string front_after(std::string_view old_bytes, std::size_t front_size, std::string_view new_bytes);

// Whether `front` is what a crash of the rewrite of `old_bytes` into
// `new_bytes` can leave: each sector as it was before step 3, or as step 3
// makes it, or, where a power cut lost part of step 2 before its sync, with
// the filler past the old end read as zeros.
bool is_crash_state(std::string_view front, std::string_view old_bytes, std::string_view new_bytes);

// A short fingerprint of a text, for file names.
std::string fingerprint(std::string_view text);

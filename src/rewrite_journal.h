#pragma once

// The journal an in-place rewrite keeps inside the list file itself until
// the rewrite is done: the one place that describes it. Everything else
// (in_place_rewrite.cpp writes it, recovery.cpp reads what a crash left of
// it) refers here. No file system calls here.
//
// Why inside the list: a file beside it, or in a shared folder, could be
// planted by another user for the next run to find, and would be found
// only by a run that looks in the same place. Inside the list it is found
// through every name and link the list has, and only someone who may
// write the list can write it, so it is believed exactly as far as the
// list. It holds no mode, owner or path: those would let whoever may write
// the list set set-id bits or send a run (root's, say) elsewhere.
//
// A Ctrl-Z byte ends a list's text, so a list with its journal still reads
// as the list. The header is a Ctrl-Z and the mark "mapsort journal 2" on
// a line, then at=, old=, new=, old-sum=, new-sum= and sum=, each followed
// by 16 hexadecimal digits, and a line end: where the journal starts, the
// old and new sizes, their sums (FNV-1a, 64 bits) and the sum of the
// header before sum=. The sums guard against accidents only: whoever
// could forge a journal could write the list anyway.
//
// The rewrite of old bytes into new ones checks first that the list may
// be written in place and keep its set-id bits and file capabilities, that
// the file may grow to the journal's end, that the file system has room
// for the header, the journal, the front twice and 1 MiB, and that the
// list is still what the run read. Then four steps, each written, the
// set-id bits a write cleared put back from the mode the run read, and
// synced:
//   1. the header at the old end;
//   2. the header again at the journal's start, followed by the old bytes;
//   3. the new bytes and a Ctrl-Z over the start of the file;
//   4. the file cut to the new bytes.
// A failure in step 1 or 2 cuts the file back to the old bytes (to the
// Ctrl-Z first, so that zeros a failed cut leaves follow one). A failure
// in step 3 writes the front back as it was before step 3, then cuts. A
// failure in step 4 leaves the sorted list with the journal after it.
//
// The front, before the journal, holds the old bytes and the header, or the
// new bytes and a Ctrl-Z, whichever is longer. The journal starts past it
// at a multiple of JOURNAL_ALIGNMENT, and what lies between is never
// written: a hole, read as zeros.
//
// What a crash may leave, and the next run must read right:
//   - a write stopped part-way: each sector of it running from one end,
//     old bytes on one side, new on the other (sectors are never trusted to
//     be written whole);
//   - bytes past the old end that were not synced, read as zeros;
//   - a cut that zeroed the new end's block, or page, before the smaller
//     size took (ext4, XFS): the journal starts past the largest page there
//     is, so that zeroing reaches only the front;
//   - text added after the file's end since the crash (an append, an
//     editor's added line): it follows the journal, whose end is known.
//
// How the next run reads a list's bytes (recovery.cpp):
//   - a whole journal is a header at a multiple of JOURNAL_ALIGNMENT that
//     is undamaged, names that very place, and is followed by old bytes
//     with the old sum; of several, the last (a rewrite of a list that
//     held a journal puts its own after all of it);
//   - a journal cut short before step 2 was synced is recognised from the
//     list before it: at a Ctrl-Z or a run of zeros that may start a
//     header, the text before is sorted again, and the header and journal
//     that rewrite would write are compared with what follows, zeros
//     allowed where bytes were not synced; what follows the last byte it
//     explains was added since;
//   - with a whole journal, the old bytes are sorted again to know the new
//     bytes exactly, and each sector of the front must be the front before
//     step 3, after it, a tear between the two, or zeros past an end left
//     by a cut; the hole must be zeros. Where the sorted old bytes are not
//     the new bytes the header names (another version's order), only a
//     front that step 3 has not touched is taken;
//   - then the old list, with whatever follows the journal's end, is the
//     list to sort, written the usual ways; the run writes nothing of its
//     own to settle it;
//   - a whole journal behind a front no crash leaves means the file was
//     saved whole since, journal included, with its text changed: the run
//     stops, saying where each list is;
//   - a mark anywhere else means the list was saved since with a journal
//     inside: it reads as saved.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A power cut may stop the write of a sector part-way, but writes it in
// order from one end.
inline constexpr std::size_t JOURNAL_SECTOR = 512;

// The largest page of any system the tool runs on (arm64 kernels with
// 64 KiB pages): a cut zeroes at most to the end of the page of the new end.
inline constexpr std::size_t JOURNAL_ALIGNMENT = std::size_t{64} * 1024;

// Where each piece of one rewrite goes, and the sums that tell its bytes.
struct rewrite_plan {
    std::size_t old_size = 0;
    std::size_t new_size = 0;
    std::uint64_t old_checksum = 0;
    std::uint64_t new_checksum = 0;
    std::size_t front_size = 0;    // the bytes steps 1 and 3 write in
    std::size_t journal_start = 0; // a multiple of JOURNAL_ALIGNMENT
    std::size_t journal_end = 0;   // what was added since follows from here

    bool operator==(const rewrite_plan&) const = default;
};

// The plan for a rewrite of `old_bytes` into `new_bytes`.
rewrite_plan plan_rewrite(std::string_view old_bytes, std::string_view new_bytes);

// Step 1: what goes at the old end.
std::string journal_header(const rewrite_plan& plan);

// Step 2: what goes at the journal's start.
std::string journal_bytes(const rewrite_plan& plan, std::string_view old_bytes);

// Step 3: what goes at the start of the file.
std::string rewritten_start(std::string_view new_bytes);

// The plan a whole header at the start of `bytes` tells. None when there is
// no header, or any of it is damaged.
std::optional<rewrite_plan> read_journal_header(std::string_view bytes);

// Whether `bytes` start with what a crash can leave of some header at the
// old end: each byte as a header has it, or zero where a write was torn or
// not synced, the Ctrl-Z included.
bool may_start_journal(std::string_view bytes);

// Whether a journal's mark is anywhere in `bytes`.
bool holds_journal_mark(std::string_view bytes);

// Whether `bytes` are those the plan's rewrite was writing.
bool plan_writes(const rewrite_plan& plan, std::string_view new_bytes);
bool plan_keeps(const rewrite_plan& plan, std::string_view old_bytes);

// The front before step 3 began, and once it is done.
std::string front_before(const rewrite_plan& plan, std::string_view old_bytes);
std::string front_after(const rewrite_plan& plan, std::string_view old_bytes, std::string_view new_bytes);

// The whole file as steps 1 and 2 leave it: the front before step 3, the
// hole, and the journal.
std::string journaled_file(const rewrite_plan& plan, std::string_view old_bytes);

// Whether `front`, the file's bytes up to the journal, is what a crash of
// the plan's rewrite, or of a cut after it, can leave: each sector as it
// was before step 3, as step 3 makes it, torn between the two, or zeroed
// past the new end or the old end by a cut; and the hole after it zeros.
// Without the new bytes (not those this run would write), only a front
// that step 3 has not touched is.
bool is_crash_state(std::string_view front, const rewrite_plan& plan, std::string_view old_bytes,
                    std::optional<std::string_view> new_bytes);

// How many bytes at the start of `bytes` a crash can have left of
// `expected`, where bytes never synced may read as zeros: what follows
// them was added since.
std::size_t crash_prefix(std::string_view bytes, std::string_view expected);

// A short fingerprint of a text, for file names.
std::string fingerprint(std::string_view text);

#pragma once

// The journal an in-place rewrite keeps inside the list file itself until
// the rewrite is done: the one place that describes it, with the reason
// why every state a crash leaves reads right. in_place_rewrite.cpp writes
// it, recovery.cpp reads and settles what a crash left of it. No file
// system calls here.
//
// Why inside the list: a file beside it, or in a shared folder, could be
// planted by another user for the next run to find, and would be found
// only by a run that looks in the same place. Inside the list it is found
// through every name and link the list has, and only someone who may
// write the list can write it, so it is believed exactly as far as the
// list. It holds no mode, owner or path: those would let whoever may write
// the list set set-id bits or send a run (root's, say) elsewhere.
//
// The rewrite of the list's bytes into sorted bytes S (m bytes). Its old
// bytes O (n bytes) are the list's bytes up to and including the first
// Ctrl-Z, or all of them: nothing after a Ctrl-Z is part of the list, and
// a completed rewrite drops it anyway. J, the journal's start, is the
// first multiple of JOURNAL_ALIGNMENT (64 KiB) at least max(n, m) + 1 +
// 64 KiB: past everything the front ever holds, past the reach of any cut
// below J (a cut zeroes at most to the end of its 64 KiB page), with 64
// KiB to spare for text added after a crash. The header is one record in
// the one sector at J; the body, O itself, follows at J + 512 and ends at
// E = J + 512 + n. Each step is written and synced before the next:
//   0. The barrier: a Ctrl-Z that ends the list's text before anything
//      past it is written, chosen so that each state of this step reads
//      as O: if O holds a Ctrl-Z, the file is cut to O (a cut leaves the
//      bytes after the Ctrl-Z or zeros there: hidden either way); else if
//      O ends in whitespace, that byte becomes a Ctrl-Z (one byte: old or
//      new persists, both end the text there); else if the last piece of
//      O's last name is shorter than MAX_MAP_NAME, a Ctrl-Z is added (a zero
//      that persists instead joins that piece, whose text ends at its
//      first 0x00: unchanged); else the list is not rewritten in place.
//      O' is O with its barrier.
//   1. The body, O, at J + 512. Every byte it adds follows the barrier.
//   2. The header at J: the mark "mapsort journal 3" (after a Ctrl-Z),
//      then n, m, J, the sums of O and of S (FNV-1a, 64 bits) and the sum
//      of the header before it, in one fixed form, zeros to the sector's
//      end. Written only once the body is synced: a header whole means a
//      body whole.
//   3. S and a Ctrl-Z over the start of the file.
//   4. The file cut to S.
// The front, [0, J), thus holds O' and zeros (before step 3), S and a
// Ctrl-Z over it (after), or zeros past m that a cut left.
//
// A failure before the header is synced cuts the file back to O' and then
// takes the barrier out again (the byte put back, or the file cut to O):
// the order keeps the Ctrl-Z in place while anything follows it. A failure
// after it puts the list back as a settle does (below, with nothing added).
// A failure of step 4 leaves the sorted list with its journal after it.
//
// What a crash can leave (the model of tests/crash/crash_model.py):
// synced writes persist; the one unsynced write of a step persists as any
// set of its blocks, or run from one end and stopped anywhere, even inside
// a sector; bytes past the old end that were never written read as zeros;
// a cut may leave the old size with zeros from the new end to the end of
// its 4 KiB block or 64 KiB page. Each sector of the front is then, as a
// whole, one of the few images below, or torn at one point between two.
//
// How a run reads a list's bytes (recovery.cpp): only the mark is looked
// for, once over the whole file, and a leftover is believed only on
// positive evidence, rebuilt and compared byte for byte; zeros match only
// where this protocol leaves zeros.
//   R3. No mark anywhere (a Ctrl-Z and "mapsort journal ": any version's,
//       and a header saved since with other line ends still shows it):
//       what follows the first Ctrl-Z decides. Nothing, or only bytes
//       that carry no names (whitespace, 0x00, 0x1A): the list reads as
//       it is, by the list's own rules. A crash before step 2 leaves
//       this or the next: the front is O', which reads as O.
//   R0. No mark, and after the first Ctrl-Z exactly what steps 0 and 1
//       leave for some O whose barrier is that Ctrl-Z (the front before
//       it, with a whitespace byte, none, or the Ctrl-Z itself): zeros to
//       the body, then the body, O byte for byte, or cut short (O's bytes
//       or zeros, some of them O's, and nothing after). Then the list is
//       O; after a body whole and exact, what follows E was added since
//       (A), and the list is O + A, unless O ends in its Ctrl-Z (which
//       would hide A) or L ends past J. Of the O that fit, a whole body
//       is taken over one cut short, and the longest whole one; bodies
//       cut short differ only in the byte after O's last name. The
//       settle: without A, the file is cut back to O' first, then as
//       below; with A, the header of that rewrite is written at J and
//       synced first, which makes the file an R1 state, then as below.
//       Anything else after that Ctrl-Z that carries names is refused:
//       a rewrite would drop it, so the run says where the text ends
//       and how many bytes follow, and changes nothing.
//   R1. One mark, at a multiple of 64 KiB, J: O is taken from J + 512 for
//       the n the header says, sorted, and the header that rewrite writes
//       is rebuilt: the sector at J must be it, byte for byte (a body
//       changed since fails here, as its sum is in it). What follows E
//       was added since (A). Then each sector of the front must be one of
//       these images, or torn between two: F0 = O' and zeros; F1 = S and a
//       Ctrl-Z over F0; L = O and A; zeros from m to the end of m's page
//       (step 4's cut) and from n to the end of the page of n + |A| (the
//       settle's cut, below). Then the list is L = O + A: the list as it
//       was, with what was added since.
//   R2. The one mark at J, the sector torn: the header's start as
//       rebuilt, zeros after it (a crash in step 2). Step 3 had not begun,
//       so F1 and step 4's zeros are not taken. The header may not say n:
//       each n the bytes can show is tried (the body to the file's end;
//       the front's O', less its barrier or not), and the list is read
//       only when exactly one fits in every byte.
//   Anything else with a mark (two marks, a mark out of its place, the
//   previous version's mark, a front or body changed since, more added
//   than fits before J) is not put right: the run refuses, says where the
//   list's text ends and where the leftover is, and changes nothing.
// The settle: a run that reads L by R1 or R2 first writes L over the
// start and syncs, then cuts the file to L and syncs, and only then sorts,
// as for any list (a fresh rewrite journals L alone: a journal is never
// journaled). L must end by J, so that neither its write nor its cut's
// zeroing reaches the header. Until the cut takes, the header and body
// are untouched and each front sector is one of the images above, torn
// between two, or L from where its write was torn to where it ended (past
// n, as far as A then reached) with the front as it was on either side: R1
// or R2 reads the same L again, whatever was appended since; after the
// cut, the file is L.
//
// Whatever the number of crashes, the file holds at most one front, one
// header and one body: J + 512 + n + |A|, with J at most max(n, m) +
// 128 KiB. A run reads it once, sorts at most three candidate bodies, and
// compares the front once.
//
// What no rule can tell: text added after a crash before the body is
// whole (in step 0, or step 1 cut short) follows the barrier's Ctrl-Z
// with no header and no whole copy to show the run's own bytes: it is
// refused (R0), not read, so whoever added it chooses. A list of
// O + A whose O ends in its own Ctrl-Z still hides A once put back by R1
// or R2: the next run refuses it, the settling run sorts without it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A power cut may stop the write of a sector part-way, but writes it in
// order from one end. The header is one sector.
inline constexpr std::size_t JOURNAL_SECTOR = 512;

// The largest page of any system the tool runs on (arm64 kernels with
// 64 KiB pages): a cut zeroes at most to the end of the page of the new end.
inline constexpr std::size_t JOURNAL_ALIGNMENT = std::size_t{64} * 1024;

// How the rewrite ends the list's text before it writes past it (step 0).
enum class barrier_kind {
    at_ctrl_z,  // the old bytes end in their first Ctrl-Z: the file cut to them
    overwrite,  // the last byte, whitespace, becomes a Ctrl-Z
    append,     // a Ctrl-Z follows the last name, whose last piece is short
    impossible, // the last piece is MAX_MAP_NAME bytes with nothing after it
};

// Where each piece of one rewrite goes, and the sums that tell its bytes.
struct rewrite_plan {
    std::size_t old_size = 0; // n
    std::size_t new_size = 0; // m
    std::uint64_t old_checksum = 0;
    std::uint64_t new_checksum = 0;
    barrier_kind barrier = barrier_kind::impossible;
    std::size_t barred_size = 0;   // O' with its barrier
    std::size_t journal_start = 0; // J, a multiple of JOURNAL_ALIGNMENT
    std::size_t body_start = 0;    // J + JOURNAL_SECTOR
    std::size_t journal_end = 0;   // E: what was added since follows from here

    bool operator==(const rewrite_plan&) const = default;
};

// The part of a list's bytes a rewrite keeps as its old bytes: up to and
// including the first Ctrl-Z, or all of them.
std::string_view rewritten_part(std::string_view list_bytes);

// The plan for a rewrite of `old_bytes` (a rewritten_part) into `new_bytes`.
rewrite_plan plan_rewrite(std::string_view old_bytes, std::string_view new_bytes);

// Step 0: the old bytes with their barrier.
std::string barred(std::string_view old_bytes);

// Step 2: the header's sector.
std::string journal_header(const rewrite_plan& plan);

// Step 3: what goes at the start of the file.
std::string rewritten_start(std::string_view new_bytes);

// The list file, `list_bytes` when the rewrite into `new_bytes` began, as
// it is once steps 0 to `step` (0 to 4) are written: for the tests, which
// build what a crash leaves from it.
std::string file_after_step(int step, std::string_view list_bytes, std::string_view new_bytes);

// Where the mark of a journal, of any version (a Ctrl-Z and "mapsort
// journal "), stands in `bytes`: the first two, since one is all a
// rewrite leaves.
std::vector<std::size_t> journal_marks(std::string_view bytes);

// Whether `bytes` hold the mark of a journal of any version.
bool holds_journal_mark(std::string_view bytes);

// The old size a header's sector says, when it holds that field whole.
std::optional<std::size_t> header_old_size(std::string_view sector);

// Whether `sector` is `header` up to some point past its mark, and zeros
// after: a write of the header stopped part-way.
bool is_torn_header(std::string_view sector, std::string_view header);

// Whether `front`, the file's bytes up to the journal, is what the plan's
// rewrite, a cut after it, and a settle that puts back the old bytes with
// `added` after them can leave: each sector one of their images, or torn
// at one point between two. With `new_bytes`, step 3 may have begun.
bool is_crash_state(std::string_view front, const rewrite_plan& plan, std::string_view old_bytes,
                    std::optional<std::string_view> new_bytes, std::string_view added);

// A short fingerprint of a text, for file names.
std::string fingerprint(std::string_view text);

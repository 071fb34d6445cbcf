/*
 * Turns a message's key and the values that go with it into the sentence a user reads. The
 * functions at the end pair a key with its fills, in the order its row has holes, and give back a
 * status or a said; no text is built there. message_text later finds the row by the key's number,
 * writes the limits into it, then puts the fills into the holes from left to right. That works
 * only while the rows stand in the keys' order and name known limits, which two compile-time
 * checks see to. message_table hands out the same rows, headings included, so the table is the one
 * source of the wording.
 */
#include "messages.h"

#include "run_limits.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace {

// The headings of the manual page's DIAGNOSTICS: what to do about the
// messages listed under each.
constexpr std::string_view SETTLED = "Nothing to do: the run put right what an earlier run left, and sorted";
// Also heads the rows for a list that was not reached at all: one that is missing, and one behind
// a link, folder or mount that is not followed.
constexpr std::string_view FORM = "Find the list, or put it in a form mapsort reads";
constexpr std::string_view RIGHTS = "Let this user write the list, or leave it as it is";
// One row here is about more than waiting: saved_at_the_swap_and_kept_as tells where the other
// program's version now lies.
constexpr std::string_view WAIT = "Wait for the other program, then run again";
constexpr std::string_view SPACE = "Free space or mend the file system, then run again";
// For failures after the sorted list took its place, such as a folder not synced or an old list
// not removed. Their texts must not say that the list is unchanged.
constexpr std::string_view SORTED = "The list is sorted; look at what the message names";
// For rows where something is left behind that a person has to know of or decide on: a copy inside
// the file, a file of an earlier run, or names past the end of the text.
constexpr std::string_view ACT = "Act before the next run";

// The holes a row fills from the limits a run keeps, named as the manual
// page's source names them for the build to fill.
constexpr std::array LIMITS{
    std::pair<std::string_view, int>{"@MAX_MAP_ENTRIES@", MAX_MAP_ENTRIES},
    std::pair<std::string_view, int>{"@MAX_MAP_NAME@", MAX_MAP_NAME},
    std::pair<std::string_view, int>{"@LOCK_WAIT_SECONDS@", LOCK_WAIT_SECONDS},
    std::pair<std::string_view, int>{"@WALK_SECONDS@", WALK_SECONDS},
    std::pair<std::string_view, int>{"@MAX_LIST_MIB@", MAX_LIST_MIB},
};

using enum message;

// The name inside a hole is for the reader only: fills go in by position. Whoever reorders the
// holes of a row must reorder the fills where its key is used, and a value that appears twice, as
// {n} in a sentence and again in its command, is passed twice. The why_ rows are no messages of
// their own but clauses that fill another row's {why}. A new row goes where its key stands in the
// enum; '@' and '{' are taken for limits and holes and cannot be plain text.
constexpr std::array ROWS{
    message_row{interrupted_rewrite_undone,
                "an earlier run was interrupted while rewriting it; the list from before it was put back", SETTLED},
    message_row{interrupted_rewrite_undone_with_added,
                "an earlier run was interrupted while rewriting it; the list from before it was put back, with the {n} "
                "bytes added to it since",
                SETTLED},
    message_row{list_moved_back,
                "an earlier run was interrupted while replacing it; the list was moved back from {file}", SETTLED},
    message_row{not_found_in, "{reason} (looked in {folder})", FORM},
    message_row{not_found_through_link, "{reason} (the link leads to {file})", FORM},
    message_row{too_many_links_in_a_row, "too many symbolic links in a row", FORM},
    message_row{is_a_folder, "Is a directory", FORM},
    message_row{not_a_folder, "Not a directory", FORM},
    message_row{not_a_regular_file, "not a regular file", FORM},
    message_row{wide_text,
                "is {encoding} text (\"Unicode\"); save it as plain text (ANSI or UTF-8) and run again; the list is "
                "unchanged",
                FORM},
    message_row{too_many_names,
                "holds {count} names, more than the @MAX_MAP_ENTRIES@ a list may have; remove some and run again; the "
                "list is unchanged",
                FORM},
    message_row{too_large_for_a_list, "larger than @MAX_LIST_MIB@ MiB, too large for a map list; the list is unchanged",
                FORM},
    message_row{link_not_followed,
                "is a symbolic link placed by {who} to {file}, and {why}, so it is not followed; sort that file in its "
                "own folder; the list is unchanged",
                FORM},
    message_row{link_on_the_way_not_followed,
                "is reached through a symbolic link placed by {who}, {link}, to {file}, and {why}, so it is not "
                "followed; sort that file in its own folder; the list is unchanged",
                FORM},
    message_row{folder_on_the_way_not_followed,
                "is reached through {folder}, which {who} may have put there, to {file}, and {why}, so it is not "
                "followed; sort that file in its own folder; the list is unchanged",
                FORM},
    message_row{mount_not_entered,
                "is reached through {folder}, a file system that {who} may have mounted, so it is not entered; sort "
                "the list in its own folder; the list is unchanged",
                FORM},
    message_row{links_take_too_long,
                "the links on the way to it took longer than @WALK_SECONDS@ seconds to follow; the list is unchanged",
                FORM},
    message_row{read_only_posix,
                "is read-only: nobody may write it; make it writable (chmod u+w) to have it sorted; the list is "
                "unchanged",
                RIGHTS},
    message_row{read_only_windows,
                "is read-only; clear its read-only attribute (attrib -r) to have it sorted; the list is unchanged",
                RIGHTS},
    message_row{cannot_write_it, "cannot write it: {reason}; the list is unchanged", RIGHTS},
    message_row{cannot_write_it_sandboxed,
                "cannot write it: {reason}; this service may write only the folders its unit names: add "
                "ReadWritePaths={folder} to a drop-in of the unit; the list is unchanged",
                RIGHTS},
    message_row{system_reason, "{reason}", RIGHTS},
    message_row{set_id_list_not_rewritten,
                "has set-id bits, which a rewrite in place clears and a kill could keep from coming back, so it is "
                "not rewritten in place; clear them (chmod ug-s), run again, then set them again; the list is "
                "unchanged",
                RIGHTS},
    message_row{capabilities_list_not_rewritten,
                "carries file capabilities, which writing it in place removes; remove them (setcap -r) to have it "
                "sorted; the list is unchanged",
                RIGHTS},
    message_row{last_name_not_ended,
                "ends in a name whose last piece is @MAX_MAP_NAME@ bytes, with no line end after it, so it cannot be "
                "rewritten in place safely; end it with a line end and run again; the list is unchanged",
                FORM},
    message_row{others_rename_there,
                "is in {folder}, where {who} may rename files, and {why}, so it is not sorted; let them write it, or "
                "keep it in a folder only its owner may write; the list is unchanged",
                RIGHTS},
    message_row{hard_link_not_written,
                "has other hard links, and {who} may add names to {folder}, and {why}, so it is not rewritten in "
                "place; sort it in a folder only its owner may write; the list is unchanged",
                RIGHTS},
    message_row{why_may_not_write, "that user may not write it", RIGHTS},
    message_row{why_access_list_decides,
                "an access list on it decides whether that user may write it (setfacl -b removes it)", RIGHTS},
    message_row{why_groups_decide,
                "that user's groups decide whether they may write it (chmod go+w or go-w makes it one answer for all)",
                RIGHTS},
    message_row{lock_held_linux,
                "another program held its lock for @LOCK_WAIT_SECONDS@ seconds; it was not sorted; to see which, run "
                "fuser -v {file} as root; the list is unchanged",
                WAIT},
    message_row{lock_held_posix,
                "another program held its lock for @LOCK_WAIT_SECONDS@ seconds; it was not sorted; to see which, run "
                "lsof {file} as root; the list is unchanged",
                WAIT},
    message_row{lock_held_windows,
                "another program held its lock for @LOCK_WAIT_SECONDS@ seconds; it was not sorted; to see which, "
                "search for it under Associated Handles in Resource Monitor (resmon); the list is unchanged",
                WAIT},
    message_row{keeps_being_replaced, "keeps being replaced by another program; the list is unchanged", WAIT},
    message_row{changed_while_read, "was being changed by another program while it was read; the list is unchanged",
                WAIT},
    message_row{changed_since_read,
                "was changed by another program while it was being sorted; left as that program saved it", WAIT},
    message_row{replaced_while_rewritten,
                "was replaced by another program while it was rewritten; left as that program saved it", WAIT},
    message_row{saved_at_the_swap_and_kept_as,
                "was saved by another program at the moment it was replaced; that version could not be put back and "
                "is kept as {file}: {reason}",
                WAIT},
    message_row{cannot_lock_it, "cannot lock it: {reason}; the list is unchanged", SPACE},
    message_row{cannot_open_its_folder, "cannot open its folder: {reason}; the list is unchanged", SPACE},
    message_row{cannot_check_its_folder, "cannot check its folder: {reason}; the list is unchanged", SPACE},
    message_row{cannot_create_the_sorted_list, "cannot create the sorted list: {reason}; the list is unchanged", SPACE},
    message_row{cannot_write_the_sorted_list, "cannot write the sorted list: {reason}; the list is unchanged", SPACE},
    message_row{cannot_give_the_sorted_list_what_the_list_carries,
                "cannot give the sorted list what the list carries: {reason}; the list is unchanged", SPACE},
    message_row{cannot_name_the_sorted_list, "cannot name the sorted list: {reason}; the list is unchanged", SPACE},
    message_row{cannot_check_it, "cannot check it: {reason}; the list is unchanged", SPACE},
    message_row{cannot_check_it_before_replacing_it,
                "cannot check it before replacing it: {reason}; the list is unchanged", SPACE},
    message_row{cannot_check_it_before_rewriting_it,
                "cannot check it before rewriting it: {reason}; the list is unchanged", SPACE},
    message_row{cannot_close_the_sorted_list, "cannot close the sorted list: {reason}; the list is unchanged", SPACE},
    message_row{cannot_put_the_sorted_list_in_place,
                "cannot put the sorted list in place: {reason}; the list is unchanged", SPACE},
    message_row{cannot_rewrite_it, "cannot rewrite it: {reason}; the list is unchanged", SPACE},
    message_row{rewrite_failed_list_restored, "cannot rewrite it: {reason}; the original list was put back", SPACE},
    message_row{out_of_memory, "out of memory; the list is unchanged", SPACE},
    message_row{sorted_but_folder_not_synced,
                "the sorted list is in place, but its folder could not be synced: {reason}", SORTED},
    message_row{sorted_but_name_not_checked,
                "the sorted list is in place, but its name could not be checked afterwards: {reason}", SORTED},
    message_row{sorted_but_old_list_left,
                "the sorted list is in place, but the old list could not be removed and is left as {file}: {reason}",
                SORTED},
    message_row{sorted_but_copy_not_cut_off,
                "the sorted list is in place, but the copy of the old list at its end could not be cut off: {reason}; "
                "the next run does that",
                SORTED},
    message_row{rewrite_failed_journal_kept,
                "cannot rewrite it: {reason}; putting the original list back failed too: {reason}; a copy of the "
                "original list is kept at the end of the file; the next run puts it back",
                ACT},
    message_row{rewrite_failed_copy_left,
                "cannot rewrite it: {reason}; cutting off what was added to it failed too: {reason}; the list reads as "
                "it did, followed by a Ctrl-Z and part of a copy of it, which the next run removes",
                ACT},
    message_row{changed_since_interrupted_rewrite,
                "an earlier run was interrupted while rewriting it, and it was changed since in a way no crash leaves "
                "it: keep it as it reads now by cutting it to its first {n} bytes (truncate -s {n} allowedmaps.txt), "
                "or take the list from before that run from the {n} bytes at offset {n}, and what was added to it "
                "since from offset {n} to the end; the list is unchanged",
                ACT},
    message_row{interrupted_rewrite_unexplained,
                "holds from offset {n} on what an interrupted rewrite left, but not as any crash leaves it, so it is "
                "not put right: keep it as it reads now by cutting it to its first {n} bytes (truncate -s {n} "
                "allowedmaps.txt); the list is unchanged",
                ACT},
    message_row{names_after_text_end,
                "its text ends at the Ctrl-Z at offset {n}, and the {n} bytes after it, perhaps added after an "
                "interrupted run, hold names that sorting would drop: to keep them as names, turn that byte into a "
                "line end (printf '\\n' | dd of=allowedmaps.txt bs=1 seek={n} conv=notrunc); to drop them, cut it "
                "there (truncate -s {n} allowedmaps.txt); the list is unchanged",
                ACT},
    message_row{cannot_put_back_interrupted_rewrite,
                "cannot put back the list an earlier run was interrupted while rewriting: {reason}; the copy of it "
                "inside the file is kept, and the next run puts it back",
                ACT},
    message_row{
        list_left_aside,
        "cannot put the sorted list in place: {reason}; the list is left as {file} and the sorted list as {file}", ACT},
    message_row{cannot_read_left_file, "cannot read {file}, which an earlier run left: {reason}; the list is unchanged",
                ACT},
    message_row{cannot_remove_left_file,
                "cannot remove {file}, which an earlier run left: {reason}; the list is whole but was not sorted", ACT},
    message_row{other_names_left,
                "an earlier run left {file}, which holds other names than the list; keep what you need of it, remove "
                "it and run again; the list is unchanged",
                ACT},
};

// A key finds its row by its number: each row sits where its key says.
consteval bool rows_in_key_order()
{
    for (std::size_t row = 0; row < ROWS.size(); ++row)
        if (static_cast<std::size_t>(ROWS[row].key) != row)
            return false;
    // The loop alone would accept a table whose last rows are missing. The last key's number plus
    // one must be the number of rows, so a key added after other_names_left has to be named here
    // in its place.
    return static_cast<std::size_t>(other_names_left) + 1 == ROWS.size();
}
// Without this, a row put in the wrong place would still compile, and message_text, which uses the
// key as an index, would print another message's words.
static_assert(rows_in_key_order(), "one row a key, in the keys' order");

// Every @ in a row starts the name of a limit, which another @ ends.
consteval bool limits_known()
{
    for (const message_row& row : ROWS) {
        std::string_view rest = row.text;
        // The search starts anew in what is left of the row, so the '@' found here is an opening
        // one: the closing one of the pair before has been cut off with it.
        for (std::size_t at = rest.find('@'); at != std::string_view::npos; at = rest.find('@')) {
            std::size_t const end = rest.find('@', at + 1);
            // A single '@' with no partner fails the build rather than reaching the user as it
            // stands.
            if (end == std::string_view::npos)
                return false;
            // The name keeps both its '@' signs, as the names in LIMITS do: from "the
            // @MAX_MAP_NAME@ bytes" it takes "@MAX_MAP_NAME@". A misspelt name matches no entry
            // and stops the build.
            std::string_view const name = rest.substr(at, end + 1 - at);
            if (std::none_of(LIMITS.begin(), LIMITS.end(), [&](const auto& limit) { return limit.first == name; }))
                return false;
            rest.remove_prefix(end + 1);
        }
    }
    return true;
}
// Together with with_limits this means that no '@' from a row is left in a finished message; one
// that a fill brings along, in a file name for instance, stays.
static_assert(limits_known(), "each limit a row names is one of LIMITS");

// A row's text with its limits written out.
std::string with_limits(std::string_view text)
{
    std::string written(text);
    for (const auto& [name, value] : LIMITS) {
        // After an exchange the search goes on from the same place. That cannot loop for ever,
        // since the digits written there hold no '@' and so cannot form a limit's name again.
        for (std::size_t at = written.find(name); at != std::string::npos; at = written.find(name, at))
            written.replace(at, name.size(), std::to_string(value));
    }
    return written;
}

// Plain decimal digits without grouping, because some rows put the number into a command to be
// typed, as in truncate -s 1200.
std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

// A word a POSIX shell takes as it is, whatever it holds: in single
// quotes, each single quote in it ended, escaped and begun again.
std::string quoted_for_shell(std::string_view word)
{
    std::string quoted = "'";
    // Inside single quotes a shell gives no byte a meaning except the quote itself, so that is the
    // one byte to replace: it's becomes 'it'\''s'. An empty word becomes '', which is still one
    // argument.
    for (char const byte : word)
        quoted += byte == '\'' ? std::string_view("'\\''") : std::string_view(&byte, 1);
    return quoted + "'";
}

// ReadWritePaths= takes a whole path without "." or "..": a folder that a
// relative link leads to is named from the current folder's whole path.
std::string whole_path(const std::string& folder, const std::string& current)
{
    // With no current folder known there is nothing to put before a relative one, so it is given
    // back as it came.
    if (folder.starts_with('/') || current.empty())
        return folder;
    // With current "/srv/game" and folder "../maps/" the parts are srv, game, .., maps, and the
    // result is "/srv/maps/". Empty parts, from the leading slash or from two slashes in a row,
    // are skipped below.
    std::string const joined = current + "/" + folder;
    std::string whole;
    for (std::size_t start = 0; start < joined.size();) {
        // The last part has no slash after it: find gives npos, which min turns into the end of
        // the text, and start then steps past the size and ends the loop.
        std::size_t const end = std::min(joined.find('/', start), joined.size());
        std::string_view const part = std::string_view(joined).substr(start, end - start);
        // Takes the last part off together with its slash: "/srv/game" becomes "/srv". At the root
        // whole is empty and rfind gives npos; min keeps the size at 0 there, so ".." stays at the
        // root instead of asking resize for an impossible length.
        if (part == "..")
            whole.resize(std::min(whole.rfind('/'), whole.size()));
        else if (!part.empty() && part != ".")
            whole.append("/").append(part);
        start = end + 1;
    }
    // The parts are joined without a slash at the end, so one is added here; if ".." took all of
    // them away, the result is "/".
    return whole + "/";
}

} // namespace

// The rows come as they are written, with limits and holes not filled in. The span stays valid for
// the whole run, since it views a constant table.
std::span<const message_row> message_table()
{
    return ROWS;
}

// For list_moved_back with the fill old.txt, the loop copies the row up to the hole, appends
// old.txt, and finds no further hole. Fills beyond the last hole are not used.
std::string message_text(const said& what)
{
    // The limits go in before the fills, so that a file name which happens to contain a limit's
    // name is printed unchanged. The result needs a name of its own: rest is only a view and reads
    // from it until the return.
    std::string const row = with_limits(ROWS[static_cast<std::size_t>(what.key)].text);
    std::string_view rest = row;
    std::string text;
    auto fill = what.fills.begin();
    for (std::size_t open = rest.find('{'); open != std::string_view::npos; open = rest.find('{')) {
        // Relies on each '{' of a row having its '}' after it: end is the place just past that
        // brace, and rest moves on by it.
        std::size_t const end = rest.find('}', open) + 1;
        text.append(rest.substr(0, open));
        // A hole with no fill left is printed as it is written, braces and all. A fill that names
        // a row is replaced by that row's text, built by this same function without fills, so such
        // a row should have no holes. Other fills give their words.
        if (fill == what.fills.end())
            text.append(rest.substr(open, end - open));
        else if (fill->row)
            text.append(message_text({*fill->row, {}}));
        else
            text.append(fill->words);
        if (fill != what.fills.end())
            ++fill;
        // The search goes on behind the hole in the row, never in what was put in, so a '{' in a
        // file name is not taken for a hole.
        rest.remove_prefix(end);
    }
    return text.append(rest);
}

// The shared way to a status that carries a message. Give as many fills as the row has holes, in
// the row's order: the compiler checks neither. Keys are written with message:: from here on
// because several functions have the same names as keys.
status failed(message key, std::initializer_list<message_fill> fills)
{
    return {said{key, fills}, {}};
}

status too_many_names(std::size_t count)
{
    return failed(message::too_many_names, {number(count)});
}

// The two rows differ in the command they advise: attrib on Windows, chmod on the rest.
status read_only_list(system_kind system)
{
    return failed(system == system_kind::windows ? message::read_only_windows : message::read_only_posix);
}

// Meant for an attempt to open the list that failed, as its reason goes into the text. An empty
// folder stands for the run's own, and current is used only to make a relative folder whole.
status cannot_write_it(const fs_result& opened, const std::string& folder, const std::string& current)
{
    // systemd sets INVOCATION_ID for every service it starts. There, a list
    // outside the run's own folder that is read-only to the run is behind
    // the unit's sandbox (ProtectSystem=strict), not its file system. The
    // variable changes only these words.
    bool const under_systemd = std::getenv("INVOCATION_ID") != nullptr;
    // All three must hold: a different error, such as denied access, would not be cured by
    // ReadWritePaths=, and gets the plain wording even in a service. With folder "maps/" and
    // current "/srv/game" the advice reads ReadWritePaths=/srv/game/maps/.
    if (under_systemd && opened.error == fs_error::read_only && !folder.empty())
        return failed(message::cannot_write_it_sandboxed, {opened.reason, whole_path(folder, current)});
    return failed(message::cannot_write_it, {opened.reason});
}

status lock_held(system_kind system, const std::string& folder, std::string_view name)
{
    // The Windows row has no hole for the file, as it points to a search in a window and not to a
    // command line, so no path is built.
    if (system == system_kind::windows)
        return failed(message::lock_held_windows);
    // The slash is added only between a folder that is there and the name. With an empty folder it
    // would turn a name in the current folder into one at the root.
    std::string file = folder;
    if (!file.empty() && !file.ends_with('/'))
        file += '/';
    // The path ends up inside a command the user may copy, hence the quoting below: a space or a
    // quote in a folder's name would otherwise split or change that command.
    file += name;
    // psmisc's fuser walks the processes' open files; lsof reads the
    // system's list of locks too, which another user can make take minutes.
    return failed(system == system_kind::linux_system ? message::lock_held_linux : message::lock_held_posix,
                  {quoted_for_shell(file)});
}

// why is a key, not text: as a fill it stands for that row's words. It should be one of the why_
// rows, which read on after "and" and have no holes.
status link_not_followed(const std::string& who, const std::string& file, message why)
{
    return failed(message::link_not_followed, {who, file, why});
}

status link_on_the_way_not_followed(const std::string& who, const std::string& link, const std::string& file,
                                    message why)
{
    return failed(message::link_on_the_way_not_followed, {who, link, file, why});
}

// The row names the folder before the user, so the first two fills are the other way round than
// the parameters. Both are strings, and a mix-up would compile.
status folder_on_the_way_not_followed(const std::string& who, const std::string& folder, const std::string& file,
                                      message why)
{
    return failed(message::folder_on_the_way_not_followed, {folder, who, file, why});
}

// An empty folder would leave a gap in "is in {folder}, where", so words stand in for it.
status others_rename_there(const std::string& folder, const std::string& who, message why)
{
    return failed(message::others_rename_there, {folder.empty() ? "this folder" : folder, who, why});
}

// Here the user comes first in the row and the folder second, unlike in others_rename_there.
status hard_link_not_written(const std::string& folder, const std::string& who, message why)
{
    return failed(message::hard_link_not_written, {who, folder.empty() ? "this folder" : folder, why});
}

// The row gives the old list's size before its offset, while the parameters have the offset first.
// With text_end 500, old_at 520, old_size 480 and added_at 1016 it advises truncate -s 500, or the
// 480 bytes at offset 520 and what follows from offset 1016.
status changed_since_interrupted_rewrite(std::size_t text_end, std::size_t old_at, std::size_t old_size,
                                         std::size_t added_at)
{
    return failed(message::changed_since_interrupted_rewrite,
                  {number(text_end), number(text_end), number(old_size), number(old_at), number(added_at)});
}

// text_end goes in twice, once for the sentence and once for the truncate command beside it.
status interrupted_rewrite_unexplained(std::size_t leftover_at, std::size_t text_end)
{
    return failed(message::interrupted_rewrite_unexplained, {number(leftover_at), number(text_end), number(text_end)});
}

// Offsets count from 0, so the offset of the Ctrl-Z is also the number of bytes before it. With
// text_end 12, truncate -s 12 keeps bytes 0 to 11 and drops the mark with all that follows, while
// dd with bs=1 seek=12 overwrites the mark alone, conv=notrunc keeping the rest. One number
// therefore serves the sentence and both commands.
status names_after_text_end(std::size_t text_end, std::size_t after)
{
    return failed(message::names_after_text_end, {number(text_end), number(after), number(text_end), number(text_end)});
}

// Gives a said and not a status, as it reports something put right and not a failure. With nothing
// added a row without a number is chosen, so that no user reads of 0 bytes.
said interrupted_rewrite_undone(std::size_t added)
{
    if (added == 0)
        return {message::interrupted_rewrite_undone, {}};
    return {message::interrupted_rewrite_undone_with_added, {number(added)}};
}

// aside is the name the list was found under before it was moved back.
said list_moved_back(const std::string& aside)
{
    return {message::list_moved_back, {aside}};
}

#pragma once

// Every sentence a run can print, failures and notices, on every platform:
// one table of texts with holes, the small functions that choose a row and
// its fills, and the one that puts a row and its fills into words.

#include "platform_files.h"
#include "status.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// The table's keys, one a row, in the table's order.
enum class message {
    interrupted_rewrite_undone,
    interrupted_rewrite_undone_with_added,
    list_moved_back,
    not_found_in,
    not_found_through_link,
    too_many_links_in_a_row,
    is_a_folder,
    not_a_folder,
    not_a_regular_file,
    wide_text,
    too_many_names,
    too_large_for_a_list,
    link_not_followed,
    link_on_the_way_not_followed,
    folder_on_the_way_not_followed,
    mount_not_entered,
    links_take_too_long,
    read_only_posix,
    read_only_windows,
    cannot_write_it,
    cannot_write_it_sandboxed,
    system_reason,
    set_id_list_not_rewritten,
    capabilities_list_not_rewritten,
    last_name_not_ended,
    others_rename_there,
    hard_link_not_written,
    why_may_not_write,
    why_access_list_decides,
    why_groups_decide,
    lock_held_linux,
    lock_held_posix,
    lock_held_windows,
    keeps_being_replaced,
    changed_while_read,
    changed_since_read,
    replaced_while_rewritten,
    saved_at_the_swap_and_kept_as,
    cannot_lock_it,
    cannot_open_its_folder,
    cannot_check_its_folder,
    cannot_create_the_sorted_list,
    cannot_write_the_sorted_list,
    cannot_give_the_sorted_list_what_the_list_carries,
    cannot_name_the_sorted_list,
    cannot_check_it,
    cannot_check_it_before_replacing_it,
    cannot_check_it_before_rewriting_it,
    cannot_close_the_sorted_list,
    cannot_put_the_sorted_list_in_place,
    cannot_rewrite_it,
    rewrite_failed_list_restored,
    out_of_memory,
    sorted_but_folder_not_synced,
    sorted_but_name_not_checked,
    sorted_but_old_list_left,
    sorted_but_copy_not_cut_off,
    rewrite_failed_journal_kept,
    rewrite_failed_copy_left,
    changed_since_interrupted_rewrite,
    interrupted_rewrite_unexplained,
    names_after_text_end,
    cannot_put_back_interrupted_rewrite,
    list_left_aside,
    cannot_read_left_file,
    cannot_remove_left_file,
    other_names_left,
};

// A row: its key; its text, where each {name} is a hole the run fills, in
// order, with what the manual page calls `name`, and each @NAME@ is the
// limit of that name (run_limits.h), written as the manual page's source
// writes it for the build to fill; and the heading of the manual page's
// DIAGNOSTICS under which it is listed, with what to do.
struct message_row {
    message key;
    std::string_view text;
    std::string_view manual_heading;
};

std::span<const message_row> message_table();

// What `what` says in words: its row's text with each hole filled, in
// order, by its fills, a row given as a fill by that row's text. A hole
// left without a fill keeps its {name}, which shows in the text. Only the
// one place that reports puts words together; the rest of the run passes
// rows and fills.
std::string message_text(const said& what);

// A failure that says the row, filled.
status failed(message key, std::initializer_list<message_fill> fills = {});

// The rows whose fills are not words yet (numbers, user ids) or that choose
// between rows; every other failure is failed() with its key.

// The list holds `count` names, more than a list may have.
status too_many_names(std::size_t count);

// Nobody may write the list: its mode has no write permission, or its
// read-only attribute is set. Even root and administrators leave it as it
// is, as whoever marked it so meant. The advice is for `system`.
status read_only_list(system_kind system);

// The list could not be opened for writing, as `opened` says; `folder` is
// the list's folder as messages show it, empty for the current one, and
// `current` the current folder's whole path, empty when unknown.
status cannot_write_it(const fs_result& opened, const std::string& folder, const std::string& current);

// Another program kept the list's lock for all the time the run waits. The
// advice, for `system`, names the list `name` in `folder` (the current
// folder's whole path, empty when unknown), for a command to run in any
// folder.
status lock_held(system_kind system, const std::string& folder, std::string_view name);

// A symbolic link that `who` may have placed leads to `file`, which they
// may not write, or whose right to is not known, as `why` says.
status link_not_followed(const std::string& who, const std::string& file, message why);

// The same for a symbolic link at `link`, on the way to the list.
status link_on_the_way_not_followed(const std::string& who, const std::string& link, const std::string& file,
                                    message why);

// The same for the folder `folder` on the way to the list.
status folder_on_the_way_not_followed(const std::string& who, const std::string& folder, const std::string& file,
                                      message why);

// The list is in `folder` (empty for the current one), where `who` may
// rename files, and as `why` says they may not write it, or nobody knows.
status others_rename_there(const std::string& folder, const std::string& who, message why);

// The list has other hard links, and `who` may add names to `folder`
// (empty for the current one), and as `why` says they may not write it.
status hard_link_not_written(const std::string& folder, const std::string& who, message why);

// An interrupted rewrite left its journal whole, and the list was changed
// since in a way no crash makes: its text ends at `text_end`; the list
// from before that run is the `old_size` bytes at `old_at`, and what was
// added since starts at `added_at`.
status changed_since_interrupted_rewrite(std::size_t text_end, std::size_t old_at, std::size_t old_size,
                                         std::size_t added_at);

// A journal's mark at `leftover_at` that no crash of a rewrite leaves
// where it is; the list's text ends at `text_end`.
status interrupted_rewrite_unexplained(std::size_t leftover_at, std::size_t text_end);

// The list's text ends at the Ctrl-Z at `text_end`, and the `after` bytes
// that follow it hold names, which a rewrite would drop.
status names_after_text_end(std::size_t text_end, std::size_t after);

// What the run did about an interrupted rewrite: the list from before it
// was put back, with the `added` bytes saved after it since.
said interrupted_rewrite_undone(std::size_t added);

// The list, left moved aside to `aside` by an interrupted replacement, got
// its name back.
said list_moved_back(const std::string& aside);

/*
 * Words the outcomes of a run that may also meet files left by an interrupted earlier run. The
 * functions only join fixed text with the names and reasons passed in, so the caller must pick the
 * one that matches the state on disk. All return a failed status except
 * interrupted_rewrite_undone, which returns plain text for a recovery that worked.
 */
#include "list_file_messages.h"

namespace {

// Append this only where the list still has the bytes it had before the run.
constexpr const char* UNCHANGED = "; the list is unchanged";

} // namespace

status not_found_in(const std::string& error, const std::string& folder)
{
    return failed(error + " (looked in " + folder + ")");
}

status failed_unchanged(const char* doing, const std::string& error)
{
    return failed(std::string(doing) + ": " + error + UNCHANGED);
}

status changed_since_read()
{
    return failed("was changed by another program while it was being sorted; left as that program saved it");
}

status changed_while_read()
{
    return failed(std::string("was being changed by another program while it was read") + UNCHANGED);
}

status too_large_for_a_list()
{
    return failed(std::string("larger than 64 MiB, too large for a map list") + UNCHANGED);
}

status rewrite_failed_list_restored(const std::string& error, const std::string& leftover)
{
    std::string message = "cannot rewrite it: " + error + "; the original list was put back";
    // An empty leftover means there is no spare copy to name. With "disk full" and "a.bak", the
    // text ends "disk full; the original list was put back; a spare copy of it is left as a.bak".
    if (!leftover.empty())
        message += "; a spare copy of it is left as " + leftover;
    return failed(message);
}

status rewrite_failed_copy_kept(const std::string& error, const std::string& restore_error, const std::string& copy)
{
    return failed("cannot rewrite it: " + error + "; putting the original list back failed too: " + restore_error +
                  "; the original list is kept as " + copy + "; the next run puts it back");
}

status sorted_but(const std::string& what)
{
    // Still a failure although the new list is in place; `what` must read on as a clause after
    // "but".
    return failed("the sorted list is in place, but " + what);
}

status cannot_read_left_file(const std::string& file, const std::string& error)
{
    return failed("cannot read " + file + ", which an earlier run left: " + error + UNCHANGED);
}

status cannot_remove_left_file(const std::string& file, const std::string& error)
{
    // Says whole rather than unchanged, so it does not claim that the run left the bytes alone.
    return failed("cannot remove " + file + ", which an earlier run left: " + error +
                  "; the list is whole but was not sorted");
}

status other_names_left(const std::string& file)
{
    return failed("an earlier run left " + file + ", which holds other names than the list; keep what you need " +
                  "of it, remove it and run again" + UNCHANGED);
}

status cannot_put_back(const std::string& record, const std::string& error)
{
    return failed("an earlier run was interrupted while rewriting it, and putting the original list back failed: " +
                  error + "; the original list is kept as " + record + "; the next run puts it back");
}

std::string interrupted_rewrite_undone(bool whole, const std::string& record)
{
    // When whole, the record was a redundant copy; otherwise it was the source of the restored
    // bytes.
    if (whole)
        return "an earlier run was interrupted while rewriting it; the list was whole, and its copy " + record +
               " is removed";
    return "an earlier run was interrupted while rewriting it; the original list was put back from " + record;
}

#include "messages.h"

namespace {

constexpr const char* UNCHANGED = "; the list is unchanged";
constexpr const char* INTERRUPTED = "an earlier run was interrupted while rewriting it";

} // namespace

status not_found_through_link(const std::string& error, const std::string& file)
{
    return failed(error + " (the link leads to " + file + ")");
}

status is_a_folder()
{
    return failed("Is a directory");
}

status not_a_regular_file()
{
    return failed("not a regular file");
}

status too_many_links_in_a_row()
{
    return failed("too many symbolic links in a row");
}

status keeps_being_replaced()
{
    return failed(std::string("keeps being replaced by another program") + UNCHANGED);
}

status replaced_while_rewritten()
{
    return failed("was replaced by another program while it was rewritten; left as that program saved it");
}

status saved_at_the_swap_and_kept_as(const std::string& kept_as, const std::string& error)
{
    std::string message = "was saved by another program at the moment it was replaced; that version could not be "
                          "put back and is kept as ";
    return failed(message.append(kept_as).append(": ").append(error));
}

status out_of_memory()
{
    return failed(std::string("out of memory") + UNCHANGED);
}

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

status too_large_for_a_list(std::int64_t limit)
{
    return failed("larger than " + std::to_string(limit / (std::int64_t{1024} * 1024)) +
                  " MiB, too large for a map list" + UNCHANGED);
}

status too_many_names(std::size_t count, int limit)
{
    std::string message = "holds ";
    message.append(std::to_string(count)).append(" names, more than the ").append(std::to_string(limit));
    return failed(message.append(" a list may have; remove some and run again").append(UNCHANGED));
}

status wide_text(const char* encoding)
{
    std::string message = "is ";
    message.append(encoding).append(" text (\"Unicode\"); save it as plain text (ANSI or UTF-8) and run again");
    return failed(message.append(UNCHANGED));
}

status read_only_list()
{
#if defined(_WIN32)
    return failed(std::string("is read-only; clear its read-only attribute (attrib -r) to have it sorted") + UNCHANGED);
#else
    return failed(std::string("is read-only: nobody may write it; make it writable (chmod u+w) to have it sorted") +
                  UNCHANGED);
#endif
}

status lock_held_by(const std::string& holder, int seconds)
{
    std::string const who = holder.empty() ? "another program" : "another program, " + holder + ",";
    return failed(who + " held its lock for " + std::to_string(seconds) + " seconds; it was not sorted" + UNCHANGED);
}

status link_not_followed(std::uint32_t owner, const std::string& file)
{
    return failed("is a symbolic link placed by user " + std::to_string(owner) + " to " + file +
                  ", which that user may not write, so it is not followed; sort that file in its own folder" +
                  UNCHANGED);
}

status link_on_the_way_not_followed(std::uint32_t owner, const std::string& link, const std::string& file)
{
    return failed("is reached through a symbolic link placed by user " + std::to_string(owner) + ", " + link + ", to " +
                  file + ", which that user may not write, so it is not followed; sort that file in its own folder" +
                  UNCHANGED);
}

status link_owner_rights_unknown(std::uint32_t owner, const std::string& file, const std::string& why)
{
    return failed("is reached through a symbolic link placed by user " + std::to_string(owner) +
                  ", and whether that user may write " + file + " cannot be known exactly (" + why +
                  "), so it is not followed; sort that file in its own folder" + UNCHANGED);
}

status hard_link_rights_unknown(const std::string& folder, const std::string& why)
{
    std::string const where = folder.empty() ? "this folder" : folder;
    return failed("has other hard links, and whether all who may add names to " + where +
                  " could write it cannot be known exactly (" + why +
                  "), so it is not rewritten in place; sort it in a folder only its owner may write" + UNCHANGED);
}

status hard_link_not_written(const std::string& folder)
{
    std::string const where = folder.empty() ? "this folder" : folder;
    return failed("has other hard links, and users who may not write it can add names to " + where +
                  ", so it is not rewritten in place; sort it in a folder only its owner may write" + UNCHANGED);
}

status rewrite_failed_list_restored(const std::string& error)
{
    return failed("cannot rewrite it: " + error + "; the original list was put back");
}

status rewrite_failed_journal_kept(const std::string& error, const std::string& restore_error)
{
    return failed("cannot rewrite it: " + error + "; putting the original list back failed too: " + restore_error +
                  "; a copy of the original list is kept at the end of the file; the next run puts it back");
}

status list_left_aside(const std::string& error, const std::string& list_file, const std::string& sorted_file)
{
    std::string message = "cannot put the sorted list in place: ";
    message.append(error).append("; the list is left as ").append(list_file);
    return failed(message.append(" and the sorted list as ").append(sorted_file));
}

status sorted_but(const std::string& what)
{
    return failed("the sorted list is in place, but " + what);
}

status cannot_read_left_file(const std::string& file, const std::string& error)
{
    return failed("cannot read " + file + ", which an earlier run left: " + error + UNCHANGED);
}

status cannot_remove_left_file(const std::string& file, const std::string& error)
{
    return failed("cannot remove " + file + ", which an earlier run left: " + error +
                  "; the list is whole but was not sorted");
}

status other_names_left(const std::string& file)
{
    return failed("an earlier run left " + file + ", which holds other names than the list; keep what you need " +
                  "of it, remove it and run again" + UNCHANGED);
}

status rewrite_failed_copy_left(const std::string& error, const std::string& cut_error)
{
    return failed("cannot rewrite it: " + error + "; cutting off what was added to it failed too: " + cut_error +
                  "; the list reads as it did, followed by a Ctrl-Z and part of a copy of it, which the next run "
                  "removes");
}

status set_id_list_not_rewritten()
{
    return failed(std::string("has set-id bits, which writing it in place clears, and this user may not set them "
                              "again; sort it as its owner or as root") +
                  UNCHANGED);
}

status capabilities_list_not_rewritten()
{
    return failed(std::string("carries file capabilities, which writing it in place removes; remove them "
                              "(setcap -r) to have it sorted") +
                  UNCHANGED);
}

status changed_since_interrupted_rewrite(std::size_t text_end, std::size_t old_at, std::size_t old_size)
{
    return failed(std::string(INTERRUPTED) + ", and it was changed since in a way no crash leaves it: keep it as " +
                  "it reads now by cutting it to its first " + std::to_string(text_end) +
                  " bytes, or take the list from before that run from the " + std::to_string(old_size) +
                  " bytes at offset " + std::to_string(old_at) + UNCHANGED);
}

std::string interrupted_rewrite_undone(std::size_t added)
{
    std::string said = std::string(INTERRUPTED) + "; the list from before it was put back";
    if (added > 0)
        said += ", with the " + std::to_string(added) + " bytes added to it since";
    return said;
}

std::string list_moved_back(const std::string& aside)
{
    return "an earlier run was interrupted while replacing it; the list was moved back from " + aside;
}

std::string saved_since_interrupted_rewrite()
{
    return std::string(INTERRUPTED) + ", and the list was saved again since; it is kept as saved";
}

#include "in_place_rewrite.h"

#include "messages.h"
#include "rewrite_journal.h"

namespace {

// A file system that copies on write needs room for every block written,
// even over old ones, and for its own records of them; and what it reports
// as free is an estimate.
constexpr std::int64_t ROOM_TO_SPARE = std::int64_t{1024} * 1024;

// The rewrite failed with `error` after the first new byte may have gone
// in: the front goes back as it was, then the journal is cut off.
status put_original_back(const opened_list& list, const fs_handle& writer, std::size_t front_size,
                         const std::string& error)
{
    fs_result restored = write_into_list(list, writer, 0, front_before(list.bytes, front_size));
    if (restored.ok())
        restored = cut_list(list, writer, static_cast<std::int64_t>(list.bytes.size()));
    if (!restored.ok())
        return rewrite_failed_journal_kept(error, restored.reason);
    return rewrite_failed_list_restored(error);
}

} // namespace

// Rewrites the list through the handle this run holds, never by name,
// after a journal of it is safe at its end.
status rewrite_in_place(const opened_list& list, const fs_handle& writer, std::string_view sorted)
{
    if (status allowed = may_write_in_place(list); !allowed.ok())
        return allowed;
    auto const old_size = static_cast<std::int64_t>(list.bytes.size());
    std::size_t const front_size = journal_front_size(list.bytes.size(), sorted.size());
    std::string const tail = journal_tail(list.bytes, sorted);
    // Room for the journal, and for the front written twice: once by the
    // rewrite, once more should the rewrite have to be undone.
    auto const longest = old_size + static_cast<std::int64_t>(tail.size());
    auto const needed =
        static_cast<std::int64_t>(tail.size()) + 2 * static_cast<std::int64_t>(front_size) + ROOM_TO_SPARE;
    if (fs_result room = check_room(writer, longest, needed); !room.ok())
        return failed_unchanged("cannot rewrite it", room.reason);
    if (status unchanged = confirm_unchanged(list); !unchanged.ok())
        return unchanged;

    std::string_view const journal = tail;
    fs_result step = write_into_list(list, writer, old_size, journal.substr(0, 1));
    if (step.ok())
        step = write_into_list(list, writer, old_size + 1, journal.substr(1));
    if (!step.ok()) {
        // The list's text is as it was: what was added follows a Ctrl-Z.
        // It is cut off in two steps, the Ctrl-Z last: a file system short
        // of room (Btrfs) may zero the rest of the last block and still
        // fail the cut, and zeros after the text must follow a Ctrl-Z too.
        if (cut_list(list, writer, old_size + 1).ok())
            static_cast<void>(cut_list(list, writer, old_size));
        return failed_unchanged("cannot rewrite it", step.reason);
    }
    if (step = write_into_list(list, writer, 0, rewritten_start(sorted)); !step.ok())
        return put_original_back(list, writer, front_size, step.reason);
    if (step = cut_list(list, writer, static_cast<std::int64_t>(sorted.size())); !step.ok())
        return sorted_but("the copy of the old list at its end could not be cut off: " + step.reason +
                          "; the next run does that");
    // Another program may have put a new file in the list's place while it
    // was rewritten; then that is the list now, and it was not sorted.
    file_facts now;
    if (fs_result described = describe_in(list.folder, list.file_name, now); !described.ok())
        return sorted_but("its name could not be checked afterwards: " + described.reason);
    if (!now.identity.same_file(list.facts.identity))
        return replaced_while_rewritten();
    return success();
}

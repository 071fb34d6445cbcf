#include "in_place_rewrite.h"

#include "messages.h"
#include "rewrite_journal.h"

namespace {

// A file system that copies on write needs room for every block written,
// even over old ones, and for its own records of them; and what it reports
// as free is an estimate.
constexpr std::int64_t ROOM_TO_SPARE = std::int64_t{1024} * 1024;

// The set-user-ID and set-group-ID bits of a mode.
constexpr std::uint32_t SET_ID_BITS = 06000;

std::int64_t as_offset(std::size_t size)
{
    return static_cast<std::int64_t>(size);
}

// A write clears what gives a file privileges: set-id bits, which only the
// owner or root may set again, and file capabilities, which nothing here
// puts back. A rewrite that would leave the list without them is not
// begun. Whether this user may set the bits again is the system's to say:
// it is asked, by setting them to what they are.
status keeps_privileges(const opened_list& list, const fs_handle& writer)
{
    if ((list.facts.mode & SET_ID_BITS) != 0 && !set_mode(writer, list.facts.mode).ok())
        return failed(message::set_id_list_not_rewritten);
    bool capabilities = false;
    if (fs_result asked = has_file_capabilities(writer, capabilities); !asked.ok())
        return failed(message::cannot_check_it_before_rewriting_it, {asked.reason});
    if (capabilities)
        return failed(message::capabilities_list_not_rewritten);
    return success();
}

// The list is back at `size` bytes, its text as it was. Cut in two steps,
// the Ctrl-Z last: a file system short of room (Btrfs) may zero the rest of
// the last block and still fail the cut, and zeros after the text must
// follow a Ctrl-Z.
fs_result cut_back(const opened_list& list, const fs_handle& writer, std::size_t size)
{
    file_facts now;
    if (fs_result described = describe(writer, now); !described.ok())
        return described;
    // A file system short of quota (Btrfs) refuses even a cut that would
    // change nothing.
    if (now.identity.size == as_offset(size))
        return fs_ok();
    if (now.identity.size > as_offset(size) + 1) {
        if (fs_result cut = finish_change(list, writer, set_size(writer, as_offset(size) + 1)); !cut.ok())
            return cut;
    }
    return finish_change(list, writer, set_size(writer, as_offset(size)));
}

// Steps 1 and 2 failed with `error`: the list's text is as it was, and
// what was added follows a Ctrl-Z.
status journal_not_written(const opened_list& list, const fs_handle& writer, const std::string& error)
{
    if (fs_result cut = cut_back(list, writer, list.bytes.size()); !cut.ok())
        return failed(message::rewrite_failed_copy_left, {error, cut.reason});
    return failed(message::cannot_rewrite_it, {error});
}

// Step 3 failed with `error` after the first new byte may have gone in:
// the front goes back as it was, then the journal is cut off.
status front_not_written(const opened_list& list, const fs_handle& writer, const rewrite_plan& plan,
                         const std::string& error)
{
    fs_result restored = finish_change(list, writer, write_at(writer, 0, front_before(plan, list.bytes)));
    if (restored.ok())
        restored = cut_back(list, writer, list.bytes.size());
    if (!restored.ok())
        return failed(message::rewrite_failed_journal_kept, {error, restored.reason});
    return failed(message::rewrite_failed_list_restored, {error});
}

} // namespace

// Rewrites the list through the handle this run holds, never by name,
// after a journal of it is safe inside it.
status rewrite_in_place(const opened_list& list, const fs_handle& writer, std::string_view sorted)
{
    if (status allowed = may_write_in_place(list); !allowed.ok())
        return allowed;
    if (status kept = keeps_privileges(list, writer); !kept.ok())
        return kept;
    rewrite_plan const plan = plan_rewrite(list.bytes, sorted);
    std::string const header = journal_header(plan);
    std::string const journal = journal_bytes(plan, list.bytes);
    // Room for the header and the journal, and for the front written twice:
    // once by the rewrite, once more should it have to be undone.
    auto const needed = as_offset(header.size() + journal.size() + 2 * plan.front_size) + ROOM_TO_SPARE;
    if (fs_result room = check_room(writer, as_offset(plan.journal_end), needed); !room.ok())
        return failed(message::cannot_rewrite_it, {room.reason});
    if (status unchanged = confirm_unchanged(list); !unchanged.ok())
        return unchanged;

    fs_result step = finish_change(list, writer, write_at(writer, as_offset(list.bytes.size()), header));
    if (step.ok())
        step = finish_change(list, writer, write_at(writer, as_offset(plan.journal_start), journal));
    if (!step.ok())
        return journal_not_written(list, writer, step.reason);
    if (step = finish_change(list, writer, write_at(writer, 0, rewritten_start(sorted))); !step.ok())
        return front_not_written(list, writer, plan, step.reason);
    if (step = finish_change(list, writer, set_size(writer, as_offset(sorted.size()))); !step.ok())
        return failed(message::sorted_but_copy_not_cut_off, {step.reason});
    // Another program may have put a new file in the list's place while it
    // was rewritten; then that is the list now, and it was not sorted.
    file_facts now;
    if (fs_result described = describe_in(list.folder, list.file_name, now); !described.ok())
        return failed(message::sorted_but_name_not_checked, {described.reason});
    if (!now.identity.same_file(list.facts.identity))
        return failed(message::replaced_while_rewritten);
    return success();
}

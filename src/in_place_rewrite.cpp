#include "in_place_rewrite.h"

#include "messages.h"
#include "rewrite_journal.h"

namespace {

// A file system that copies on write needs room for every block written,
// even over old ones, and for its own records of them; and what it reports
// as free is an estimate.
constexpr std::int64_t ROOM_TO_SPARE = std::int64_t{1024} * 1024;

std::int64_t as_offset(std::size_t size)
{
    return static_cast<std::int64_t>(size);
}

// A write clears what gives a file privileges (set-id bits, file
// capabilities), and a kill between the write and putting them back would
// lose them: a list that carries either is not written in place at all.
status keeps_privileges(const opened_list& list, const fs_handle& writer)
{
    if ((list.facts.mode & SET_ID_BITS) != 0)
        return failed(message::set_id_list_not_rewritten);
    bool capabilities = false;
    if (fs_result asked = has_file_capabilities(writer, capabilities); !asked.ok())
        return failed(message::cannot_check_it_before_rewriting_it, {asked.reason});
    if (capabilities)
        return failed(message::capabilities_list_not_rewritten);
    return success();
}

fs_result cut_to(const fs_handle& writer, std::size_t size)
{
    file_facts now;
    if (fs_result described = describe(writer, now); !described.ok())
        return described;
    // A file system short of quota (Btrfs) refuses even a cut that would
    // change nothing.
    if (now.identity.size == as_offset(size))
        return fs_ok();
    return finish_change(writer, set_size(writer, as_offset(size)));
}

// Step 0: the list's text ended by a Ctrl-Z before anything is written
// past it.
fs_result write_barrier(const opened_list& list, const fs_handle& writer, const rewrite_plan& plan)
{
    switch (plan.barrier) {
    case barrier_kind::at_ctrl_z:
        // Synced even when there is nothing to cut: the steps stay five.
        return finish_change(writer,
                             list.bytes.size() > plan.old_size ? set_size(writer, as_offset(plan.old_size)) : fs_ok());
    case barrier_kind::overwrite:
        return finish_change(writer, write_at(writer, as_offset(plan.old_size - 1), "\x1A"));
    case barrier_kind::append:
        return finish_change(writer, write_at(writer, as_offset(plan.old_size), "\x1A"));
    case barrier_kind::impossible:
        break;
    }
    return fs_ok();
}

// Steps 0 to 2 failed with `error`, the header perhaps in part: the file
// is cut back to the list with its barrier, then the barrier goes, so that
// a Ctrl-Z stays in place as long as anything follows it.
status journal_not_written(const opened_list& list, const fs_handle& writer, const rewrite_plan& plan,
                           std::string_view old_bytes, const std::string& error)
{
    fs_result undone = cut_to(writer, plan.barred_size);
    if (undone.ok() && plan.barrier == barrier_kind::overwrite)
        undone =
            finish_change(writer, write_at(writer, as_offset(plan.old_size - 1), old_bytes.substr(plan.old_size - 1)));
    if (undone.ok())
        undone = cut_to(writer, plan.old_size);
    if (!undone.ok())
        return failed(message::rewrite_failed_copy_left, {error, undone.reason});
    // What followed the list's Ctrl-Z, which is no part of it, is gone.
    if (old_bytes.size() < list.bytes.size())
        return failed(message::rewrite_failed_list_restored, {error});
    return failed(message::cannot_rewrite_it, {error});
}

// Step 3 or 4 failed with `error` after the first new byte may have gone
// in: the list is put back as the next run would put it back, the old
// bytes over the start, then the file cut to them.
status front_not_written(const fs_handle& writer, std::string_view old_bytes, const std::string& error)
{
    fs_result restored = finish_change(writer, write_at(writer, 0, old_bytes));
    if (restored.ok())
        restored = cut_to(writer, old_bytes.size());
    if (!restored.ok())
        return failed(message::rewrite_failed_journal_kept, {error, restored.reason});
    return failed(message::rewrite_failed_list_restored, {error});
}

} // namespace

status may_rewrite_in_place(const opened_list& list, const fs_handle& writer)
{
    if (status allowed = may_write_in_place(list); !allowed.ok())
        return allowed;
    return keeps_privileges(list, writer);
}

// Rewrites the list through the handle this run holds, never by name,
// after a journal of it is safe inside it.
status rewrite_in_place(const opened_list& list, const fs_handle& writer, std::string_view sorted)
{
    if (status allowed = may_rewrite_in_place(list, writer); !allowed.ok())
        return allowed;
    std::string_view const old_bytes = rewritten_part(list.bytes);
    rewrite_plan const plan = plan_rewrite(old_bytes, sorted);
    if (plan.barrier == barrier_kind::impossible)
        return failed(message::last_name_not_ended);
    std::string const header = journal_header(plan);
    // Room for the header and the body, and for the front written twice:
    // once by the rewrite, once more should it have to be undone.
    auto const needed =
        as_offset(header.size() + old_bytes.size() + sorted.size() + 1 + old_bytes.size()) + ROOM_TO_SPARE;
    if (fs_result room = check_room(writer, as_offset(plan.journal_end), needed); !room.ok())
        return failed(message::cannot_rewrite_it, {room.reason});
    if (status unchanged = confirm_unchanged(list); !unchanged.ok())
        return unchanged;

    fs_result step = write_barrier(list, writer, plan);
    if (step.ok())
        step = finish_change(writer, write_at(writer, as_offset(plan.body_start), old_bytes));
    if (step.ok())
        step = finish_change(writer, write_at(writer, as_offset(plan.journal_start), header));
    if (!step.ok())
        return journal_not_written(list, writer, plan, old_bytes, step.reason);
    if (step = finish_change(writer, write_at(writer, 0, rewritten_start(sorted))); !step.ok())
        return front_not_written(writer, old_bytes, step.reason);
    if (step = finish_change(writer, set_size(writer, as_offset(sorted.size()))); !step.ok())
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

#include "recovery.h"

#include "file_contents.h"
#include "messages.h"
#include "own_file_names.h"
#include "rewrite_journal.h"
#include "sorted_form.h"
#include "trust_policy.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr char END_MARK = '\x1A';

// A rewrite leaves one header at the old end, and a rewrite of what a crash
// left one more: each place that may hold one is weighed by sorting the
// list before it. A file with many runs of zeros after its text is not
// worth sorting for each.
constexpr int MAX_HEADER_GUESSES = 16;

// The whole journal of a rewrite, at one of the places a journal starts.
// The last one is taken: a rewrite of a list that still held the journal
// of an earlier one puts its own journal after all of it.
std::optional<rewrite_plan> find_whole_journal(std::string_view bytes)
{
    for (std::size_t at = bytes.size() / JOURNAL_ALIGNMENT * JOURNAL_ALIGNMENT; at >= JOURNAL_ALIGNMENT;
         at -= JOURNAL_ALIGNMENT) {
        std::optional<rewrite_plan> const plan = read_journal_header(bytes.substr(at));
        if (plan && plan->journal_start == at && plan->journal_end <= bytes.size() &&
            plan_keeps(*plan, bytes.substr(plan->journal_end - plan->old_size, plan->old_size)))
            return plan;
    }
    return std::nullopt;
}

// What a rewrite of `old_bytes` wrote: the list they read as, sorted. None
// when they do not read as a list.
std::optional<std::string> sorted_reading(std::string_view old_bytes)
{
    list_reading const reading = read_list_bytes(old_bytes);
    std::string sorted;
    if (reading.found == earlier_rewrite::changed_since || !sorted_form(reading.text, sorted).ok())
        return std::nullopt;
    return sorted;
}

// The list from before the rewrite, with what was added to the file since:
// the file as it would be had the rewrite never begun.
list_reading undo(std::string_view old_bytes, std::string_view added)
{
    std::string restored(old_bytes);
    restored += added;
    list_reading reading = read_list_bytes(restored);
    if (reading.found == earlier_rewrite::changed_since)
        return reading;
    // An earlier rewrite undone in turn counts what was added after its
    // own journal, which this includes.
    if (reading.found != earlier_rewrite::undone)
        reading.added = added.size();
    reading.found = earlier_rewrite::undone;
    return reading;
}

// How much of the rest of the file a rewrite of `old_bytes`, stopped
// before its journal was synced, wrote: its header at the old end, zeros
// up to the journal, and as much of the journal as was written, where
// bytes not synced, torn, or zeroed by a cut that failed read as zeros.
// Nothing unless all of the header is there in that way.
std::size_t unfinished_journal_size(std::string_view rest, std::string_view old_bytes)
{
    std::optional<std::string> const sorted = sorted_reading(old_bytes);
    if (!sorted)
        return 0;
    rewrite_plan const plan = plan_rewrite(old_bytes, *sorted);
    std::size_t const header_size = journal_header(plan).size();
    std::string const file = journaled_file(plan, old_bytes);
    std::size_t const at = crash_prefix(rest, std::string_view(file).substr(old_bytes.size()));
    if (at < header_size)
        return 0;
    std::size_t const hole_end = plan.journal_start - old_bytes.size();
    // Zeros alone are a sign of the rewrite only where its header ends the
    // file, or just what was added since follows it: zeros that run on
    // into other bytes are some other file's.
    auto const shows = [&](std::size_t from, std::size_t to) {
        return to > from && rest.substr(from, to - from).find_first_not_of('\0') != std::string_view::npos;
    };
    bool const header_shows = shows(1, header_size);
    bool const journal_shows = at > hole_end && shows(hole_end, at);
    return header_shows || journal_shows || at == header_size || at == rest.size() ? at : 0;
}

// The bytes after a whole journal's end, or all of them, may hold the
// start of a later rewrite's journal, which that rewrite had not synced
// yet: at the end of the list it was rewriting, a header, its Ctrl-Z
// included, as written or torn into zeros. Only where a header may start
// (a Ctrl-Z, or the start of a run of zeros) is the list before it sorted
// and the rest compared with what that rewrite wrote. None when no such
// journal is there.
std::optional<list_reading> find_unfinished_journal(std::string_view bytes, std::size_t from)
{
    int guesses = 0;
    std::size_t next_mark = bytes.find(END_MARK, from);
    std::size_t next_zero = bytes.find('\0', from);
    while (guesses < MAX_HEADER_GUESSES && std::min(next_mark, next_zero) != std::string_view::npos) {
        std::size_t const at = std::min(next_mark, next_zero);
        // Found by the C library's search, not byte by byte: every run
        // looks, and most lists have neither.
        if (at == next_mark) {
            next_mark = bytes.find(END_MARK, at + 1);
        } else {
            std::size_t const after_zeros = bytes.find_first_not_of('\0', at);
            next_zero = after_zeros == std::string_view::npos ? after_zeros : bytes.find('\0', after_zeros);
        }
        if (!may_start_journal(bytes.substr(at)))
            continue;
        ++guesses;
        if (std::size_t const written = unfinished_journal_size(bytes.substr(at), bytes.substr(0, at)))
            return undo(bytes.substr(0, at), bytes.substr(at + written));
    }
    return std::nullopt;
}

// A whole journal: the rewrite got as far as its new bytes, or further.
// The front must be what a crash of it leaves; the list from before it
// then goes back, with what was added since.
list_reading read_whole_journal(std::string_view bytes, const rewrite_plan& plan)
{
    std::string_view const old_bytes = bytes.substr(plan.journal_end - plan.old_size, plan.old_size);
    std::string_view const front = bytes.substr(0, plan.journal_start);
    std::optional<std::string> const sorted = sorted_reading(old_bytes);
    bool const writes_sorted = sorted && plan_writes(plan, *sorted);
    // A rewrite into other bytes than this run's order makes (another
    // version's): its front is known only before it was written.
    if (is_crash_state(front, plan, old_bytes, writes_sorted ? std::optional<std::string_view>(*sorted) : std::nullopt))
        return undo(old_bytes, bytes.substr(plan.journal_end));
    list_reading changed;
    changed.found = earlier_rewrite::changed_since;
    changed.text = bytes;
    changed.old_at = plan.journal_end - plan.old_size;
    changed.old_size = plan.old_size;
    return changed;
}

bool own_file_at(const opened_list& list, const std::string& name)
{
    file_facts facts;
    return describe_in(list.folder, name, facts).ok() && is_runs_own_file(facts, list.facts.owner);
}

// A move to an unused name that links the file under its new name before
// it removes the old one (where the system cannot move without replacing)
// leaves one file under both names when a crash falls between the two
// steps. The old name goes, as the move would have removed it.
status finish_move(opened_list& list, const std::string& from, const std::string& to)
{
    file_facts moved;
    file_facts there;
    if (!describe_in(list.folder, from, moved).ok() || !is_runs_own_file(moved, list.facts.owner, 2) ||
        !describe_in(list.folder, to, there).ok() || !there.identity.same_file(moved.identity))
        return success();
    if (fs_result removed = remove_name(list.folder, from); !removed.ok() && removed.error != fs_error::missing)
        return failed(message::cannot_remove_left_file, {list.folder.path + from, removed.reason});
    if (fs_result described = describe(list.file, list.facts); !described.ok())
        return failed(message::cannot_check_it, {described.reason});
    return success();
}

status remove_written_file_left(const opened_list& list)
{
    std::string const name = written_name(list.file_name);
    if (!own_file_at(list, name))
        return success();
    if (fs_result removed = remove_name(list.folder, name); !removed.ok() && removed.error != fs_error::missing)
        return failed(message::cannot_remove_left_file, {list.folder.path + name, removed.reason});
    return success();
}

// A list that an earlier run left beside the list under a name of its own
// (the sorted list before it took the list's name, or the old list after,
// or the old list moved aside), if one of the run's own is there.
struct list_left {
    status outcome;
    std::optional<std::string> bytes; // none when no list of the run's own is there
};

list_left read_list_left(const opened_list& list, const std::string& name)
{
    fs_handle file;
    file_facts facts;
    if (!open_to_read(list.folder, name, file).ok() || !describe(file, facts).ok() ||
        !is_runs_own_file(facts, list.facts.owner))
        return {};
    whole_file read = read_whole(file, facts.identity.size, MAX_JOURNALED_FILE_SIZE);
    if (!read.outcome.ok())
        return {failed(message::cannot_read_left_file, {list.folder.path + name, read.outcome.reason}), std::nullopt};
    // Larger than any sorted list: not one the run made.
    if (read.too_large)
        return {};
    return {success(), std::move(read.bytes)};
}

// The names of a list's sorted form, in byte order.
std::vector<std::string_view> names_of(std::string_view sorted)
{
    std::vector<std::string_view> names;
    for (std::size_t at = 0; at < sorted.size();) {
        std::size_t const end = sorted.find("\r\n", at);
        names.push_back(sorted.substr(at, end - at));
        at = end + 2;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A list left beside the list holds nothing more than the list when every
// name of it is in the list, as often: it is the list, the list sorted, or
// the list before a name was added since. It is removed. Anything else,
// such as another program's save that could not be put back, is kept.
status remove_earlier_list(const opened_list& list, const std::string& name, std::string_view text)
{
    list_left found = read_list_left(list, name);
    if (!found.outcome.ok() || !found.bytes)
        return std::move(found.outcome);
    std::string const& left = *found.bytes;
    std::string left_sorted;
    std::string list_sorted;
    bool nothing_more = left == text;
    if (!nothing_more && sorted_form(left, left_sorted).ok() && sorted_form(text, list_sorted).ok()) {
        std::vector<std::string_view> const left_names = names_of(left_sorted);
        std::vector<std::string_view> const list_names = names_of(list_sorted);
        nothing_more = std::includes(list_names.begin(), list_names.end(), left_names.begin(), left_names.end());
    }
    if (!nothing_more)
        return failed(message::other_names_left, {list.folder.path + name});
    if (fs_result removed = remove_name(list.folder, name); !removed.ok())
        return failed(message::cannot_remove_left_file, {list.folder.path + name, removed.reason});
    return success();
}

status tidy_files_left(opened_list& list, std::string_view text)
{
    std::string const written = written_name(list.file_name);
    std::string const named = new_file_name(list.file_name);
    std::string const aside = aside_name(list.file_name);
    if (status finished = finish_move(list, written, named); !finished.ok())
        return finished;
    if (status finished = finish_move(list, aside, list.file_name); !finished.ok())
        return finished;
    if (status removed = remove_written_file_left(list); !removed.ok())
        return removed;
    for (std::string const& name : {named, aside}) {
        if (status removed = remove_earlier_list(list, name, text); !removed.ok())
            return removed;
    }
    return success();
}

} // namespace

list_reading read_list_bytes(std::string_view bytes)
{
    std::optional<rewrite_plan> const whole = find_whole_journal(bytes);
    if (std::optional<list_reading> unfinished = find_unfinished_journal(bytes, whole ? whole->journal_end : 0))
        return std::move(*unfinished);
    if (whole)
        return read_whole_journal(bytes, *whole);
    list_reading reading;
    reading.text = bytes;
    // A journal not where a rewrite puts it: the list was saved since,
    // with it inside, and reads as saved.
    if (holds_journal_mark(bytes))
        reading.found = earlier_rewrite::saved_since;
    return reading;
}

status settle_earlier_run(opened_list& list, std::string& text)
{
    status settled = success();
    if (list.moved_back)
        settled.notices.push_back(list_moved_back(aside_name(list.file_name)));
    list_reading reading = read_list_bytes(list.bytes);
    switch (reading.found) {
    case earlier_rewrite::none:
        break;
    case earlier_rewrite::undone:
        settled.notices.push_back(interrupted_rewrite_undone(reading.added));
        break;
    case earlier_rewrite::saved_since:
        settled.notices.push_back(saved_since_interrupted_rewrite());
        break;
    case earlier_rewrite::changed_since:
        return changed_since_interrupted_rewrite(std::min(list.bytes.find(END_MARK), list.bytes.size()), reading.old_at,
                                                 reading.old_size);
    }
    text = std::move(reading.text);
    if (status tidied = tidy_files_left(list, text); !tidied.ok())
        return tidied;
    return settled;
}

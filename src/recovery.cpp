#include "recovery.h"

#include "file_contents.h"
#include "in_place_rewrite.h"
#include "list_text.h"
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

// What a rewrite of `old_bytes` wrote, if it was this version's: the list
// they read as, sorted.
std::optional<std::string> sorted_reading(std::string_view old_bytes)
{
    std::string sorted;
    if (!sorted_form(old_bytes, sorted).ok())
        return std::nullopt;
    return sorted;
}

// Bytes no list reads a name from.
bool holds_no_names(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) {
        return byte == ' ' || (byte >= '\t' && byte <= '\r') || byte == '\0' || byte == END_MARK;
    });
}

// Whether names follow the first Ctrl-Z of `text`, which sorting drops.
bool hides_names(std::string_view text)
{
    std::size_t const end = text.find(END_MARK);
    return end != std::string_view::npos && !holds_no_names(text.substr(end));
}

// The list, if the journal at `journal_start` with a body of `old_size`
// bytes is exactly what a crash of this version's rewrite, and of a settle
// after it, leaves: rebuilt from the body, it must match the header's
// sector (whole, or torn in step 2) and every sector of the front.
std::optional<list_reading> read_journal(std::string_view bytes, std::size_t journal_start, std::size_t old_size,
                                         bool& changed)
{
    std::size_t const body_start = journal_start + JOURNAL_SECTOR;
    if (old_size > bytes.size() - body_start)
        return std::nullopt;
    std::string_view const old_bytes = bytes.substr(body_start, old_size);
    std::string_view const added = bytes.substr(body_start + old_size);
    std::optional<std::string> const sorted = sorted_reading(old_bytes);
    if (!sorted || *sorted == old_bytes)
        return std::nullopt;
    rewrite_plan const plan = plan_rewrite(old_bytes, *sorted);
    if (plan.journal_start != journal_start || plan.barrier == barrier_kind::impossible)
        return std::nullopt;
    std::string const header = journal_header(plan);
    std::string_view const sector = bytes.substr(journal_start, JOURNAL_SECTOR);
    bool const whole = sector == header;
    if (!whole && !is_torn_header(sector, header))
        return std::nullopt;
    list_reading reading;
    reading.old_at = body_start;
    reading.old_size = old_size;
    reading.added_at = plan.journal_end;
    // A header torn in step 2: step 3 had not begun.
    std::optional<std::string_view> const new_bytes = whole ? std::optional<std::string_view>(*sorted) : std::nullopt;
    // What is put back must end before the header, its cut's zeros too,
    // and show what was added (an old list ending in its Ctrl-Z hides it).
    if (old_size + added.size() > journal_start || hides_names(std::string(old_bytes) + std::string(added)) ||
        !is_crash_state(bytes.substr(0, journal_start), plan, old_bytes, new_bytes, added)) {
        changed = whole;
        return std::nullopt;
    }
    reading.found = earlier_rewrite::undone;
    reading.text = std::string(old_bytes) + std::string(added);
    reading.added = added.size();
    return reading;
}

// The sizes of the old bytes a journal at `journal_start` may have: the
// one its header says, else the body running to the file's end, or
// matching the front's O' (less its barrier or not), which ends in the
// front's last byte that is not zero.
std::vector<std::size_t> old_sizes_shown(std::string_view bytes, std::size_t journal_start)
{
    std::size_t const body_start = journal_start + JOURNAL_SECTOR;
    if (std::optional<std::size_t> const said = header_old_size(bytes.substr(journal_start, JOURNAL_SECTOR)))
        return {*said};
    std::vector<std::size_t> sizes = {bytes.size() - body_start};
    std::size_t const last = bytes.substr(0, journal_start).find_last_not_of('\0');
    if (last != std::string_view::npos) {
        for (std::size_t const size : {last + 1, last})
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
                sizes.push_back(size);
    }
    return sizes;
}

// The old bytes whose barrier (step 0) is the Ctrl-Z at `end`: the file
// cut after it, or a Ctrl-Z over a last whitespace byte, or after the last
// name.
std::vector<std::string> barred_old_bytes(std::string_view bytes, std::size_t end)
{
    std::string const front(bytes.substr(0, end));
    std::vector<std::string> candidates = {front + '\n', front};
    for (char const space : {' ', '\t', '\v', '\f', '\r'})
        candidates.push_back(front + space);
    candidates.emplace_back(bytes.substr(0, end + 1));
    return candidates;
}

// The list, if the bytes are what steps 0 and 1 of the rewrite of `old_bytes`
// leave, with what was added since: the barrier, zeros to the body, and
// the body, O byte for byte or, cut short by a power cut, O's bytes or
// zeros and nothing after it. Zeros alone prove nothing: the body must
// show some of O.
std::optional<list_reading> read_body_without_header(std::string_view bytes, const std::string& old_bytes)
{
    std::optional<std::string> const sorted = sorted_reading(old_bytes);
    if (!sorted || *sorted == old_bytes)
        return std::nullopt;
    rewrite_plan const plan = plan_rewrite(old_bytes, *sorted);
    if (plan.barrier == barrier_kind::impossible || !bytes.starts_with(barred(old_bytes)))
        return std::nullopt;
    std::size_t const gap_end = std::min(plan.body_start, bytes.size());
    std::string_view const gap = bytes.substr(plan.barred_size, gap_end - plan.barred_size);
    std::string_view const body = bytes.substr(gap_end, plan.old_size);
    std::string_view const added = bytes.substr(gap_end + body.size());
    if (body.find_first_not_of('\0') == std::string_view::npos)
        return std::nullopt;
    // Zeros, but for a header torn from its end (its mark not yet there),
    // which shows the body was whole: its bytes or zeros at its place.
    std::string const header = journal_header(plan);
    bool header_begun = false;
    for (std::size_t at = plan.barred_size; at < gap_end; ++at) {
        char const byte = gap[at - plan.barred_size];
        if (byte == '\0')
            continue;
        if (at < plan.journal_start || byte != header[at - plan.journal_start])
            return std::nullopt;
        header_begun = true;
    }
    for (std::size_t at = 0; at < body.size(); ++at)
        if (body[at] != old_bytes[at] && body[at] != '\0')
            return std::nullopt;
    if (header_begun && body != old_bytes)
        return std::nullopt;
    list_reading reading;
    reading.found = earlier_rewrite::undone;
    reading.text = old_bytes;
    reading.cut_first = plan.barred_size;
    // Here: how long the body is when whole, 0 when cut short.
    reading.old_size = body == old_bytes ? body.size() : 0;
    if (added.empty())
        return reading;
    // What was added since is kept only after a body whole and exact, and
    // only where the list put back reads it (not after a Ctrl-Z), ending
    // before the journal as a settle's must.
    reading.text += added;
    if (body != old_bytes || hides_names(reading.text) || reading.text.size() > plan.journal_start)
        return std::nullopt;
    reading.added = added.size();
    reading.header_at = plan.journal_start;
    reading.header = header;
    return reading;
}

// A list with no journal's mark and names after its first Ctrl-Z, at
// `end`: a crash before the header, with what was added after it, or
// names a rewrite would drop.
list_reading read_after_text_end(std::string_view bytes, std::size_t end)
{
    // Old bytes of one size more or less may fit too (a last line end or
    // none): a whole body tells more than one cut short, and of whole
    // ones the longest leaves the least added since. Bodies cut short
    // that fit differ only in the byte after the last name.
    std::optional<list_reading> found;
    for (std::string const& old_bytes : barred_old_bytes(bytes, end)) {
        std::optional<list_reading> fits = read_body_without_header(bytes, old_bytes);
        if (fits && (!found || fits->old_size > found->old_size))
            found = std::move(fits);
    }
    if (found) {
        found->text_end = end;
        found->old_size = 0;
        return std::move(*found);
    }
    list_reading refused;
    refused.found = earlier_rewrite::names_after_end;
    refused.text_end = end;
    return refused;
}

} // namespace

list_reading read_list_bytes(std::string_view bytes)
{
    list_reading reading;
    reading.text_end = std::min(bytes.find(END_MARK), bytes.size());
    std::vector<std::size_t> const marks = journal_marks(bytes);
    if (marks.empty()) {
        // Wide text holds 0x1A bytes inside its letters; sorting refuses it.
        if (reading.text_end < bytes.size() && wide_text_encoding(bytes).empty() &&
            !holds_no_names(bytes.substr(reading.text_end)))
            return read_after_text_end(bytes, reading.text_end);
        reading.text = bytes;
        return reading;
    }
    reading.found = earlier_rewrite::unexplained;
    reading.leftover_at = marks.front();
    if (marks.size() != 1 || marks.front() % JOURNAL_ALIGNMENT != 0 || marks.front() == 0 ||
        bytes.size() < marks.front() + JOURNAL_SECTOR)
        return reading;
    // Each old size the bytes show is tried; a list is read only when all
    // that fit in every byte read as the same list. Of those, the longest
    // old bytes tell what was added since: the least.
    std::optional<list_reading> found;
    bool changed = false;
    for (std::size_t const old_size : old_sizes_shown(bytes, marks.front())) {
        std::optional<list_reading> fits = read_journal(bytes, marks.front(), old_size, changed);
        if (fits && found && fits->text != found->text)
            return reading;
        if (fits && (!found || fits->added < found->added))
            found = std::move(fits);
    }
    if (found) {
        found->text_end = reading.text_end;
        return std::move(*found);
    }
    if (changed) {
        // A whole journal, with its list from before the rewrite, but a
        // front no crash leaves, or more added than fits before it.
        std::size_t const old_size = *header_old_size(bytes.substr(marks.front(), JOURNAL_SECTOR));
        reading.found = earlier_rewrite::changed_since;
        reading.old_at = marks.front() + JOURNAL_SECTOR;
        reading.old_size = old_size;
        reading.added_at = reading.old_at + old_size;
    }
    return reading;
}

namespace {

// The list read back from a journal goes back over the start of the file,
// then the file is cut to it: once synced, the file is the list alone. The
// header and the body stay untouched until the cut, so a crash in between
// is read the same again.
status put_back(opened_list& list, const list_reading& reading, const std::string& restored)
{
    fs_handle writer;
    if (status opened = open_for_writing(list, writer); !opened.ok())
        return opened;
    if (status allowed = may_rewrite_in_place(list, writer); !allowed.ok())
        return allowed;
    // A file-size limit or a full disk is found before the first byte.
    auto const size = static_cast<std::int64_t>(restored.size());
    if (fs_result room = check_room(writer, size, size); !room.ok())
        return failed(message::cannot_rewrite_it, {room.reason});
    if (status unchanged = confirm_unchanged(list); !unchanged.ok())
        return unchanged;
    // A crash before the header: with text added after the body, the
    // header is written first, which makes the file a whole journal read
    // the same way again. Else the file is first cut back to the list with
    // its barrier, so that a Ctrl-Z stays in place as long as anything
    // follows it, and then only the barrier's byte is put back (a torn
    // write of more could tear the list itself).
    fs_result put = fs_ok();
    std::size_t from = 0;
    if (!reading.header.empty()) {
        put = finish_change(writer, write_at(writer, static_cast<std::int64_t>(reading.header_at), reading.header));
    } else if (reading.cut_first != 0) {
        put = finish_change(writer, set_size(writer, static_cast<std::int64_t>(reading.cut_first)));
        from = reading.cut_first - 1;
    }
    if (put.ok() && from < restored.size())
        put = finish_change(writer,
                            write_at(writer, static_cast<std::int64_t>(from), std::string_view(restored).substr(from)));
    if (put.ok())
        put = finish_change(writer, set_size(writer, size));
    if (!put.ok())
        return failed(message::cannot_put_back_interrupted_rewrite, {put.reason});
    list.bytes = restored;
    if (fs_result described = describe(list.file, list.facts); !described.ok())
        return failed(message::cannot_check_it, {described.reason});
    return success();
}

// What stands at one of the run's own names beside the list, looked at
// once; `there` is false once nothing does.
struct left_name {
    std::string name;
    file_facts facts;
    bool there = false;
};

left_name look_at(const opened_list& list, std::string name)
{
    left_name left{std::move(name), {}, false};
    left.there = describe_in(list.folder, left.name, left.facts).ok();
    return left;
}

// For a file that is only removed, never read: whoever may swap another in
// meanwhile may remove that one anyway. Its access list, not seen by name,
// counts as there.
bool is_own_file(const opened_list& list, const left_name& left, std::uint64_t names)
{
    return left.there &&
           is_runs_own_file(list.folder_facts, list.folder_access_list, left.facts, true, list.facts.owner, names);
}

status remove_left(const opened_list& list, left_name& left)
{
    if (fs_result removed = remove_name(list.folder, left.name); !removed.ok() && removed.error != fs_error::missing)
        return failed(message::cannot_remove_left_file, {list.folder.path + left.name, removed.reason});
    left.there = false;
    return success();
}

// A move to an unused name that links the file under its new name before
// it removes the old one (where the system cannot move without replacing)
// leaves one file under both names when a crash falls between the two
// steps. The old name goes, as the move would have removed it.
status finish_move(opened_list& list, left_name& from, const std::string& to)
{
    file_facts there;
    if (!is_own_file(list, from, 2) || !describe_in(list.folder, to, there).ok() ||
        !there.identity.same_file(from.facts.identity))
        return success();
    if (status removed = remove_left(list, from); !removed.ok())
        return removed;
    if (fs_result described = describe(list.file, list.facts); !described.ok())
        return failed(message::cannot_check_it, {described.reason});
    return success();
}

// A list that an earlier run left beside the list under a name of its own
// (the sorted list before it took the list's name, or the old list after,
// or the old list moved aside), into `bytes`, if one of the run's own is
// there; else `bytes` holds none.
status read_list_left(const opened_list& list, const std::string& name, std::optional<std::string>& bytes)
{
    bytes.reset();
    fs_handle file;
    file_facts facts;
    if (!open_to_read(list.folder, name, file).ok() || !is_runs_own(list, file, list.facts.owner) ||
        !describe(file, facts).ok())
        return success();
    std::string_view read_bytes;
    bool too_large = false;
    if (fs_result read = read_whole(file, facts.identity.size, MAX_JOURNALED_FILE_SIZE, read_bytes, too_large);
        !read.ok())
        return failed(message::cannot_read_left_file, {list.folder.path + name, read.reason});
    // Larger than any sorted list: not one the run made.
    if (!too_large)
        bytes = std::string(read_bytes);
    return success();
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
    std::optional<std::string> found;
    if (status read = read_list_left(list, name, found); !read.ok() || !found)
        return read;
    std::string const& left = *found;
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
    left_name written = look_at(list, written_name(list.file_name));
    left_name aside = look_at(list, aside_name(list.file_name));
    std::string const named = new_file_name(list.file_name);
    if (status finished = finish_move(list, written, named); !finished.ok())
        return finished;
    if (status finished = finish_move(list, aside, list.file_name); !finished.ok())
        return finished;
    // The sorted list, cut short: the list was not touched yet.
    if (is_own_file(list, written, 1)) {
        if (status removed = remove_left(list, written); !removed.ok())
            return removed;
    }
    if (status removed = remove_earlier_list(list, named, text); !removed.ok())
        return removed;
    if (!aside.there)
        return success();
    return remove_earlier_list(list, aside.name, text);
}

} // namespace

status settle_earlier_run(opened_list& list, std::string& restored)
{
    status settled = success();
    if (list.moved_back)
        settled.notices.push_back(list_moved_back(aside_name(list.file_name)));
    // Every journal's mark starts with a Ctrl-Z, which most lists do not
    // hold: then the list is as it reads, without a copy of it.
    if (list.bytes.find(END_MARK) != std::string_view::npos) {
        list_reading reading = read_list_bytes(list.bytes);
        switch (reading.found) {
        case earlier_rewrite::none:
            break;
        case earlier_rewrite::undone:
            restored = std::move(reading.text);
            if (status put = put_back(list, reading, restored); !put.ok())
                return put;
            settled.notices.push_back(interrupted_rewrite_undone(reading.added));
            break;
        case earlier_rewrite::changed_since:
            return changed_since_interrupted_rewrite(reading.text_end, reading.old_at, reading.old_size,
                                                     reading.added_at);
        case earlier_rewrite::unexplained:
            return interrupted_rewrite_unexplained(reading.leftover_at, reading.text_end);
        case earlier_rewrite::names_after_end:
            return names_after_text_end(reading.text_end, list.bytes.size() - reading.text_end - 1);
        }
    }
    if (status tidied = tidy_files_left(list, list.bytes); !tidied.ok())
        return tidied;
    return settled;
}

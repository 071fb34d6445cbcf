// The run's decisions over the platform's primitives, on files kept in
// memory: which way the sorted list takes the list's place, what each
// failure of each step means, what another program's action at any moment
// makes the run do, and what a run finds of an earlier one cut short. The
// whole run is the real one; only the primitives are in memory, behaving
// as POSIX systems or as Windows do.

#include "memory_file_system.h"
#include "messages.h"
#include "recovery.h"
#include "rewrite_journal.h"
#include "run_limits.h"
#include "said_printing.h"
#include "sort_run.h"
#include "sorted_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using memory_fs::fault;
using memory_fs::platform;
using memory_fs::primitive;
namespace op = memory_fs::op;

// Short names for the tables below. As constexpr objects at namespace scope they can also be used
// inside the lambdas of the tables without being captured.
constexpr platform POSIX = platform::posix;
constexpr platform WINDOWS = platform::windows;

// These strings must stay above the maps and messages that copy them. Within one source file, such
// objects are built in the order in which they stand, so a map moved higher would copy strings not
// built yet. The three names with a leading dot also sort before the list's own, as '.' comes
// before 'a', and the leftovers test counts on that order.
const std::string LIST = LIST_FILE_NAME;
// Where the new file needs a name from the start, as on Windows, the sorted text is written under
// this one and moved to NEW once it is complete. A file found here may therefore hold a piece of a
// list, such as "alp".
const std::string TEMPORARY = ".allowedmaps.txt.mapsort-tmp";
// The complete sorted list waits under this name until it takes the list's. After POSIX systems
// have swapped the two names, the old list is what stands here until it is removed, so a failing
// removal of NEW leaves old names in the folder, not sorted ones.
const std::string NEW = ".allowedmaps.txt.mapsort-new";
// Where the list goes when a rename over it first moves it out of the way. A run that ends between
// the two moves leaves nothing at LIST and the old list here.
const std::string ASIDE = ".allowedmaps.txt.mapsort-aside";
// Another name of the list's file, to make it a file with two links.
const std::string SECOND_NAME = "maps-copy.txt";

// 16 bytes, with bare newlines. The capitals are there to tell two orders apart: by byte value
// Mike and Zeta would both come before alpha, while the expected result begins with alpha. A
// comparison that heeds case would show in the bytes.
const std::string OLD = "Zeta\nalpha\nMike\n";
// 19 bytes: the 16 of OLD and a carriage return for each of the three lines. Even a list left in
// the right order but with its old line ends would differ from this.
const std::string SORTED = "alpha\r\nMike\r\nZeta\r\n";
// What another program saves meanwhile, and that sorted.
const std::string THEIRS = "Yankee\nbravo\n";
// 15 bytes, 2 more than THEIRS. A run can come to these bytes only by reading the other program's
// save, so they prove that the run took up the new file and not the one it first opened.
const std::string THEIRS_SORTED = "bravo\r\nYankee\r\n";

// What a file in the folder holds once the run is over.
enum class holds { old_list, sorted_list, their_save, their_save_sorted, anything };

// Returns a reference to one of the constants above, so nothing is copied and the result stays
// valid for the whole program. A value of holds::anything has no bytes of its own;
// expect_folder_holds leaves it out before it asks.
const std::string& bytes_for(holds what)
{
    // There is no default here, so that a compiler which checks switches over enums can point at
    // an enumerator added later. The two last cases leave the switch for the return below it,
    // which also gives every path through the function a value.
    switch (what) {
    case holds::old_list:
        return OLD;
    case holds::sorted_list:
        return SORTED;
    case holds::their_save:
        return THEIRS;
    case holds::their_save_sorted:
    case holds::anything:
        break;
    }
    return THEIRS_SORTED;
}

// The text of a list: what comes before its first Ctrl-Z.
std::string text_of(const std::string& bytes)
{
    // Without a Ctrl-Z, find gives npos, and substr up to npos is the whole string. So the same
    // call serves a plain list and one with a journal behind it: "alpha\r\n" stays as it is, and
    // "alpha\r\n\x1Axyz" gives "alpha\r\n".
    return bytes.substr(0, bytes.find('\x1A'));
}

// What a run that succeeds fails with.
const std::optional<said> NO_FAILURE;

// Messages name files by the folder's path as the run shows it: none for
// the current folder on POSIX systems, the whole path on Windows. In an
// expected message's fills, "<f>" stands for that, and "<cwd>" for the
// current folder's whole path.
std::optional<said> shown(std::optional<said> expected)
{
    std::string const folder = memory_fs::current_platform() == WINDOWS ? memory_fs::folder_path() + "\\" : "";
    std::pair<std::string, std::string> const marks[] = {{"<f>", folder}, {"<cwd>", memory_fs::folder_path()}};
    if (!expected)
        return expected;
    for (message_fill& fill : expected->fills) {
        for (const auto& [mark, value] : marks) {
            std::string& text = fill.words;
            for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
                text.replace(at, mark.size(), value);
        }
    }
    return expected;
}

// The lock's advice on a POSIX system: the command names the list in the
// current folder by its whole path, quoted for the shell.
const said LOCK_HELD_HERE{message::lock_held_linux, {"'<cwd>/" + LIST + "'"}};

fault fails(primitive call, fs_error error, int first = 1, int times = 1, std::string name = {})
{
    return {.call = call, .name = std::move(name), .first = first, .times = times, .error = error};
}

// A `times` of 0 stands for no end, not for no failure: the retry test below counts 14 failing
// renames from one such fault. It describes what a system lacks or refuses for good, where fails
// describes a passing trouble.
fault always_fails(primitive call, fs_error error, std::string name = {})
{
    return fails(call, error, 1, 0, std::move(name));
}

// A write that puts `bytes` in, then fails as a full disk does.
fault written_in_part(int first, std::size_t bytes, std::string name = {})
{
    // The bytes already put in are what matters: with 5 of them the new file holds "alpha" and no
    // more, and with 4 over the list's front the old text is partly overwritten. A run that took a
    // failed write for no write at all would leave such a mixture.
    fault made = fails(op::write_at, fs_error::other, first, 1, std::move(name));
    made.written_first = bytes;
    return made;
}

// A cut that zeroes what lies past it, then fails.
fault cut_zeroing_the_rest(int first)
{
    // A plain failing cut leaves the file's bytes as they were. This one also spoils those behind
    // the cut, so a run cannot count on finding there what it wrote before it tried.
    fault made = fails(op::set_size, fs_error::other, first);
    made.zeroes_the_rest = true;
    return made;
}

// Every rename over the list moves it aside and fails to move the sorted
// list in, and the list cannot be moved back.
std::vector<fault> leaves_the_list_aside()
{
    // move_in and put_back are the steps inside a rename over the list on the platform that moves
    // it aside. Both have to fail: with move_in alone the list gets its name back, and the run
    // reports it unchanged. They fail without end, so a further try could not hide the state
    // either.
    return {always_fails(op::move_in, fs_error::in_use), always_fails(op::put_back, fs_error::in_use)};
}

// Another program's action just before the run's `first` call of `call`.
fault before(primitive call, std::function<void()> action, int first = 1, std::string name = {})
{
    return {.call = call, .name = std::move(name), .first = first, .before = std::move(action)};
}

// An action just before every call of `call`.
fault before_each(primitive call, std::function<void()> action)
{
    return {.call = call, .times = 0, .before = std::move(action)};
}

// A crash just before the run's `nth` call of `call`.
fault crash_before(primitive call, int nth)
{
    return {.call = call, .first = nth, .crash = true};
}

// A crash just before the run's `call`th call of any kind.
fault crash_at(int call)
{
    return crash_before({}, call);
}

// An action that makes the next call of `call` about `name` fail.
std::function<void()> next_fails(primitive call, const std::string& name, fs_error error)
{
    // The fault is added when the action runs, not when the table is built, so its "first call" is
    // meant from that moment on. The list is described and read early in each run; a fault given
    // at the start would hit those calls and not the later check. The closure copies the name,
    // because it outlives this call.
    return [=] { memory_fs::inject(fails(call, error, 1, 1, name)); };
}

// The name LIST then leads to another file than the one the run opened, so the identity of the
// file gives the save away even before its bytes are compared. Cases that use this expect
// NEW_FILE, although the run itself put nothing in place.
void their_new_file()
{
    memory_fs::save_as_new_file(LIST, THEIRS);
}

// The file stays the same one and its bytes change, so a check of the file's identity alone would
// miss this save. Cases that use it expect SAME_FILE with THEIRS inside.
void their_rewrite()
{
    memory_fs::write_file(LIST, THEIRS);
}

// This is the shortest way to the rewrite in place: a new file would take over just one of the two
// names and leave the other with the old list. Such a run writes no new file first, so the writes,
// syncs and cuts counted in the rewrite cases are those of the rewrite alone.
void second_name()
{
    memory_fs::put_hard_link(LIST, SECOND_NAME);
}

// Every name in the current folder, and what each holds; a name in a
// subfolder ("cfg/a.txt") is checked for what it holds only.
void expect_folder_holds(const std::map<std::string, holds>& files)
{
    // A std::map hands out its keys in order, so this vector is sorted, and it equals names() only
    // if that lists the folder in the same order. A file too many fails the comparison as surely
    // as one missing, which is how forgotten temporary files are found.
    std::vector<std::string> expected;
    for (const auto& [name, what] : files) {
        if (name.find('/') == std::string::npos)
            expected.push_back(name);
    }
    // An ASSERT ends this function alone, not the test that called it. It stands before the second
    // loop so that no bytes are looked up for a name that is not there.
    ASSERT_EQ(memory_fs::names(), expected);
    for (const auto& [name, what] : files) {
        // For a link, a folder or a file that still has a journal in it, no constant gives the
        // bytes. Such a name is only required to exist, which the comparison of the names above
        // has settled.
        if (what != holds::anything) {
            EXPECT_EQ(memory_fs::file_at(name).bytes, bytes_for(what)) << name;
        }
    }
}

// Whatever happened, the run lets go of everything it held.
void expect_nothing_held()
{
    // Tests call this after runs that failed as well as after those that succeeded: each early way
    // out of the run has to close its files and let interruptions through again, just as the full
    // way does.
    EXPECT_EQ(memory_fs::open_handles(), 0);
    EXPECT_FALSE(memory_fs::interruptions_held());
}

// One run over the list OLD, and what it must leave.
struct run_case {
    std::string name;
    platform on;
    std::vector<fault> faults;
    std::function<void()> arrange; // the folder, beyond the list itself
    std::optional<said> failure;   // none for a run that succeeds
    bool same_file;                // the list's name still leads to the file the run read
    std::map<std::string, holds> files;
};

// GoogleTest finds this overload by the type of its argument, so it has to stay in the namespace
// of run_case. Without it, a failing case would be shown as a dump of the object's bytes instead
// of its name.
void PrintTo(const run_case& tested, std::ostream* out)
{
    *out << tested.name;
}

// GoogleTest puts this behind the test's name. It accepts only letters, digits and underscores
// there, and no name twice in one suite, which is why the rows are named as they are.
std::string case_name(const testing::TestParamInfo<run_case>& info)
{
    return info.param.name;
}

// The common course of the table tests. The order counts: reset picks the platform and empties the
// folder, the list is put there, `arrange` may then alter or remove that list, and the faults come
// last, right before the one run they are meant for.
void run_and_check(const run_case& tested)
{
    memory_fs::reset(tested.on);
    // The inode is kept now because the name may lead to another file afterwards. It is compared
    // with the inode found at the name when the run is over.
    std::uint64_t const list_file = memory_fs::put_file(LIST, OLD);
    if (tested.arrange)
        tested.arrange();
    for (const fault& added : tested.faults)
        memory_fs::inject(added);
    status const outcome = sort_list_file(LIST_FILE_NAME);
    EXPECT_EQ(outcome.failure, shown(tested.failure));
    // No row of these tables starts with the remains of an earlier run, so the run has nothing to
    // tell beyond its failure. Notices are checked by the tests that do leave such remains.
    EXPECT_TRUE(outcome.notices.empty());
    expect_folder_holds(tested.files);
    if (tested.files.contains(LIST)) {
        // Looked at only where the list should still be there; file_at must not be asked for a
        // name that the row expects to be gone. Where a link or a folder has taken the name, the
        // inode found is that one's, hence the false in those rows.
        EXPECT_EQ(memory_fs::file_at(LIST).inode == list_file, tested.same_file);
    }
    expect_nothing_held();
}

// ---------------------------------------------------------------------
// Putting the sorted list in place: a new file, or the list rewritten.

constexpr bool NEW_FILE = false;
// Values for same_file, so that a row says which way the run went. They describe the file at the
// name and not who put it there: a save by another program as a new file counts as NEW_FILE too.
constexpr bool SAME_FILE = true;

// The usual endings of a run. Each map names the list and nothing else, so a row that uses one
// also demands that no temporary, new or aside file is left.
const std::map<std::string, holds> ONLY_SORTED = {{LIST, holds::sorted_list}};
const std::map<std::string, holds> ONLY_OLD = {{LIST, holds::old_list}};
const std::map<std::string, holds> ONLY_THEIRS = {{LIST, holds::their_save}};
// Both names must show the sorted list, because they are one file. Had the run put a new file at
// the list's name, the second name would still hold the old list and this map would not match.
const std::map<std::string, holds> BOTH_NAMES_SORTED = {{LIST, holds::sorted_list}, {SECOND_NAME, holds::sorted_list}};

// A step on the way to a new file that fails: errors that say a new file
// cannot be had here open the rewrite in place; others stop the run.
std::vector<run_case> new_file_step_cases()
{
    std::vector<run_case> cases;
    struct kind {
        const char* name;
        fs_error error;
        const char* reason;
    };
    std::vector<kind> const falls_back = {{"name_taken", fs_error::name_taken, ""},
                                          {"denied", fs_error::denied, ""},
                                          {"read_only", fs_error::read_only, ""},
                                          {"other_device", fs_error::other_device, ""},
                                          {"in_use", fs_error::in_use, ""},
                                          {"name_too_long", fs_error::name_too_long, ""},
                                          {"too_many_links", fs_error::too_many_links, ""}};
    std::vector<kind> const stops = {{"missing", fs_error::missing, "No such file or directory"},
                                     {"other", fs_error::other, "Input/output error"}};
    auto add = [&](const char* step, platform on, primitive call, message doing) {
        std::string const prefix = std::string(on == POSIX ? "posix_" : "windows_") + step + "_";
        // clang-format off
        for (const kind& each : falls_back)
            cases.push_back({prefix + each.name + "_rewrites", on, {fails(call, each.error)}, {}, NO_FAILURE,
                             SAME_FILE, ONLY_SORTED});
        for (const kind& each : stops) {
            cases.push_back({prefix + each.name + "_stops", on, {fails(call, each.error)}, {},
                             said{doing, {each.reason}}, SAME_FILE, ONLY_OLD});
        }
        // clang-format on
    };
    using enum message;
    add("create_named", POSIX, op::create_new_file, cannot_create_the_sorted_list);
    add("create_named", WINDOWS, op::create_new_file, cannot_create_the_sorted_list);
    add("copy_identity", POSIX, op::copy_identity, cannot_give_the_sorted_list_what_the_list_carries);
    add("copy_identity", WINDOWS, op::copy_identity, cannot_give_the_sorted_list_what_the_list_carries);
    add("move_to_new_name", POSIX, op::move_to_unused_name, cannot_name_the_sorted_list);
    add("move_to_new_name", WINDOWS, op::move_to_unused_name, cannot_name_the_sorted_list);
    return cases;
}

// The fixture is empty: reset in run_and_check gives each case a fresh folder. It is a suite of
// its own so that the generated rows and the handwritten ones of `replacement` are listed apart.
class new_file_steps : public testing::TestWithParam<run_case> {};

// Two outcomes are possible for a row, and both keep a whole list at the name: the sorted text in
// the same file, or the old text and a message that says which step failed.
TEST_P(new_file_steps, fall_back_to_the_rewrite_or_stop_by_what_failed)
{
    run_and_check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(each_error, new_file_steps, testing::ValuesIn(new_file_step_cases()), case_name);

class replacement : public testing::TestWithParam<run_case> {};

TEST_P(replacement, takes_the_way_and_leaves_the_files_expected)
{
    run_and_check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    cases, replacement,
    testing::Values(
        // The usual ways.
        run_case{"posix_named_new_file_swapped_in", POSIX, {}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        run_case{"windows_named_new_file_renamed_over", WINDOWS, {}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        // clang-format off
        run_case{"posix_no_swap_renames_over", POSIX, {always_fails(op::exchange_names, fs_error::unsupported)}, {},
                 NO_FAILURE, NEW_FILE, ONLY_SORTED},
        run_case{"posix_swap_not_across_mounts_renames_over", POSIX,
                 {always_fails(op::exchange_names, fs_error::other_device)}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        run_case{"posix_swap_denied_rewrites", POSIX, {fails(op::exchange_names, fs_error::denied)}, {}, NO_FAILURE, SAME_FILE,
                 ONLY_SORTED},
        run_case{"posix_swap_failing_stops", POSIX, {fails(op::exchange_names, fs_error::other)}, {},
                 said{message::cannot_put_the_sorted_list_in_place, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        // A write clears set-id bits and file capabilities: the list's are
        // given to the new file again after it, and where that cannot be
        // done, the new file is not used. Capabilities that cannot be told
        // count as there.
        run_case{"posix_identity_not_carried_after_the_write_rewrites", POSIX,
                 {fails(op::has_file_capabilities, fs_error::other), fails(op::copy_identity, fs_error::unsupported, 2)},
                 {}, NO_FAILURE, SAME_FILE, ONLY_SORTED},
        run_case{"posix_set_id_bits_not_given_after_the_write_leave_the_list", POSIX,
                 {fails(op::copy_identity, fs_error::unsupported, 2)}, [] { memory_fs::file_at(LIST).mode = 06750; },
                 said{message::set_id_list_not_rewritten}, SAME_FILE, ONLY_OLD},
        // Only root gives a file away: another user's list is rewritten.
        run_case{"posix_list_of_another_user_rewrites", POSIX, {},
                 [] {
                     memory_fs::file_at(LIST).owner = 2000;
                     memory_fs::file_at(LIST).group = 2000;
                     memory_fs::file_at(LIST).mode = 0666;
                 }, NO_FAILURE, SAME_FILE, ONLY_SORTED},
        run_case{"posix_list_with_other_links_rewrites", POSIX, {}, second_name, NO_FAILURE, SAME_FILE, BOTH_NAMES_SORTED},
        run_case{"windows_list_with_other_links_rewrites", WINDOWS, {}, second_name, NO_FAILURE, SAME_FILE, BOTH_NAMES_SORTED},
        run_case{"posix_append_only_folder_rewrites", POSIX, {}, [] { memory_fs::file_at("").append_only = true; }, NO_FAILURE,
                 SAME_FILE, ONLY_SORTED},
        run_case{"posix_list_mounted_from_elsewhere_rewrites", POSIX, {}, [] { memory_fs::file_at(LIST).device = 7; },
                 NO_FAILURE, SAME_FILE, ONLY_SORTED},
        // Failures of the new file's own steps.
        run_case{"windows_new_file_not_described_stops", WINDOWS,
                 {fails(op::describe, fs_error::other, 1, 1, TEMPORARY)}, {},
                 said{message::cannot_create_the_sorted_list, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        run_case{"posix_no_room_for_the_new_file_stops", POSIX, {written_in_part(1, 5)}, {},
                 said{message::cannot_write_the_sorted_list, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        run_case{"windows_no_room_for_the_new_file_stops", WINDOWS, {written_in_part(1, 5, TEMPORARY)}, {},
                 said{message::cannot_write_the_sorted_list, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        run_case{"posix_new_file_not_synced_stops", POSIX, {fails(op::sync_file, fs_error::other)}, {},
                 said{message::cannot_write_the_sorted_list, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        // Another user's file at the new file's name stays, and is not
        // waited for.
        run_case{"posix_new_name_taken_by_another_rewrites", POSIX,
                 {before(op::move_to_unused_name, [] { memory_fs::put_file(NEW, THEIRS, {2000, 2000, 0644}); })}, {},
                 NO_FAILURE, SAME_FILE, {{LIST, holds::sorted_list}, {NEW, holds::their_save}}},
        // Another program's save just before the list is replaced.
        run_case{"posix_saved_as_a_new_file_before_the_swap_is_kept", POSIX,
                 {before(op::move_to_unused_name, their_new_file)}, {},
                 said{message::changed_since_read}, NEW_FILE,
                 ONLY_THEIRS},
        run_case{"windows_rewritten_before_the_rename_is_kept", WINDOWS,
                 {before(op::move_to_unused_name, their_rewrite)}, {},
                 said{message::changed_since_read}, SAME_FILE,
                 ONLY_THEIRS},
        run_case{"posix_list_not_checked_before_the_swap_stops", POSIX,
                 {before(op::move_to_unused_name, next_fails(op::describe_in, LIST, fs_error::other))}, {},
                 said{message::cannot_check_it_before_replacing_it, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        // The list's bytes are compared once the names are swapped, which
        // covers every write up to the swap; without a swap, before the
        // rename. A list whose bytes cannot be read to tell gets its name
        // back.
        run_case{"posix_list_not_read_after_the_swap_gets_the_name_back", POSIX,
                 {before(op::exchange_names, next_fails(op::read_at, NEW, fs_error::other))}, {},
                 said{message::cannot_check_it_before_replacing_it, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        run_case{"posix_list_not_read_after_the_swap_nor_given_its_name_back_is_kept_beside", POSIX,
                 {before(op::exchange_names, next_fails(op::read_at, NEW, fs_error::other)),
                  fails(op::exchange_names, fs_error::other, 2)}, {},
                 said{message::sorted_but_old_list_left, {"<f>.allowedmaps.txt.mapsort-new", "Input/output error"}}, NEW_FILE,
                 {{LIST, holds::sorted_list}, {NEW, holds::old_list}}},
        run_case{"posix_without_swap_list_not_read_before_the_rename_stops", POSIX,
                 {always_fails(op::exchange_names, fs_error::unsupported),
                  before(op::exchange_names, next_fails(op::read_at, LIST, fs_error::other))}, {},
                 said{message::cannot_check_it_before_replacing_it, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        // Saved at the very moment of the swap: that save gets the name
        // back.
        run_case{"posix_saved_as_a_new_file_during_the_swap_gets_the_name_back", POSIX,
                 {before(op::exchange_names, their_new_file)}, {},
                 said{message::changed_since_read}, NEW_FILE,
                 ONLY_THEIRS},
        run_case{"posix_rewritten_during_the_swap_gets_the_name_back", POSIX,
                 {before(op::exchange_names, their_rewrite)}, {},
                 said{message::changed_since_read}, SAME_FILE,
                 ONLY_THEIRS},
        run_case{"posix_save_during_the_swap_not_put_back_is_kept_beside", POSIX,
                 {before(op::exchange_names, their_new_file), fails(op::exchange_names, fs_error::other, 2)}, {},
                 said{message::saved_at_the_swap_and_kept_as, {"<f>.allowedmaps.txt.mapsort-new", "Input/output error"}}, NEW_FILE,
                 {{LIST, holds::sorted_list}, {NEW, holds::their_save}}},
        run_case{"posix_old_list_not_removed_after_the_swap", POSIX,
                 {fails(op::remove_name, fs_error::other, 1, 1, NEW)}, {},
                 said{message::sorted_but_old_list_left, {"<f>.allowedmaps.txt.mapsort-new", "Input/output error"}}, NEW_FILE,
                 {{LIST, holds::sorted_list}, {NEW, holds::old_list}}},
        run_case{"posix_folder_not_synced_after_the_swap", POSIX, {fails(op::sync_folder, fs_error::other)}, {},
                 said{message::sorted_but_folder_not_synced, {"Input/output error"}}, NEW_FILE,
                 ONLY_SORTED},
        run_case{"posix_folder_that_cannot_be_synced_is_no_failure", POSIX,
                 {fails(op::sync_folder, fs_error::unsupported)}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        run_case{"posix_folder_not_synced_for_want_of_rights_is_no_failure", POSIX,
                 {fails(op::sync_folder, fs_error::denied)}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        run_case{"windows_folder_not_synced_after_the_rename", WINDOWS, {fails(op::sync_folder, fs_error::other)}, {},
                 said{message::sorted_but_folder_not_synced, {"Input/output error"}}, NEW_FILE,
                 ONLY_SORTED},
        // The rename over the list, where the platform moves it aside.
        run_case{"windows_aside_name_taken_by_another_file_rewrites", WINDOWS,
                 {before(op::exchange_names, [] { memory_fs::put_file(ASIDE, THEIRS); })}, {}, NO_FAILURE, SAME_FILE,
                 {{LIST, holds::sorted_list}, {ASIDE, holds::their_save}}},
        run_case{"windows_aside_name_not_checked_rewrites", WINDOWS,
                 // The first look at the aside name tidies what an earlier
                 // run left; the second checks that it is free.
                 {fails(op::describe_in, fs_error::denied, 2, 1, ASIDE)}, {}, NO_FAILURE, SAME_FILE, ONLY_SORTED},
        run_case{"posix_without_swap_aside_name_taken_rewrites", POSIX,
                 {always_fails(op::exchange_names, fs_error::unsupported),
                  before(op::exchange_names,
                         [] {
                             memory_fs::put_file(ASIDE, THEIRS, {2000, 2000, 0644});
                         })}, {}, NO_FAILURE, SAME_FILE, {{LIST, holds::sorted_list}, {ASIDE, holds::their_save}}},
        run_case{"windows_new_file_not_closed_stops", WINDOWS, {fails(op::close, fs_error::other, 1, 1, NEW)}, {},
                 said{message::cannot_close_the_sorted_list, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        run_case{"windows_list_held_a_moment_is_replaced_on_a_later_try", WINDOWS,
                 {fails(op::rename_over, fs_error::in_use, 1, 3)}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        run_case{"windows_list_being_deleted_a_moment_is_replaced_on_a_later_try", WINDOWS,
                 {fails(op::rename_over, fs_error::denied, 1, 2)}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        run_case{"windows_list_held_all_along_stays", WINDOWS, {always_fails(op::rename_over, fs_error::in_use)}, {},
                 said{message::cannot_put_the_sorted_list_in_place, {"Device or resource busy"}}, SAME_FILE,
                 ONLY_OLD},
        run_case{"windows_rename_denied_all_along_rewrites", WINDOWS, {always_fails(op::rename_over, fs_error::denied)},
                 {}, NO_FAILURE, SAME_FILE, ONLY_SORTED},
        run_case{"windows_rename_failing_stops", WINDOWS, {fails(op::rename_over, fs_error::other)}, {},
                 said{message::cannot_put_the_sorted_list_in_place, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        run_case{"windows_new_file_gone_before_the_rename_stops", WINDOWS, {fails(op::rename_over, fs_error::missing)},
                 {}, said{message::cannot_put_the_sorted_list_in_place, {"No such file or directory"}}, SAME_FILE,
                 ONLY_OLD},
        run_case{"windows_list_left_aside_is_told", WINDOWS, leaves_the_list_aside(), {},
                 said{message::list_left_aside, {"Device or resource busy", "<f>.allowedmaps.txt.mapsort-aside", "<f>.allowedmaps.txt.mapsort-new"}}, SAME_FILE,
                 {{ASIDE, holds::old_list}, {NEW, holds::sorted_list}}},
        // ReplaceFileW moved the list aside and could not move the sorted
        // list in: the list goes back to its name, unless another program
        // saved a new file there meanwhile.
        run_case{"windows_list_moved_aside_and_back_stops", WINDOWS, {fails(op::move_in, fs_error::other)}, {},
                 said{message::cannot_put_the_sorted_list_in_place, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
        run_case{"windows_list_aside_not_put_back_over_a_save_is_told", WINDOWS,
                 {fails(op::move_in, fs_error::other), before(op::put_back, their_new_file)}, {},
                 said{message::list_left_aside, {"Input/output error", "<f>.allowedmaps.txt.mapsort-aside", "<f>.allowedmaps.txt.mapsort-new"}}, NEW_FILE,
                 {{LIST, holds::their_save}, {ASIDE, holds::old_list}, {NEW, holds::sorted_list}}},
        run_case{"posix_without_swap_list_held_a_moment_is_replaced_on_a_later_try", POSIX,
                 {always_fails(op::exchange_names, fs_error::unsupported), fails(op::rename_over, fs_error::in_use)},
                 {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
        // Opening the list to write it.
        run_case{"posix_read_only_list_is_refused", POSIX, {}, [] { memory_fs::file_at(LIST).mode = 0444; },
                 said{message::read_only_posix}, SAME_FILE, ONLY_OLD},
        run_case{"windows_read_only_list_is_refused", WINDOWS, {}, [] { memory_fs::file_at(LIST).mode = 0444; },
                 said{message::read_only_windows}, SAME_FILE, ONLY_OLD},
        run_case{"posix_list_the_runner_may_not_write_is_refused", POSIX, {},
                 [] {
                     memory_fs::file_at(LIST).owner = 2000;
                     memory_fs::file_at(LIST).group = 2000;
                 }, said{message::cannot_write_it, {"Permission denied"}}, SAME_FILE, ONLY_OLD},
        // A new file needs no handle to write the list: the list held tells
        // whether it may be written.
        run_case{"posix_saved_before_it_was_checked_for_writing_is_kept", POSIX,
                 {before(op::check_may_write, their_new_file)}, {},
                 said{message::changed_since_read}, NEW_FILE,
                 ONLY_THEIRS},
        run_case{"posix_saved_before_it_was_opened_to_write_is_kept", POSIX,
                 {before(op::open_to_write, their_new_file)}, second_name,
                 said{message::changed_since_read}, NEW_FILE,
                 {{LIST, holds::their_save}, {SECOND_NAME, holds::old_list}}},
        run_case{"posix_list_the_handle_cannot_tell_about_is_opened_to_tell", POSIX,
                 {always_fails(op::check_may_write, fs_error::unsupported)},
                 [] {
                     memory_fs::file_at(LIST).owner = 2000;
                     memory_fs::file_at(LIST).group = 2000;
                 }, said{message::cannot_write_it, {"Permission denied"}}, SAME_FILE, ONLY_OLD}),
    // clang-format on
    case_name);

// Windows tries the rename again for a while, then no more; a list left
// aside stops the tries at once.
TEST(replacement_retries, are_bounded_and_stop_once_the_list_is_aside)
{
    struct expected {
        std::vector<fault> failing;
        int tries;
        std::int64_t waited_ms;
    };
    for (const expected& each :
         {expected{{fails(op::rename_over, fs_error::in_use, 1, 3)}, 4, 10 + 20 + 40},
          expected{{always_fails(op::rename_over, fs_error::in_use)}, 14, 1000},
          // Moved aside, and back: the list is in place again.
          expected{{fails(op::move_in, fs_error::in_use)}, 2, 10}, expected{leaves_the_list_aside(), 1, 0}}) {
        memory_fs::reset(WINDOWS);
        memory_fs::put_file(LIST, OLD);
        for (const fault& added : each.failing)
            memory_fs::inject(added);
        static_cast<void>(sort_list_file(LIST_FILE_NAME));
        EXPECT_EQ(memory_fs::calls_of(op::rename_over), each.tries);
        EXPECT_EQ(memory_fs::elapsed_ms(), each.waited_ms);
    }
}

// What the run checks at the moment the sorted list takes the list's name:
// it is on the disk, and no interruption can leave its name behind.
TEST(replacement_moment, the_sorted_list_is_synced_and_interruptions_held)
{
    for (platform const on : {POSIX, WINDOWS}) {
        memory_fs::reset(on);
        memory_fs::put_file(LIST, OLD);
        // Counts how often the checks in the hook ran to their end. Without it, a run that took
        // another way and skipped the hooked call would pass the test with nothing checked.
        int checked = 0;
        // The moment differs by platform: POSIX systems swap the two names, Windows renames over
        // the list. At both, the sorted list stands at NEW. The hook runs just before the call, so
        // what it sees is what a power cut at that point would leave.
        memory_fs::inject(before(on == POSIX ? op::exchange_names : op::rename_over, [&checked] {
            const memory_fs::node* const sorted = memory_fs::find(NEW);
            // Inside a lambda an ASSERT leaves only the lambda. `checked` then stays 0, and the
            // comparison after the run reports it a second time.
            ASSERT_NE(sorted, nullptr);
            EXPECT_EQ(sorted->bytes, SORTED);
            // If the name were switched before the text was on the disk, a power cut could leave
            // the list's name on an empty or partial file while the old list was already gone.
            EXPECT_TRUE(sorted->synced);
            EXPECT_TRUE(memory_fs::interruptions_held());
            ++checked;
        }));
        status const outcome = sort_list_file(LIST_FILE_NAME);
        EXPECT_TRUE(outcome.ok()) << outcome.failure;
        EXPECT_EQ(checked, 1);
    }
}

// The new file carries what the list carries; a list with set-id bits is
// not rewritten in place at all, since a kill between a write, which makes
// the system clear them, and the run setting them again would lose them.
TEST(replacement_identity, the_new_file_carries_the_lists_mode_and_a_set_id_list_is_not_rewritten_in_place)
{
    for (bool const hard_linked : {false, true}) {
        memory_fs::reset(POSIX);
        memory_fs::put_file(LIST, OLD);
        memory_fs::file_at(LIST).mode = 06750;
        memory_fs::file_at(LIST).carried = "user.origin=cfg";
        if (hard_linked)
            second_name();
        status const outcome = sort_list_file(LIST_FILE_NAME);
        const memory_fs::node* const list = memory_fs::find(LIST);
        ASSERT_NE(list, nullptr);
        if (hard_linked) {
            EXPECT_EQ(outcome.failure, said{message::set_id_list_not_rewritten});
            EXPECT_EQ(list->bytes, OLD);
        } else {
            EXPECT_TRUE(outcome.ok()) << outcome.failure;
            EXPECT_EQ(list->bytes, SORTED);
            EXPECT_TRUE(list->synced);
        }
        EXPECT_EQ(list->mode, 06750U);
        EXPECT_EQ(list->carried, "user.origin=cfg");
    }
}

// ---------------------------------------------------------------------
// The rewrite in place, with its journal.

std::map<std::string, holds> both_names(holds what)
{
    // For lists with a second link. Both entries get the same value because both names lead to one
    // file; a test in which another program replaces one name spells out its own map.
    return {{LIST, what}, {SECOND_NAME, what}};
}

// The list has a second link in each of these cases, and that alone brings the run to the rewrite;
// no fault in the new file's steps is needed to get there.
class rewrite : public testing::TestWithParam<run_case> {};

TEST_P(rewrite, leaves_the_old_or_the_sorted_list_and_says_which)
{
    run_and_check(GetParam());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    cases, rewrite,
    testing::Values(
        run_case{"posix_no_room_stops", POSIX, {},
                 [] {
                     second_name();
                     memory_fs::set_free_space(1000);
                 }, said{message::cannot_rewrite_it, {"No space left on device"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"windows_no_room_stops", WINDOWS, {},
                 [] {
                     second_name();
                     memory_fs::set_free_space(1000);
                 }, said{message::cannot_rewrite_it, {"No space left on device"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"posix_file_size_limit_stops", POSIX, {},
                 [] {
                     second_name();
                     memory_fs::set_size_limit(100);
                 }, said{message::cannot_rewrite_it, {"File too large"}}, SAME_FILE, both_names(holds::old_list)},
        run_case{"posix_saved_before_the_rewrite_is_kept", POSIX, {before(op::check_room, their_rewrite)}, second_name,
                 said{message::changed_since_read}, SAME_FILE,
                 both_names(holds::their_save)},
        // The journal cannot be written: what was added is cut off, and
        // the list is exactly as it was; or, where even the cut fails, the
        // run says what is left.
        run_case{"posix_end_mark_not_written_stops", POSIX, {fails(op::write_at, fs_error::other)}, second_name,
                 said{message::cannot_rewrite_it, {"Input/output error"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"posix_journal_written_in_part_stops", POSIX, {written_in_part(2, 7)}, second_name,
                 said{message::cannot_rewrite_it, {"Input/output error"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"windows_journal_not_synced_stops", WINDOWS, {fails(op::sync_file, fs_error::other, 2)}, second_name,
                 said{message::cannot_rewrite_it, {"Input/output error"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"posix_journal_cut_off_in_two_steps_even_if_the_first_fails", POSIX,
                 {fails(op::write_at, fs_error::other, 3), cut_zeroing_the_rest(1)}, second_name,
                 said{message::rewrite_failed_copy_left, {"Input/output error", "Input/output error"}}, SAME_FILE, both_names(holds::anything)},
        // The sorted text cannot be written over the old: the old goes
        // back.
        run_case{"posix_sorted_text_not_written_puts_the_original_back", POSIX, {written_in_part(4, 4)}, second_name,
                 said{message::rewrite_failed_list_restored, {"Input/output error"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"windows_sorted_text_not_written_puts_the_original_back", WINDOWS,
                 {fails(op::write_at, fs_error::other, 4)}, second_name,
                 said{message::rewrite_failed_list_restored, {"Input/output error"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"posix_sorted_text_not_synced_puts_the_original_back", POSIX,
                 {fails(op::sync_file, fs_error::other, 4)}, second_name,
                 said{message::rewrite_failed_list_restored, {"Input/output error"}}, SAME_FILE,
                 both_names(holds::old_list)},
        run_case{"posix_end_not_cut_off_is_left_for_the_next_run", POSIX, {fails(op::set_size, fs_error::other)},
                 second_name,
                 said{message::sorted_but_copy_not_cut_off, {"Input/output error"}}, SAME_FILE, both_names(holds::anything)},
        run_case{"posix_name_not_checked_afterwards", POSIX,
                 {before(op::set_size, next_fails(op::describe_in, LIST, fs_error::other))}, second_name,
                 said{message::sorted_but_name_not_checked, {"Input/output error"}},
                 SAME_FILE, both_names(holds::sorted_list)},
        run_case{"windows_replaced_while_rewritten_is_kept", WINDOWS, {before(op::set_size, their_new_file)},
                 second_name, said{message::replaced_while_rewritten},
                 NEW_FILE, {{LIST, holds::their_save}, {SECOND_NAME, holds::sorted_list}}}),
    case_name);
// clang-format on

// Cases above that leave the journal in the file say nothing of its bytes:
// here, its text still reads as the old list or the sorted one, and the
// next run finishes the job: it puts the list back from a whole journal,
// and reads a list whose header was zeroed as it reads.
TEST(rewrite_left_unfinished, reads_as_one_list_and_the_next_run_finishes)
{
    struct unfinished {
        std::vector<fault> faults;
        std::string text;
        std::vector<said> notices;
    };
    said const undone{message::interrupted_rewrite_undone};
    for (const unfinished& each :
         {unfinished{{fails(op::write_at, fs_error::other, 3), cut_zeroing_the_rest(1)}, OLD, {}},
          unfinished{{fails(op::set_size, fs_error::other)}, SORTED, {undone}},
          // clang-format off
          unfinished{{fails(op::write_at, fs_error::other, 4), fails(op::write_at, fs_error::other, 5)}, OLD,
                     {undone}}}) {
        // clang-format on
        for (platform const on : {POSIX, WINDOWS}) {
            memory_fs::reset(on);
            std::uint64_t const list_file = memory_fs::put_file(LIST, OLD);
            second_name();
            for (const fault& added : each.faults)
                memory_fs::inject(added);
            EXPECT_FALSE(sort_list_file(LIST_FILE_NAME).ok());
            std::string left;
            std::string wanted;
            EXPECT_TRUE(sorted_form(memory_fs::file_at(LIST).bytes, left).ok());
            EXPECT_TRUE(sorted_form(each.text, wanted).ok());
            EXPECT_EQ(left, wanted);
            memory_fs::end_crash();
            status const next = sort_list_file(LIST_FILE_NAME);
            EXPECT_TRUE(next.ok()) << next.failure;
            EXPECT_EQ(next.notices, each.notices);
            expect_folder_holds(both_names(holds::sorted_list));
            EXPECT_EQ(memory_fs::file_at(LIST).inode, list_file);
        }
    }
}

// Whoever may rename in the list's folder controls what stands at its
// name: the list is sorted only where every such user could write it
// anyway, and rewritten in place with other hard links only where every
// user who may add names could (the sticky bit does not stop a new link).
// Decided from owners and mode bits, and whether an access list is there.
said others_rename(const std::string& who, message because)
{
    return {message::others_rename_there, {"shared/", who, because}};
}

said hard_link_refused(const std::string& who, message because)
{
    return {message::hard_link_not_written, {who, "shared/", because}};
}

TEST(placing_rule, weighs_who_may_rename_in_the_folder_against_the_lists_owner_and_mode)
{
    using enum message;
    struct rule_case {
        const char* what;
        memory_fs::attributes folder;
        bool folder_access_list;
        memory_fs::attributes list;
        bool list_access_list;
        bool hard_linked;
        std::optional<said> failure;
        std::vector<fault> faults = {};
    };
    // The runner is user 1000 of group 1000.
    std::vector<rule_case> const cases{
        {"only the runner renames", {1000, 1000, 0755}, false, {1000, 1000, 0644}, false, true, NO_FAILURE},
        {"only root renames", {0, 0, 0755}, false, {1000, 1000, 0644}, false, true, NO_FAILURE},
        // clang-format off
        {"another user's folder", {2000, 2000, 0755}, false, {1000, 1000, 0644}, false, false,
         others_rename("user 2000", why_may_not_write)},
        {"...who may not write it, access list or not", {2000, 2000, 0555}, false, {1000, 1000, 0644}, true, false,
         others_rename("user 2000", why_may_not_write)},
        {"...who may write it anyway", {2000, 2000, 0755}, false, {1000, 1000, 0666}, false, true, NO_FAILURE},
        {"...who owns it", {2000, 2000, 0755}, false, {2000, 2000, 0646}, false, true, NO_FAILURE},
        {"...whose groups would decide", {2000, 2000, 0755}, false, {1000, 2000, 0664}, false, false,
         others_rename("user 2000", why_groups_decide)},
        {"a group folder whose group may write the list", {1000, 3000, 02775}, false, {1000, 3000, 0664}, false, true,
         NO_FAILURE},
        {"...a list its group may not write", {1000, 3000, 02775}, false, {1000, 3000, 0644}, false, false,
         others_rename("a member of group 3000", why_may_not_write)},
        {"...a list of another group", {1000, 3000, 0775}, false, {1000, 1000, 0664}, false, false,
         others_rename("a member of group 3000", why_groups_decide)},
        {"...a list with an access list", {1000, 3000, 0775}, false, {1000, 3000, 0664}, true, false,
         others_rename("a member of group 3000", why_access_list_decides)},
        {"...whose access list cannot be told", {1000, 3000, 0775}, false, {1000, 3000, 0664}, false, false,
         others_rename("a member of group 3000", why_access_list_decides),
         {always_fails(op::has_access_list, fs_error::unsupported, LIST)}},
        {"...a folder whose access list may name anyone", {1000, 3000, 0775}, true, {1000, 3000, 0664}, false, false,
         others_rename("another user", why_groups_decide)},
        {"...and a list anyone may write", {1000, 3000, 0775}, true, {1000, 3000, 0666}, false, true, NO_FAILURE},
        {"access lists whose mask lets nobody else write", {1000, 3000, 0755}, true, {1000, 1000, 0644}, true, true,
         NO_FAILURE},
        {"anyone renames", {1000, 1000, 0777}, false, {1000, 1000, 0664}, false, false,
         others_rename("another user", why_groups_decide)},
        {"...and anyone may write it", {1000, 1000, 0777}, false, {1000, 1000, 0666}, false, true, NO_FAILURE},
        {"a sticky folder: the list's owner placed it", {0, 0, 01777}, false, {1000, 1000, 0644}, false, false, NO_FAILURE},
        {"...but anyone may add a hard link", {0, 0, 01777}, false, {1000, 1000, 0644}, false, true,
         hard_link_refused("another user", why_may_not_write)},
        {"...and its owner may replace it", {2000, 2000, 01777}, false, {1000, 1000, 0644}, false, false,
         others_rename("user 2000", why_may_not_write)},
        // clang-format on
        {"...another user's own list", {0, 0, 01777}, false, {2000, 2000, 0666}, false, false, NO_FAILURE},
    };
    for (const rule_case& each : cases) {
        memory_fs::reset(POSIX);
        memory_fs::put_folder("shared", each.folder);
        memory_fs::put_file("shared/" + LIST, OLD, each.list);
        if (each.hard_linked)
            memory_fs::put_hard_link("shared/" + LIST, "shared/" + SECOND_NAME);
        memory_fs::file_at("shared").access_list = each.folder_access_list;
        memory_fs::file_at("shared/" + LIST).access_list = each.list_access_list;
        memory_fs::put_link(LIST, "shared/" + LIST);
        for (const fault& added : each.faults)
            memory_fs::inject(added);
        status const outcome = sort_list_file(LIST_FILE_NAME);
        EXPECT_EQ(outcome.failure, each.failure) << each.what;
        EXPECT_EQ(memory_fs::file_at("shared/" + LIST).bytes, each.failure ? OLD : SORTED) << each.what;
        // Refused before its lock is waited for or its bytes read.
        if (each.failure && !each.hard_linked) {
            EXPECT_EQ(memory_fs::calls_of(op::try_lock_exclusively), 0) << each.what;
            EXPECT_EQ(memory_fs::calls_of(op::read_at), 0) << each.what;
        }
        expect_nothing_held();
    }
}

// ---------------------------------------------------------------------
// Finding, opening, locking and reading the list.

class finding : public testing::TestWithParam<run_case> {};

TEST_P(finding, follows_and_refuses_as_expected)
{
    run_and_check(GetParam());
}

// Gives back an action instead of doing the work, so that it fits `arrange` in a table row; one of
// the tests below calls the result at once. The list put at the name beforehand is removed to make
// room for the link. The closure copies its arguments because the row outlives this call.
std::function<void()> list_in_folder_linked(std::uint32_t link_owner, memory_fs::attributes file)
{
    return [=] {
        memory_fs::remove(LIST);
        memory_fs::put_folder("cfg", {});
        memory_fs::put_file("cfg/" + LIST, OLD, file);
        // The link's owner counts here, not its mode: a symbolic link shows 0777 whoever made it.
        // The same number serves as owner and group.
        memory_fs::put_link(LIST, "cfg/" + LIST, {link_owner, link_owner, 0777});
    };
}

INSTANTIATE_TEST_SUITE_P(
    cases, finding,
    // clang-format off
    testing::Values(run_case{"posix_no_list_says_where_it_looked", POSIX, {}, [] { memory_fs::remove(LIST); },
                             said{message::not_found_in, {"No such file or directory", "<cwd>"}}, false, {}},
                    run_case{"windows_no_list_says_where_it_looked", WINDOWS, {}, [] { memory_fs::remove(LIST); },
                             said{message::not_found_in, {"No such file or directory", "<cwd>"}}, false, {}},
                    run_case{"posix_no_list_nor_current_folder", POSIX, {fails(op::current_folder, fs_error::missing)},
                             [] { memory_fs::remove(LIST); }, said{message::system_reason, {"No such file or directory"}}, false, {}},
                    run_case{"posix_folder_not_opened_stops", POSIX, {fails(op::open_current_folder, fs_error::denied)},
                             {}, said{message::cannot_open_its_folder, {"Permission denied"}}, SAME_FILE,
                             ONLY_OLD},
                    run_case{"posix_folder_at_the_name_is_refused", POSIX, {},
                             [] {
                                 memory_fs::remove(LIST);
                                 memory_fs::put_folder(LIST);
                             }, said{message::is_a_folder}, false, {{LIST, holds::anything}}},
                    run_case{"posix_fifo_at_the_name_is_refused", POSIX, {},
                             [] {
                                 memory_fs::remove(LIST);
                                 memory_fs::put_other(LIST);
                             }, said{message::not_a_regular_file}, false, {{LIST, holds::anything}}},
                    run_case{"posix_unreadable_list_stops", POSIX, {}, [] { memory_fs::file_at(LIST).mode = 0200; },
                             said{message::system_reason, {"Permission denied"}}, SAME_FILE, {{LIST, holds::anything}}},
                    run_case{"posix_link_leading_nowhere_says_where", POSIX, {},
                             [] {
                                 memory_fs::remove(LIST);
                                 memory_fs::put_link(LIST, "gone/" + LIST);
                             }, said{message::not_found_through_link, {"No such file or directory", "gone/allowedmaps.txt"}}, false,
                             {{LIST, holds::anything}}},
                    run_case{"posix_link_to_a_missing_file_says_where", POSIX, {},
                             [] {
                                 memory_fs::remove(LIST);
                                 memory_fs::put_link(LIST, "other.txt");
                             }, said{message::not_found_through_link, {"No such file or directory", "other.txt"}}, false,
                             {{LIST, holds::anything}}},
                    run_case{"posix_link_through_a_file_says_where", POSIX, {},
                             [] {
                                 memory_fs::remove(LIST);
                                 memory_fs::put_file("plain.txt", "a\n");
                                 memory_fs::put_link(LIST, "plain.txt/" + LIST);
                             }, said{message::not_found_through_link, {message::not_a_folder, "plain.txt/allowedmaps.txt"}},
                             false, {{LIST, holds::anything}, {"plain.txt", holds::anything}}},
                    run_case{"posix_links_in_a_loop_stop", POSIX, {},
                             [] {
                                 memory_fs::remove(LIST);
                                 memory_fs::put_link(LIST, "a.txt");
                                 memory_fs::put_link("a.txt", LIST);
                             }, said{message::too_many_links_in_a_row}, false,
                             {{LIST, holds::anything}, {"a.txt", holds::anything}}},
                    run_case{"posix_list_read_failing_stops", POSIX, {fails(op::read_at, fs_error::other)}, {},
                             said{message::system_reason, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
                    run_case{"posix_list_changed_while_read_stops", POSIX,
                             {before(op::read_at, [] { memory_fs::write_file(LIST, OLD + "Extra\n"); })}, {},
                             said{message::changed_while_read}, SAME_FILE,
                             {{LIST, holds::anything}}},
                    run_case{"posix_lock_not_taken_stops", POSIX, {fails(op::try_lock_exclusively, fs_error::other)},
                             {}, said{message::cannot_lock_it, {"Input/output error"}}, SAME_FILE, ONLY_OLD},
                    run_case{"posix_no_locks_on_this_file_system_goes_on", POSIX,
                             {fails(op::try_lock_exclusively, fs_error::unsupported)}, {}, NO_FAILURE, NEW_FILE, ONLY_SORTED},
                    // The advice names the list in the current folder, where the
                    // run was started, for a command run in any folder.
                    run_case{"posix_lock_held_for_ever_is_given_up", POSIX, {}, [] { memory_fs::hold_lock(LIST, -1); },
                             LOCK_HELD_HERE, SAME_FILE, ONLY_OLD},
                    run_case{"windows_lock_held_for_ever_is_given_up", WINDOWS, {},
                             [] { memory_fs::hold_lock(LIST, -1); }, said{message::lock_held_windows}, SAME_FILE, ONLY_OLD},
                    run_case{"posix_lock_held_a_while_is_waited_for", POSIX, {},
                             [] { memory_fs::hold_lock(LIST, 3000); }, NO_FAILURE, NEW_FILE, ONLY_SORTED},
                    run_case{"posix_list_replaced_while_waiting_for_the_lock_sorts_the_new_one", POSIX,
                             {before(op::try_lock_exclusively, their_new_file, 3)},
                             [] { memory_fs::hold_lock(LIST, 500); }, NO_FAILURE, NEW_FILE, {{LIST, holds::their_save_sorted}}},
                    run_case{"posix_list_replaced_all_along_is_given_up", POSIX,
                             {before_each(op::try_lock_exclusively, their_new_file)}, {},
                             said{message::keeps_being_replaced}, NEW_FILE, ONLY_THEIRS},
                    // A link put at the name between the look and the open: the run
                    // looks again, and follows it.
                    run_case{"posix_link_put_at_the_name_meanwhile_is_followed", POSIX,
                             {before(
                                 op::open_to_read,
                                 [] {
                                     memory_fs::put_folder("cfg", {});
                                     memory_fs::move(LIST, "cfg/" + LIST);
                                     memory_fs::put_link(LIST, "cfg/" + LIST);
                                 },
                                 1, LIST)}, {}, NO_FAILURE, false,
                             {{LIST, holds::anything}, {"cfg", holds::anything}, {"cfg/" + LIST, holds::sorted_list}}},
                    // Windows uses a folder by its path: once another folder
                    // has taken its name, the run's calls reach that one,
                    // where its sorted file is not.
                    run_case{"windows_folder_replaced_meanwhile_is_another_folder", WINDOWS,
                             {before(op::move_to_unused_name,
                                     [] {
                                         memory_fs::move("cfg", "cfg.old");
                                         memory_fs::put_folder("cfg");
                                         memory_fs::put_file("cfg/" + LIST, THEIRS);
                                     })}, list_in_folder_linked(0, {}),
                             said{message::cannot_name_the_sorted_list, {"No such file or directory"}}, NEW_FILE,
                             {{LIST, holds::anything},
                              {"cfg", holds::anything},
                              {"cfg.old", holds::anything},
                              {"cfg/" + LIST, holds::their_save},
                              {"cfg.old/" + LIST, holds::old_list}}}),
    // clang-format on
    case_name);

// Links to the list: followed to the file, which is sorted where it is; a
// link another user placed only to a file that user could write anyway,
// from its owner and mode: where that user's groups or an access list
// would decide, it is not followed.
said link_refused(const std::string& file, message because)
{
    return {message::link_not_followed, {"user 2000", file, because}};
}

TEST(links, are_followed_unless_another_user_placed_them_to_a_file_they_may_not_write)
{
    using enum message;
    struct link_case {
        platform on;
        std::uint32_t link_owner;
        memory_fs::attributes file;
        bool access_list;
        std::optional<said> failure;
    };
    std::string const file = "cfg/" + LIST;
    for (const link_case& each : {
             link_case{POSIX, 1000, {1000, 1000, 0644}, false, NO_FAILURE},
             link_case{POSIX, 0, {1000, 1000, 0644}, false, NO_FAILURE},
             link_case{POSIX, 2000, {1000, 1000, 0644}, false, link_refused(file, why_may_not_write)},
             link_case{POSIX, 2000, {1000, 1000, 0666}, false, NO_FAILURE},
             link_case{POSIX, 2000, {1000, 1000, 0666}, true, link_refused(file, why_access_list_decides)},
             link_case{POSIX, 2000, {1000, 2000, 0664}, false, link_refused(file, why_groups_decide)},
             link_case{POSIX, 2000, {1000, 3000, 0646}, false, link_refused(file, why_groups_decide)},
             link_case{POSIX, 2000, {2000, 2000, 0644}, true, NO_FAILURE},
             link_case{WINDOWS, 0, {}, false, NO_FAILURE},
         }) {
        memory_fs::reset(each.on);
        list_in_folder_linked(each.link_owner, each.file)();
        memory_fs::file_at(file).access_list = each.access_list;
        if (each.file.owner == 2000U)
            memory_fs::file_at(file).mode = 0666;
        std::uint64_t const target = memory_fs::file_at(file).inode;
        status const outcome = sort_list_file(LIST_FILE_NAME);
        EXPECT_EQ(outcome.failure, each.failure) << each.link_owner << " " << *each.file.mode;
        EXPECT_EQ(memory_fs::find(LIST)->kind, file_kind::link);
        EXPECT_EQ(memory_fs::file_at(file).bytes, each.failure ? OLD : SORTED);
        EXPECT_EQ(memory_fs::names("cfg"), std::vector<std::string>{LIST});
        // Another user's file is rewritten in place: only root gives a file
        // away.
        if (!each.failure && each.file.owner == 2000U) {
            EXPECT_EQ(memory_fs::file_at(file).inode, target);
        }
        expect_nothing_held();
    }
}

// A link or a folder anywhere on the way, in the place of a folder too, is
// weighed like the link at the list's name; nothing it leads to is opened
// first where the mode alone refuses it, nor locked or read where the
// file's access list does.
TEST(links, every_link_on_the_way_is_weighed_before_anything_is_opened)
{
    using enum message;
    auto const on_the_way = [](message because) {
        return said{link_on_the_way_not_followed, {"user 2000", "cfg", "real/allowedmaps.txt", because}};
    };
    struct way_case {
        const char* what;
        std::function<void()> make;
        std::optional<said> failure;
        bool opened;
    };
    auto const folder_linked = [](std::uint32_t link_owner, memory_fs::attributes file, bool access_list) {
        return [=] {
            memory_fs::remove(LIST);
            memory_fs::put_folder("real", {});
            memory_fs::put_file("real/" + LIST, OLD, file);
            memory_fs::file_at("real/" + LIST).access_list = access_list;
            memory_fs::put_link("cfg", "real", {link_owner, link_owner, 0777});
            memory_fs::put_link(LIST, "cfg/" + LIST, {0, 0, 0777});
        };
    };
    std::vector<way_case> const cases{
        {"root's link through another user's link to a folder", folder_linked(2000, {1000, 1000, 0644}, false),
         on_the_way(why_may_not_write), false},
        {"...to a file that user may write", folder_linked(2000, {1000, 1000, 0666}, false), NO_FAILURE, true},
        {"...but for its access list", folder_linked(2000, {1000, 1000, 0666}, true),
         on_the_way(why_access_list_decides), true},
        {"...to a file whose mask lets nobody else write", folder_linked(2000, {1000, 1000, 0644}, true),
         on_the_way(why_may_not_write), false},
        {"...root's own link to a folder", folder_linked(0, {1000, 1000, 0644}, false), NO_FAILURE, true},
        {"a folder on the way that another user may have put there",
         [] {
             memory_fs::remove(LIST);
             memory_fs::put_folder("shared", {2000, 2000, 0755});
             memory_fs::put_folder("shared/real", {});
             memory_fs::put_file("shared/real/" + LIST, OLD);
             memory_fs::put_link(LIST, "shared/real/" + LIST, {0, 0, 0777});
         },
         said{message::folder_on_the_way_not_followed,
              {"shared/real", "user 2000", "shared/real/allowedmaps.txt", message::why_may_not_write}},
         false},
        // clang-format off
        {"another user's link to something that is not a file",
         [] {
             memory_fs::remove(LIST);
             memory_fs::put_other("device");
             memory_fs::put_link(LIST, "device", {2000, 2000, 0777});
         }, link_refused("device", why_may_not_write), false},
        {"root's link to it",
         [] {
             memory_fs::remove(LIST);
             memory_fs::put_other("device");
             memory_fs::put_link(LIST, "device", {0, 0, 0777});
         }, said{message::not_a_regular_file}, false},
        {"a file system another user mounted on the way, whatever its root shows",
         [] {
             memory_fs::remove(LIST);
             memory_fs::put_folder("mnt", {0, 0, 0755});
             memory_fs::put_file("mnt/" + LIST, OLD, {1000, 1000, 0644});
             memory_fs::file_at("mnt").mount_root = true;
             memory_fs::file_at("mnt").mounted_by = 2000;
             memory_fs::put_link(LIST, "mnt/" + LIST, {0, 0, 0777});
         },
         said{message::mount_not_entered, {"mnt", "user 2000"}}, false},
        {"...at a name another user may have put there",
         [] {
             memory_fs::remove(LIST);
             memory_fs::put_folder("shared", {1000, 3000, 0775});
             memory_fs::put_folder("shared/mnt", {});
             memory_fs::put_file("shared/mnt/" + LIST, OLD, {1000, 1000, 0666});
             memory_fs::file_at("shared/mnt").mount_root = true;
             memory_fs::put_link(LIST, "shared/mnt/" + LIST, {0, 0, 0777});
         },
         said{message::mount_not_entered, {"shared/mnt", "a member of group 3000"}}, false},
        {"...where who mounted it cannot be told",
         [] {
             memory_fs::remove(LIST);
             memory_fs::put_folder("mnt", {});
             memory_fs::put_file("mnt/" + LIST, OLD);
             memory_fs::file_at("mnt").mount_root = true;
             memory_fs::put_link(LIST, "mnt/" + LIST, {0, 0, 0777});
             memory_fs::inject(fails(op::mounted_by, fs_error::unsupported));
         },
         said{message::mount_not_entered, {"mnt", "another user"}}, false},
        {"...root's or the runner's own, at its own name",
         [] {
             memory_fs::remove(LIST);
             memory_fs::put_folder("mnt", {});
             memory_fs::put_folder("mnt/sub", {});
             memory_fs::put_file("mnt/sub/" + LIST, OLD);
             memory_fs::file_at("mnt").mount_root = true;
             memory_fs::file_at("mnt").mounted_by = 1000;
             memory_fs::file_at("mnt/sub").mount_root = true;
             memory_fs::put_link(LIST, "mnt/sub/" + LIST, {0, 0, 0777});
         }, NO_FAILURE, true},
        // clang-format on
    };
    for (const way_case& each : cases) {
        memory_fs::reset(POSIX);
        memory_fs::put_file(LIST, OLD);
        each.make();
        status const outcome = sort_list_file(LIST_FILE_NAME);
        EXPECT_EQ(outcome.failure, each.failure) << each.what;
        if (!each.opened) {
            EXPECT_EQ(memory_fs::calls_of(op::open_to_read), 0) << each.what;
        }
        if (each.failure) {
            EXPECT_EQ(memory_fs::calls_of(op::try_lock_exclusively), 0) << each.what;
            EXPECT_EQ(memory_fs::calls_of(op::open_to_write), 0) << each.what;
        }
        expect_nothing_held();
    }
}

TEST(links, a_chain_is_followed_to_its_end_and_stops_past_forty)
{
    for (int const chain : {40, 41}) {
        memory_fs::reset(POSIX);
        memory_fs::remove(LIST);
        memory_fs::put_file("end.txt", OLD);
        std::string previous = "end.txt";
        for (int i = 1; i < chain; ++i) {
            std::string const name = "link" + std::to_string(i);
            memory_fs::put_link(name, previous);
            previous = name;
        }
        memory_fs::put_link(LIST, previous);
        status const outcome = sort_list_file(LIST_FILE_NAME);
        EXPECT_EQ(outcome.failure, chain <= 40 ? NO_FAILURE : said{message::too_many_links_in_a_row}) << chain;
        EXPECT_EQ(memory_fs::file_at("end.txt").bytes, chain <= 40 ? SORTED : OLD);
    }
}

// Every look at a name on the way counts against one bound for all the
// walks of a run: here each takes 40 ms, two for each link (the link, and
// the folder its target starts from), and a chain of 40 more than 2 s.
TEST(links, the_walks_of_a_run_together_take_two_seconds_at_most)
{
    for (int const chain : {20, 40}) {
        memory_fs::reset(POSIX);
        memory_fs::remove(LIST);
        memory_fs::put_file("end.txt", OLD);
        std::string previous = "end.txt";
        for (int i = 1; i < chain; ++i) {
            std::string const name = "link" + std::to_string(i);
            memory_fs::put_link(name, previous);
            previous = name;
        }
        memory_fs::put_link(LIST, previous);
        memory_fs::inject(before_each(op::describe_in, [] { memory_fs::advance_clock(40); }));
        status const outcome = sort_list_file(LIST_FILE_NAME);
        EXPECT_EQ(outcome.failure, chain == 20 ? NO_FAILURE : said{message::links_take_too_long}) << chain;
        EXPECT_EQ(memory_fs::file_at("end.txt").bytes, chain == 20 ? SORTED : OLD);
    }
}

// The run's bound on its wait for the lock.
constexpr std::int64_t LOCK_WAIT_MS = std::int64_t{LOCK_WAIT_SECONDS} * 1000;

// The wait for the lock is bounded on the run's own clock, whatever the
// clock of the machine.
TEST(lock_wait, gives_up_after_its_bound_and_takes_a_lock_let_go_sooner)
{
    for (std::int64_t const held_ms : {std::int64_t{2000}, LOCK_WAIT_MS - 10, std::int64_t{-1}}) {
        memory_fs::reset(POSIX);
        memory_fs::put_file(LIST, OLD);
        memory_fs::hold_lock(LIST, held_ms);
        status const outcome = sort_list_file(LIST_FILE_NAME);
        EXPECT_EQ(outcome.ok(), held_ms >= 0) << held_ms;
        if (held_ms >= 0) {
            EXPECT_GE(memory_fs::elapsed_ms(), held_ms);
            EXPECT_LT(memory_fs::elapsed_ms(), held_ms + 100);
        } else {
            EXPECT_GE(memory_fs::elapsed_ms(), LOCK_WAIT_MS);
            EXPECT_LT(memory_fs::elapsed_ms(), LOCK_WAIT_MS + 100);
        }
    }
}

// Each try for the lock takes time on a loaded machine: the tries count
// against the bound as the pauses do, and a try that would end past it is
// not made. Measured from the start of the wait, the run ends within its
// bound, however slow the tries, and still takes a lock let go in time.
TEST(lock_wait, counts_the_time_the_tries_take)
{
    struct expected {
        std::int64_t try_ms;
        std::int64_t held_ms; // for ever when negative
    };
    for (const expected& each : {expected{0, -1}, expected{30, -1}, expected{300, -1}, expected{4'000, -1},
                                 expected{300, LOCK_WAIT_MS - 1'000}, expected{4'000, LOCK_WAIT_MS / 2}}) {
        memory_fs::reset(POSIX);
        memory_fs::put_file(LIST, OLD);
        memory_fs::hold_lock(LIST, each.held_ms);
        memory_fs::inject(before_each(op::try_lock_exclusively, [&] { memory_fs::advance_clock(each.try_ms); }));
        status const outcome = sort_list_file(LIST_FILE_NAME);
        std::string const which = std::to_string(each.try_ms) + " ms a try, held " + std::to_string(each.held_ms);
        EXPECT_EQ(outcome.failure, each.held_ms >= 0 ? NO_FAILURE : shown(LOCK_HELD_HERE)) << which;
        EXPECT_LE(memory_fs::elapsed_ms(), LOCK_WAIT_MS) << which;
        if (each.held_ms < 0) {
            EXPECT_GT(memory_fs::elapsed_ms(), LOCK_WAIT_MS - 2 * std::max<std::int64_t>(each.try_ms, 100)) << which;
        }
    }
}

// A user who may rename in the list's folder holds each new file's lock
// for most of the bound, then puts another locked file in the list's
// place: the run still waits its bound in all, not its bound for each file.
TEST(lock_wait, is_bounded_for_the_whole_run_however_often_the_list_is_replaced)
{
    memory_fs::reset(POSIX);
    memory_fs::put_file(LIST, OLD);
    memory_fs::hold_lock(LIST, LOCK_WAIT_MS - 500);
    std::int64_t next_swap = LOCK_WAIT_MS - 600;
    int swaps = 0;
    memory_fs::inject(before_each(op::try_lock_exclusively, [&] {
        if (memory_fs::elapsed_ms() < next_swap)
            return;
        memory_fs::save_as_new_file(LIST, THEIRS);
        memory_fs::hold_lock(LIST, memory_fs::elapsed_ms() + LOCK_WAIT_MS - 500);
        next_swap = memory_fs::elapsed_ms() + LOCK_WAIT_MS - 600;
        ++swaps;
    }));
    status const outcome = sort_list_file(LIST_FILE_NAME);
    EXPECT_EQ(outcome.failure, shown(LOCK_HELD_HERE));
    EXPECT_EQ(swaps, 1);
    EXPECT_GE(memory_fs::elapsed_ms(), LOCK_WAIT_MS);
    EXPECT_LT(memory_fs::elapsed_ms(), LOCK_WAIT_MS + 100);
    EXPECT_EQ(memory_fs::file_at(LIST).bytes, THEIRS);
}

// ---------------------------------------------------------------------
// What an earlier run left beside the list.

struct leftover_case {
    const char* name;
    platform on;
    std::string left_name;
    std::string left_bytes;
    memory_fs::attributes left_as;
    memory_fs::attributes list_as;
    std::vector<fault> faults;
    std::optional<said> failure;
    // Not the reverse of a failure: another user's file is left where it is and the list is sorted
    // all the same. `failure` says whether the run went on, this says whether the file is gone.
    bool removed;
};

std::string leftover_name(const testing::TestParamInfo<leftover_case>& info)
{
    return info.param.name;
}

void PrintTo(const leftover_case& tested, std::ostream* out)
{
    *out << tested.name;
}

class leftovers : public testing::TestWithParam<leftover_case> {};

TEST_P(leftovers, are_removed_only_when_the_runs_own_and_holding_nothing_more)
{
    const leftover_case& tested = GetParam();
    memory_fs::reset(tested.on);
    memory_fs::put_file(LIST, OLD, tested.list_as);
    memory_fs::put_file(tested.left_name, tested.left_bytes, tested.left_as);
    for (const fault& added : tested.faults)
        memory_fs::inject(added);
    status const outcome = sort_list_file(LIST_FILE_NAME);
    EXPECT_EQ(outcome.failure, shown(tested.failure));
    // The list is sorted only once what was left is settled.
    EXPECT_EQ(memory_fs::file_at(LIST).bytes, tested.failure ? OLD : SORTED);
    std::vector<std::string> expected = {tested.left_name, LIST};
    if (tested.removed)
        expected.erase(expected.begin());
    EXPECT_EQ(memory_fs::names(), expected);
    expect_nothing_held();
}

// Quebec is in neither form of the list, so removing a file with it would lose a name. SORTED and
// OLD at the same place hold nothing that the list does not have, and go.
const std::string OTHER_NAMES = "Quebec\r\n";

INSTANTIATE_TEST_SUITE_P(
    cases, leftovers,
    testing::Values(
        leftover_case{"posix_own_written_file", POSIX, TEMPORARY, "alp", {}, {}, {}, NO_FAILURE, true},
        leftover_case{"windows_own_written_file", WINDOWS, TEMPORARY, "alp", {}, {}, {}, NO_FAILURE, true},
        // clang-format off
        leftover_case{"posix_written_file_of_the_lists_owner", POSIX, TEMPORARY, "alp", {2000, 2000, 0600},
                      {2000, 2000, 0666}, {}, NO_FAILURE, true},
        leftover_case{"posix_written_file_of_another_user", POSIX, TEMPORARY, "alp", {2000, 2000, 0600}, {}, {}, NO_FAILURE,
                      false},
        leftover_case{"posix_written_file_of_root", POSIX, TEMPORARY, "alp", {0, 0, 0600}, {}, {}, NO_FAILURE, false},
        leftover_case{"posix_written_file_not_removed", POSIX, TEMPORARY, "alp", {}, {},
                      {fails(op::remove_name, fs_error::denied, 1, 1, TEMPORARY)},
                      said{message::cannot_remove_left_file, {"<f>.allowedmaps.txt.mapsort-tmp", "Permission denied"}}, false},
        leftover_case{"posix_written_file_gone_meanwhile", POSIX, TEMPORARY, "alp", {}, {},
                      {fails(op::remove_name, fs_error::missing, 1, 1, TEMPORARY)}, NO_FAILURE, false},
        leftover_case{"posix_sorted_list_before_it_took_the_name", POSIX, NEW, SORTED, {}, {}, {}, NO_FAILURE, true},
        leftover_case{"windows_sorted_list_before_it_took_the_name", WINDOWS, NEW, SORTED, {}, {}, {}, NO_FAILURE, true},
        leftover_case{"posix_copy_of_the_list", POSIX, NEW, OLD, {}, {}, {}, NO_FAILURE, true},
        leftover_case{"windows_list_moved_aside", WINDOWS, ASIDE, OLD, {}, {}, {}, NO_FAILURE, true},
        leftover_case{"windows_sorted_list_moved_aside", WINDOWS, ASIDE, SORTED, {}, {}, {}, NO_FAILURE, true},
        leftover_case{"posix_other_names_beside", POSIX, NEW, OTHER_NAMES, {}, {}, {},
                      said{message::other_names_left, {"<f>.allowedmaps.txt.mapsort-new"}}, false},
        leftover_case{"windows_other_names_aside", WINDOWS, ASIDE, OTHER_NAMES, {}, {}, {},
                      said{message::other_names_left, {"<f>.allowedmaps.txt.mapsort-aside"}}, false},
        leftover_case{"posix_other_names_of_another_user_are_not_read", POSIX, NEW, OTHER_NAMES, {2000, 2000, 0644}, {},
                      {}, NO_FAILURE, false},
        leftover_case{"posix_left_list_not_read", POSIX, ASIDE, OLD, {}, {},
                      {fails(op::read_at, fs_error::other, 1, 1, ASIDE)},
                      said{message::cannot_read_left_file, {"<f>.allowedmaps.txt.mapsort-aside", "Input/output error"}}, false},
        leftover_case{"windows_left_list_not_removed", WINDOWS, NEW, SORTED, {}, {},
                      {fails(op::remove_name, fs_error::in_use, 1, 1, NEW)},
                      said{message::cannot_remove_left_file, {"<f>.allowedmaps.txt.mapsort-new", "Device or resource busy"}}, false}),
    // clang-format on
    leftover_name);

// A file at the run's names that is not a lone regular file is never the
// run's own: a link, a second name of another file, a folder.
TEST(leftovers_not_own, are_left_alone_and_the_list_is_sorted)
{
    for (const std::string& name : {TEMPORARY, NEW, ASIDE}) {
        for (int shape = 0; shape < 3; ++shape) {
            memory_fs::reset(POSIX);
            memory_fs::put_file(LIST, OLD);
            memory_fs::put_file("mine.txt", OTHER_NAMES);
            if (shape == 0)
                memory_fs::put_link(name, "mine.txt");
            else if (shape == 1)
                memory_fs::put_hard_link("mine.txt", name);
            else
                memory_fs::put_folder(name);
            status const outcome = sort_list_file(LIST_FILE_NAME);
            EXPECT_EQ(outcome.failure, NO_FAILURE) << name << " " << shape;
            EXPECT_EQ(memory_fs::file_at(LIST).bytes, SORTED);
            EXPECT_EQ(memory_fs::file_at("mine.txt").bytes, OTHER_NAMES);
            EXPECT_NE(memory_fs::find(name), nullptr);
        }
    }
}

// In a folder others may rename in, a file at the run's own names may be
// anyone's file renamed there: it is read or removed only when they could
// write it anyway, as a run's own file carries the list's mode. Else
// whether it went would tell them something of what it holds.
TEST(leftovers_where_others_rename, are_believed_only_when_those_others_could_write_them)
{
    for (std::uint32_t const mode : {0600U, 0664U}) {
        for (const std::string& name : {NEW, ASIDE}) {
            memory_fs::reset(POSIX);
            memory_fs::file_at("").group = 3000;
            memory_fs::file_at("").mode = 0775;
            memory_fs::put_file(LIST, OLD, {1000, 3000, 0664});
            memory_fs::put_file(name, "alpha\r\n", {1000, 3000, mode});
            status const outcome = sort_list_file(LIST_FILE_NAME);
            EXPECT_EQ(outcome.failure, NO_FAILURE) << name << " " << mode;
            EXPECT_EQ(memory_fs::file_at(LIST).bytes, SORTED);
            bool const believed = mode == 0664;
            EXPECT_EQ(memory_fs::find(name) == nullptr, believed) << name << " " << mode;
            if (!believed) {
                EXPECT_EQ(memory_fs::file_at(name).bytes, "alpha\r\n");
            }
            int reads_of_it = 0;
            for (int call = 1; call <= memory_fs::calls(); ++call)
                reads_of_it += memory_fs::call_named(call) == "read_at(" + name + ")" ? 1 : 0;
            if (!believed) {
                EXPECT_EQ(reads_of_it, 0) << name;
            }
        }
    }
}

// ---------------------------------------------------------------------
// A run cut short at any call, and the next one.

struct sweep {
    const char* name;
    platform on;
    // These are given again to the second run, since a system does not gain a feature through a
    // crash. Without them the next run would take another way than the one under test.
    std::vector<fault> platform_faults; // what the system lacks, on both runs
    bool hard_linked;
};

void PrintTo(const sweep& tested, std::ostream* out)
{
    *out << tested.name;
}

std::string sweep_name(const testing::TestParamInfo<sweep>& info)
{
    return info.param.name;
}

class crash : public testing::TestWithParam<sweep> {};

// The rehearsal and each crashing run start from here, and so go through the same calls in the
// same order. The numbering of the crash points rests on that.
void arrange_sweep(const sweep& tested)
{
    memory_fs::reset(tested.on);
    memory_fs::put_file(LIST, OLD);
    if (tested.hard_linked)
        second_name();
}

void inject_all(const std::vector<fault>& faults)
{
    for (const fault& added : faults)
        memory_fs::inject(added);
}

// The calls of a whole run, as "crash before call 17: rename_over(...)".
std::vector<std::string> crash_points(const sweep& tested)
{
    // A rehearsal without a crash: one full run shows how many calls there are and what each is.
    // The tests then crash once at every number, so a new step in the run is covered without a
    // change here.
    arrange_sweep(tested);
    inject_all(tested.platform_faults);
    EXPECT_TRUE(sort_list_file(LIST_FILE_NAME).ok());
    std::vector<std::string> points;
    for (int call = 1; call <= memory_fs::calls(); ++call)
        points.push_back("crash before call " + std::to_string(call) + ": " + memory_fs::call_named(call));
    return points;
}

// The list as a crash left it: at its name, or moved aside where a crash
// inside the Windows rename left nothing at its name. A person's editor
// still shows it.
std::string list_left()
{
    // After a crash inside the Windows rename the name is empty and the old list stands aside.
    // Asking for the list's name alone would fail there, although nothing is lost.
    return memory_fs::file_at(memory_fs::find(LIST) ? LIST : ASIDE).bytes;
}

TEST_P(crash, at_any_call_leaves_one_list_and_the_next_run_finishes)
{
    const sweep& tested = GetParam();
    std::vector<std::string> const points = crash_points(tested);
    int const calls = static_cast<int>(points.size());
    ASSERT_GT(calls, 10);
    std::map<std::string, holds> clean = {{LIST, holds::sorted_list}};
    if (tested.hard_linked)
        clean.emplace(SECOND_NAME, holds::sorted_list);
    for (int call = 1; call <= calls; ++call) {
        SCOPED_TRACE(points[static_cast<std::size_t>(call - 1)]);
        arrange_sweep(tested);
        inject_all(tested.platform_faults);
        memory_fs::inject(crash_at(call));
        static_cast<void>(sort_list_file(LIST_FILE_NAME));
        ASSERT_TRUE(memory_fs::crashed());
        // The old list, with its last line end made a Ctrl-Z or not, or
        // the sorted one.
        std::string const text = text_of(list_left());
        EXPECT_TRUE(text == OLD || text == text_of(barred(OLD)) || text == SORTED) << text;
        memory_fs::end_crash();
        inject_all(tested.platform_faults);
        status const next = sort_list_file(LIST_FILE_NAME);
        EXPECT_TRUE(next.ok()) << next.failure;
        expect_folder_holds(clean);
        expect_nothing_held();
    }
}

// What a person does next: a name added at the end, the file written anew
// with the text they see and a name more, or such a file renamed over the
// list. The next run keeps every name of the save.
TEST_P(crash, at_any_call_then_a_save_the_next_run_keeps_the_save)
{
    const sweep& tested = GetParam();
    std::string const added = "newmap\r\n";
    std::string const with_added = "alpha\r\nMike\r\nnewmap\r\nZeta\r\n";
    struct save {
        const char* what;
        std::function<void()> saved;
    };
    std::vector<std::string> const points = crash_points(tested);
    int const calls = static_cast<int>(points.size());
    std::vector<save> const saves{
        save{"appended", [&] { memory_fs::write_file(LIST, list_left() + added); }},
        save{"written anew", [&] { memory_fs::write_file(LIST, text_of(list_left()) + "\r\n" + added); }},
        save{"renamed over", [&] { memory_fs::save_as_new_file(LIST, text_of(list_left()) + "\r\n" + added); }},
    };
    for (const save& each : saves) {
        for (int call = 1; call <= calls; ++call) {
            SCOPED_TRACE(std::string(each.what) + " after a " + points[static_cast<std::size_t>(call - 1)]);
            arrange_sweep(tested);
            inject_all(tested.platform_faults);
            memory_fs::inject(crash_at(call));
            static_cast<void>(sort_list_file(LIST_FILE_NAME));
            ASSERT_TRUE(memory_fs::crashed());
            memory_fs::end_crash();
            // A name appended after the Ctrl-Z that ends the list's text,
            // with no journal's header yet: kept after a whole copy of the
            // old list, else refused with the file as it is, never dropped.
            bool const unmarked = std::string_view(each.what) == "appended" && !holds_journal_mark(list_left()) &&
                                  list_left().find('\x1A') != std::string::npos;
            each.saved();
            inject_all(tested.platform_faults);
            std::string const found = memory_fs::file_at(LIST).bytes;
            status const next = sort_list_file(LIST_FILE_NAME);
            if (unmarked && !next.ok()) {
                std::size_t const text_end = found.find('\x1A');
                EXPECT_EQ(next.failure, names_after_text_end(text_end, found.size() - text_end - 1).failure);
                EXPECT_EQ(memory_fs::file_at(LIST).bytes, found);
                continue;
            }
            EXPECT_TRUE(next.ok()) << next.failure;
            EXPECT_EQ(memory_fs::file_at(LIST).bytes, with_added);
            std::vector<std::string> left = memory_fs::names();
            std::erase(left, SECOND_NAME);
            EXPECT_EQ(left, std::vector<std::string>{LIST});
            expect_nothing_held();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ways, crash,
                         testing::Values(sweep{"posix_swapped_in", POSIX, {}, false},
                                         sweep{"posix_renamed_over",
                                               POSIX,
                                               {always_fails(op::exchange_names, fs_error::unsupported)},
                                               false},
                                         sweep{"posix_rewritten_in_place", POSIX, {}, true},
                                         sweep{"windows_renamed_over", WINDOWS, {}, false},
                                         sweep{"windows_rewritten_in_place", WINDOWS, {}, true}),
                         sweep_name);

// ---------------------------------------------------------------------
// The journal an interrupted rewrite left.

// The list, with a second name, as a rewrite in place cut short just
// before the `nth` call of `call` left it.
void interrupted_rewrite(platform on, primitive call, int nth)
{
    memory_fs::reset(on);
    memory_fs::put_file(LIST, OLD);
    second_name();
    memory_fs::inject(crash_before(call, nth));
    static_cast<void>(sort_list_file(LIST_FILE_NAME));
    ASSERT_TRUE(memory_fs::crashed());
    memory_fs::end_crash();
}

TEST(interrupted_rewrite, the_original_goes_back_and_the_list_is_sorted)
{
    for (platform const on : {POSIX, WINDOWS}) {
        for (bool const sorted_text_written : {false, true}) {
            // The fourth write puts the sorted text over the old; the cut
            // comes after it.
            if (sorted_text_written)
                interrupted_rewrite(on, op::set_size, 1);
            else
                interrupted_rewrite(on, op::write_at, 4);
            std::string const file = memory_fs::file_at(LIST).bytes;
            EXPECT_EQ(read_list_bytes(file).text, OLD);
            EXPECT_EQ(text_of(file), sorted_text_written ? SORTED : barred(OLD).substr(0, OLD.size() - 1));
            status const next = sort_list_file(LIST_FILE_NAME);
            EXPECT_TRUE(next.ok()) << next.failure;
            EXPECT_EQ(next.notices, std::vector<said>{said{message::interrupted_rewrite_undone}});
            expect_folder_holds(both_names(holds::sorted_list));
        }
    }
}

// What a person saves after the crash, before the next run: a name added
// at the end, the file written anew with what they see, or a new file
// renamed over it. The next run keeps every name of it.
TEST(interrupted_rewrite, a_save_since_is_kept)
{
    std::string const added = "newmap\r\n";
    std::string const with_added = "alpha\r\nMike\r\nnewmap\r\nZeta\r\n";
    struct save {
        const char* what;
        std::function<void()> saved;
        std::vector<said> notices;
    };
    std::vector<save> const saves{
        // clang-format off
        save{"appended", [&] { memory_fs::write_file(LIST, memory_fs::file_at(LIST).bytes + added); },
             {said{message::interrupted_rewrite_undone_with_added, {"8"}}}},
        // The text they see, whose last line end the rewrite may have made
        // its Ctrl-Z, on a line of its own, and the name on the next.
        save{"written anew",
             [&] { memory_fs::write_file(LIST, text_of(memory_fs::file_at(LIST).bytes) + "\r\n" + added); }, {}},
        save{"renamed over",
             [&] { memory_fs::save_as_new_file(LIST, text_of(memory_fs::file_at(LIST).bytes) + "\r\n" + added); }, {}},
        // clang-format on
    };
    for (const save& each : saves) {
        // Before the sorted text goes over the old, and before the cut.
        for (const auto& [call, nth] : {std::pair{op::write_at, 4}, std::pair{op::set_size, 1}}) {
            interrupted_rewrite(POSIX, call, nth);
            each.saved();
            status const next = sort_list_file(LIST_FILE_NAME);
            EXPECT_TRUE(next.ok()) << each.what << ": " << next.failure;
            EXPECT_EQ(next.notices, each.notices) << each.what;
            EXPECT_EQ(memory_fs::file_at(LIST).bytes, with_added) << each.what;
        }
    }
}

// The three ways the rewrite ends the list's text before it writes past
// it: the last line end made a Ctrl-Z, a Ctrl-Z after a last name with no
// line end, and the file cut after the Ctrl-Z it already has. A kill at
// any call leaves a file that reads as the old list's names, or the
// sorted ones, and the next run leaves the sorted list alone.
TEST(interrupted_rewrite, each_barrier_reads_as_the_list_at_every_call)
{
    for (std::string const& list :
         {OLD, OLD.substr(0, OLD.size() - 1), OLD + "\x1A" + std::string(3, '\0') + " \n\x1A"}) {
        std::string wanted;
        ASSERT_TRUE(sorted_form(list, wanted).ok());
        for (int call = 1;; ++call) {
            memory_fs::reset(POSIX);
            memory_fs::put_file(LIST, list);
            second_name();
            memory_fs::inject(crash_at(call));
            static_cast<void>(sort_list_file(LIST_FILE_NAME));
            if (!memory_fs::crashed()) {
                // Each of the rewrite's steps is a call or more.
                EXPECT_GT(call, 10);
                break;
            }
            memory_fs::end_crash();
            std::string left;
            EXPECT_TRUE(sorted_form(memory_fs::file_at(LIST).bytes, left).ok());
            EXPECT_EQ(left, wanted) << "killed at call " << call;
            status const next = sort_list_file(LIST_FILE_NAME);
            EXPECT_TRUE(next.ok()) << next.failure;
            EXPECT_EQ(memory_fs::file_at(LIST).bytes, wanted) << "killed at call " << call;
        }
    }
}

// Names after the Ctrl-Z, which every rewrite drops: the list is refused
// before anything is written, with commands that keep either.
TEST(interrupted_rewrite, names_after_the_ctrl_z_are_refused_before_anything_is_written)
{
    std::string const list = OLD + "\x1A" + std::string(3, '\0') + "junk";
    memory_fs::reset(POSIX);
    memory_fs::put_file(LIST, list);
    second_name();
    status const refused = sort_list_file(LIST_FILE_NAME);
    std::string const text_end = std::to_string(OLD.size());
    // The offset, what follows it, and the offset again for the two commands.
    EXPECT_EQ(refused.failure, (said{message::names_after_text_end, {text_end, "7", text_end, text_end}}));
    EXPECT_EQ(memory_fs::file_at(LIST).bytes, list);
}

// A last piece as long as a name may be, with nothing after it: a Ctrl-Z added after it
// could persist as a zero, which would start a name of its own. Such a list
// is not written in place at all; with a line end it is.
TEST(interrupted_rewrite, a_list_ending_in_a_whole_piece_is_not_rewritten_in_place)
{
    std::string const list = "zulu\n" + std::string(MAX_MAP_NAME, 'a');
    memory_fs::reset(POSIX);
    memory_fs::put_file(LIST, list);
    second_name();
    status const refused = sort_list_file(LIST_FILE_NAME);
    EXPECT_EQ(refused.failure, said{message::last_name_not_ended});
    EXPECT_EQ(memory_fs::file_at(LIST).bytes, list);
    memory_fs::write_file(LIST, list + "\n");
    status const sorted = sort_list_file(LIST_FILE_NAME);
    EXPECT_TRUE(sorted.ok()) << sorted.failure;
    EXPECT_EQ(memory_fs::file_at(LIST).bytes, std::string(MAX_MAP_NAME, 'a') + "\r\nzulu\r\n");
}

// A save over the front that kept the journal, as no crash leaves it: the
// list is left as it is, and the run says where each list is.
TEST(interrupted_rewrite, a_front_saved_over_is_left_for_the_person_to_choose)
{
    interrupted_rewrite(POSIX, op::set_size, 1);
    std::string const file = memory_fs::file_at(LIST).bytes;
    std::string const saved = THEIRS + file.substr(THEIRS.size());
    memory_fs::write_file(LIST, saved);
    list_reading const reading = read_list_bytes(saved);
    status const next = sort_list_file(LIST_FILE_NAME);
    std::string const text_end = std::to_string(saved.find('\x1A'));
    // The numbers, each in its place, as the person reads them.
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(message_text(*next.failure),
              "an earlier run was interrupted while rewriting it, and it was changed since in a way no "
              "crash leaves it: keep it as it reads now by cutting it to its first " +
                  text_end + " bytes (truncate -s " + text_end +
                  " allowedmaps.txt), or take the list from before that run from the " + std::to_string(OLD.size()) +
                  " bytes at offset " + std::to_string(reading.old_at) +
                  ", and what was added to it since from offset " + std::to_string(reading.added_at) +
                  " to the end; the list is unchanged");
    EXPECT_EQ(memory_fs::file_at(LIST).bytes, saved);
    EXPECT_EQ(saved.substr(reading.old_at, OLD.size()), OLD);
}

// A journal of a rewrite into other bytes than the list sorted (here in
// another order, of the same size) was not written by this run's order:
// no rebuilt header matches it, and the run leaves it as it is.
TEST(interrupted_rewrite, a_journal_of_another_rewrite_is_not_put_right)
{
    std::string const other_order = "alpha\r\nZeta\r\nMike\r\n";
    ASSERT_EQ(other_order.size(), SORTED.size());
    for (int const step : {2, 3}) {
        std::string const left = file_after_step(step, OLD, other_order);
        for (platform const on : {POSIX, WINDOWS}) {
            memory_fs::reset(on);
            memory_fs::put_file(LIST, left);
            status const next = sort_list_file(LIST_FILE_NAME);
            ASSERT_FALSE(next.ok());
            EXPECT_EQ(next.failure->key, message::interrupted_rewrite_unexplained) << next.failure;
            EXPECT_EQ(memory_fs::file_at(LIST).bytes, left);
        }
    }
}

// Writing the list back can fail, or not be allowed: the journal stays for
// a later run, and the list is not sorted.
TEST(interrupted_rewrite, when_the_list_cannot_be_written_the_journal_stays)
{
    struct refusal {
        std::function<void()> arrange;
        said failure;
    };
    said const not_put_back{message::cannot_put_back_interrupted_rewrite, {"Input/output error"}};
    std::vector<refusal> const refusals{
        {refusal{[] { memory_fs::inject(fails(op::write_at, fs_error::other)); }, not_put_back},
         refusal{[] { memory_fs::inject(fails(op::sync_file, fs_error::other)); }, not_put_back},
         refusal{[] { memory_fs::inject(fails(op::set_size, fs_error::other)); }, not_put_back},
         refusal{[] { memory_fs::file_at(LIST).mode = 0444; }, said{message::read_only_posix}},
         refusal{[] { memory_fs::file_at("").mode = 0777; },
                 said{message::others_rename_there, {"this folder", "another user", message::why_may_not_write}}},
         refusal{[] { memory_fs::file_at(LIST).mode = 04640; }, said{message::set_id_list_not_rewritten}}}};
    for (const refusal& each : refusals) {
        interrupted_rewrite(POSIX, op::set_size, 1);
        std::string const left = memory_fs::file_at(LIST).bytes;
        each.arrange();
        status const next = sort_list_file(LIST_FILE_NAME);
        EXPECT_EQ(next.failure, each.failure);
        // Refused before the first byte, or put back in part: either way
        // it reads as the same list, for the next run to put back.
        if (each.failure != not_put_back) {
            EXPECT_EQ(memory_fs::file_at(LIST).bytes, left);
        }
        EXPECT_EQ(read_list_bytes(memory_fs::file_at(LIST).bytes).text, OLD);
        expect_nothing_held();
    }
}

// Windows moves the list aside and then the sorted list in, in two steps:
// a run killed between them (a power cut, the process ended) leaves the
// old list aside and the sorted one beside it, and no list. The next run
// must find the list there, give it its name back and say so.
TEST(crash_inside_the_windows_rename, the_next_run_finds_the_list_moved_aside)
{
    memory_fs::reset(WINDOWS);
    memory_fs::put_file(LIST, OLD);
    memory_fs::inject(crash_before(op::move_in, 1));
    static_cast<void>(sort_list_file(LIST_FILE_NAME));
    ASSERT_TRUE(memory_fs::crashed());
    memory_fs::end_crash();
    ASSERT_EQ(memory_fs::names(), (std::vector<std::string>{ASIDE, NEW}));
    status const next = sort_list_file(LIST_FILE_NAME);
    EXPECT_TRUE(next.ok()) << next.failure;
    EXPECT_EQ(next.notices, std::vector<said>{(said{message::list_moved_back, {ASIDE}})});
    expect_folder_holds(ONLY_SORTED);
}

// A list left moved aside may hold the journal of a rewrite cut short even
// earlier: the run that finds it says what it did about both, neither
// notice in place of the other.
TEST(crash_inside_the_windows_rename, a_list_moved_aside_with_a_journal_in_it_gets_both_notices)
{
    interrupted_rewrite(WINDOWS, op::set_size, 1);
    std::string const journaled = memory_fs::file_at(LIST).bytes;
    memory_fs::reset(WINDOWS);
    memory_fs::put_file(ASIDE, journaled);
    status const next = sort_list_file(LIST_FILE_NAME);
    EXPECT_TRUE(next.ok()) << next.failure;
    EXPECT_EQ(next.notices,
              (std::vector<said>{said{message::list_moved_back, {ASIDE}}, said{message::interrupted_rewrite_undone}}));
    expect_folder_holds(ONLY_SORTED);
}

} // namespace

// What a list's bytes read as after a rewrite in place was cut short at
// any point, torn by a power cut, settled in part, and then saved again
// by a person; and lists no run touched, which read as they are.

#include "recovery.h"
#include "rewrite_journal.h"
#include "run_limits.h"
#include "sorted_form.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string ADDED = "newmap\r\n";

// Old lists whose barriers differ: a last line end, none, and a Ctrl-Z
// with bytes after it that the rewrite drops (no names: those are refused).
struct old_list {
    const char* name;
    const char* what;
    std::string bytes;
};

const old_list OLD_LISTS[] = {
    {"line_end", "ending in a line end", "Zenith\narena\nharbor\nha\n"},
    {"no_line_end", "with no line end", "Zenith\narena\nharbor\nha"},
    {"bytes_after_ctrl_z", "with bytes but no names after a Ctrl-Z", "Zenith\narena\nharbor\nha\n\x1A \0\0\n"s},
};

std::string sorted_of(const std::string& bytes)
{
    std::string sorted;
    EXPECT_TRUE(sorted_form(bytes, sorted).ok());
    return sorted;
}

std::string zeroed(std::string file, std::size_t from, std::size_t to)
{
    file.replace(from, to - from, to - from, '\0');
    return file;
}

std::string over(std::string file, std::size_t at, std::string_view bytes)
{
    file.replace(at, bytes.size(), bytes);
    return file;
}

struct reading_case {
    std::string what;
    std::string bytes;
    earlier_rewrite found;
    std::string text;
    std::size_t added;
};

void expect_reading(const reading_case& each)
{
    list_reading const reading = read_list_bytes(each.bytes);
    EXPECT_EQ(reading.found, each.found) << each.what;
    if (each.found == earlier_rewrite::none || each.found == earlier_rewrite::undone) {
        EXPECT_EQ(reading.text, each.text) << each.what;
        EXPECT_EQ(reading.added, each.added) << each.what;
    }
}

class after_a_crash : public testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(old_lists, after_a_crash, testing::Range(std::size_t{0}, std::size(OLD_LISTS)),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(OLD_LISTS[info.param].name);
                         });

// Each step's states: before the header is whole the list reads as it
// is, which reads as the old list; after, the old list comes back from
// the journal with what was added since; a settle cut short in turn is
// read the same again.
TEST_P(after_a_crash, each_state_of_each_step_reads_as_the_old_list_with_what_was_added)
{
    std::string const list = OLD_LISTS[GetParam()].bytes;
    std::string const old = std::string(rewritten_part(list));
    std::string const sorted = sorted_of(list);
    rewrite_plan const plan = plan_rewrite(old, sorted);
    std::string const step[] = {file_after_step(0, list, sorted), file_after_step(1, list, sorted),
                                file_after_step(2, list, sorted), file_after_step(3, list, sorted)};
    std::string const header = journal_header(plan);
    std::size_t const mark = header.find('\n') + 1;
    std::string const torn_header_short = over(step[1], plan.journal_start, header.substr(0, mark + 2));
    std::string const torn_header_long = over(step[1], plan.journal_start, header.substr(0, 100));
    std::string const settled = over(step[3], 0, old + ADDED);
    std::string const restored = old + ADDED;
    auto const undone = earlier_rewrite::undone;
    auto const none = earlier_rewrite::none;
    auto const refused = earlier_rewrite::names_after_end;
    // Put back, a list that ends in its Ctrl-Z would hide what was added.
    bool const after_ctrl_z = plan.barrier == barrier_kind::at_ctrl_z;
    for (const reading_case& each : {
             reading_case{"step 0", step[0], none, step[0], 0},
             reading_case{"step 1", step[1], undone, old, 0},
             reading_case{"step 1, then an append", step[1] + ADDED, after_ctrl_z ? refused : undone,
                          after_ctrl_z ? "" : restored, after_ctrl_z ? 0 : ADDED.size()},
             reading_case{"step 2 torn from its end, before its mark, then an append",
                          over(step[1], plan.journal_start + 100, header.substr(100)) + ADDED,
                          after_ctrl_z ? refused : undone, after_ctrl_z ? "" : restored,
                          after_ctrl_z ? 0 : ADDED.size()},
             reading_case{"step 2 torn just past its mark", torn_header_short, undone, old, 0},
             reading_case{"step 2 torn just past its mark, then an append", torn_header_short + ADDED, undone, restored,
                          ADDED.size()},
             reading_case{"step 2 torn", torn_header_long, undone, old, 0},
             reading_case{"step 2 torn, then an append", torn_header_long + ADDED, undone, restored, ADDED.size()},
             reading_case{"step 2", step[2], undone, old, 0},
             reading_case{"step 2, then an append", step[2] + ADDED, undone, restored, ADDED.size()},
             reading_case{"step 3", step[3], undone, old, 0},
             reading_case{"step 3, then an append", step[3] + ADDED, undone, restored, ADDED.size()},
             reading_case{"step 3 torn: the first 10 bytes old", over(step[3], 0, step[2].substr(0, 10)) + ADDED,
                          undone, restored, ADDED.size()},
             reading_case{"step 4 zeroed the new end's page", zeroed(step[3], sorted.size(), JOURNAL_ALIGNMENT) + ADDED,
                          undone, restored, ADDED.size()},
             reading_case{"settled, not cut", settled + ADDED, undone, restored, ADDED.size()},
             reading_case{"settled in part", over(step[3], 0, restored.substr(0, 9)) + ADDED, undone, restored,
                          ADDED.size()},
             reading_case{"a settle torn from its end, then an append", over(step[3], 10, old.substr(10)) + ADDED,
                          undone, restored, ADDED.size()},
             reading_case{"settled, then more added", settled + ADDED + "more\r\n", undone, restored + "more\r\n",
                          ADDED.size() + 6},
             reading_case{"settled, cut in part", zeroed(settled, restored.size(), 4096) + ADDED, undone, restored,
                          ADDED.size()},
             reading_case{"a settle torn after a torn header", over(torn_header_long, 0, old.substr(0, old.size() - 1)),
                          undone, old, 0},
             reading_case{"settled", restored, after_ctrl_z ? refused : none, after_ctrl_z ? "" : restored, 0},
         }) {
        // Put back, an old list that ends in its Ctrl-Z would hide what
        // was added: refused, saying where each part is.
        if (after_ctrl_z && each.found == undone && each.added > 0) {
            earlier_rewrite const found = read_list_bytes(each.bytes).found;
            EXPECT_TRUE(found == earlier_rewrite::changed_since || found == earlier_rewrite::unexplained ||
                        found == refused)
                << each.what;
            continue;
        }
        expect_reading({std::string(OLD_LISTS[GetParam()].what) + ", " + each.what, each.bytes, each.found, each.text,
                        each.added});
    }
    // A body cut short cannot show the byte after the old list's last name
    // (a line end, none, a Ctrl-Z): any that fits reads as the same names.
    for (std::string const& cut_short :
         {step[1].substr(0, plan.body_start + 3), zeroed(step[1], plan.body_start, plan.body_start + 5)}) {
        list_reading const reading = read_list_bytes(cut_short);
        EXPECT_EQ(reading.found, undone) << OLD_LISTS[GetParam()].what;
        EXPECT_EQ(sorted_of(reading.text), sorted) << OLD_LISTS[GetParam()].what;
        EXPECT_EQ(reading.added, 0U);
    }
}

// Bytes of the run's own that do not fit exactly are not merged with
// guesses: the run refuses, saying where each list is.
TEST_P(after_a_crash, a_leftover_changed_since_is_neither_kept_nor_undone)
{
    std::string const list = OLD_LISTS[GetParam()].bytes;
    std::string const old = std::string(rewritten_part(list));
    std::string const sorted = sorted_of(list);
    rewrite_plan const plan = plan_rewrite(old, sorted);
    std::string const step2 = file_after_step(2, list, sorted);
    std::string const step3 = file_after_step(3, list, sorted);
    std::string const torn_header =
        over(file_after_step(1, list, sorted), plan.journal_start, journal_header(plan).substr(0, 100));
    std::string case_fixed = step3;
    case_fixed[0] = 'z';
    std::string body_edited = step3;
    body_edited[plan.body_start] = 'z';
    std::string crlf_saved;
    for (char const byte : step3)
        crlf_saved += byte == '\n' ? "\r\n"s : std::string(1, byte);
    crlf_saved += ADDED;
    auto const changed = earlier_rewrite::changed_since;
    auto const unexplained = earlier_rewrite::unexplained;
    auto const refused = earlier_rewrite::names_after_end;
    std::string zeros_cut_out = old.substr(0, old.size() - 1);
    zeros_cut_out.append("\x1A").append(old).append(ADDED);
    for (const reading_case& each : {
             reading_case{"a name's case fixed in the front", case_fixed + ADDED, changed, "", 0},
             reading_case{"a name's case fixed in the copy", body_edited, unexplained, "", 0},
             reading_case{"its last byte cut", step3.substr(0, step3.size() - 1), unexplained, "", 0},
             reading_case{"the copy cut off", step3.substr(0, plan.body_start), unexplained, "", 0},
             reading_case{"re-saved with a name added at the top", "added\r\n" + step3, unexplained, "", 0},
             reading_case{"the front torn, then a line added at the top",
                          "added\r\n" + over(step3, 0, step2.substr(0, 10)), unexplained, "", 0},
             reading_case{"more added than fits before the journal", step3 + std::string(plan.journal_start, 'x'),
                          changed, "", 0},
             reading_case{"a torn header, then text over the old list's end",
                          over(torn_header, old.size() - 1, "\nsaved\r\n"), unexplained, "", 0},
             reading_case{"two journals", step3 + step2, unexplained, "", 0},
             reading_case{"saved with CR LF line ends and a name added", crlf_saved, unexplained, "", 0},
             reading_case{"the previous version's journal", "a\r\n\x1Amapsort journal 2\nat=0000", unexplained, "", 0},
             reading_case{"step 0, then an append", file_after_step(0, list, sorted) + ADDED, refused, "", 0},
             reading_case{"step 1 in part, then an append",
                          file_after_step(1, list, sorted).substr(0, plan.body_start + 3) + ADDED, refused, "", 0},
             reading_case{"step 1 with a name's case fixed in the copy, then an append",
                          over(file_after_step(1, list, sorted), plan.body_start, "z") + ADDED, refused, "", 0},
             reading_case{"step 1 with its zeros cut out", zeros_cut_out, refused, "", 0},
         }) {
        expect_reading({std::string(OLD_LISTS[GetParam()].what) + ", " + each.what, each.bytes, each.found, each.text,
                        each.added});
    }
    list_reading const reading = read_list_bytes(case_fixed);
    EXPECT_EQ(case_fixed.substr(reading.old_at, reading.old_size), old);
    EXPECT_EQ(reading.added_at, plan.journal_end);
    EXPECT_EQ(reading.text_end, sorted.size());
}

// The list's own rules, literally: entries between whitespace, cut into
// pieces of MAX_MAP_NAME, each ending at its first 0x00, the text ending at the
// first Ctrl-Z. The reference the tool's reading is held to.
std::string literal_sorted_form(const std::string& bytes)
{
    std::string const text = bytes.substr(0, bytes.find('\x1A'));
    std::vector<std::string> entries;
    std::string run;
    auto const take = [&] {
        for (std::size_t at = 0; at < run.size(); at += MAX_MAP_NAME) {
            std::string const piece = run.substr(at, MAX_MAP_NAME);
            entries.push_back(piece.substr(0, piece.find('\0')));
        }
        run.clear();
    };
    for (char const byte : text) {
        if (byte == ' ' || (byte >= '\t' && byte <= '\r'))
            take();
        else
            run += byte;
    }
    take();
    auto const folded = [](std::string name) {
        for (char& byte : name)
            byte = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
        return name;
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::string& x, const std::string& y) { return folded(x) < folded(y); });
    std::string sorted;
    for (const std::string& entry : entries)
        sorted += entry + "\r\n";
    return sorted;
}

// Lists no run touched: zeros and Ctrl-Z bytes anywhere are the list's
// own, never a journal.
TEST(list_reading, a_list_no_run_touched_reads_as_its_own_rules_say)
{
    std::string const names = "harbor\r\narena\r\n";
    std::string sixteen_runs;
    for (int run = 0; run < 16; ++run)
        sixteen_runs.append("m").append(std::to_string(run)).append("\r\n").append(160, '\0');
    std::vector<std::string> lists = {
        names + std::string(152, '\0'),
        names + std::string(1, '\0'),
        names + std::string(MAX_MAP_NAME, '\0') + "x" + std::string(MAX_MAP_NAME + 1, '\0'),
        std::string(JOURNAL_ALIGNMENT - 3, 'a') + "\r\n" + std::string(600, '\0') + "b\r\n",
        sixteen_runs,
        sixteen_runs + "newmap\r\n",
        names + "\x1A" + std::string(151, '\0') + "\r\n\x1A",
    };
    constexpr std::size_t PIECE = MAX_MAP_NAME;
    for (std::size_t length : {std::size_t{1}, PIECE - 1, PIECE, PIECE + 1, std::size_t{511}, std::size_t{512},
                               std::size_t{4096}, std::size_t{65536}})
        lists.push_back("a\r\n" + std::string(length, '\0') + "b\r\n");
    for (const std::string& list : lists) {
        list_reading const reading = read_list_bytes(list);
        EXPECT_EQ(reading.found, earlier_rewrite::none) << list.size();
        EXPECT_EQ(reading.text, list);
        std::string sorted;
        ASSERT_TRUE(sorted_form(list, sorted).ok()) << list.size();
        EXPECT_EQ(sorted, literal_sorted_form(list)) << list.size();
    }
    // Names after a Ctrl-Z, which a rewrite would drop, are refused.
    for (const std::string& list : {names + "\x1A" + std::string(151, '\0') + "hidden\r\n",
                                    names + "\x1Amapsort journal\n" + std::string(600, '\0')}) {
        list_reading const reading = read_list_bytes(list);
        EXPECT_EQ(reading.found, earlier_rewrite::names_after_end) << list.size();
        EXPECT_EQ(reading.text_end, names.size());
    }
}

// A list with many runs of zeros, rewritten and cut short: the journal
// alone is read, and the list comes back whole with what was added.
TEST(list_reading, a_list_with_runs_of_zeros_comes_back_whole_after_a_crash)
{
    std::string list;
    for (int run = 0; run < 16; ++run)
        list.append("m").append(std::to_string(16 - run)).append("\r\n").append(160, '\0');
    std::string const sorted = sorted_of(list);
    list_reading const reading = read_list_bytes(file_after_step(3, list, sorted) + ADDED);
    EXPECT_EQ(reading.found, earlier_rewrite::undone);
    EXPECT_EQ(reading.text, list + ADDED);
}

} // namespace

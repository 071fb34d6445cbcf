// What a list's bytes read as after a rewrite in place was cut short at
// any point, torn by a power cut, and then saved again by a person.

#include "recovery.h"
#include "rewrite_journal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string OLD = "Zenith\r\narena\r\nharbor\r\nha\r\n";
const std::string SORTED = "arena\r\nha\r\nharbor\r\nZenith\r\n";
const std::string ADDED = "newmap\r\n";

// The file after each step of the rewrite of OLD into SORTED.
struct rewrite_steps {
    rewrite_plan plan = plan_rewrite(OLD, SORTED);
    std::string header = journal_header(plan);
    std::string journal = journal_bytes(plan, OLD);

    std::string after_step_1() const { return OLD + header; }
    std::string after_step_2() const
    {
        std::string file = after_step_1();
        file.resize(plan.journal_start, '\0');
        return file + journal;
    }
    std::string after_step_3() const
    {
        std::string file = after_step_2();
        file.replace(0, SORTED.size() + 1, rewritten_start(SORTED));
        return file;
    }
};

std::string zeroed(std::string file, std::size_t from, std::size_t to)
{
    file.replace(from, to - from, to - from, '\0');
    return file;
}

struct reading_case {
    const char* what;
    std::string bytes;
    earlier_rewrite found;
    std::string text;
    std::size_t added;
};

void expect_reading(const reading_case& each)
{
    list_reading const reading = read_list_bytes(each.bytes);
    EXPECT_EQ(reading.found, each.found) << each.what;
    EXPECT_EQ(reading.text, each.text) << each.what;
    EXPECT_EQ(reading.added, each.added) << each.what;
}

TEST(list_reading, gives_back_the_list_before_a_cut_short_rewrite_with_what_was_added_since)
{
    rewrite_steps const steps;
    std::string const torn_front = steps.after_step_2().substr(0, 10) + steps.after_step_3().substr(10);
    std::string const cut_zeroed = zeroed(steps.after_step_3(), SORTED.size(), 4096);
    std::string const header_torn =
        OLD + steps.header.substr(0, 12) + std::string(steps.header.size() - 12, '\0') + ADDED;
    std::string const journal_in_part =
        steps.after_step_2().substr(0, steps.plan.journal_start + steps.header.size() + 5) + ADDED;
    std::string const torn_from_its_end = OLD + std::string(40, '\0') + steps.header.substr(40) + ADDED;
    std::string const only_its_ctrl_z = OLD + "\x1A" + std::string(steps.header.size() - 1, '\0') + ADDED;
    std::string const zeros_into_text = OLD + "\x1A" + std::string(500, '\0') + ADDED;
    // A cut back that Btrfs, short of quota, refused after zeroing the
    // rest of the block: only the Ctrl-Z and the journal's start show.
    std::string const header_zeroed = zeroed(journal_in_part, OLD.size() + 1, OLD.size() + steps.header.size());
    for (const reading_case& each : {
             reading_case{"an ordinary list", OLD, earlier_rewrite::none, OLD, 0},
             reading_case{"text after a Ctrl-Z", OLD + "\x1Ajunk", earlier_rewrite::none, OLD + "\x1Ajunk", 0},
             reading_case{"step 1", steps.after_step_1(), earlier_rewrite::undone, OLD, 0},
             reading_case{"step 1, then an append", steps.after_step_1() + ADDED, earlier_rewrite::undone, OLD + ADDED,
                          ADDED.size()},
             reading_case{"step 1 torn, then an append", header_torn, earlier_rewrite::undone, OLD + ADDED,
                          ADDED.size()},
             reading_case{"step 1 torn from its end, then an append", torn_from_its_end, earlier_rewrite::undone,
                          OLD + ADDED, ADDED.size()},
             reading_case{"step 1 only its Ctrl-Z, then an append", only_its_ctrl_z, earlier_rewrite::undone,
                          OLD + ADDED, ADDED.size()},
             reading_case{"a Ctrl-Z and zeros running on into other text", zeros_into_text, earlier_rewrite::none,
                          zeros_into_text, 0},
             reading_case{"step 2 in part, then an append", journal_in_part, earlier_rewrite::undone, OLD + ADDED,
                          ADDED.size()},
             reading_case{"step 2 in part, its header zeroed, then an append", header_zeroed, earlier_rewrite::undone,
                          OLD + ADDED, ADDED.size()},
             reading_case{"step 2", steps.after_step_2(), earlier_rewrite::undone, OLD, 0},
             reading_case{"step 3", steps.after_step_3(), earlier_rewrite::undone, OLD, 0},
             reading_case{"step 3, then an append", steps.after_step_3() + ADDED, earlier_rewrite::undone, OLD + ADDED,
                          ADDED.size()},
             reading_case{"step 3 torn: the first 10 bytes old", torn_front, earlier_rewrite::undone, OLD, 0},
             reading_case{"step 3 torn, then an append", torn_front + ADDED, earlier_rewrite::undone, OLD + ADDED,
                          ADDED.size()},
             reading_case{"step 4 zeroed the new end's block", cut_zeroed, earlier_rewrite::undone, OLD, 0},
             reading_case{"step 4 zeroed, then an append", cut_zeroed + ADDED, earlier_rewrite::undone, OLD + ADDED,
                          ADDED.size()},
         }) {
        expect_reading(each);
    }
}

// A rewrite of a list that still held the journal of an earlier one (the
// next run rewriting in place what a crash left) writes its own journal
// after all of it; cut short in turn, the list still goes back to the one
// from before the first.
TEST(list_reading, undoes_a_rewrite_of_a_list_that_held_a_journal)
{
    rewrite_steps const first;
    std::string const left = first.after_step_3() + ADDED;
    std::string const sorted_with_added = "arena\r\nha\r\nharbor\r\nnewmap\r\nZenith\r\n";
    rewrite_plan const plan = plan_rewrite(left, sorted_with_added);
    std::string second = left + journal_header(plan);
    second.resize(plan.journal_start, '\0');
    second += journal_bytes(plan, left);
    std::string const second_torn = second.substr(0, 3) + rewritten_start(sorted_with_added).substr(3) +
                                    second.substr(sorted_with_added.size() + 1);
    std::string const second_unfinished =
        left + journal_header(plan).substr(0, 30) + std::string(journal_header(plan).size() - 30, '\0') + "more\r\n";
    for (const reading_case& each : {
             reading_case{"journal whole", second, earlier_rewrite::undone, OLD + ADDED, ADDED.size()},
             reading_case{"front torn", second_torn, earlier_rewrite::undone, OLD + ADDED, ADDED.size()},
             reading_case{"header in part, then an append", second_unfinished, earlier_rewrite::undone,
                          OLD + ADDED + "more\r\n", ADDED.size() + 6},
         }) {
        expect_reading(each);
    }
}

// A list whose front was saved over since in a way no crash leaves, with
// the journal still in place: neither can be chosen for the person, and
// the run says where each is.
TEST(list_reading, a_front_changed_since_is_neither_kept_nor_undone)
{
    rewrite_steps const steps;
    std::string edited = steps.after_step_3();
    edited[2] = 'X';
    list_reading const reading = read_list_bytes(edited);
    EXPECT_EQ(reading.found, earlier_rewrite::changed_since);
    EXPECT_EQ(reading.old_at, steps.plan.journal_end - OLD.size());
    EXPECT_EQ(reading.old_size, OLD.size());
    EXPECT_EQ(edited.substr(reading.old_at, reading.old_size), OLD);
}

// Saved since with the journal moved from its place (a name added at the
// top by an editor that kept the rest), or with a journal of another
// rewrite: the list reads as saved.
TEST(list_reading, a_journal_out_of_its_place_is_a_save)
{
    rewrite_steps const steps;
    std::string const moved = "added\r\n" + steps.after_step_3();
    list_reading const reading = read_list_bytes(moved);
    EXPECT_EQ(reading.found, earlier_rewrite::saved_since);
    EXPECT_EQ(reading.text, moved);
}

} // namespace

#include "rewrite_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace {

std::string names(char letter, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text.append(1, letter).append(std::to_string(i)).append("\r\n");
    return text;
}

std::size_t round_up(std::size_t size, std::size_t multiple)
{
    return (size + multiple - 1) / multiple * multiple;
}

// The old list's size and the new one's.
using sizes = std::pair<std::size_t, std::size_t>;

class journal_sizes : public testing::TestWithParam<sizes> {};

// Shorter, longer, equal, empty, spanning several sectors, and around the
// largest page.
INSTANTIATE_TEST_SUITE_P(rewrites, journal_sizes,
                         testing::Values(sizes{0, 0}, sizes{5, 0}, sizes{0, 7}, sizes{100, 100}, sizes{1500, 1700},
                                         sizes{1700, 1500}, sizes{511, 512}, sizes{65400, 65535}, sizes{65535, 65536},
                                         sizes{70000, 140000}));

// Whatever the sizes, the pieces never overlap, and a cut to the new size
// that zeroes up to the end of the new end's page stops short of the
// journal.
TEST_P(journal_sizes, places_the_journal_past_the_front_and_the_reach_of_a_cut)
{
    std::string const old_bytes(GetParam().first, 'o');
    std::string const new_bytes(GetParam().second, 'n');
    rewrite_plan const plan = plan_rewrite(old_bytes, new_bytes);
    std::string const header = journal_header(plan);
    EXPECT_EQ(plan.journal_start % JOURNAL_ALIGNMENT, 0U);
    EXPECT_GE(plan.front_size, old_bytes.size() + header.size());
    EXPECT_GE(plan.front_size, new_bytes.size() + 1);
    EXPECT_GE(plan.journal_start, plan.front_size);
    EXPECT_GE(plan.journal_start, round_up(new_bytes.size() + 1, JOURNAL_ALIGNMENT));
    EXPECT_EQ(plan.journal_end, plan.journal_start + journal_bytes(plan, old_bytes).size());
    EXPECT_EQ(read_journal_header(journal_bytes(plan, old_bytes)), plan);
    EXPECT_TRUE(plan_keeps(plan, old_bytes));
    EXPECT_TRUE(plan_writes(plan, new_bytes));
    EXPECT_FALSE(plan_writes(plan, new_bytes + "x"));
    // The header at the old end ends the old text: the list still reads as
    // itself.
    EXPECT_EQ(header[0], '\x1A');
    std::string const after = front_after(plan, old_bytes, new_bytes);
    EXPECT_EQ(after.substr(0, after.find('\x1A')), new_bytes);
}

TEST(rewrite_journal, a_header_cut_short_or_changed_is_not_read)
{
    rewrite_plan const plan = plan_rewrite(names('o', 50), names('n', 50));
    std::string const header = journal_header(plan);
    for (std::size_t size = 0; size < header.size(); ++size)
        EXPECT_FALSE(read_journal_header(header.substr(0, size))) << size;
    // Any single byte changed: zeros a power cut left, an edit, a size or
    // a sum.
    for (std::size_t at = 0; at < header.size(); ++at) {
        std::string changed = header;
        changed[at] = changed[at] == '\0' ? '1' : '\0';
        EXPECT_FALSE(read_journal_header(changed)) << at;
    }
    EXPECT_FALSE(read_journal_header(names('o', 50)));
}

// Each sector of the front whole, torn from either end between the old and
// the new bytes, or zeroed past an end by a cut: what a crash leaves.
// Anything else is a change since.
TEST(rewrite_journal, tells_the_fronts_a_crash_leaves_from_any_other)
{
    std::string const old_bytes = names('o', 300);
    std::string const new_bytes = names('n', 800);
    rewrite_plan const plan = plan_rewrite(old_bytes, new_bytes);
    std::string before = front_before(plan, old_bytes);
    std::string after = front_after(plan, old_bytes, new_bytes);
    before.resize(plan.journal_start, '\0');
    after.resize(plan.journal_start, '\0');
    ASSERT_GT(plan.front_size, 4 * JOURNAL_SECTOR);

    auto mixed = [&](std::string front, std::size_t at, std::string_view from) {
        front.replace(at, from.size(), from);
        return front;
    };
    auto zeroed = [](std::string front, std::size_t from, std::size_t to) {
        front.replace(from, to - from, to - from, '\0');
        return front;
    };
    std::size_t const sector = JOURNAL_SECTOR;
    struct front_case {
        const char* what;
        std::string front;
        bool crash_state;
    };
    for (const front_case& each : {
             front_case{"before step 3", before, true},
             front_case{"after step 3", after, true},
             front_case{"one sector new", mixed(before, sector, after.substr(sector, sector)), true},
             front_case{"the first 10 bytes old", mixed(after, 0, before.substr(0, 10)), true},
             front_case{"a sector new up to its middle", mixed(before, sector, after.substr(sector, 200)), true},
             front_case{"a sector new from its middle",
                        mixed(before, 2 * sector + 300, after.substr(2 * sector + 300, 212)), true},
             front_case{"cut: zeros past the new end", zeroed(after, new_bytes.size(), plan.journal_start), true},
             front_case{"cut back: zeros past the old end", zeroed(before, old_bytes.size(), plan.journal_start), true},
             front_case{"new bytes in the middle of a sector",
                        mixed(before, sector + 100, after.substr(sector + 100, 50)), false},
             front_case{"zeros in the old text", zeroed(before, 0, 10), false},
             front_case{"a byte edited", mixed(after, 5, "Z"), false},
             front_case{"text in the hole", mixed(after, plan.journal_start - 10, "x"), false},
             front_case{"one byte short", after.substr(1), false},
         }) {
        EXPECT_EQ(is_crash_state(each.front, plan, old_bytes, new_bytes), each.crash_state) << each.what;
    }
}

TEST(rewrite_journal, a_crash_prefix_takes_zeros_for_unsynced_bytes_and_stops_at_anything_else)
{
    EXPECT_EQ(crash_prefix("abc", "abcdef"), 3U);
    EXPECT_EQ(crash_prefix(std::string("a\0c", 3), "abcdef"), 3U);
    EXPECT_EQ(crash_prefix("abXdef", "abcdef"), 2U);
    EXPECT_EQ(crash_prefix("abcdefgh", "abcdef"), 6U);
    std::string const header = journal_header(plan_rewrite("old", "new"));
    EXPECT_TRUE(may_start_journal(header));
    // Torn from either end, or not synced at all.
    EXPECT_TRUE(may_start_journal(header.substr(0, 5) + std::string(header.size(), '\0')));
    EXPECT_TRUE(may_start_journal(std::string(100, '\0') + header.substr(100)));
    EXPECT_TRUE(may_start_journal("\x1A" + std::string(header.size(), '\0')));
    EXPECT_FALSE(may_start_journal("\x1A" + std::string(header.size() - 2, '\0') + "x"));
    EXPECT_FALSE(may_start_journal("\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A\x1A"));
    EXPECT_FALSE(may_start_journal(header.substr(1)));
}

} // namespace

#include "rewrite_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace {

// The file's bytes after steps 1 and 2 of a rewrite of `old_bytes` into
// `new_bytes`, and after step 3.
std::string journaled(std::string_view old_bytes, std::string_view new_bytes)
{
    return std::string(old_bytes) + journal_tail(old_bytes, new_bytes);
}

std::string rewritten(std::string_view old_bytes, std::string_view new_bytes)
{
    std::string file = journaled(old_bytes, new_bytes);
    std::string const start = rewritten_start(new_bytes);
    file.replace(0, start.size(), start);
    return file;
}

std::string names(char letter, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text.append(1, letter).append(std::to_string(i)).append("\r\n");
    return text;
}

// The old list's size and the new one's.
using sizes = std::pair<std::size_t, std::size_t>;

class journal_sizes : public testing::TestWithParam<sizes> {};

// Shorter, longer, equal, empty, and spanning several sectors.
INSTANTIATE_TEST_SUITE_P(rewrites, journal_sizes,
                         testing::Values(sizes{0, 0}, sizes{5, 0}, sizes{0, 7}, sizes{100, 100}, sizes{1500, 1700},
                                         sizes{1700, 1500}, sizes{511, 512}, sizes{4096, 4097}));

TEST_P(journal_sizes, reads_back_what_each_step_leaves_and_tells_a_crash_state)
{
    std::string const old_bytes = names('o', 1000).substr(0, GetParam().first);
    std::string const new_bytes = names('n', 1000).substr(0, GetParam().second);
    for (std::string const& file : {journaled(old_bytes, new_bytes), rewritten(old_bytes, new_bytes)}) {
        rewrite_journal journal;
        ASSERT_TRUE(read_journal(file, journal));
        EXPECT_EQ(journal.old_bytes, old_bytes);
        EXPECT_EQ(journal.front_size, journal_front_size(old_bytes.size(), new_bytes.size()));
        EXPECT_EQ(journal.start, journal.front_size);
        EXPECT_TRUE(journal_writes(journal, new_bytes));
        EXPECT_FALSE(journal_writes(journal, old_bytes + "x"));
        EXPECT_TRUE(is_crash_state(std::string_view(file).substr(0, journal.front_size), old_bytes, new_bytes));
        // The list still reads as the old or the new list: its text ends
        // at the first Ctrl-Z.
        std::string_view const text = std::string_view(file).substr(0, file.find('\x1A'));
        EXPECT_TRUE(text == old_bytes || text == new_bytes);
    }
}

TEST(rewrite_journal, a_front_of_old_and_new_sectors_is_a_crash_state_and_any_other_front_is_not)
{
    // The new list longer by far, so that the filler spans sectors.
    std::string const old_bytes = names('o', 100);
    std::string const new_bytes = names('n', 800);
    std::string const before = front_before(old_bytes, journal_front_size(old_bytes.size(), new_bytes.size()));
    std::string const after = front_after(old_bytes, before.size(), new_bytes);
    ASSERT_GT(before.size(), old_bytes.size() + 3 * JOURNAL_SECTOR);
    // Each sector old or new, in any mix.
    std::string mixed = before;
    mixed.replace(JOURNAL_SECTOR, JOURNAL_SECTOR, after.substr(JOURNAL_SECTOR, JOURNAL_SECTOR));
    EXPECT_TRUE(is_crash_state(mixed, old_bytes, new_bytes));
    // The filler's sectors lost to a power cut before they were synced:
    // zeros past the old end's Ctrl-Z.
    std::string lost = before;
    std::size_t const lost_from = old_bytes.size() + 1;
    std::size_t const lost_to = (lost_from / JOURNAL_SECTOR + 2) * JOURNAL_SECTOR;
    lost.replace(lost_from, lost_to - lost_from, lost_to - lost_from, '\0');
    EXPECT_TRUE(is_crash_state(lost, old_bytes, new_bytes));
    // Zeros in the old bytes, a sector torn within itself, a byte changed,
    // a size changed: a save, not a crash.
    std::string zeroed = before;
    zeroed.replace(0, 10, 10, '\0');
    EXPECT_FALSE(is_crash_state(zeroed, old_bytes, new_bytes));
    std::string torn = before;
    torn.replace(10, 20, after.substr(10, 20));
    EXPECT_FALSE(is_crash_state(torn, old_bytes, new_bytes));
    std::string edited = after;
    edited[5] = 'Z';
    EXPECT_FALSE(is_crash_state(edited, old_bytes, new_bytes));
    EXPECT_FALSE(is_crash_state(after.substr(1), old_bytes, new_bytes));
}

TEST(rewrite_journal, a_journal_cut_short_or_changed_is_not_read)
{
    std::string const old_bytes = names('o', 50);
    std::string const new_bytes = names('n', 50);
    std::string const file = journaled(old_bytes, new_bytes);
    rewrite_journal journal;
    // Cut short anywhere, or followed by anything.
    for (std::size_t size = 0; size < file.size(); size += 7)
        EXPECT_FALSE(read_journal(file.substr(0, size), journal)) << size;
    EXPECT_FALSE(read_journal(file + "x", journal));
    // Any single byte of the journal changed: zeros a power cut left, an
    // edit, a size or sum in the footer.
    std::size_t const start = journal_front_size(old_bytes.size(), new_bytes.size());
    for (std::size_t at = start; at < file.size(); ++at) {
        std::string changed = file;
        changed[at] = changed[at] == '\0' ? '1' : '\0';
        EXPECT_FALSE(read_journal(changed, journal)) << at;
    }
    // No journal at all, as in any ordinary list.
    EXPECT_FALSE(read_journal(old_bytes, journal));
    EXPECT_FALSE(read_journal("", journal));
}

} // namespace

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

// Shorter, longer, equal, spanning several sectors, and around the
// largest page.
INSTANTIATE_TEST_SUITE_P(rewrites, journal_sizes,
                         testing::Values(sizes{5, 0}, sizes{1, 7}, sizes{100, 100}, sizes{1500, 1700},
                                         sizes{1700, 1500}, sizes{511, 512}, sizes{65400, 65535}, sizes{65535, 65536},
                                         sizes{70000, 140000}));

// Whatever the sizes, the pieces never overlap; a cut of the front, the
// old bytes with 64 KiB added included, zeroes at most to the end of its
// page, short of the journal; and the journal stays within its bound.
TEST_P(journal_sizes, places_the_journal_past_the_front_and_the_reach_of_a_cut)
{
    std::string const old_bytes = std::string(GetParam().first - 1, 'o') + "\n";
    std::string const new_bytes(GetParam().second, 'n');
    rewrite_plan const plan = plan_rewrite(old_bytes, new_bytes);
    std::size_t const largest = std::max(old_bytes.size(), new_bytes.size());
    EXPECT_EQ(plan.journal_start % JOURNAL_ALIGNMENT, 0U);
    EXPECT_GE(plan.journal_start, round_up(largest + 1 + JOURNAL_ALIGNMENT, JOURNAL_ALIGNMENT));
    EXPECT_LE(plan.journal_start, largest + 2 * JOURNAL_ALIGNMENT);
    EXPECT_EQ(plan.body_start, plan.journal_start + JOURNAL_SECTOR);
    EXPECT_EQ(plan.journal_end, plan.body_start + old_bytes.size());
    EXPECT_EQ(plan.barred_size, old_bytes.size());
    std::string const header = journal_header(plan);
    EXPECT_EQ(header.size(), JOURNAL_SECTOR);
    EXPECT_EQ(header[0], '\x1A');
    EXPECT_EQ(header_old_size(header), old_bytes.size());
    EXPECT_EQ(journal_marks(file_after_step(2, old_bytes, new_bytes)), std::vector<std::size_t>{plan.journal_start});
}

// The barrier ends the list's text in one byte, where it can do so
// without a crash changing what the list reads as.
TEST(rewrite_journal, ends_the_text_with_one_ctrl_z_where_no_crash_state_reads_otherwise)
{
    struct barrier_case {
        std::string list;
        std::string kept;
        barrier_kind kind;
        std::string barred;
    };
    std::string const piece(64, 'p');
    for (const barrier_case& each : {
             barrier_case{"a\nb\n", "a\nb\n", barrier_kind::overwrite, "a\nb\x1A"},
             barrier_case{"a\nb ", "a\nb ", barrier_kind::overwrite, "a\nb\x1A"},
             barrier_case{"a\nb", "a\nb", barrier_kind::append, "a\nb\x1A"},
             barrier_case{"a\nb\x1Ajunk\x1A", "a\nb\x1A", barrier_kind::at_ctrl_z, "a\nb\x1A"},
             barrier_case{"a " + piece.substr(1), "a " + piece.substr(1), barrier_kind::append,
                          "a " + piece.substr(1) + "\x1A"},
             barrier_case{"a " + piece, "a " + piece, barrier_kind::impossible, "a " + piece},
             barrier_case{piece + piece, piece + piece, barrier_kind::impossible, piece + piece},
             barrier_case{piece + "x", piece + "x", barrier_kind::append, piece + "x\x1A"},
         }) {
        std::string_view const kept = rewritten_part(each.list);
        EXPECT_EQ(kept, each.kept) << each.list;
        EXPECT_EQ(plan_rewrite(kept, "x\r\n").barrier, each.kind) << each.list;
        EXPECT_EQ(barred(kept), each.barred) << each.list;
    }
}

TEST(rewrite_journal, a_header_torn_in_its_write_is_told_from_a_changed_one)
{
    rewrite_plan const plan = plan_rewrite(names('o', 50), names('n', 50));
    std::string const header = journal_header(plan);
    std::size_t const mark = header.find("journal ") + 8;
    std::size_t const size_field = header.find(" new=");
    for (std::size_t size = 0; size < header.size(); ++size) {
        std::string torn = header.substr(0, size) + std::string(header.size() - size, '\0');
        EXPECT_EQ(is_torn_header(torn, header), size >= mark) << size;
        EXPECT_EQ(header_old_size(torn).has_value(), size >= size_field) << size;
    }
    // Any single byte changed: an edit, a size or a sum.
    for (std::size_t at = 0; at < header.find('\0'); ++at) {
        std::string changed = header;
        changed[at] = changed[at] == '1' ? '2' : '1';
        EXPECT_FALSE(is_torn_header(changed, header)) << at;
    }
    // Zeros first, then the header's end: no mark, so nothing to tell.
    EXPECT_FALSE(is_torn_header(std::string(40, '\0') + header.substr(40), header));
}

// Each sector of the front whole, torn from either end between two of
// the images the rewrite and a settle leave, or zeroed past an end by a
// cut: what a crash leaves. Anything else is a change since.
TEST(rewrite_journal, tells_the_fronts_a_crash_leaves_from_any_other)
{
    std::string const old_bytes = names('o', 300);
    std::string const new_bytes = names('n', 800);
    std::string const added = "added\r\n";
    rewrite_plan const plan = plan_rewrite(old_bytes, new_bytes);
    std::string const before = file_after_step(1, old_bytes, new_bytes).substr(0, plan.journal_start);
    std::string const after = file_after_step(3, old_bytes, new_bytes).substr(0, plan.journal_start);
    ASSERT_GT(new_bytes.size(), 4 * JOURNAL_SECTOR);

    auto mixed = [&](std::string front, std::size_t at, std::string_view from) {
        front.replace(at, from.size(), from);
        return front;
    };
    auto zeroed = [](std::string front, std::size_t from, std::size_t to) {
        front.replace(from, to - from, to - from, '\0');
        return front;
    };
    std::size_t const sector = JOURNAL_SECTOR;
    std::string const settled = mixed(after, 0, old_bytes + added);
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
             front_case{"cut: zeros past the new end",
                        zeroed(after, new_bytes.size(), round_up(new_bytes.size(), 4096)), true},
             front_case{"cut: zeros to the new end's page", zeroed(after, new_bytes.size(), JOURNAL_ALIGNMENT), true},
             front_case{"settled over step 3", settled, true},
             front_case{"settled in part", mixed(after, 0, (old_bytes + added).substr(0, 700)), true},
             front_case{"settled, then cut", zeroed(settled, old_bytes.size() + added.size(), 8192), true},
             front_case{"new bytes in the middle of a sector",
                        mixed(before, sector + 100, after.substr(sector + 100, 50)), false},
             front_case{"zeros in the old text", zeroed(before, 0, 10), false},
             front_case{"a byte edited", mixed(after, 5, "Z"), false},
             front_case{"more added than is there", mixed(after, 0, old_bytes + added + "x"), false},
             front_case{"text in the hole", mixed(after, plan.journal_start - 10, "x"), false},
             front_case{"one byte short", after.substr(1), false},
         }) {
        EXPECT_EQ(is_crash_state(each.front, plan, old_bytes, new_bytes, added), each.crash_state) << each.what;
    }
    // Without the new bytes (a header torn in step 2), step 3 had not begun.
    EXPECT_TRUE(is_crash_state(before, plan, old_bytes, std::nullopt, ""));
    EXPECT_FALSE(is_crash_state(after, plan, old_bytes, std::nullopt, ""));
}

} // namespace

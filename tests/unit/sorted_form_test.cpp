#include "plain_reading.h"
#include "sorted_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string mark = "\xEF\xBB\xBF";

struct mark_case {
    const char* name;
    std::string bytes;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const mark_case& c)
{
    return out << c.name;
}

// A UTF-8 mark at the very start is kept there; the rest of the file is
// sorted as the format reads it plainly. Anywhere else the mark's bytes
// are a name's.
// clang-format off
const mark_case mark_cases[] = {
    {"mark_alone", mark, mark},
    {"mark_then_names", mark + "zeta alpha", mark + plainly_sorted("zeta alpha")},
    {"mark_then_a_line_end", mark + "\r\nzeta\nalpha", mark + plainly_sorted("\r\nzeta\nalpha")},
    {"mark_then_names_equal_but_for_case", mark + "b B a", mark + plainly_sorted("b B a")},
    {"mark_then_ctrl_z", mark + "\x1Azeta", mark},
    {"mark_twice", mark + mark + "a", mark + plainly_sorted(mark + "a")},
    {"mark_after_a_space", " " + mark + "zeta alpha", plainly_sorted(" " + mark + "zeta alpha")},
    {"mark_after_a_name", "zeta " + mark + "alpha", plainly_sorted("zeta " + mark + "alpha")},
    {"half_a_mark", "\xEF\xBBzeta alpha", plainly_sorted("\xEF\xBBzeta alpha")},
    {"mark_on_a_sorted_list", mark + "alpha\r\nzeta\r\n", mark + "alpha\r\nzeta\r\n"},
};
// clang-format on

class utf8_mark_test : public testing::TestWithParam<mark_case> {};

TEST_P(utf8_mark_test, stays_at_the_start_and_the_names_after_it_are_sorted)
{
    const mark_case& c = GetParam();
    std::string sorted;
    ASSERT_TRUE(sorted_form(c.bytes, sorted).ok());
    EXPECT_EQ(sorted, c.expected);
    EXPECT_EQ(is_sorted_form(c.bytes), c.bytes == c.expected);
}

INSTANTIATE_TEST_SUITE_P(cases, utf8_mark_test, testing::ValuesIn(mark_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(utf8_mark, a_sorted_list_after_it_still_reads_as_sorted_in_one_pass)
{
    EXPECT_TRUE(is_sorted_form(mark));
    EXPECT_TRUE(is_sorted_form(mark + "alpha\r\nzeta\r\n"));
    // The names after the mark are held to the written form as any list.
    EXPECT_FALSE(is_sorted_form(mark + "\r\nalpha\r\nzeta\r\n"));
    EXPECT_FALSE(is_sorted_form(mark + mark + "alpha\r\nzeta\r\n"));
}

struct sorted_case {
    const char* name;
    std::string bytes;
    bool sorted;
};

std::ostream& operator<<(std::ostream& out, const sorted_case& c)
{
    return out << c.name;
}

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "map" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) + "\r\n";
    return text;
}

// What the one pass over the bytes must see, and what it must not take for
// a sorted list: anything a rewrite would change, and names equal but for
// case, which the order may move.
// clang-format off
const sorted_case sorted_cases[] = {
    {"empty", "", true},
    {"one_name", "arena\r\n", true},
    {"in_order", "9lives\r\n[old]\r\n_test\r\narena\r\nCANYON\r\nharbor\r\nharbor2\r\nZenith\r\n", true},
    {"names_as_long_as_may_be", std::string(MAX_MAP_NAME, 'a') + "\r\n" + std::string(MAX_MAP_NAME, 'b') + "\r\n", true},
    {"high_bytes", "caf\xE9\r\ndel\x7F\r\n", true},
    {"full_table", numbered_lines(MAX_MAP_ENTRIES), true},
    {"one_name_too_many", numbered_lines(MAX_MAP_ENTRIES + 1), false},
    {"out_of_order", "zeta\r\nalpha\r\n", false},
    {"equal_but_for_case", "arena\r\nARENA\r\n", false},
    {"equal", "arena\r\narena\r\n", false},
    {"a_prefix_after", "harbor2\r\nharbor\r\n", false},
    {"lf_lines", "alpha\nzeta\n", false},
    {"no_final_line_end", "alpha\r\nzeta", false},
    {"cr_alone", "alpha\rzeta\r\n", false},
    {"blank_line", "alpha\r\n\r\nzeta\r\n", false},
    {"two_on_a_line", "alpha zeta\r\n", false},
    {"leading_space", " alpha\r\n", false},
    {"trailing_space", "alpha \r\n", false},
    {"name_of_65_bytes", std::string(65, 'a') + "\r\n", false},
    {"nul_in_a_name", "al\0pha\r\nzeta\r\n"s, false},
    {"ctrl_z_at_the_end", "alpha\r\nzeta\r\n\x1A", false},
    {"utf16le_mark_in_front", "\xFF\xFE" "alpha\r\n", false},
    {"utf16be_mark_in_front", "\xFE\xFF" "alpha\r\n", false},
    {"crlf_only", "\r\n", false},
};
// clang-format on

bool holds_names_equal_but_for_case(std::string_view bytes)
{
    std::vector<std::string> const names = read_plainly(bytes).entries;
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (literal_compare_map_names(names[i], names[j]) == 0)
                return true;
    return false;
}

class is_sorted_form_test : public testing::TestWithParam<sorted_case> {};

// Held against the whole path, too: sorted_form gives these very bytes back
// exactly where the pass sees a sorted list (but for names equal but for
// case, which the pass leaves to it).
TEST_P(is_sorted_form_test, sees_exactly_the_bytes_a_rewrite_gives_back)
{
    const sorted_case& c = GetParam();
    EXPECT_EQ(is_sorted_form(c.bytes), c.sorted);
    std::string sorted;
    bool const gives_them_back = sorted_form(c.bytes, sorted).ok() && sorted == c.bytes;
    if (c.sorted) {
        EXPECT_TRUE(gives_them_back);
    } else if (gives_them_back) {
        EXPECT_TRUE(holds_names_equal_but_for_case(c.bytes)) << "only such names are left to the whole path";
    }
}

INSTANTIATE_TEST_SUITE_P(cases, is_sorted_form_test, testing::ValuesIn(sorted_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#include "exchange_sort.h"
#include "list_builder.h"
#include "list_text.h"
#include "map_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using names = std::vector<std::string>;

struct comparison_case {
    std::string x;
    std::string y;
    int sign;
};

// clang-format off
const comparison_case comparison_cases[] = {
    {"arena", "arena", 0},
    {"ARENA", "arena", 0},
    {"ArEnA", "aReNa", 0},
    {"", "", 0},
    {"arena", "Zenith", -1},
    {"h", "hb", -1},               // a prefix orders first
    {"9lives", "arena", -1},       // digits before letters
    {"map10", "map9", -1},         // bytes, not numbers
    {"_test", "arena", -1},        // '[' to '`' order before every letter,
    {"[old]", "A", -1},            // capitals included
    {"`", "a", -1},
    {"{", "z", 1},                 // 0x7B and up after every letter
    {"~", "Z", 1},
    {"\x7F", "z", 1},
    {"\x80", "\x7F", 1},           // high bytes after all of ASCII
    {"\xE9", "\xC9", 1},           // and never folded
    {"\x01", "", 1},
    {"ab\0zz"s, "AB", 0},          // the text ends at the first 0x00
};
// clang-format on

TEST(compare_map_names, orders_bytes_with_capitals_taken_as_small_letters)
{
    for (const auto& c : comparison_cases) {
        EXPECT_EQ(sign_of_comparison(c.x, c.y), c.sign) << '"' << c.x << "\" vs \"" << c.y << '"';
        EXPECT_EQ(sign_of_comparison(c.y, c.x), -c.sign) << '"' << c.y << "\" vs \"" << c.x << '"';
    }
}

names sorted(const names& input)
{
    auto list = make_map_list(input);
    sort_map_list(*list);
    return names_of(*list);
}

names exchange_sorted(const names& input)
{
    auto list = make_map_list(input);
    exchange_sort_map_list(*list);
    return names_of(*list);
}

struct sort_case {
    names input;
    names output;
};

// clang-format off
const sort_case sort_cases[] = {
    {{"harbor2", "CANYON", "arena", "harbor", "Zenith", "_test", "9lives", "[old]"},
     {"9lives", "[old]", "_test", "arena", "CANYON", "harbor", "harbor2", "Zenith"}},
    {{"map10", "map9", "Map1"}, {"Map1", "map10", "map9"}},
    {{"b", "B", "a"}, {"a", "B", "b"}},
    {{"B", "b", "a"}, {"a", "b", "B"}},
    {{"b", "B"}, {"b", "B"}},
    {{"a", "A", "b"}, {"A", "a", "b"}},
    {{"A", "a", "b"}, {"a", "A", "b"}},
    {{"x", "x"}, {"x", "x"}},
    // a smaller name arriving last moves a group's first name to its end
    {{"aB", "c", "Ab", "AB", "a"}, {"a", "Ab", "AB", "aB", "c"}},
    // the worked example beside sort_map_list: a member joins in the middle
    // of where its group's queue stands
    {{"aB", "c", "Ab", "a", "AB"}, {"a", "Ab", "aB", "AB", "c"}},
    // told apart past the eighth byte, and at the sixty-fourth
    {{"de_map_12", "DE_MAP_11", "de_map_1"}, {"de_map_1", "DE_MAP_11", "de_map_12"}},
    {{std::string(63, 'q') + "b", std::string(63, 'Q') + "A", std::string(63, 'q')},
     {std::string(63, 'q'), std::string(63, 'Q') + "A", std::string(63, 'q') + "b"}},
    {{}, {}},
    {{"solo"}, {"solo"}},
};
// clang-format on

TEST(sort_map_list, gives_the_known_arrangements)
{
    for (const auto& c : sort_cases) {
        EXPECT_EQ(sorted(c.input), c.output);
        EXPECT_EQ(exchange_sorted(c.input), c.output) << "the reference itself disagrees";
    }
}

TEST(sort_map_list, moves_entries_without_copying_or_changing_them)
{
    names const input{"b", "B", "a", "c", "A"};
    auto list = make_map_list(input);
    auto before = entry_starts(*list);
    sort_map_list(*list);
    auto after = entry_starts(*list);
    EXPECT_EQ(names_of(*list), exchange_sorted(input));
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

TEST(sort_map_list, names_that_all_differ_stay_put_when_sorted_again)
{
    names const once = sorted({"Zenith", "arena", "harbor", "_x", "Harbor2", "\xE9t\xE9", "9"});
    EXPECT_EQ(sorted(once), once);
    EXPECT_TRUE(std::is_sorted(once.begin(), once.end(),
                               [](const auto& x, const auto& y) { return sign_of_comparison(x, y) < 0; }));
}

std::string describe(const names& list)
{
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < list.size(); ++i)
        out << (i ? " " : "") << list[i];
    out << ']';
    return out.str();
}

void expect_same_as_exchange_sort(const names& input, const std::string& context)
{
    names const expected = exchange_sorted(input);
    names const actual = sorted(input);
    ASSERT_EQ(actual, expected) << context << "\n  input:         " << describe(input)
                                << "\n  exchange sort: " << describe(expected)
                                << "\n  sort_map_list: " << describe(actual);
}

// Every list of up to `max_length` names over the alphabet.
void for_every_list(const names& alphabet, std::size_t max_length, const auto& check)
{
    names list;
    for (std::size_t length = 0; length <= max_length; ++length) {
        std::vector<std::size_t> digits(length, 0);
        for (;;) {
            list.clear();
            for (std::size_t digit : digits)
                list.push_back(alphabet[digit]);
            check(list);
            std::size_t at = 0;
            while (at < length && ++digits[at] == alphabet.size())
                digits[at++] = 0;
            if (at == length)
                break;
        }
    }
}

TEST(sort_map_list_matches_exchange_sort, on_every_small_list_of_case_variants)
{
    for_every_list({"a", "A", "b", "B", "c"}, 6,
                   [](const names& list) { expect_same_as_exchange_sort(list, "exhaustive, alphabet a A b B c"); });
    for_every_list({"x", "X", "xX", "Xx"}, 7,
                   [](const names& list) { expect_same_as_exchange_sort(list, "exhaustive, alphabet x X xX Xx"); });
}

// A name made of a few letters in random case: many names equal but for case.
std::string tie_heavy_name(std::mt19937& random, int distinct_stems, bool numbered)
{
    // Long stems too: names that agree on their first 8 or 16 bytes, or on
    // all 63 before their last, are told apart further in.
    static const char* const stems[] = {"de_dust",
                                        "arena",
                                        "q",
                                        "harbor",
                                        "zz",
                                        "_x",
                                        "m1",
                                        "abc",
                                        "de_map_01",
                                        "de_map_0[",
                                        "de_map_0",
                                        "cs_office_night1",
                                        "cs_office_night_",
                                        "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopq_",
                                        "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqZ"};
    std::string name = stems[random() % static_cast<unsigned>(distinct_stems)];
    // Numbers make many more distinct names, each still in several cases.
    if (numbered && name.size() < MAX_MAP_NAME)
        name += std::to_string(random() % 40);
    for (char& letter : name)
        if (random() % 2)
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return name;
}

TEST(sort_map_list_matches_exchange_sort, on_random_tie_heavy_lists)
{
    std::random_device entropy;
    for (int round = 0; round < 300; ++round) {
        // Printed on failure, so that the same list can be made again.
        unsigned const start_value = entropy();
        std::mt19937 random(start_value);
        auto const length = static_cast<std::size_t>(random() % 600);
        int const stems = 1 + static_cast<int>(random() % 15);
        bool const numbered = random() % 3 == 0;
        names input;
        for (std::size_t i = 0; i < length; ++i)
            input.push_back(tie_heavy_name(random, stems, numbered));
        if (random() % 4 == 0)
            std::sort(input.begin(), input.end(),
                      [](const auto& x, const auto& y) { return sign_of_comparison(x, y) < 0; });
        expect_same_as_exchange_sort(input, "random list, generator start value " + std::to_string(start_value));
        if (HasFatalFailure())
            return;
    }
}

// Every name of the list shares its first `shared` bytes, in random case, as
// a list of one family of maps does: the order goes through whole chunks on
// which all of them agree before any tells them apart. Some names end right
// after the shared bytes, some a byte or a chunk later, none past 64 bytes.
TEST(sort_map_list_matches_exchange_sort, on_lists_whose_names_all_share_their_first_bytes)
{
    std::string const family = "de_dust_2_night_" + std::string(48, 'q');
    std::random_device entropy;
    for (std::size_t const shared : {7, 8, 9, 15, 16, 17, 56, 62, 63, 64}) {
        for (int round = 0; round < 20; ++round) {
            unsigned const start_value = entropy();
            std::mt19937 random(start_value);
            auto const length = static_cast<std::size_t>(2 + random() % 200);
            names input;
            for (std::size_t i = 0; i < length; ++i) {
                std::string name = family.substr(0, shared);
                std::size_t const room = MAX_MAP_NAME - shared;
                std::size_t const tail = std::min<std::size_t>(room, random() % 3 == 0 ? 0 : random() % 10);
                for (std::size_t k = 0; k < tail; ++k)
                    name += "aAbB_"[random() % 5];
                for (char& letter : name)
                    if (random() % 2)
                        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
                input.push_back(name);
            }
            expect_same_as_exchange_sort(input, "names sharing their first " + std::to_string(shared) +
                                                    " bytes, generator start value " + std::to_string(start_value));
            if (HasFatalFailure())
                return;
        }
    }
}

// A line of a list file as a user might leave it: a name in random case
// from stems that agree on their first 7, 8, 15 or 16 bytes, or on all 63
// before the last; sometimes longer than 64 bytes, so that the reading cuts
// it and its rest reads as the next name; sometimes holding a 0x00 inside
// its first eight bytes or further in, which ends its text early while the
// bytes after it stay in the file.
std::string list_line(std::mt19937& random)
{
    static const std::string stems[] = {"de_mapX",
                                        "de_map_X",
                                        "de_map_X1",
                                        "cs_office_nightX",
                                        "cs_office_night_X",
                                        "q",
                                        "Q[",
                                        "\xE9t\xE9",
                                        std::string(63, 'a') + "b",
                                        std::string(63, 'A') + "`",
                                        std::string(70, 'z'),
                                        "ab\0cd"s,
                                        "abcdefg\0h"s,
                                        "abcdefgh\0i"s,
                                        std::string(20, 'n') + '\0' + "nn"};
    std::string name = stems[random() % std::size(stems)];
    for (char& byte : name) {
        if (byte == 'X')
            byte = static_cast<char>("aAbB_z"[random() % 6]);
        if (random() % 2)
            byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
    }
    return name;
}

// The table as the run fills it, from the bytes of a list file: names stand
// where they are in the text, which goes on past them.
TEST(sort_map_list_matches_exchange_sort, on_lists_read_from_their_text)
{
    std::random_device entropy;
    for (int round = 0; round < 200; ++round) {
        unsigned const start_value = entropy();
        std::mt19937 random(start_value);
        auto const lines = static_cast<std::size_t>(round == 0 ? MAX_MAP_ENTRIES / 2 : random() % 300);
        std::string text;
        for (std::size_t i = 0; i < lines; ++i)
            text += list_line(random) + "\r\n";
        // The last name right at the end of the text, no line end after it.
        if (random() % 2)
            text += list_line(random);
        auto fast = std::make_unique<map_list>();
        ASSERT_TRUE(load_map_list(text, *fast));
        auto reference = std::make_unique<map_list>(*fast);
        sort_map_list(*fast);
        exchange_sort_map_list(*reference);
        ASSERT_EQ(entry_starts(*fast), entry_starts(*reference))
            << "list read from text, generator start value " << start_value;
    }
}

} // namespace

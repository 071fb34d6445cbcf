#include "list_builder.h"
#include "list_text.h"
#include "plain_reading.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace std::string_literals;

namespace {

struct load_case {
    const char* name;
    std::string text;
    std::vector<std::string> entries;
};

std::ostream& operator<<(std::ostream& out, const load_case& c)
{
    return out << c.name;
}

// A run of bytes as long as a name may be.
const std::string whole_piece(MAX_MAP_NAME, 'r');

// clang-format off
const load_case load_cases[] = {
    {"crlf_lines", "harbor\r\narena\r\n", {"harbor", "arena"}},
    {"no_final_line_end", "harbor\r\narena", {"harbor", "arena"}},
    {"lf_lines", "harbor\narena\n", {"harbor", "arena"}},
    {"several_on_a_line", "a b\tc", {"a", "b", "c"}},
    {"all_six_separators", "\t\n\v\f\r a\t\n\v\f\r b\t\n\v\f\r ", {"a", "b"}},
    {"blank_lines_and_indent", "\r\n\r\n   x  \r\n\r\n\ty\r\n", {"x", "y"}},
    {"empty", "", {}},
    {"separators_only", " \t\r\n\v\f", {}},
    {"run_a_little_too_long_is_cut", whole_piece + "qqqqqq", {whole_piece, "qqqqqq"}},
    {"run_of_exactly_two_pieces", whole_piece + whole_piece, {whole_piece, whole_piece}},
    {"run_of_two_pieces_and_more", std::string(2 * MAX_MAP_NAME + 22, 'z'),
     {std::string(MAX_MAP_NAME, 'z'), std::string(MAX_MAP_NAME, 'z'), std::string(22, 'z')}},
    {"run_of_exactly_a_piece_then_more", whole_piece + " x", {whole_piece, "x"}},
    {"ctrl_z_ends_the_text", "x\x1A", {"x"}},
    {"ctrl_z_first", "\x1A" "abc", {}},
    {"nothing_read_after_ctrl_z", "a b\x1A c d", {"a", "b"}},
    {"ctrl_z_inside_a_run", "ab\x1A" "cd", {"ab"}},
    {"leading_nul_gives_empty_entry", "\0abc def"s, {"", "def"}},
    {"nul_ends_the_text_of_an_entry", "ab\0cd ef"s, {"ab", "ef"}},
    // The bytes after the 0x00 still count toward the piece's length.
    {"nul_counts_toward_the_piece", "a\0"s + std::string(MAX_MAP_NAME + 4, 'b'), {"a", "bbbbbb"}},
    {"high_and_control_bytes_are_name_bytes", "caf\xE9 del\x7F \x01\x1F \x85\xA0\xFF",
     {"caf\xE9", "del\x7F", "\x01\x1F", "\x85\xA0\xFF"}},
};
// clang-format on

class load_map_list_test : public testing::TestWithParam<load_case> {};

TEST_P(load_map_list_test, takes_the_entries_of_the_text)
{
    const load_case& c = GetParam();
    auto list = std::make_unique<map_list>();
    EXPECT_TRUE(load_map_list(c.text, *list));
    EXPECT_EQ(names_of(*list), c.entries);
}

INSTANTIATE_TEST_SUITE_P(cases, load_map_list_test, testing::ValuesIn(load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string numbered_names(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "map" + std::to_string(i) + "\r\n";
    return text;
}

TEST(load_map_list_limit, a_full_table_with_only_separators_or_an_end_mark_after_it_is_complete)
{
    for (const std::string& tail : {""s, "\r\n \t"s,
                                    "\x1A"
                                    "more names after the end mark"s}) {
        // The list points into the text: it is kept.
        std::string const text = numbered_names(MAX_MAP_ENTRIES) + tail;
        auto list = std::make_unique<map_list>();
        EXPECT_TRUE(load_map_list(text, *list));
        EXPECT_EQ(list->count, MAX_MAP_ENTRIES);
        EXPECT_EQ(names_of(*list).back(), "map" + std::to_string(MAX_MAP_ENTRIES - 1));
    }
}

TEST(load_map_list_limit, one_name_more_than_the_table_holds_is_reported)
{
    // The second text fills the table with the first piece of a run one byte
    // longer than a name: its last byte is one entry too many.
    for (const std::string& text : {numbered_names(MAX_MAP_ENTRIES) + "extra",
                                    numbered_names(MAX_MAP_ENTRIES - 1) + std::string(MAX_MAP_NAME + 1, 'x')}) {
        auto list = std::make_unique<map_list>();
        EXPECT_FALSE(load_map_list(text, *list));
        EXPECT_EQ(list->count, MAX_MAP_ENTRIES);
    }
}

struct save_case {
    const char* name;
    std::vector<std::string> entries;
    std::string written;
};

// clang-format off
const save_case save_cases[] = {
    {"each_entry_then_crlf", {"a", "b", "c"}, "a\r\nb\r\nc\r\n"},
    {"empty_list_writes_nothing", {}, ""},
    {"empty_entry_is_a_bare_line_end", {""}, "\r\n"},
    {"text_stops_at_nul", {"ab\0cd"s}, "ab\r\n"},
    {"bytes_unchanged", {"caf\xE9", "del\x7F"}, "caf\xE9\r\ndel\x7F\r\n"},
    {"a_whole_piece", {whole_piece}, whole_piece + "\r\n"},
};
// clang-format on

std::ostream& operator<<(std::ostream& out, const save_case& c)
{
    return out << c.name;
}

class save_map_list_test : public testing::TestWithParam<save_case> {};

TEST_P(save_map_list_test, writes_the_exact_bytes)
{
    const save_case& c = GetParam();
    std::string out;
    save_map_list(*make_map_list(c.entries), out);
    EXPECT_EQ(out, c.written);
}

INSTANTIATE_TEST_SUITE_P(cases, save_map_list_test, testing::ValuesIn(save_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes read eight or 32 at a time must give what a plain reading gives,
// wherever a separator falls in them: random texts of every kind of byte,
// with runs of names and separators long and short.
TEST(load_map_list_matches_a_plain_reading, on_random_texts)
{
    // Separators, 0x00, 0x1A, the bytes around the separators, letters and
    // high bytes.
    std::string const kinds = std::string("\t\n\v\f\r \0\x1A\x08\x0E\x1F!\x7F\x80\x89\xA0\xFF", 17) + "aZ_";
    std::random_device entropy;
    for (int round = 0; round < 2000; ++round) {
        unsigned const start_value = entropy();
        std::mt19937 random(start_value);
        std::string text;
        auto const runs = random() % 40;
        for (unsigned run = 0; run < runs; ++run)
            text.append(random() % 3 == 0 ? 1 + random() % 200 : 1 + random() % 12,
                        kinds[random() % (random() % 2 ? 6 : kinds.size())]);
        for (char& byte : text)
            if (random() % 4 == 0)
                byte = kinds[random() % kinds.size()];
        auto list = std::make_unique<map_list>();
        plain_reading const expected = read_plainly(text);
        EXPECT_EQ(load_map_list(text, *list), !expected.too_many);
        ASSERT_EQ(names_of(*list), expected.entries) << "generator start value " << start_value;
    }
}

TEST(map_list_round_trip, written_list_reads_back_as_the_same_entries)
{
    std::string const text = "Zenith arena\t" + std::string(100, 'k') +
                             "\x01\xFF\x1A"
                             "ignored";
    auto first = std::make_unique<map_list>();
    ASSERT_TRUE(load_map_list(text, *first));
    std::string written;
    save_map_list(*first, written);
    auto second = std::make_unique<map_list>();
    ASSERT_TRUE(load_map_list(written, *second));
    EXPECT_EQ(names_of(*second), names_of(*first));
    EXPECT_EQ(first->count, 4);
}

// Each byte of `text` as a code unit of `unit_size` bytes: the byte itself
// at the low end, 0x00 in the others, as iconv writes text below U+0100.
std::string widened(std::string_view text, std::size_t unit_size, bool big_endian)
{
    std::string wide;
    for (char const byte : text) {
        std::string unit(unit_size, '\0');
        unit[big_endian ? unit_size - 1 : 0] = byte;
        wide += unit;
    }
    return wide;
}

std::string utf16le(std::string_view text)
{
    return widened(text, 2, false);
}
std::string utf16be(std::string_view text)
{
    return widened(text, 2, true);
}
std::string utf32le(std::string_view text)
{
    return widened(text, 4, false);
}
std::string utf32be(std::string_view text)
{
    return widened(text, 4, true);
}

const std::string lines = "harbor\r\narena\r\n";

// Characters of any script in UTF-16 (with surrogate pairs) or UTF-32.
std::string encoded(std::u32string_view text, std::size_t unit_size, bool big_endian)
{
    std::string wide;
    auto const put = [&](std::uint32_t unit) {
        std::string bytes(unit_size, '\0');
        for (std::size_t i = 0; i < unit_size; ++i)
            bytes[big_endian ? unit_size - 1 - i : i] = static_cast<char>((unit >> (8 * i)) & 0xFF);
        wide += bytes;
    };
    for (char32_t const c : text) {
        if (unit_size == 2 && c > 0xFFFF) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return wide;
}

// Names in scripts whose characters carry no 0x00 byte in UTF-16: only the
// spaces, line ends and digits do. The second starts with U+041A, whose
// low byte is a Ctrl-Z.
const std::u32string cyrillic = U"карта1 замок лес город";
const std::u32string cyrillic_lines = U"Карта\r\nзамок\r\nЛес\r\n";
const std::u32string cjk_lines = U"地图 城堡\r\n\U0001F5FA\r\n";

struct encoding_case {
    const char* name;
    std::string bytes;
    std::string_view encoding; // empty: 8-bit text
};

std::ostream& operator<<(std::ostream& out, const encoding_case& c)
{
    return out << c.name;
}

// clang-format off
const encoding_case encoding_cases[] = {
    {"utf16le_marked", "\xFF\xFE" + utf16le(lines), "UTF-16LE"},
    {"utf16be_marked", "\xFE\xFF" + utf16be(lines), "UTF-16BE"},
    {"utf32le_marked", "\xFF\xFE\0\0"s + utf32le(lines), "UTF-32LE"},
    {"utf32be_marked", "\0\0\xFE\xFF"s + utf32be(lines), "UTF-32BE"},
    {"utf16le_mark_alone", "\xFF\xFE", "UTF-16LE"},
    {"utf16be_mark_alone", "\xFE\xFF", "UTF-16BE"},
    {"utf32le_mark_alone", "\xFF\xFE\0\0"s, "UTF-32LE"},
    {"utf32be_mark_alone", "\0\0\xFE\xFF"s, "UTF-32BE"},
    {"utf16le_unmarked", utf16le(lines), "UTF-16LE"},
    {"utf16be_unmarked", utf16be(lines), "UTF-16BE"},
    {"utf32le_unmarked", utf32le(lines), "UTF-32LE"},
    {"utf32be_unmarked", utf32be(lines), "UTF-32BE"},
    {"latin1_letters_unmarked", utf16le("caf\xE9\r\nd\xE9p\xF4t\r\n"), "UTF-16LE"},
    // U+0141 among the ASCII letters.
    {"a_few_other_letters_unmarked", utf16le("harbor\r\n") + "\x41\x01" + utf16le("odz\r\n"), "UTF-16LE"},
    {"three_units_in_four", "a\0b\0c\0de"s, "UTF-16LE"},
    {"two_units_in_three", "a\0b\0de"s, ""},
    {"two_units", "a\0b\0"s, "UTF-16LE"},
    {"one_unit", "a\0"s, ""},
    // Its 0x00 bytes stay in front of the cut at the 0x1A.
    {"utf16be_ctrl_z", utf16be(lines + "\x1A"), "UTF-16BE"},
    {"utf32be_ctrl_z", utf32be(lines + "\x1A"), "UTF-32BE"},
    {"8_bit_junk_after_wide_ctrl_z", utf16le(lines + "\x1A") + "junk junk junk junk", "UTF-16LE"},
    {"wide_tail_after_8_bit_ctrl_z", lines + "\x1A" + utf16le(lines + lines + lines + lines), ""},
    {"wide_text_after_ctrl_z_first", "\x1A" + utf16le(lines), ""},
    {"cyrillic_utf16le", encoded(cyrillic, 2, false), "UTF-16LE"},
    {"cyrillic_utf16be", encoded(cyrillic, 2, true), "UTF-16BE"},
    {"cyrillic_utf32le", encoded(cyrillic, 4, false), "UTF-32LE"},
    {"cyrillic_utf32be", encoded(cyrillic, 4, true), "UTF-32BE"},
    {"cyrillic_lines_utf16le", encoded(cyrillic_lines, 2, false), "UTF-16LE"},
    {"cyrillic_lines_utf16be", encoded(cyrillic_lines, 2, true), "UTF-16BE"},
    {"cjk_utf16le", encoded(cjk_lines, 2, false), "UTF-16LE"},
    {"cjk_utf16be", encoded(cjk_lines, 2, true), "UTF-16BE"},
    {"cjk_utf32le", encoded(cjk_lines, 4, false), "UTF-32LE"},
    {"cjk_utf32be", encoded(cjk_lines, 4, true), "UTF-32BE"},
    // A stray 0x00 after a space or a line end looks like one wide
    // separator; every other one has none.
    {"stray_nul_after_a_space", "map \0one\r\nbay\r\n"s, ""},
    {"stray_nul_after_a_line_end", "map\r\n\0one\r\nbay\r\n"s, ""},
    // Two, each just after a separator at an even place: UTF-16LE's
    // separators, but most line ends still have no 0x00 after them.
    {"two_stray_nuls_after_separators", "ab \0cd\r\nef\r\0gh\r\nij\r\n"s, ""},
    {"utf8_mark", "\xEF\xBB\xBF" + lines, ""},
    {"mark_not_at_the_start", "a\xFF\xFE", ""},
    {"half_a_mark", "\xFF", ""},
    {"plain_8_bit", lines, ""},
    {"empty", "", ""},
    {"stray_nul_in_a_name", "map\0one\r\nbay\r\n"s, ""},
    {"only_a_nul", "\0"s, ""},
    {"nul_then_line_end", "\0\r\n"s, ""},
    {"names_beginning_with_nul", "\0harbor\r\n\0arena\r\n"s, ""},
    {"all_nul", std::string(16, '\0'), ""},
    // Names a C program wrote with their NUL bytes: every 0x00 ends a name,
    // here with every line of an even length, as UTF-16BE's line ends are.
    {"nul_ended_names", "de_dust2\0\nharbor\0\nzenith\0\nab\0\n"s, ""},
    {"nul_ended_names_of_any_length", "de_dust2\0\nbay\0\ncs_office\0\n"s, ""},
    {"nul_ended_names_crlf", "de_dust2\0\r\nharbor\0\r\n"s, ""},
    {"nul_ended_names_spaced", "ab\0 cd\0 ef\0 gh\0"s, ""},
    {"names_ended_by_several_nuls", "map\0\0\nbay\0\0\nzenith\0\0\0\0\n"s, ""},
    {"nul_ended_last_name", "harbor\r\nde_dust2\0"s, ""},
};
// clang-format on

class wide_text_encoding_test : public testing::TestWithParam<encoding_case> {};

TEST_P(wide_text_encoding_test, names_the_encoding_of_the_bytes)
{
    const encoding_case& c = GetParam();
    EXPECT_EQ(wide_text_encoding(c.bytes), c.encoding);
}

INSTANTIATE_TEST_SUITE_P(cases, wide_text_encoding_test, testing::ValuesIn(encoding_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

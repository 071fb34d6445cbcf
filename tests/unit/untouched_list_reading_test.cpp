// Lists no run touched, with NUL bytes and Ctrl-Z bytes where a journal of
// an interrupted rewrite could stand: they read exactly as the list's
// format says, with no earlier rewrite found in them, or, with names after
// a Ctrl-Z, are refused rather than read without them.

#include "plain_reading.h"
#include "recovery.h"
#include "rewrite_journal.h"
#include "run_limits.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct untouched_case {
    std::string name;
    std::string bytes;
    // Holds text like a journal's own: a reading may take it for a
    // leftover it cannot explain (and the run refuse it), never for a
    // rewrite to undo.
    bool like_a_journal = false;
    // Holds names after its first Ctrl-Z, which a rewrite would drop: the
    // reading refuses it, saying where its text ends.
    bool names_after_ctrl_z = false;
};

std::ostream& operator<<(std::ostream& out, const untouched_case& c)
{
    return out << c.name;
}

// Names one a line, LF or CR LF, in no order, until the text is at least
// `size` bytes long.
std::string names_of_size(std::size_t size, const char* line_end = "\n")
{
    std::string text;
    for (int number = 0; text.size() < size; ++number)
        text += "map" + std::to_string(number * 7919 % 10007) + line_end;
    return text;
}

// The pieces one after another.
std::string joined(std::initializer_list<std::string_view> pieces)
{
    std::string bytes;
    for (std::string_view const piece : pieces)
        bytes += piece;
    return bytes;
}

std::string nuls(std::size_t count)
{
    return std::string(count, '\0');
}

std::vector<untouched_case> untouched_cases()
{
    std::vector<untouched_case> cases;
    std::string const names = names_of_size(3000);
    std::string const half = names.substr(0, names.size() / 2);
    std::string const rest = names.substr(names.size() / 2);
    // Runs about a name's length, and about the journal's sector and header.
    constexpr std::size_t PIECE = MAX_MAP_NAME;
    for (std::size_t const length : {std::size_t{1}, PIECE - 1, PIECE, PIECE + 1, std::size_t{151}, std::size_t{152},
                                     std::size_t{160}, std::size_t{4096}}) {
        std::string const run = nuls(length);
        std::string const n = std::to_string(length);
        cases.push_back({"nuls_" + n + "_at_the_start", joined({run, names})});
        cases.push_back({"nuls_" + n + "_in_the_middle", joined({half, run, rest})});
        cases.push_back({"nuls_" + n + "_inside_a_name", joined({names.substr(0, 20), run, names.substr(20)})});
        cases.push_back({"nuls_" + n + "_at_the_end", joined({names, run})});
        cases.push_back(
            {"nuls_" + n + "_at_the_end_without_a_line_end", joined({names.substr(0, names.size() - 1), run})});
        cases.push_back({"nuls_" + n + "_after_a_ctrl_z", joined({names, "\x1A", run})});
        cases.push_back(
            {"ctrl_z_then_" + n + "_nuls_then_text", joined({names, "\x1A", run, "later\nnames\n"}), false, true});
        cases.push_back({"nuls_" + n + "_then_a_ctrl_z_then_text", joined({names, run, "\x1Alater\n"}), false, true});
        cases.push_back({"nuls_" + n + "_then_an_append", joined({names, run, "newmap\r\n"})});
    }
    // Runs of NULs one after another, each of which a reading that took
    // zeros for evidence would weigh as the start of something.
    std::string many;
    for (int run = 0; run < 16; ++run)
        many += joined({names.substr(static_cast<std::size_t>(run) * 150, 150), nuls(160)});
    cases.push_back({"sixteen_nul_runs", many});
    cases.push_back({"sixteen_nul_runs_then_an_append", many + "newmap\r\n"});
    cases.push_back({"a_ctrl_z_alone_after_the_names", names + "\x1A"});
    cases.push_back({"ctrl_z_twice", names + "\x1A\x1Atext\n", false, true});
    std::string const header_text = "mapsort journal 2\nat=0000000000010000 old=0000000000000bb8\n";
    cases.push_back({"text_like_a_header_after_one_nul", joined({names, nuls(1), header_text}), true});
    cases.push_back({"text_like_a_header_after_a_ctrl_z", joined({names, "\x1A", header_text}), true});
    // At and around a multiple of JOURNAL_ALIGNMENT, where a rewrite's
    // journal may be put.
    std::size_t const boundary = JOURNAL_ALIGNMENT;
    std::string const big = names_of_size(boundary + 200, "\r\n");
    for (std::size_t const size : {boundary - 1, boundary, boundary + 1}) {
        std::string const n = std::to_string(size);
        cases.push_back({"list_of_" + n + "_bytes", big.substr(0, size)});
        cases.push_back({"list_of_" + n + "_bytes_ending_in_nuls", joined({big.substr(0, size - 200), nuls(200)})});
        cases.push_back({"ctrl_z_at_" + n + "_then_text", joined({big.substr(0, size), "\x1Alater\n"}), false, true});
        cases.push_back(
            {"nuls_from_" + n + "_to_twice_that_then_text", joined({big.substr(0, size), nuls(size), "later\n"})});
        cases.push_back({"ctrl_z_and_nuls_up_to_" + n + "_then_text",
                         joined({names, "\x1A", nuls(size - names.size() - 1), "later\n"}), false, true});
    }
    return cases;
}

class untouched_list_test : public testing::TestWithParam<untouched_case> {};

TEST_P(untouched_list_test, reads_as_its_plain_text)
{
    const untouched_case& c = GetParam();
    list_reading const reading = read_list_bytes(c.bytes);
    if (c.like_a_journal && reading.found != earlier_rewrite::none) {
        EXPECT_NE(reading.found, earlier_rewrite::undone);
        return;
    }
    if (c.names_after_ctrl_z) {
        EXPECT_EQ(reading.found, earlier_rewrite::names_after_end);
        EXPECT_EQ(reading.text_end, c.bytes.find('\x1A'));
        return;
    }
    EXPECT_EQ(reading.found, earlier_rewrite::none);
    EXPECT_EQ(read_plainly(reading.text).entries, read_plainly(c.bytes).entries);
    EXPECT_EQ(reading.added, 0U);
}

INSTANTIATE_TEST_SUITE_P(cases, untouched_list_test, testing::ValuesIn(untouched_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace

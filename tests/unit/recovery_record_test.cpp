/*
 * Builds recovery records from a list's bytes, its path and its file mode, and checks what can be
 * read back from them. One table of cases drives four parameterized tests: a whole record returns
 * its parts, a record cut short or with a byte changed is refused, and a record loaded as a plain
 * list yields the old names. Two standalone tests cover zeroed blocks and the escaping of paths.
 */
#include "list_builder.h"
#include "map_list_file.h"
#include "recovery_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace std::string_literals;

namespace {

// cppcheck does not follow GetParam() to the members.
struct record_case {
    // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char* name;
    // cppcheck-suppress unusedStructMember
    std::string original;
    // cppcheck-suppress unusedStructMember
    std::string path;
};

// GoogleTest prints a failing parameter through this operator, found by its argument's type.
std::ostream& operator<<(std::ostream& out, const record_case& c)
{
    return out << c.name;
}

// The list itself holds text shaped like a record's trailer, so a reader that stopped at the first
// such mark would return just "a\r\n".
const std::string mark_inside = "a\r\n\x1Amapsort recovery record\nlist: /x\nmode: 644\nsize: 1\nchecksum: 0\n"s;

// clang-format off
const record_case record_cases[] = {
    {"plain", "Zenith\r\narena\r\n", "/srv/game/allowedmaps.txt"},
    {"empty_list", "", "/srv/game/allowedmaps.txt"},
    {"ctrl_z_and_zero_bytes", "x\x1A\0rest\xE9"s, "/srv/allowedmaps.txt"},
    {"a_record_inside_the_list", mark_inside, "/srv/allowedmaps.txt"},
    {"path_with_line_ends_and_percent", "a\r\n", "/srv/odd\n%0A\x1A/allowedmaps.txt"},
    {"windows_path", "a\r\n", "C:\\game\\cfg\\allowedmaps.txt"},
};
// clang-format on

class record : public testing::TestWithParam<record_case> {};

TEST_P(record, reads_back_what_was_recorded)
{
    // The leading 4 is a bit above the nine permission bits, so a mode masked to 0777 would fail
    // here.
    std::string const bytes = make_recovery_record(GetParam().original, GetParam().path, 04755);
    recovery_record read;
    ASSERT_TRUE(read_recovery_record(bytes, read));
    EXPECT_EQ(read.original, GetParam().original);
    EXPECT_EQ(read.list_path, path_in_record(GetParam().path));
    EXPECT_EQ(read.mode, 04755U);
}

TEST_P(record, cut_short_anywhere_is_not_complete)
{
    std::string const bytes = make_recovery_record(GetParam().original, GetParam().path, 0644);
    recovery_record read;
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(read_recovery_record(bytes.substr(0, size), read)) << "cut at " << size;
}

TEST_P(record, any_byte_changed_is_not_complete)
{
    std::string const bytes = make_recovery_record(GetParam().original, GetParam().path, 0644);
    recovery_record read;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string changed = bytes;
        // Flipping the lowest bit always gives a different byte, yet a digit stays a digit: '6'
        // becomes '7', so a changed number still looks well formed.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(read_recovery_record(changed, read)) << "changed at " << at;
    }
}

// Copied over the list by hand, a record reads as exactly the old list.
TEST_P(record, read_as_a_list_gives_the_old_names)
{
    std::string const bytes = make_recovery_record(GetParam().original, GetParam().path, 0644);
    auto from_record = std::make_unique<map_list>();
    auto from_original = std::make_unique<map_list>();
    ASSERT_EQ(load_map_list(bytes, *from_record), load_map_list(GetParam().original, *from_original));
    EXPECT_EQ(names_of(*from_record), names_of(*from_original));
}

INSTANTIATE_TEST_SUITE_P(cases, record, testing::ValuesIn(record_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(record, a_block_never_written_is_not_complete)
{
    std::string original;
    // The names come to 18890 bytes, so the record spans at least five blocks of 4096.
    for (int i = 0; i < 2000; ++i)
        original += "map_" + std::to_string(i) + "\r\n";
    std::string bytes = make_recovery_record(original, "/srv/allowedmaps.txt", 0644);
    recovery_record read;
    ASSERT_TRUE(read_recovery_record(bytes, read));
    // A crash may leave any block of a file that was being written as zeros.
    for (std::size_t block = 0; block < bytes.size(); block += 4096) {
        std::string holed = bytes;
        // The last block may be partial, so its end is held to the record's size.
        std::fill(holed.begin() + static_cast<std::ptrdiff_t>(block),
                  holed.begin() + static_cast<std::ptrdiff_t>(std::min(block + 4096, holed.size())), '\0');
        EXPECT_FALSE(read_recovery_record(holed, read)) << "block at " << block;
    }
}

TEST(record, paths_are_kept_apart_in_the_trailer)
{
    EXPECT_EQ(path_in_record("/srv/a b/allowedmaps.txt"), "/srv/a b/allowedmaps.txt");
    EXPECT_EQ(path_in_record("/a\n/%"), "/a%0A/%25");
    // Escaping the percent sign keeps these apart: the first gives "/a%0A", the second "/a%250A".
    EXPECT_NE(path_in_record("/a\n"), path_in_record("/a%0A"));
    EXPECT_NE(fingerprint("/srv/one/allowedmaps.txt"), fingerprint("/srv/two/allowedmaps.txt"));
    EXPECT_EQ(fingerprint("/srv/one/allowedmaps.txt").size(), 16U);
}

} // namespace

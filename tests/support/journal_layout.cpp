// Prints where an in-place rewrite of one file's bytes into another's puts
// each piece, and the header it writes, as the tool itself makes them: the
// crash checker finds the rewrite's steps in a recorded run by these,
// without a second copy of the journal's format.
//
//   journal_layout OLD_FILE NEW_FILE
//
// One "name value" a line: the sizes and offsets as numbers, the header as
// hexadecimal digits.

#include "rewrite_journal.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool read_file(const char* path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad() && file.is_open();
}

std::string hex_of(const std::string& bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (char const byte : bytes) {
        auto const value = static_cast<unsigned char>(byte);
        text += DIGITS[value / 16];
        text += DIGITS[value % 16];
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::string old_bytes;
    std::string new_bytes;
    if (argc != 3 || !read_file(argv[1], old_bytes) || !read_file(argv[2], new_bytes)) {
        static_cast<void>(std::fputs("usage: journal_layout OLD_FILE NEW_FILE (both readable)\n", stderr));
        return 2;
    }
    rewrite_plan const plan = plan_rewrite(old_bytes, new_bytes);
    int const printed = std::printf(
        "old_size %zu\nnew_size %zu\nfront_size %zu\njournal_start %zu\njournal_end %zu\nheader %s\n", plan.old_size,
        plan.new_size, plan.front_size, plan.journal_start, plan.journal_end, hex_of(journal_header(plan)).c_str());
    return printed < 0 ? 1 : 0;
}

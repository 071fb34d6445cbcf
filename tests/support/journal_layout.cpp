// The journal of an in-place rewrite, as the tool itself makes it, for the
// tests that build or look for one: the shell tests and the crash checkers
// ask it here instead of keeping a second copy of the journal's format.
//
//   journal_layout OLD_FILE NEW_FILE
//     where a rewrite of OLD_FILE's bytes into NEW_FILE's puts each piece,
//     one "name value" a line: the sizes and offsets as numbers, the header
//     as hexadecimal digits;
//   journal_layout OLD_FILE NEW_FILE STEP OUT_FILE
//     the list file as that rewrite leaves it once its steps up to STEP
//     (1 to 4) are written, into OUT_FILE. A test that wants a foreign or
//     damaged journal changes these bytes.

#include "rewrite_journal.h"

#include <cstdio>
#include <cstring>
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

bool write_file(const char* path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return !file.fail();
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

bool print_layout(const rewrite_plan& plan)
{
    return std::printf("old_size %zu\nnew_size %zu\nfront_size %zu\njournal_start %zu\njournal_end %zu\n"
                       "sector %zu\nheader %s\n",
                       plan.old_size, plan.new_size, plan.front_size, plan.journal_start, plan.journal_end,
                       JOURNAL_SECTOR, hex_of(journal_header(plan)).c_str()) >= 0;
}

// Step 1 adds the header at the old end; step 2 the journal past the hole;
// step 3 writes the new bytes over the front; step 4 cuts the file to them.
std::string file_after(int step, const rewrite_plan& plan, const std::string& old_bytes, const std::string& new_bytes)
{
    if (step == 1)
        return old_bytes + journal_header(plan);
    if (step == 4)
        return new_bytes;
    std::string file = step == 2 ? front_before(plan, old_bytes) : front_after(plan, old_bytes, new_bytes);
    file.resize(plan.journal_start, '\0');
    return file + journal_bytes(plan, old_bytes);
}

int step_of(const char* text)
{
    return std::strlen(text) == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string old_bytes;
    std::string new_bytes;
    bool const usable = (argc == 3 || (argc == 5 && step_of(argv[3]) != 0)) && read_file(argv[1], old_bytes) &&
                        read_file(argv[2], new_bytes);
    if (!usable) {
        static_cast<void>(std::fputs("usage: journal_layout OLD_FILE NEW_FILE [STEP(1-4) OUT_FILE]\n", stderr));
        return 2;
    }
    rewrite_plan const plan = plan_rewrite(old_bytes, new_bytes);
    if (argc == 3)
        return print_layout(plan) ? 0 : 1;
    return write_file(argv[4], file_after(step_of(argv[3]), plan, old_bytes, new_bytes)) ? 0 : 1;
}

// The journal of an in-place rewrite, as the tool itself makes it, for the
// tests that build or look for one: the shell tests and the crash checkers
// ask it here instead of keeping a second copy of the journal's format.
//
//   journal_layout OLD_FILE NEW_FILE
//     where a rewrite of OLD_FILE's bytes (the list as the run read it)
//     into NEW_FILE's puts each piece, one "name value" a line: the sizes
//     and offsets as numbers (old_size is the part of the list the rewrite
//     keeps, up to its first Ctrl-Z; barrier_at is where step 0 writes its
//     Ctrl-Z, -1 when it writes none), the header's sector as hexadecimal
//     digits;
//   journal_layout OLD_FILE NEW_FILE STEP OUT_FILE
//     the list file as that rewrite leaves it once its steps 0 to STEP
//     (0 to 4) are written, into OUT_FILE. A run killed at its fsync
//     number STEP + 1 leaves just that. A test that wants a foreign or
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

long barrier_at(const rewrite_plan& plan)
{
    switch (plan.barrier) {
    case barrier_kind::overwrite:
        return static_cast<long>(plan.old_size) - 1;
    case barrier_kind::append:
        return static_cast<long>(plan.old_size);
    case barrier_kind::at_ctrl_z:
    case barrier_kind::impossible:
        break;
    }
    return -1;
}

bool print_layout(const rewrite_plan& plan)
{
    return std::printf("old_size %zu\nnew_size %zu\nbarred_size %zu\nbarrier_at %ld\njournal_start %zu\n"
                       "body_start %zu\njournal_end %zu\nsector %zu\nheader %s\n",
                       plan.old_size, plan.new_size, plan.barred_size, barrier_at(plan), plan.journal_start,
                       plan.body_start, plan.journal_end, JOURNAL_SECTOR, hex_of(journal_header(plan)).c_str()) >= 0;
}

int step_of(const char* text)
{
    return std::strlen(text) == 1 && text[0] >= '0' && text[0] <= '4' ? text[0] - '0' : -1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string old_bytes;
    std::string new_bytes;
    bool const usable = (argc == 3 || (argc == 5 && step_of(argv[3]) >= 0)) && read_file(argv[1], old_bytes) &&
                        read_file(argv[2], new_bytes);
    if (!usable) {
        static_cast<void>(std::fputs("usage: journal_layout OLD_FILE NEW_FILE [STEP(0-4) OUT_FILE]\n", stderr));
        return 2;
    }
    if (argc == 3)
        return print_layout(plan_rewrite(rewritten_part(old_bytes), new_bytes)) ? 0 : 1;
    return write_file(argv[4], file_after_step(step_of(argv[3]), old_bytes, new_bytes)) ? 0 : 1;
}

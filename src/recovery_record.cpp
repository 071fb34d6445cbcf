/*
 * Builds and parses a copy of a list followed by a trailer of four text lines: path, mode, size
 * and checksum. The writer sums all it has put down so far, the old bytes included, and the reader
 * accepts a record only when the mark's place, the fields and the sum agree. Both sides share the
 * field constants, so changing one makes earlier records unreadable.
 */
#include "recovery_record.h"

#include <charconv>

namespace {

constexpr std::string_view MARK = "\x1Amapsort recovery record\n";
constexpr std::string_view PATH_FIELD = "list: ";
constexpr std::string_view MODE_FIELD = "mode: ";
constexpr std::string_view SIZE_FIELD = "size: ";
constexpr std::string_view CHECKSUM_FIELD = "checksum: ";

// FNV-1a, 64 bits: a partly written record (a block left as zeros or as
// older bytes) fails it.
std::uint64_t checksum(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325U;
    for (char const byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3U;
    }
    return hash;
}

std::string hex(std::uint64_t value)
{
    // A 64-bit value takes at most 16 digits, so the zeroed 17th byte ends the text; 0x1f becomes
    // fourteen zeros and then 1f.
    char text[17] = {};
    std::to_chars(text, text + 16, value, 16);
    std::string digits(text);
    return std::string(16 - digits.size(), '0') + digits;
}

// The field's value, if `line` is that field.
bool field(std::string_view line, std::string_view name, std::string_view& value)
{
    if (!line.starts_with(name))
        return false;
    value = line.substr(name.size());
    return true;
}

template <typename Number>
bool number(std::string_view text, Number& value, int base)
{
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end is compared too: 12x in
    // base 10 would otherwise read as 12.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Takes the next line of the trailer, without its line end.
bool next_line(std::string_view& rest, std::string_view& line)
{
    std::size_t const end = rest.find('\n');
    if (end == std::string_view::npos)
        return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

} // namespace

std::string path_in_record(std::string_view path)
{
    std::string line;
    for (char const byte : path) {
        auto const value = static_cast<unsigned char>(byte);
        // A line feed becomes %0A, which keeps the path on one line, and Ctrl-Z becomes %1A, so a
        // path cannot hold MARK. The percent sign itself becomes %25, so that two different paths
        // never give the same line.
        if (value < 0x20 || value == 0x7F || value == '%') {
            constexpr std::string_view digits = "0123456789ABCDEF";
            line += '%';
            line += digits[value >> 4];
            line += digits[value & 0x0F];
        } else {
            line += byte;
        }
    }
    return line;
}

std::string fingerprint(std::string_view text)
{
    return hex(checksum(text));
}

std::string make_recovery_record(std::string_view original, std::string_view list_path, std::uint32_t mode)
{
    char octal[12] = {};
    std::to_chars(octal, octal + sizeof octal - 1, mode, 8);
    std::string record;
    record.reserve(original.size() + MARK.size() + list_path.size() + 96);
    record += original;
    record += MARK;
    record += PATH_FIELD;
    record += path_in_record(list_path);
    record += '\n';
    record += MODE_FIELD;
    record += octal;
    record += '\n';
    record += SIZE_FIELD;
    record += std::to_string(original.size());
    record += '\n';
    record += CHECKSUM_FIELD;
    // The sum is taken before its own digits are added, so it covers the field's name but not its
    // value or the last line end.
    record += hex(checksum(record));
    record += '\n';
    return record;
}

bool read_recovery_record(std::string_view bytes, recovery_record& record)
{
    // The trailer is the text after the last mark; the size it gives must
    // put the mark exactly there.
    std::size_t const mark = bytes.rfind(MARK);
    if (mark == std::string_view::npos)
        return false;
    std::string_view rest = bytes.substr(mark + MARK.size());
    std::string_view lines[4];
    for (std::string_view& line : lines) {
        if (!next_line(rest, line))
            return false;
    }
    std::string_view path;
    std::string_view mode;
    std::string_view size;
    std::string_view sum;
    std::size_t original_size = 0;
    std::uint64_t recorded_sum = 0;
    // The mode is parsed straight into the record, so a false result may leave record.mode
    // changed; the other two members are set only once everything has passed.
    if (!rest.empty() || !field(lines[0], PATH_FIELD, path) || !field(lines[1], MODE_FIELD, mode) ||
        !field(lines[2], SIZE_FIELD, size) || !field(lines[3], CHECKSUM_FIELD, sum) || !number(mode, record.mode, 8) ||
        !number(size, original_size, 10) || original_size != mark || sum.size() != 16 || !number(sum, recorded_sum, 16))
        return false;
    // Everything up to the checksum's value counts.
    auto const summed = static_cast<std::size_t>(sum.data() - bytes.data());
    if (checksum(bytes.substr(0, summed)) != recorded_sum)
        return false;
    record.list_path = std::string(path);
    record.original = bytes.substr(0, mark);
    return true;
}

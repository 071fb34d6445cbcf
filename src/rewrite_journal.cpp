#include "rewrite_journal.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr char END_MARK = '\x1A';
constexpr std::string_view JOURNAL_MARK = "\x1Amapsort journal 1\n";

// The footer's fields, each 16 hexadecimal digits; the last is the
// checksum of the footer before it.
constexpr std::string_view FIELDS[] = {"front=", " old=", " new=", " old-sum=", " new-sum=", " sum="};
constexpr std::size_t FIELD_COUNT = std::size(FIELDS);
constexpr std::size_t DIGITS = 16;
constexpr std::size_t FOOTER_SIZE = [] {
    std::size_t size = 2; // a line end before and after
    for (std::string_view const field : FIELDS)
        size += field.size() + DIGITS;
    return size;
}();

// FNV-1a, 64 bits: a block a power cut left as zeros or as older bytes
// fails it. It guards against accidents only: whoever could forge a
// journal could write the list anyway.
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
    char text[DIGITS] = {};
    auto* const end = std::to_chars(text, text + DIGITS, value, 16).ptr;
    return std::string(DIGITS - static_cast<std::size_t>(end - text), '0') + std::string(text, end);
}

// The footer for these values: one form only, so that a footer read back
// is checked by making it again.
std::string footer(const std::uint64_t (&values)[FIELD_COUNT - 1])
{
    std::string text = "\n";
    for (std::size_t field = 0; field + 1 < FIELD_COUNT; ++field)
        text += std::string(FIELDS[field]) + hex(values[field]);
    text += std::string(FIELDS[FIELD_COUNT - 1]) + hex(checksum(text)) + "\n";
    return text;
}

bool read_footer(std::string_view text, std::uint64_t (&values)[FIELD_COUNT - 1])
{
    std::size_t at = 1;
    for (std::size_t field = 0; field + 1 < FIELD_COUNT; ++field) {
        at += FIELDS[field].size();
        auto const [end, error] = std::from_chars(text.data() + at, text.data() + at + DIGITS, values[field], 16);
        if (error != std::errc() || end != text.data() + at + DIGITS)
            return false;
        at += DIGITS;
    }
    return footer(values) == text;
}

} // namespace

std::size_t journal_front_size(std::size_t old_size, std::size_t new_size)
{
    return std::max(old_size, new_size) + 1;
}

std::string journal_tail(std::string_view old_bytes, std::string_view new_bytes)
{
    std::size_t const front = journal_front_size(old_bytes.size(), new_bytes.size());
    std::string tail(front - old_bytes.size(), END_MARK);
    tail.reserve(tail.size() + JOURNAL_MARK.size() + old_bytes.size() + FOOTER_SIZE);
    tail += JOURNAL_MARK;
    tail += old_bytes;
    tail += footer({front, old_bytes.size(), new_bytes.size(), checksum(old_bytes), checksum(new_bytes)});
    return tail;
}

std::string rewritten_start(std::string_view new_bytes)
{
    std::string start(new_bytes);
    start += END_MARK;
    return start;
}

bool read_journal(std::string_view file_bytes, rewrite_journal& journal)
{
    if (file_bytes.size() < FOOTER_SIZE)
        return false;
    std::uint64_t values[FIELD_COUNT - 1] = {};
    if (!read_footer(file_bytes.substr(file_bytes.size() - FOOTER_SIZE), values))
        return false;
    auto const [front_value, old_value, new_value, old_sum, new_sum] = values;
    // Each size is checked against the file's before it is used, so that no
    // sum of them can overflow.
    std::size_t const journal_size = file_bytes.size() - FOOTER_SIZE;
    if (old_value >= journal_size || new_value >= journal_size || front_value >= journal_size)
        return false;
    auto const front = static_cast<std::size_t>(front_value);
    auto const old_size = static_cast<std::size_t>(old_value);
    auto const new_size = static_cast<std::size_t>(new_value);
    // Found from the file's end: a save since may have moved it.
    if (front != journal_front_size(old_size, new_size) || JOURNAL_MARK.size() + old_size > journal_size)
        return false;
    std::size_t const start = journal_size - JOURNAL_MARK.size() - old_size;
    std::string_view const old_bytes = file_bytes.substr(start + JOURNAL_MARK.size(), old_size);
    if (file_bytes.substr(start, JOURNAL_MARK.size()) != JOURNAL_MARK || checksum(old_bytes) != old_sum)
        return false;
    journal = {start, front, old_bytes, new_size, new_sum};
    return true;
}

bool journal_writes(const rewrite_journal& journal, std::string_view new_bytes)
{
    return new_bytes.size() == journal.new_size && checksum(new_bytes) == journal.new_checksum;
}

std::string front_before(std::string_view old_bytes, std::size_t front_size)
{
    std::string front(old_bytes);
    front.resize(front_size, END_MARK);
    return front;
}

std::string front_after(std::string_view old_bytes, std::size_t front_size, std::string_view new_bytes)
{
    std::string front = front_before(old_bytes, front_size);
    std::string const start = rewritten_start(new_bytes);
    front.replace(0, start.size(), start);
    return front;
}

bool is_crash_state(std::string_view front, std::string_view old_bytes, std::string_view new_bytes)
{
    if (front.size() != journal_front_size(old_bytes.size(), new_bytes.size()))
        return false;
    std::string const before = front_before(old_bytes, front.size());
    std::string const after = front_after(old_bytes, front.size(), new_bytes);
    std::string lost_filler = before;
    std::fill(lost_filler.begin() + static_cast<std::ptrdiff_t>(old_bytes.size()) + 1, lost_filler.end(), '\0');
    for (std::size_t at = 0; at < front.size(); at += JOURNAL_SECTOR) {
        std::string_view const sector = front.substr(at, JOURNAL_SECTOR);
        bool const possible = sector == std::string_view(before).substr(at, JOURNAL_SECTOR) ||
                              sector == std::string_view(after).substr(at, JOURNAL_SECTOR) ||
                              sector == std::string_view(lost_filler).substr(at, JOURNAL_SECTOR);
        if (!possible)
            return false;
    }
    return true;
}

std::string fingerprint(std::string_view text)
{
    return hex(checksum(text));
}

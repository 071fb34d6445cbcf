/*
 * Lays out and reads back the journal that lets an in-place rewrite be undone. The journaled file
 * is the old list, a header at its end, zeros up to an aligned place, then the same header again
 * with a copy of the old list. A plan holds the sizes, places and sums, and the expected bytes are
 * rebuilt from it and the lists, so that what a crash left can be compared with them.
 * is_crash_state judges the part before the journal, crash_prefix the start of a tail.
 */
#include "rewrite_journal.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

constexpr char END_MARK = '\x1A';
constexpr std::string_view JOURNAL_MARK = "\x1Amapsort journal 2\n";

// The header's fields after the mark, each 16 hexadecimal digits; the last
// is the sum of the header before it.
constexpr std::string_view FIELDS[] = {"at=", " old=", " new=", " old-sum=", " new-sum=", " sum="};
constexpr std::size_t FIELD_COUNT = std::size(FIELDS);
constexpr std::size_t DIGITS = 16;
// The mark's 19 bytes, the names' 36, six values of 16 digits and the line end make 152.
constexpr std::size_t HEADER_SIZE = [] {
    std::size_t size = JOURNAL_MARK.size() + 1; // and a line end
    for (std::string_view const field : FIELDS)
        size += field.size() + DIGITS;
    return size;
}();

using header_values = std::uint64_t[FIELD_COUNT - 1];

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

// One form only, so that a header read back is checked by making it again.
std::string header_of(const header_values& values)
{
    std::string text(JOURNAL_MARK);
    for (std::size_t field = 0; field + 1 < FIELD_COUNT; ++field)
        text += std::string(FIELDS[field]) + hex(values[field]);
    text += std::string(FIELDS[FIELD_COUNT - 1]) + hex(checksum(text)) + "\n";
    return text;
}

std::size_t round_up(std::size_t size, std::size_t multiple)
{
    return (size + multiple - 1) / multiple * multiple;
}

// Places the pieces of a rewrite of `old_size` bytes into `new_size`.
rewrite_plan place(std::size_t old_size, std::size_t new_size)
{
    rewrite_plan plan;
    plan.old_size = old_size;
    plan.new_size = new_size;
    // The front must hold the header after the old list as well as the new list with its Ctrl-Z.
    // For 1000 old bytes, 900 new ones give max(1152, 901) = 1152, and 1200 new ones give 1201.
    plan.front_size = std::max(old_size + HEADER_SIZE, new_size + 1);
    plan.journal_start = round_up(plan.front_size, JOURNAL_ALIGNMENT);
    plan.journal_end = plan.journal_start + HEADER_SIZE + old_size;
    return plan;
}

// Whether `sector` runs as `first` from its start and as `second` from
// some point on: a write from either end stopped part-way, or no write.
bool is_torn_between(std::string_view sector, std::string_view first, std::string_view second)
{
    std::size_t same = 0;
    // The longest run shared with first leaves the shortest rest to match second, so no other
    // split could succeed where this one fails. A sector AAbb between AAAA and bbbb splits at 2
    // and passes.
    while (same < sector.size() && sector[same] == first[same])
        ++same;
    return sector.substr(same) == second.substr(same);
}

std::string zeroed_from(std::string text, std::size_t from)
{
    if (from < text.size())
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), '\0');
    return text;
}

} // namespace

rewrite_plan plan_rewrite(std::string_view old_bytes, std::string_view new_bytes)
{
    rewrite_plan plan = place(old_bytes.size(), new_bytes.size());
    plan.old_checksum = checksum(old_bytes);
    plan.new_checksum = checksum(new_bytes);
    return plan;
}

std::string journal_header(const rewrite_plan& plan)
{
    // These values stand in the order of FIELDS and of the names bound in read_journal_header; the
    // three must change together.
    return header_of({plan.journal_start, plan.old_size, plan.new_size, plan.old_checksum, plan.new_checksum});
}

std::string journal_bytes(const rewrite_plan& plan, std::string_view old_bytes)
{
    std::string bytes = journal_header(plan);
    bytes += old_bytes;
    return bytes;
}

std::string rewritten_start(std::string_view new_bytes)
{
    std::string start(new_bytes);
    start += END_MARK;
    return start;
}

std::optional<rewrite_plan> read_journal_header(std::string_view bytes)
{
    if (bytes.size() < HEADER_SIZE || !bytes.starts_with(JOURNAL_MARK))
        return std::nullopt;
    header_values values = {};
    std::size_t at = JOURNAL_MARK.size();
    for (std::size_t field = 0; field + 1 < FIELD_COUNT; ++field) {
        at += FIELDS[field].size();
        auto const [end, error] = std::from_chars(bytes.data() + at, bytes.data() + at + DIGITS, values[field], 16);
        if (error != std::errc() || end != bytes.data() + at + DIGITS)
            return std::nullopt;
        at += DIGITS;
    }
    // Making the header again checks what the loop skipped: the fields' names, the sum, the line
    // end, and digits in capitals, which from_chars takes but hex never writes.
    if (header_of(values) != bytes.substr(0, HEADER_SIZE))
        return std::nullopt;
    auto const [journal_start, old_size, new_size, old_sum, new_sum] = values;
    // No list comes near a quarter of the address space: anything larger
    // is damage, and would overflow the sums of sizes below.
    constexpr std::uint64_t LARGEST = std::uint64_t{1} << 40;
    if (old_size > LARGEST || new_size > LARGEST)
        return std::nullopt;
    rewrite_plan plan = place(static_cast<std::size_t>(old_size), static_cast<std::size_t>(new_size));
    // The sizes alone decide where a journal starts, so a header naming another place does not fit
    // this layout.
    if (plan.journal_start != journal_start)
        return std::nullopt;
    plan.old_checksum = old_sum;
    plan.new_checksum = new_sum;
    return plan;
}

bool may_start_journal(std::string_view bytes)
{
    if (bytes.size() < HEADER_SIZE)
        return false;
    // Any header: the mark and the fields' names as written, a digit
    // wherever a value goes.
    static std::string const any_header = header_of({});
    static std::string const digit_place = [] {
        std::string places(HEADER_SIZE, '\0');
        for (std::size_t field = 0, at = JOURNAL_MARK.size(); field < FIELD_COUNT; ++field, at += DIGITS) {
            at += FIELDS[field].size();
            std::fill_n(places.begin() + static_cast<std::ptrdiff_t>(at), DIGITS, '\1');
        }
        return places;
    }();
    for (std::size_t at = 0; at < HEADER_SIZE; ++at) {
        char const byte = bytes[at];
        bool const digit = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
        // Zeros pass anywhere, since a torn header may hold them, so 152 zeros alone also pass.
        // This only sifts out places that cannot hold a header; the sum is not checked.
        if (byte != '\0' && byte != any_header[at] && !(digit_place[at] != '\0' && digit))
            return false;
    }
    return true;
}

bool holds_journal_mark(std::string_view bytes)
{
    return bytes.find(JOURNAL_MARK) != std::string_view::npos;
}

bool plan_writes(const rewrite_plan& plan, std::string_view new_bytes)
{
    return new_bytes.size() == plan.new_size && checksum(new_bytes) == plan.new_checksum;
}

bool plan_keeps(const rewrite_plan& plan, std::string_view old_bytes)
{
    return old_bytes.size() == plan.old_size && checksum(old_bytes) == plan.old_checksum;
}

std::string front_before(const rewrite_plan& plan, std::string_view old_bytes)
{
    std::string front(old_bytes);
    front += journal_header(plan);
    // front_size is at least the old size plus the header, so this only adds zeros and never cuts
    // the header off.
    front.resize(plan.front_size, '\0');
    return front;
}

std::string front_after(const rewrite_plan& plan, std::string_view old_bytes, std::string_view new_bytes)
{
    std::string front = front_before(plan, old_bytes);
    std::string const start = rewritten_start(new_bytes);
    // As many bytes are replaced as are put in, so the front keeps its size; what the new list and
    // its Ctrl-Z do not reach stays as front_before left it.
    front.replace(0, start.size(), start);
    return front;
}

std::string journaled_file(const rewrite_plan& plan, std::string_view old_bytes)
{
    std::string file = front_before(plan, old_bytes);
    file.resize(plan.journal_start, '\0');
    file += journal_bytes(plan, old_bytes);
    return file;
}

bool is_crash_state(std::string_view front, const rewrite_plan& plan, std::string_view old_bytes,
                    std::optional<std::string_view> new_bytes)
{
    if (front.size() != plan.journal_start)
        return false;
    // journaled_file fills the gap between the front and the journal with zeros, so any other byte
    // there rules a crash out.
    if (front.find_first_not_of('\0', plan.front_size) != std::string_view::npos)
        return false;
    std::string const before = front_before(plan, old_bytes);
    std::string const after = new_bytes ? front_after(plan, old_bytes, *new_bytes) : before;
    // The zeroed forms stand for a front whose bytes past the list read as zeros. Without new
    // bytes, after equals before and at most two different states remain.
    std::string const states[] = {before, after, zeroed_from(before, plan.old_size),
                                  zeroed_from(after, new_bytes ? plan.new_size : plan.old_size)};
    // Each sector is judged alone, since one may hold old bytes while the next holds new ones; the
    // last may be shorter.
    for (std::size_t at = 0; at < plan.front_size; at += JOURNAL_SECTOR) {
        std::string_view const sector = front.substr(at, std::min(JOURNAL_SECTOR, plan.front_size - at));
        bool possible = std::any_of(std::begin(states), std::end(states), [&](const std::string& state) {
            return sector == std::string_view(state).substr(at, sector.size());
        });
        // Both orders of a pair are tried, as a tear may run from either end. A sector that equals
        // one state whole has already passed and skips the comparisons.
        for (std::string const& first : states) {
            for (std::string const& second : states)
                possible = possible || is_torn_between(sector, std::string_view(first).substr(at, sector.size()),
                                                       std::string_view(second).substr(at, sector.size()));
        }
        if (!possible)
            return false;
    }
    return true;
}

std::size_t crash_prefix(std::string_view bytes, std::string_view expected)
{
    std::size_t same = 0;
    // A zero counts as a match wherever it stands: with abcd expected, the bytes a, zero, c, x
    // give 3. The caller decides whether that much is proof.
    while (same < bytes.size() && same < expected.size() && (bytes[same] == expected[same] || bytes[same] == '\0'))
        ++same;
    return same;
}

std::string fingerprint(std::string_view text)
{
    return hex(checksum(text));
}

#include "rewrite_journal.h"

#include "run_limits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

namespace {

constexpr char END_MARK = '\x1A';
constexpr std::string_view JOURNAL_MARK = "\x1Amapsort journal 3\n";
// What every version's header starts with: the mark looked for. A journal
// of another version, or one a program saved with other line ends, is
// found by it too, and refused rather than read as text.
constexpr std::string_view ANY_JOURNAL_MARK = "\x1Amapsort journal ";

// The header's fields after the mark, each 16 hexadecimal digits; the old
// size first, so that a header torn soon after its mark still tells it.
// The last is the sum of the header before it.
constexpr std::string_view FIELDS[] = {"old=", " new=", " at=", " old-sum=", " new-sum=", " sum="};
constexpr std::size_t FIELD_COUNT = std::size(FIELDS);
constexpr std::size_t DIGITS = 16;

bool is_space(char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// FNV-1a, 64 bits: it guards against accidents only: whoever could forge
// a journal could write the list anyway.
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

std::size_t round_up(std::size_t size, std::size_t multiple)
{
    return (size + multiple - 1) / multiple * multiple;
}

barrier_kind barrier_of(std::string_view old_bytes)
{
    if (old_bytes.find(END_MARK) != std::string_view::npos)
        return barrier_kind::at_ctrl_z;
    if (old_bytes.empty() || is_space(old_bytes.back()))
        return barrier_kind::overwrite;
    std::size_t run = 0;
    while (run < old_bytes.size() && !is_space(old_bytes[old_bytes.size() - 1 - run]))
        ++run;
    return run % static_cast<std::size_t>(MAX_MAP_NAME) != 0 ? barrier_kind::append : barrier_kind::impossible;
}

// One sector of one of the images a front may hold: its bytes, and the
// part of the sector where the image says anything.
struct image_sector {
    std::array<char, JOURNAL_SECTOR> bytes{};
    std::size_t from = 0;
    std::size_t to = 0;
};

// `source`, standing at `source_at` in the file, copied into the part of
// the sector at `at` it covers.
void lay(image_sector& image, std::size_t at, std::size_t size, std::string_view source, std::size_t source_at)
{
    std::size_t const from = std::max(at, source_at);
    std::size_t const to = std::min(at + size, source_at + source.size());
    if (from < to)
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(from - source_at), to - from,
                    image.bytes.begin() + static_cast<std::ptrdiff_t>(from - at));
}

image_sector whole_image(std::size_t size)
{
    image_sector image;
    image.to = size;
    return image;
}

// Zeros from `from` to `to` in the file, nothing elsewhere.
image_sector zeros_between(std::size_t at, std::size_t size, std::size_t from, std::size_t to)
{
    image_sector image;
    image.from = std::clamp(from, at, at + size) - at;
    image.to = std::clamp(to, at, at + size) - at;
    if (image.from >= image.to)
        image.from = image.to = size + 1; // says nothing here
    return image;
}

std::size_t same_from_start(std::string_view sector, const image_sector& image)
{
    if (image.from != 0 || image.to > sector.size())
        return 0;
    std::size_t same = 0;
    while (same < image.to && sector[same] == image.bytes[same])
        ++same;
    return same;
}

std::size_t same_to_end(std::string_view sector, const image_sector& image)
{
    if (image.to != sector.size())
        return 0;
    std::size_t same = 0;
    while (same < sector.size() - image.from &&
           sector[sector.size() - 1 - same] == image.bytes[sector.size() - 1 - same])
        ++same;
    return same;
}

} // namespace

std::string_view rewritten_part(std::string_view list_bytes)
{
    std::size_t const end = list_bytes.find(END_MARK);
    return end == std::string_view::npos ? list_bytes : list_bytes.substr(0, end + 1);
}

rewrite_plan plan_rewrite(std::string_view old_bytes, std::string_view new_bytes)
{
    rewrite_plan plan;
    plan.old_size = old_bytes.size();
    plan.new_size = new_bytes.size();
    plan.old_checksum = checksum(old_bytes);
    plan.new_checksum = checksum(new_bytes);
    plan.barrier = barrier_of(old_bytes);
    plan.barred_size = old_bytes.size() + (plan.barrier == barrier_kind::append ? 1 : 0);
    plan.journal_start = round_up(std::max(plan.old_size, plan.new_size) + 1 + JOURNAL_ALIGNMENT, JOURNAL_ALIGNMENT);
    plan.body_start = plan.journal_start + JOURNAL_SECTOR;
    plan.journal_end = plan.body_start + plan.old_size;
    return plan;
}

std::string barred(std::string_view old_bytes)
{
    std::string bytes(old_bytes);
    switch (barrier_of(old_bytes)) {
    case barrier_kind::overwrite:
        if (!bytes.empty())
            bytes.back() = END_MARK;
        break;
    case barrier_kind::append:
        bytes += END_MARK;
        break;
    case barrier_kind::at_ctrl_z:
    case barrier_kind::impossible:
        break;
    }
    return bytes;
}

std::string journal_header(const rewrite_plan& plan)
{
    std::uint64_t const values[] = {plan.old_size, plan.new_size, plan.journal_start, plan.old_checksum,
                                    plan.new_checksum};
    std::string text(JOURNAL_MARK);
    for (std::size_t field = 0; field + 1 < FIELD_COUNT; ++field)
        text += std::string(FIELDS[field]) + hex(values[field]);
    text += std::string(FIELDS[FIELD_COUNT - 1]) + hex(checksum(text)) + "\n";
    text.resize(JOURNAL_SECTOR, '\0');
    return text;
}

std::string rewritten_start(std::string_view new_bytes)
{
    std::string start(new_bytes);
    start += END_MARK;
    return start;
}

std::string file_after_step(int step, std::string_view list_bytes, std::string_view new_bytes)
{
    std::string_view const old_bytes = rewritten_part(list_bytes);
    rewrite_plan const plan = plan_rewrite(old_bytes, new_bytes);
    if (step >= 4)
        return std::string(new_bytes);
    std::string file = barred(old_bytes);
    if (step >= 1) {
        file.resize(plan.body_start, '\0');
        file += old_bytes;
    }
    if (step >= 2)
        file.replace(plan.journal_start, JOURNAL_SECTOR, journal_header(plan));
    if (step >= 3)
        file.replace(0, new_bytes.size() + 1, rewritten_start(new_bytes));
    return file;
}

std::vector<std::size_t> journal_marks(std::string_view bytes)
{
    std::vector<std::size_t> marks;
    for (std::size_t at = bytes.find(ANY_JOURNAL_MARK); at != std::string_view::npos && marks.size() < 2;
         at = bytes.find(ANY_JOURNAL_MARK, at + 1))
        marks.push_back(at);
    return marks;
}

bool holds_journal_mark(std::string_view bytes)
{
    return bytes.find(ANY_JOURNAL_MARK) != std::string_view::npos;
}

std::optional<std::size_t> header_old_size(std::string_view sector)
{
    std::size_t const at = JOURNAL_MARK.size() + FIELDS[0].size();
    if (sector.size() < at + DIGITS || !sector.starts_with(std::string(JOURNAL_MARK) + std::string(FIELDS[0])))
        return std::nullopt;
    std::uint64_t size = 0;
    auto const [end, error] = std::from_chars(sector.data() + at, sector.data() + at + DIGITS, size, 16);
    // No list comes near a quarter of the address space: anything larger
    // is damage, and would overflow the sums of sizes.
    constexpr std::uint64_t LARGEST = std::uint64_t{1} << 40;
    if (error != std::errc() || end != sector.data() + at + DIGITS || size > LARGEST)
        return std::nullopt;
    return static_cast<std::size_t>(size);
}

bool is_torn_header(std::string_view sector, std::string_view header)
{
    if (sector.size() != header.size())
        return false;
    std::size_t same = 0;
    while (same < sector.size() && sector[same] == header[same])
        ++same;
    return same >= ANY_JOURNAL_MARK.size() && sector.find_first_not_of('\0', same) == std::string_view::npos;
}

bool is_crash_state(std::string_view front, const rewrite_plan& plan, std::string_view old_bytes,
                    std::optional<std::string_view> new_bytes, std::string_view added)
{
    if (front.size() != plan.journal_start)
        return false;
    std::string const before = barred(old_bytes);
    std::string const start = new_bytes ? rewritten_start(*new_bytes) : std::string();
    std::size_t const settled_end = plan.old_size + added.size();
    for (std::size_t at = 0; at < front.size(); at += JOURNAL_SECTOR) {
        std::size_t const size = std::min(JOURNAL_SECTOR, front.size() - at);
        std::string_view const sector = front.substr(at, size);
        // Before step 3: O' and zeros.
        image_sector unchanged = whole_image(size);
        lay(unchanged, at, size, before, 0);
        // The settle's write: the old bytes, and what was added after them
        // when it began (any part of what is there now).
        image_sector settled;
        settled.to = std::min(size, settled_end > at ? settled_end - at : 0);
        lay(settled, at, size, old_bytes, 0);
        lay(settled, at, size, added, plan.old_size);
        // The settle's cut, to any length of what was added.
        image_sector const settle_cut =
            zeros_between(at, size, plan.old_size, std::min(round_up(settled_end, JOURNAL_ALIGNMENT), front.size()));
        std::vector<image_sector> before_settle = {unchanged};
        if (new_bytes) {
            image_sector rewritten = unchanged;
            lay(rewritten, at, size, start, 0);
            before_settle.push_back(rewritten);
            before_settle.push_back(zeros_between(at, size, plan.new_size, round_up(plan.new_size, JOURNAL_ALIGNMENT)));
        }
        // Whole as one image, or as one up to some point and another after.
        std::size_t head = 0;
        std::size_t tail = 0;
        for (const image_sector& image : before_settle) {
            head = std::max(head, same_from_start(sector, image));
            tail = std::max(tail, same_to_end(sector, image));
        }
        head = std::max(head, same_from_start(sector, settled));
        tail = std::max({tail, same_to_end(sector, settled), same_to_end(sector, settle_cut)});
        if (head + tail >= size)
            continue;
        // Or the settle's bytes from where its write was torn to where it
        // ended, the front as it was on either side.
        std::size_t const tail_from = size - tail;
        std::size_t from = tail_from;
        while (from > 0 && from - 1 < settled.to && sector[from - 1] == settled.bytes[from - 1])
            --from;
        std::size_t end = tail_from;
        while (end < settled.to && sector[end] == settled.bytes[end])
            ++end;
        bool const ends_here = end == size || (at + end >= plan.old_size && at + tail_from <= settled_end);
        if (from > head || !ends_here)
            return false;
    }
    return true;
}

std::string fingerprint(std::string_view text)
{
    return hex(checksum(text));
}

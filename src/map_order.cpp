#include "map_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Names are compared and sorted eight folded bytes at a time, as numbers
// whose first byte is the most significant: such chunks compare as the
// names do there, and a name that ends first, padded with 0x00, orders
// first.
constexpr std::size_t CHUNK_SIZE = 8;
constexpr std::uint64_t EACH_BYTE = 0x0101010101010101;
constexpr std::uint64_t HIGH_BITS = 0x80 * EACH_BYTE;

// 'A'..'Z' taken as 'a'..'z' in all eight bytes at once. Each byte's low
// seven bits, with an offset added that cannot carry into the next byte,
// set its high bit from 'A' on, and again past 'Z'; bytes from 0x80 up are
// left as they are.
std::uint64_t fold_letters(std::uint64_t bytes)
{
    std::uint64_t const low_bits = bytes & ~HIGH_BITS;
    std::uint64_t const from_a = low_bits + (0x80 - 'A') * EACH_BYTE;
    std::uint64_t const past_z = low_bits + (0x80 - 'Z' - 1) * EACH_BYTE;
    std::uint64_t const capitals = from_a & ~past_z & ~bytes & HIGH_BITS;
    // 0x80 shifted to 0x20, the bit that capitals lack and small letters have.
    return bytes | capitals >> 2;
}

// Eight bytes from `at` on, folded, as a number whose first byte is the
// most significant.
std::uint64_t folded_eight(const char* at)
{
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, CHUNK_SIZE);
    if constexpr (std::endian::native == std::endian::little)
        bytes = __builtin_bswap64(bytes);
    return fold_letters(bytes);
}

// The last piece of a name, fewer than eight bytes from `start` on, folded,
// 0x00 past its end, as folded_chunk gives it.
std::uint64_t folded_last_piece(std::string_view name, std::size_t start)
{
    std::size_t const left = name.size() - start;
    if (left == 0)
        return 0;
    // A name of eight bytes or more: its last eight bytes, those before the
    // piece shifted out.
    if (name.size() >= CHUNK_SIZE)
        return folded_eight(name.data() + name.size() - CHUNK_SIZE) << (8 * (CHUNK_SIZE - left));
    std::uint64_t chunk = 0;
    for (std::size_t at = 0; at < CHUNK_SIZE; ++at)
        chunk = chunk << 8 | (at < left ? static_cast<unsigned char>(name[start + at]) : 0U);
    return fold_letters(chunk);
}

// Eight bytes of a name from byte `start` on, folded, 0x00 past its end, as
// a number whose first byte is the most significant. The name must not
// have ended before `start`. A whole chunk, most of a long name, is folded
// where it is asked for, without a call: 8% of a run's instructions on
// a list of 64-byte names.
inline std::uint64_t folded_chunk(std::string_view name, std::size_t start)
{
    if (name.size() - start >= CHUNK_SIZE)
        return folded_eight(name.data() + start);
    return folded_last_piece(name, start);
}

} // namespace

int compare_map_names(std::string_view x, std::string_view y)
{
    std::size_t const common = std::min(x.size(), y.size());
    for (std::size_t at = 0; at < common; at += CHUNK_SIZE) {
        std::uint64_t const p = folded_chunk(x, at);
        std::uint64_t const q = folded_chunk(y, at);
        if (p != q)
            return p < q ? -1 : 1;
    }
    return (x.size() > y.size()) - (x.size() < y.size());
}

// How the list has always been ordered, and still must be, entry for entry:
//
//   for i in 0..n-1: for j in 0..n-1: if e[i] < e[j]: exchange e[i], e[j]
//
// That takes n * n comparisons. The same arrangement follows from what the
// passes do, without comparing every pair:
//
// - Pass 0 carries a largest name into e[0] and leaves e[1..n-1] as they
//   then stand until their own pass. It is done as written.
// - Pass i >= 1 finds e[0..i-1] in order. Until j reaches i it exchanges
//   exactly where e[j] is larger than what e[i] holds then: e[i]'s name is
//   put down after the names equal to it, and the first name of each group
//   of equal names larger than it is taken up and put down at the end of
//   its group. From j = i on, e[i] holds a largest name: nothing moves.
//
// So the list ends in order, and each group of equal names ends as a queue
// would: a name of the group arriving (in pass i, as e[i]) joins it at the
// end; a smaller name arriving moves its first name to its end; a larger
// one changes nothing.

namespace {

// A slot, a place, a group or a count of them: a list has at most
// MAX_MAP_ENTRIES.
using slot_number = std::uint16_t;
static_assert(MAX_MAP_ENTRIES < 0xFFFF);

// Fewer slots than this are sorted by insertion: a radix pass over a
// handful of slots costs more in its tallies than it saves.
constexpr std::size_t FEW_SLOTS = 32;

void sort_few_by_chunk(slot_number* order, std::size_t count, const std::uint64_t* chunk_of)
{
    for (std::size_t next = 1; next < count; ++next) {
        slot_number const slot = order[next];
        std::size_t at = next;
        for (; at > 0 && chunk_of[order[at - 1]] > chunk_of[slot]; --at)
            order[at] = order[at - 1];
        order[at] = slot;
    }
}

// A radix pass spreads its slots over at most this many buckets, one for
// each value of as many bits: a table of them fits in a page.
constexpr int MOST_DIGIT_BITS = 11;

// Sorts order[0, count) by chunk_of (a radix sort), `spare` giving room for
// as many slots. Each pass takes the bits from the highest where any two
// chunks differ, about as many as there are slots to spread, so that most
// buckets get one name or copies of one; each bucket is then sorted on by
// the bits after them. Bits that every chunk has alike need no pass, as most
// of a list's first chunk often does ("de_map_").
void sort_by_chunk(slot_number* order, slot_number* spare, std::size_t count, const std::uint64_t* chunk_of)
{
    if (count < FEW_SLOTS) {
        sort_few_by_chunk(order, count, chunk_of);
        return;
    }
    std::uint64_t all_set = ~std::uint64_t{0};
    std::uint64_t any_set = 0;
    for (std::size_t i = 0; i < count; ++i) {
        all_set &= chunk_of[order[i]];
        any_set |= chunk_of[order[i]];
    }
    std::uint64_t const differing = all_set ^ any_set;
    if (differing == 0)
        return;
    int const differing_bits = 64 - std::countl_zero(differing);
    int const digit_bits = std::min({static_cast<int>(std::bit_width(count)), MOST_DIGIT_BITS, differing_bits});
    auto const shift = static_cast<unsigned>(differing_bits - digit_bits);
    std::size_t const buckets = std::size_t{1} << digit_bits;
    auto const digit = [&](slot_number slot) { return chunk_of[slot] >> shift & (buckets - 1); };
    // First each bucket's size, one place on, then where it starts; placing
    // the slots moves each start on to the bucket's end.
    std::array<slot_number, (1 << MOST_DIGIT_BITS) + 1> bucket_end;
    std::fill_n(bucket_end.begin(), buckets + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
        ++bucket_end[digit(order[i]) + 1];
    for (std::size_t value = 1; value < buckets; ++value)
        bucket_end[value] = static_cast<slot_number>(bucket_end[value] + bucket_end[value - 1]);
    for (std::size_t i = 0; i < count; ++i) {
        slot_number const slot = order[i];
        spare[bucket_end[digit(slot)]++] = slot;
    }
    std::copy(spare, spare + count, order);
    if (shift == 0)
        return;
    for (std::size_t value = 0, first = 0; value < buckets; first = bucket_end[value++]) {
        std::size_t const size = bucket_end[value] - first;
        if (size > 1)
            sort_by_chunk(order + first, spare + first, size, chunk_of);
    }
}

// The slots in their names' order, and the groups of equal names numbered
// in that order.
struct grouping {
    const map_list& list;
    std::vector<std::uint64_t> chunk_of; // by slot: its chunk at the depth reached
    std::vector<slot_number> by_name;
    std::vector<slot_number> spare;
    std::vector<slot_number> group_of;    // by slot
    std::vector<slot_number> group_start; // by group: its first place in by_name
};

// Each slot of by_name[first, last) given its chunk from `depth` chunks on.
void fold_chunks_at(grouping& names, std::size_t first, std::size_t last, std::size_t depth)
{
    for (std::size_t k = first; k < last; ++k) {
        slot_number const slot = names.by_name[k];
        names.chunk_of[slot] = folded_chunk(entry_text(names.list, names.list.slots[slot]), depth * CHUNK_SIZE);
    }
}

bool all_chunks_agree(const grouping& names, std::size_t first, std::size_t last)
{
    std::uint64_t const chunk = names.chunk_of[names.by_name[first]];
    return std::all_of(&names.by_name[first], &names.by_name[last],
                       [&](slot_number slot) { return names.chunk_of[slot] == chunk; });
}

// Sorts by_name[first, last), slots whose names agree on their first
// `depth` chunks and whose chunk_of holds their chunk from there, by the
// rest of their names, and numbers their groups of equal names in order.
// Only names that agree on a chunk and go on past it (its last byte is not
// padding) are told apart further in, on their next chunk.
void group_by_name(grouping& names, std::size_t first, std::size_t last, std::size_t depth)
{
    std::vector<slot_number>& by_name = names.by_name;
    std::vector<std::uint64_t>& chunk_of = names.chunk_of;
    // Where every name agrees on a chunk and goes on, there is nothing to
    // sort: the next chunk is taken at once, as on a list whose names share
    // their first 62 bytes (a twentieth of such a run's instructions). The
    // look stops at the first name that differs.
    while (last - first > 1 && (chunk_of[by_name[first]] & 0xFF) != 0 && all_chunks_agree(names, first, last))
        fold_chunks_at(names, first, last, ++depth);
    sort_by_chunk(&by_name[first], &names.spare[first], last - first, chunk_of.data());
    for (std::size_t same_first = first, same_last = first; same_first < last; same_first = same_last) {
        std::uint64_t const chunk = chunk_of[by_name[same_first]];
        while (same_last < last && chunk_of[by_name[same_last]] == chunk)
            ++same_last;
        if (same_last - same_first > 1 && (chunk & 0xFF) != 0) {
            fold_chunks_at(names, same_first, same_last, depth + 1);
            group_by_name(names, same_first, same_last, depth + 1);
            continue;
        }
        for (std::size_t k = same_first; k < same_last; ++k)
            names.group_of[by_name[k]] = static_cast<slot_number>(names.group_start.size());
        names.group_start.push_back(static_cast<slot_number>(same_first));
    }
}

// The list's groups of equal names, numbered in the names' order.
struct name_groups {
    std::vector<slot_number> group_of; // by slot
    std::vector<slot_number> start;    // group g takes places start[g] to start[g + 1] - 1; start[count] = n
    std::size_t count() const { return start.size() - 1; }
};

// Grouping. Invariant: group_of[a] < group_of[b] exactly where slot a's
// name orders before slot b's, and equal where the names are equal; a
// group's places are the ones its names take in the ordered list, since
// as many names order before it as there are places before start[g].
name_groups group_names(const map_list& list)
{
    auto const n = static_cast<std::size_t>(list.count);
    grouping names{list,
                   std::vector<std::uint64_t>(n),
                   std::vector<slot_number>(n),
                   std::vector<slot_number>(n),
                   std::vector<slot_number>(n),
                   {}};
    for (std::size_t slot = 0; slot < n; ++slot) {
        names.by_name[slot] = static_cast<slot_number>(slot);
        names.chunk_of[slot] = folded_chunk(entry_text(list, list.slots[slot]), 0);
    }
    names.group_start.reserve(n + 1);
    group_by_name(names, 0, n, 0);
    names.group_start.push_back(static_cast<slot_number>(n));
    return {std::move(names.group_of), std::move(names.group_start)};
}

// The first pass, i = 0, as written, on the names' groups, which compare
// as the names do; each exchange moves a slot's group number with it.
// Invariant: after step j, e[0] holds a name no smaller than any in
// e[1..j]; so at the end it holds a largest name of the list.
void first_pass(map_list& list, std::vector<slot_number>& group_of)
{
    auto& e = list.slots;
    for (std::size_t j = 0; j < group_of.size(); ++j) {
        if (group_of[0] < group_of[j]) {
            std::swap(e[0], e[j]);
            std::swap(group_of[0], group_of[j]);
        }
    }
}

// The slots of each group in the order they arrive (in pass i, as e[i]),
// group after group: group g's in members[start[g]] to
// members[start[g + 1] - 1]. The name in slot i arrives in pass i, no pass
// before it having moved it; e[0] is there from the start, as its group's
// first member.
std::vector<slot_number> members_in_arrival_order(const name_groups& groups)
{
    std::size_t const n = groups.group_of.size();
    std::vector<slot_number> members(n);
    std::vector<slot_number> next(groups.start.begin(), groups.start.end() - 1);
    for (std::size_t slot = 0; slot < n; ++slot)
        members[next[groups.group_of[slot]]++] = static_cast<slot_number>(slot);
    return members;
}

// Slots counted so far, and how many of them lie before a given slot: a bit
// a slot, a count for each word of bits, and, summed from those, the count
// in the words before each word. The sums are brought up to date in one
// pass over the 64 words, only before a group of two or more names looks
// them up: a list of a few thousand groups of one pays for none.
class slot_counts {
public:
    void count(std::size_t slot)
    {
        std::size_t const word = slot / WORD_BITS;
        bits_[word] |= std::uint64_t{1} << slot % WORD_BITS;
        ++in_word_[word];
    }

    void sum_words()
    {
        slot_number sum = 0;
        for (std::size_t word = 0; word < WORDS; ++word) {
            before_word_[word] = sum;
            sum = static_cast<slot_number>(sum + in_word_[word]);
        }
    }

    // As of the last sum_words.
    slot_number counted_before(std::size_t slot) const
    {
        std::size_t const word = slot / WORD_BITS;
        std::uint64_t const lower = (std::uint64_t{1} << slot % WORD_BITS) - 1;
        return static_cast<slot_number>(before_word_[word] + std::popcount(bits_[word] & lower));
    }

private:
    static constexpr std::size_t WORD_BITS = 64;
    static constexpr std::size_t WORDS = MAX_MAP_ENTRIES / WORD_BITS;
    std::array<std::uint64_t, WORDS> bits_{};
    std::array<slot_number, WORDS> in_word_{};
    std::array<slot_number, WORDS> before_word_{};
};

// A group's queue, formed where its members stand in arrival order, and
// from it each member's place: the group takes places first_place to
// first_place + size - 1, its queue's front name the first. `smaller`
// counts the slots of every smaller name, and first_place is how many
// there are: each of them arrives at some time.
//
// Invariant, with `joined` members in: queue[0, joined), read in order and
// round from queue[front], is the group's queue as it stood when the last
// of them had arrived.
//
// A member joining moves at most the members already in, two bytes each:
// even one name in 2048 cases with a smaller name between each two, the
// longest queue a full list can make, takes about as long as any other
// list (sort_bench's interleaved list).
void place_group(slot_number* queue, std::size_t size, slot_number first_place, const slot_counts& smaller,
                 std::vector<slot_number>& place_of)
{
    std::size_t front = 0;
    slot_number smaller_seen = smaller.counted_before(queue[0]);
    for (std::size_t joined = 1; joined < size; ++joined) {
        slot_number const slot = queue[joined];
        slot_number const seen = smaller.counted_before(slot);
        // Each smaller name arriving in between moved the front name to the
        // end: once round the queue is no move at all.
        front += static_cast<std::uint32_t>(seen - smaller_seen) % static_cast<std::uint32_t>(joined);
        front -= front >= joined ? joined : 0;
        smaller_seen = seen;
        // It joins at the end, just before the front name. With the front
        // at queue[0] that is where it stands already; otherwise the front
        // and the names after it move up one.
        if (front > 0) {
            std::copy_backward(queue + front, queue + joined, queue + joined + 1);
            queue[front++] = slot;
        }
    }
    front += static_cast<std::uint32_t>(first_place - smaller_seen) % static_cast<std::uint32_t>(size);
    front -= front >= size ? size : 0;
    for (std::size_t at = 0; at < size; ++at) {
        std::size_t const behind_front = at >= front ? at - front : at + size - front;
        place_of[queue[at]] = static_cast<slot_number>(first_place + behind_front);
    }
}

// Each name to its place, by exchanges along each cycle of places.
void move_to_places(map_list& list, std::vector<slot_number>& place_of)
{
    auto& e = list.slots;
    for (std::size_t slot = 0; slot < place_of.size(); ++slot) {
        while (place_of[slot] != slot) {
            slot_number const place = place_of[slot];
            std::swap(e[slot], e[place]);
            std::swap(place_of[slot], place_of[place]);
        }
    }
}

} // namespace

// A worked example, five names arriving, after the first pass, as
//
//   slot  0  1   2   3  4
//   e  =  c  aB  Ab  a  AB     (the file held aB c Ab a AB: the first pass
//                               exchanges e[0] with c, a larger name)
//
// Groups: a (place 0), ab (places 1 to 3), c (place 4). Group ab's queue:
// aB arrives and joins [aB]; Ab joins [aB Ab]; a, a smaller name, arrives
// and moves the first name to the end: [Ab aB]; AB joins at the end:
// [Ab aB AB]. The literal procedure gives a Ab aB AB c, so these are the
// places.
//
// Forming group ab's queue where its members stand, aB Ab AB (first place
// 1: one smaller name in all; smaller slots before each member: 0, 0, 1):
//   [aB], front 0.
//   Ab: no smaller name since aB; the front is queue[0], so Ab is already
//     at the end: [aB Ab], front 0.
//   AB: one smaller name, a, arrived since Ab: the front moves on to
//     queue[1]. AB takes queue[1] and Ab moves up: [aB AB Ab], front 2.
//     Read from the front, round: Ab aB AB.
//   No smaller name after AB: the front stays at queue[2].
// So Ab (queue[2], 0 behind the front) takes place 1, aB place 2 and AB
// place 3, as the literal procedure has it.
void sort_map_list(map_list& list)
{
    if (list.count < 2)
        return;
    name_groups groups = group_names(list);
    // Names that all differ go where the order puts them: each its own
    // group, at its group's place.
    if (groups.count() == groups.group_of.size()) {
        std::vector<slot_number>& place_of = groups.group_of;
        for (slot_number& place : place_of)
            place = groups.start[place];
        move_to_places(list, place_of);
        return;
    }
    first_pass(list, groups.group_of);
    std::vector<slot_number> members = members_in_arrival_order(groups);
    // The groups' numbers are no longer needed once the members are known:
    // their array takes the places. Groups in order, so that the smaller
    // names' slots are counted when a group is placed.
    std::vector<slot_number> place_of = std::move(groups.group_of);
    slot_counts smaller;
    for (std::size_t group = 0; group < groups.count(); ++group) {
        slot_number const first = groups.start[group];
        std::size_t const size = groups.start[group + 1] - first;
        if (size == 1) {
            place_of[members[first]] = first;
        } else {
            smaller.sum_words();
            place_group(&members[first], size, first, smaller, place_of);
        }
        for (std::size_t member = first; member < first + size; ++member)
            smaller.count(members[member]);
    }
    move_to_places(list, place_of);
}

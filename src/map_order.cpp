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

// Eight bytes of a name from byte `start` on, folded, 0x00 past its end, as
// a number whose first byte is the most significant. The name must not
// have ended before `start`.
std::uint64_t folded_chunk(std::string_view name, std::size_t start)
{
    std::size_t const left = name.size() - start;
    if (left >= CHUNK_SIZE) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, name.data() + start, CHUNK_SIZE);
        if constexpr (std::endian::native == std::endian::little)
            bytes = __builtin_bswap64(bytes);
        return fold_letters(bytes);
    }
    if (left == 0)
        return 0;
    // The last piece of a name of eight bytes or more: its last eight bytes,
    // those before the piece shifted out.
    if (name.size() >= CHUNK_SIZE)
        return folded_chunk(name, name.size() - CHUNK_SIZE) << (8 * (CHUNK_SIZE - left));
    std::uint64_t chunk = 0;
    for (std::size_t at = 0; at < CHUNK_SIZE; ++at)
        chunk = chunk << 8 | (at < left ? static_cast<unsigned char>(name[start + at]) : 0U);
    return fold_letters(chunk);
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
// passes do, in O(n log n):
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

// A slot, a place, a group or a count of them: a list has at most 4096.
using slot_number = std::uint16_t;
static_assert(MAX_MAP_ENTRIES < 0xFFFF);

// Counts over places 0..size-1 (a Fenwick tree): a count raised, the counts
// before a place summed, or the nth counted place found, in O(log size).
class place_counts {
public:
    // Places 0..capacity-1, none counted.
    explicit place_counts(std::size_t capacity) : tree_(capacity + 1), size_(capacity) {}

    // Places 0..size-1, each counted once.
    void count_all(std::size_t size)
    {
        size_ = size;
        // Node `at` sums the counts of the lowest_bit(at) places up to place
        // at - 1.
        for (std::size_t at = 1; at <= size; ++at)
            tree_[at] = static_cast<slot_number>(lowest_bit(at));
    }

    void count(std::size_t place)
    {
        for (std::size_t at = place + 1; at <= size_; at += lowest_bit(at))
            ++tree_[at];
    }

    slot_number counted_before(std::size_t place) const
    {
        slot_number sum = 0;
        for (std::size_t at = place; at > 0; at -= lowest_bit(at))
            sum += tree_[at];
        return sum;
    }

    // Finds the nth counted place, from 0, when each is counted at most
    // once, and stops counting it: the nodes that the descent does not step
    // over are the ones that count it.
    std::size_t take_nth_counted(std::size_t nth)
    {
        std::size_t at = 0;
        for (std::size_t step = std::bit_floor(size_); step > 0; step /= 2) {
            if (at + step > size_)
                continue;
            if (tree_[at + step] <= nth) {
                nth -= tree_[at + step];
                at += step;
            } else {
                --tree_[at + step];
            }
        }
        return at;
    }

private:
    static std::size_t lowest_bit(std::size_t at) { return at & (~at + 1); }

    std::vector<slot_number> tree_;
    std::size_t size_;
};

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

// Sorts order[0, count) by chunk_of, a byte at a time from the first that
// differs (a radix sort), `spare` giving room for as many slots; each
// bucket of slots that agree on it is sorted on by the bytes after it. A
// byte that every chunk has alike needs no pass, as most of a list's first
// chunk often does ("de_map_"): the bits where any two chunks differ show
// which.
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
    auto const shift = static_cast<unsigned>((63 - std::countl_zero(differing)) / 8 * 8);
    std::array<slot_number, 257> bucket_start{};
    for (std::size_t i = 0; i < count; ++i)
        ++bucket_start[(chunk_of[order[i]] >> shift & 0xFF) + 1];
    for (std::size_t value = 1; value < bucket_start.size(); ++value)
        bucket_start[value] = static_cast<slot_number>(bucket_start[value] + bucket_start[value - 1]);
    std::array<slot_number, 256> place{};
    std::copy(bucket_start.begin(), bucket_start.end() - 1, place.begin());
    for (std::size_t i = 0; i < count; ++i) {
        slot_number const slot = order[i];
        spare[place[chunk_of[slot] >> shift & 0xFF]++] = slot;
    }
    std::copy(spare, spare + count, order);
    if (shift == 0)
        return;
    for (std::size_t value = 0; value < 256; ++value) {
        std::size_t const first = bucket_start[value];
        std::size_t const size = bucket_start[value + 1] - first;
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

// Sorts by_name[first, last), slots whose names agree on their first
// `depth` chunks and whose chunk_of holds their chunk from there, by the
// rest of their names, and numbers their groups of equal names in order.
// Only names that agree on a chunk and go on past it (its last byte is not
// padding) are told apart further in, on their next chunk.
void group_by_name(grouping& names, std::size_t first, std::size_t last, std::size_t depth)
{
    std::vector<slot_number>& by_name = names.by_name;
    std::vector<std::uint64_t>& chunk_of = names.chunk_of;
    sort_by_chunk(&by_name[first], &names.spare[first], last - first, chunk_of.data());
    for (std::size_t same_first = first, same_last = first; same_first < last; same_first = same_last) {
        std::uint64_t const chunk = chunk_of[by_name[same_first]];
        while (same_last < last && chunk_of[by_name[same_last]] == chunk)
            ++same_last;
        if (same_last - same_first > 1 && (chunk & 0xFF) != 0) {
            for (std::size_t k = same_first; k < same_last; ++k)
                chunk_of[by_name[k]] =
                    folded_chunk(entry_text(names.list, names.list.slots[by_name[k]]), (depth + 1) * CHUNK_SIZE);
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
// members[start[g + 1] - 1]; and beside each, how many smaller names
// arrived before it.
struct arrivals {
    std::vector<slot_number> members;
    std::vector<slot_number> smaller_before;
};

// Counting arrivals, in one pass over the slots after the first pass: the
// name in slot i arrives in pass i, no pass before it having moved it. e[0]
// is there from the start rather than arriving, but no name is larger, so
// it counts for none. Invariant: on reaching slot s, the counts hold, for
// each group, how many of slots 0..s-1 belong to it.
arrivals count_arrivals(const name_groups& groups)
{
    std::size_t const n = groups.group_of.size();
    arrivals arrived{std::vector<slot_number>(n), std::vector<slot_number>(n)};
    std::vector<slot_number> next(groups.start.begin(), groups.start.end() - 1);
    place_counts counts(groups.count());
    for (std::size_t slot = 0; slot < n; ++slot) {
        slot_number const group = groups.group_of[slot];
        slot_number const member = next[group]++;
        arrived.members[member] = static_cast<slot_number>(slot);
        arrived.smaller_before[member] = counts.counted_before(group);
        counts.count(group);
    }
    return arrived;
}

// Replaying a group: its queue, backwards from the end, fills the group's
// places [first, end) in place_of, by slot. The group's last member joined
// at the end and was then moved on once for every smaller name arriving
// after it; taken out, it leaves the queue as it stood before it joined,
// the name after it first. `counts` has room for the group's places.
//
// Invariant, with k members left: the k places still free, read in order
// and round from free place `front`, hold the queue of the first k members
// as it stood when member k + 1 arrived (at the end of the run, for the
// last member).
void replay_group(const arrivals& arrived, slot_number first, slot_number end, place_counts& counts,
                  std::vector<slot_number>& place_of)
{
    auto const size = static_cast<int>(end - first);
    counts.count_all(static_cast<std::size_t>(size));
    // Every smaller name arrives at some time: as many as come first.
    slot_number smaller_after = first;
    int front = 0;
    for (int members_left = size; members_left > 0; --members_left) {
        slot_number const member = first + static_cast<slot_number>(members_left) - 1;
        slot_number const slot = arrived.members[member];
        // It joined last, at queue position members_left - 1, and each move
        // took it one place nearer the front, round from the front to the end.
        auto const moves = static_cast<int>(smaller_after - arrived.smaller_before[member]);
        int nth = (front + members_left - 1 - moves) % members_left;
        nth += nth < 0 ? members_left : 0;
        place_of[slot] = first + static_cast<slot_number>(counts.take_nth_counted(static_cast<std::size_t>(nth)));
        smaller_after = arrived.smaller_before[member];
        // The name after it now has its free place number, unless it was
        // the last free place; then the first one follows, round.
        front = nth == members_left - 1 ? 0 : nth;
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
//   e = c  aB  Ab  AB  a        (the file held aB c Ab AB a: the first pass
//                                exchanges e[0] with c, a larger name)
//
// Groups: a (place 0), ab (places 1 to 3), c (place 4). Group ab's queue:
// aB arrives and joins [aB]; Ab joins [aB Ab]; AB joins [aB Ab AB]; a, a
// smaller name, arrives and moves the first name to the end: [Ab AB aB].
// The literal procedure gives a Ab AB aB c, so these are the places.
//
// Replaying group ab (first place 1, one smaller name in all, a; each
// member had none before it):
//   3 left, free places 1 2 3, front 0: AB was moved once after it
//     joined, so it is at (0 + 2 - 1) mod 3 = 1, the second free place:
//     place 2. The name after it, aB, is now at free place 1: front 1.
//   2 left, free places 1 3, front 1: the queue stood [aB Ab]; Ab was
//     moved none, so it is at (1 + 1 - 0) mod 2 = 0: place 1. front 0.
//   1 left, free place 3: aB.
// So place 1 Ab, place 2 AB, place 3 aB, as the literal procedure has it.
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
    arrivals const arrived = count_arrivals(groups);
    // The groups' numbers are no longer needed: their array takes the
    // places.
    std::vector<slot_number> place_of = std::move(groups.group_of);
    std::size_t largest_group = 0;
    for (std::size_t group = 0; group < groups.count(); ++group)
        largest_group = std::max<std::size_t>(largest_group, groups.start[group + 1] - groups.start[group]);
    place_counts counts(largest_group);
    for (std::size_t group = 0; group < groups.count(); ++group)
        replay_group(arrived, groups.start[group], groups.start[group + 1], counts, place_of);
    move_to_places(list, place_of);
}

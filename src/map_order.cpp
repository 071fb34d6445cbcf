#include "map_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

namespace {

char fold(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte;
}

// compare_map_names, from byte `start` on.
int compare_from(const map_entry& x, const map_entry& y, std::size_t start)
{
    for (std::size_t at = start; at < x.size(); ++at) {
        auto const p = static_cast<unsigned char>(x[at]);
        auto const q = static_cast<unsigned char>(y[at]);
        if (p == q) {
            if (p == 0)
                return 0;
            continue;
        }
        auto const folded_p = static_cast<unsigned char>(fold(static_cast<char>(p)));
        auto const folded_q = static_cast<unsigned char>(fold(static_cast<char>(q)));
        if (folded_p != folded_q)
            return folded_p < folded_q ? -1 : 1;
    }
    return 0;
}

} // namespace

int compare_map_names(const map_entry& x, const map_entry& y)
{
    return compare_from(x, y, 0);
}

// How the list has always been ordered, and still must be, byte for byte:
//
//   for i in 0..n-1: for j in 0..n-1: if e[i] < e[j]: swap(e[i], e[j])
//
// That takes n * n comparisons. Its result is sorted, so only the order
// within each group of equal names needs working out, and that follows from
// what the passes do:
//
// - Pass 0 carries a largest name into e[0]; it is simulated directly.
// - Every later pass i inserts e[i] into the sorted prefix e[0..i-1]: it
//   lands after the names equal to it, and each group of names larger than
//   it is rotated by one (its first name moves to its end).
//
// So a group behaves as a queue: a name of the group arriving is appended,
// and a smaller name arriving rotates it by one. Counting the smaller
// arrivals between two arrivals of a group (a Fenwick tree over the groups)
// gives every rotation, and replaying the group's arrivals backwards from its
// final slots (a Fenwick tree over the free slots) places each name, all in
// O(n log n).

namespace {

// A slot, a position or a count of them: a list holds at most 4096 names,
// and small indices keep the work in few memory pages. (Not `index`: C
// libraries declare an index() of their own at global scope.)
using small_index = std::uint16_t;
static_assert(MAX_MAP_ENTRIES <= UINT16_MAX);

constexpr std::size_t CHUNK_SIZE = 8;

// The order's arrays that may be short get room for at least this many
// indices. A short block, once freed, stays in a cache of the C library's
// own, in the middle of the memory the order gives back, and the written
// form made next cannot reuse that memory: it touches new pages instead.
constexpr std::size_t LEAST_ROOM = 1024;

// Counts over positions 0..size-1, each 0 or 1 (a Fenwick tree).
class position_counts {
public:
    // All counts 0, or all 1 (set up in linear time). The tree spans a power
    // of two, the positions past `size` never counted, so that finding the
    // nth counted position needs no bounds check.
    void reset(std::size_t size, bool all_counted)
    {
        std::size_t span = 1;
        while (span < size)
            span *= 2;
        tree_.reserve(LEAST_ROOM);
        tree_.assign(span + 1, 0);
        if (all_counted) {
            for (std::size_t at = 1; at <= span; ++at) {
                std::size_t const covered_from = at - lowest_bit(at);
                std::size_t const covered_to = std::min(at, size);
                tree_[at] = static_cast<small_index>(covered_to > covered_from ? covered_to - covered_from : 0);
            }
        }
        top_step_ = span / 2;
    }

    void add(std::size_t position, int amount)
    {
        for (std::size_t at = position + 1; at < tree_.size(); at += lowest_bit(at))
            tree_[at] = static_cast<small_index>(tree_[at] + amount);
    }

    // How many positions before `position` are counted.
    int count_before(std::size_t position) const
    {
        int sum = 0;
        for (std::size_t at = position; at > 0; at -= lowest_bit(at))
            sum += tree_[at];
        return sum;
    }

    // Finds the nth counted position, from 0, and stops counting it, in one
    // descent: the nodes the descent does not pass over are exactly those
    // that count the position. Each step goes one way or the other without
    // a branch: which way is as good as random, and a mispredicted branch
    // costs more than the step.
    std::size_t take_nth_counted(int nth)
    {
        std::size_t at = 0;
        for (std::size_t step = top_step_; step > 0; step /= 2) {
            int const counted = tree_[at + step];
            // All ones to go further, else all zeros: masks, since a
            // compiler may turn a choice back into a branch.
            int const further = -static_cast<int>(counted <= nth);
            tree_[at + step] = static_cast<small_index>(counted - 1 - further);
            at += step & static_cast<std::size_t>(static_cast<std::ptrdiff_t>(further));
            nth -= counted & further;
        }
        --tree_.back();
        return at;
    }

private:
    static std::size_t lowest_bit(std::size_t at) { return at & (~at + 1); }

    std::vector<small_index> tree_;
    std::size_t top_step_ = 0;
};

std::uint64_t byte_swapped(std::uint64_t value)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(value);
#else
    std::uint64_t swapped = 0;
    for (int byte = 0; byte < 8; ++byte, value >>= 8)
        swapped = swapped << 8 | (value & 0xFF);
    return swapped;
#endif
}

// Eight bytes of a name from byte `start` on, folded, as a number, padded
// with 0x00 past the name's end. Numbers compare as the bytes do, and names
// hold no 0x00, so a name that ends first orders first. The eight bytes are
// worked on at once, as one number: every name passes here once or twice.
std::uint64_t folded_chunk(const map_entry& entry, std::size_t start)
{
    // A name of 64 bytes has ended by then: its 0x00 is the entry's last byte.
    if (start + CHUNK_SIZE > entry.size())
        return 0;
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, entry.data() + start, CHUNK_SIZE);
    // The first byte must be the most significant.
    if constexpr (std::endian::native == std::endian::little)
        chunk = byte_swapped(chunk);
    constexpr std::uint64_t ONES = 0x0101010101010101U;
    constexpr std::uint64_t LOW_SEVEN_BITS = 0x7F * ONES;
    // 0x80 in each byte that is 0x00, and nowhere else: no sum carries
    // into the next byte.
    std::uint64_t const zero_bytes = ~(((chunk & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | chunk | LOW_SEVEN_BITS);
    // The bytes before the first 0x00 (all 64 bits when there is none).
    auto const kept_bits = static_cast<unsigned>(std::countl_zero(zero_bytes));
    chunk &= kept_bits == 0 ? 0 : ~std::uint64_t{0} << (64 - kept_bits);
    // 0x80 in each byte from 'A' to 'Z', which then gains 0x20.
    std::uint64_t const low_bits = chunk & LOW_SEVEN_BITS;
    std::uint64_t const from_a = low_bits + (0x80 - 'A') * ONES;
    std::uint64_t const past_z = low_bits + (0x80 - 'Z' - 1) * ONES;
    std::uint64_t const capitals = from_a & ~past_z & ~chunk & 0x80 * ONES;
    return chunk | capitals >> 2;
}

// Whether a name ends within this chunk: its last byte is padding.
bool ends_within(std::uint64_t chunk)
{
    return (chunk & 0xFF) == 0;
}

// One chunk of each slot's name, by slot: the first at the start, and later
// ones as the order goes deeper into names that agree so far. Most
// comparisons are then one integer comparison.
class name_chunks {
public:
    explicit name_chunks(const map_list& list) : list_(list), chunks_(static_cast<std::size_t>(list.count))
    {
        for (std::size_t slot = 0; slot < chunks_.size(); ++slot)
            chunks_[slot] = folded_chunk(*list.slots[slot], 0);
    }

    // compare_map_names of the names in two slots, while every chunk holds
    // its name's first chunk.
    int compare(std::size_t a, std::size_t b) const
    {
        std::uint64_t chunk_a = chunks_[a];
        std::uint64_t chunk_b = chunks_[b];
        for (std::size_t start = CHUNK_SIZE; chunk_a == chunk_b; start += CHUNK_SIZE) {
            if (ends_within(chunk_a))
                return 0;
            chunk_a = folded_chunk(*list_.slots[a], start);
            chunk_b = folded_chunk(*list_.slots[b], start);
        }
        return chunk_a < chunk_b ? -1 : 1;
    }

    // Exchanges the names in two slots, with their chunks.
    void exchange(map_list& list, std::size_t a, std::size_t b)
    {
        std::swap(list.slots[a], list.slots[b]);
        std::swap(chunks_[a], chunks_[b]);
    }

    std::uint64_t operator[](std::size_t slot) const { return chunks_[slot]; }
    void take_chunk(std::size_t slot, std::size_t depth)
    {
        chunks_[slot] = folded_chunk(*list_.slots[slot], depth * CHUNK_SIZE);
    }

private:
    const map_list& list_;
    std::vector<std::uint64_t> chunks_;
};

// The first pass of the exchange sort, done as it is written.
void carry_largest_to_front(map_list& list, name_chunks& names)
{
    for (std::size_t j = 1; j < static_cast<std::size_t>(list.count); ++j) {
        if (names.compare(0, j) < 0)
            names.exchange(list, 0, j);
    }
}

struct name_groups {
    std::vector<small_index> group_of;    // for each slot, its group, 0 for the smallest names
    std::vector<small_index> group_start; // each group's first sorted position, then n

    std::size_t group_count() const { return group_start.size() - 1; }
    int size_of(std::size_t group) const { return group_start[group + 1] - group_start[group]; }
};

// Sorts the slots by name, a chunk at a time, and numbers the groups of
// equal names as it finds them, smallest first. Only names that agree on
// every chunk so far are sorted on the next, so each comparison is one
// integer comparison, however long the names and however many the ties.
class name_grouper {
public:
    name_grouper(name_chunks& names, name_groups& groups) : names_(names), groups_(groups)
    {
        auto const n = groups.group_of.size();
        by_name_.resize(n);
        counted_.resize(n);
        std::iota(by_name_.begin(), by_name_.end(), small_index{0});
        groups_.group_start.reserve(n + 1);
    }

    void group_all()
    {
        sort(0, by_name_.size(), 0);
        groups_.group_start.push_back(static_cast<small_index>(by_name_.size()));
    }

private:
    void add_group(std::size_t first, std::size_t last)
    {
        auto const group = static_cast<small_index>(groups_.group_start.size());
        groups_.group_start.push_back(static_cast<small_index>(first));
        for (std::size_t k = first; k < last; ++k)
            groups_.group_of[by_name_[k]] = group;
    }

    // by_name_[first, last) agree on their first `depth` chunks, and each
    // slot's chunk is its chunk number `depth`.
    void sort(std::size_t first, std::size_t last, std::size_t depth)
    {
        // A short range sorts faster than its values are counted.
        if (last - first < FEW_CHUNKS || !sort_few_chunks(first, last)) {
            auto const begin = by_name_.begin();
            std::sort(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last),
                      [this](small_index a, small_index b) { return names_[a] < names_[b]; });
        }
        std::size_t same_last = first;
        for (std::size_t same_first = first; same_first < last; same_first = same_last) {
            std::uint64_t const chunk = names_[by_name_[same_first]];
            same_last = same_first + 1;
            while (same_last < last && names_[by_name_[same_last]] == chunk)
                ++same_last;
            if (ends_within(chunk) || same_last - same_first == 1) {
                add_group(same_first, same_last);
                continue;
            }
            for (std::size_t k = same_first; k < same_last; ++k)
                names_.take_chunk(by_name_[k], depth + 1);
            sort(same_first, same_last, depth + 1);
        }
    }

    // Sorts by_name_[first, last) by counting, if their chunks take at most
    // FEW_CHUNKS values, as they do in a list of a few names in many cases:
    // a few passes rather than n log n comparisons. False, having changed
    // nothing, if they take more. The passes compare with every value rather
    // than search: which value a name has is as good as random, and a
    // mispredicted branch costs more than the comparisons.
    bool sort_few_chunks(std::size_t first, std::size_t last)
    {
        std::array<std::uint64_t, FEW_CHUNKS> values{};
        std::size_t value_count = 0;
        for (std::size_t k = first; k < last; ++k) {
            std::uint64_t const chunk = names_[by_name_[k]];
            bool seen = false;
            for (std::size_t value = 0; value < value_count; ++value)
                seen |= values[value] == chunk;
            if (seen)
                continue;
            if (value_count == FEW_CHUNKS)
                return false;
            values[value_count++] = chunk;
        }
        // A chunk's place among the values: how many are smaller.
        auto const rank = [&values, value_count](std::uint64_t chunk) {
            std::size_t smaller = 0;
            for (std::size_t value = 0; value < value_count; ++value)
                smaller += values[value] < chunk ? 1 : 0;
            return smaller;
        };
        // Where each value's slots start, then fill.
        std::array<std::size_t, FEW_CHUNKS + 1> next{};
        for (std::size_t k = first; k < last; ++k)
            ++next[rank(names_[by_name_[k]]) + 1];
        for (std::size_t value = 1; value < value_count; ++value)
            next[value] += next[value - 1];
        for (std::size_t k = first; k < last; ++k)
            counted_[next[rank(names_[by_name_[k]])]++] = by_name_[k];
        std::copy_n(counted_.begin(), last - first, by_name_.begin() + static_cast<std::ptrdiff_t>(first));
        return true;
    }

    static constexpr std::size_t FEW_CHUNKS = 16;

    name_chunks& names_;
    name_groups& groups_;
    std::vector<small_index> by_name_;
    std::vector<small_index> counted_;
};

name_groups group_equal_names(name_chunks& names, std::size_t n)
{
    name_groups groups{std::vector<small_index>(n), {}};
    name_grouper(names, groups).group_all();
    return groups;
}

// The slots of each group in arrival order, group after group: group g's
// slots stand at [group_start[g], group_start[g + 1]).
std::vector<small_index> arrivals_by_group(const name_groups& groups)
{
    std::vector<small_index> next;
    next.reserve(LEAST_ROOM);
    next.assign(groups.group_start.begin(), groups.group_start.end() - 1);
    std::vector<small_index> arrivals(groups.group_of.size());
    for (std::size_t slot = 0; slot < arrivals.size(); ++slot)
        arrivals[next[groups.group_of[slot]]++] = static_cast<small_index>(slot);
    return arrivals;
}

// For each slot i >= 1, how many smaller names passes 1..i-1 inserted before
// it. Slot 0 holds a largest name, present from the start. A group of one
// is never rotated in any way that shows, so its count is not needed.
std::vector<small_index> smaller_arrivals_before(const name_groups& groups)
{
    auto const n = groups.group_of.size();
    std::vector<small_index> smaller(n, 0);
    position_counts arrived;
    arrived.reset(groups.group_count(), false);
    for (std::size_t slot = 1; slot < n; ++slot) {
        small_index const group = groups.group_of[slot];
        if (groups.size_of(group) > 1)
            smaller[slot] = static_cast<small_index>(arrived.count_before(group));
        arrived.add(group, 1);
    }
    return smaller;
}

int wrap(int value, int size)
{
    int const rest = value % size;
    return rest < 0 ? rest + size : rest;
}

// Works out where in its group's positions each member ends. The group's
// queue, as it is at the end, fills those positions in order. Going back
// from the last arrival, each arrival's place is found among the positions
// still free, counted cyclically from where the queue started at that time.
void place_group_members(const small_index* members, int member_count, int first_position,
                         const std::vector<small_index>& smaller_before, position_counts& free_places,
                         std::vector<small_index>& position_of)
{
    free_places.reset(static_cast<std::size_t>(member_count), true);
    // Every smaller name arrives at some point, so the group's first
    // position counts all of them.
    int smaller_after = first_position;
    int start = 0;
    for (int size = member_count; size > 0; --size) {
        small_index const slot = members[size - 1];
        int const rotations = smaller_after - smaller_before[slot];
        int const place = wrap(start - rotations + size - 1, size);
        std::size_t const offset = free_places.take_nth_counted(place);
        position_of[slot] = static_cast<small_index>(static_cast<std::size_t>(first_position) + offset);
        smaller_after = smaller_before[slot];
        // place % (size - 1), without a division: place is below size.
        start = place == size - 1 ? 0 : place;
    }
}

std::vector<small_index> final_positions(const name_groups& groups)
{
    std::vector<small_index> const smaller_before = smaller_arrivals_before(groups);
    std::vector<small_index> const arrivals = arrivals_by_group(groups);
    std::vector<small_index> position_of(groups.group_of.size());
    position_counts free_places;
    for (std::size_t group = 0; group < groups.group_count(); ++group) {
        small_index const first_position = groups.group_start[group];
        const small_index* const members = &arrivals[first_position];
        if (groups.size_of(group) == 1)
            position_of[members[0]] = first_position;
        else
            place_group_members(members, groups.size_of(group), first_position, smaller_before, free_places,
                                position_of);
    }
    return position_of;
}

// Moves every entry to its position by exchanges, following each cycle of
// the permutation.
void move_to_positions(map_list& list, std::vector<small_index>& position_of)
{
    for (std::size_t slot = 0; slot < position_of.size(); ++slot) {
        while (position_of[slot] != slot) {
            small_index const target = position_of[slot];
            std::swap(list.slots[slot], list.slots[target]);
            std::swap(position_of[slot], position_of[target]);
        }
    }
}

} // namespace

void sort_map_list(map_list& list)
{
    if (list.count < 2)
        return;
    name_groups groups;
    {
        // Given back before the positions are worked out, whose arrays then
        // take the same memory pages: every page first touched costs.
        name_chunks names(list);
        carry_largest_to_front(list, names);
        groups = group_equal_names(names, static_cast<std::size_t>(list.count));
    }
    std::vector<small_index> position_of = final_positions(groups);
    move_to_positions(list, position_of);
}

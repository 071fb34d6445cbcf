#include "map_order.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

unsigned char folded(char byte)
{
    auto const value = static_cast<unsigned char>(byte);
    return value >= 'A' && value <= 'Z' ? static_cast<unsigned char>(value + ('a' - 'A')) : value;
}

} // namespace

int compare_map_names(const map_entry& x, const map_entry& y)
{
    // Equal bytes fold alike, so the folded bytes alone decide; where they
    // agree and are 0x00, which only 0x00 folds to, both names have ended.
    for (std::size_t at = 0; at < x.size(); ++at) {
        unsigned char const p = folded(x[at]);
        unsigned char const q = folded(y[at]);
        if (p != q)
            return p < q ? -1 : 1;
        if (p == 0)
            return 0;
    }
    return 0;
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

// A slot, a place, a group or a count of them.
using slot_number = std::uint32_t;

// Counts over places 0..size-1 (a Fenwick tree): a count raised, the counts
// before a place summed, or the nth counted place found, in O(log size).
class place_counts {
public:
    explicit place_counts(std::size_t capacity) : tree_(capacity + 1) {}

    // Places 0..size-1, each counted once, or none.
    void reset(std::size_t size, bool all_counted)
    {
        size_ = size;
        // Node `at` sums the counts of the lowest_bit(at) places up to place
        // at - 1.
        for (std::size_t at = 1; at <= size; ++at)
            tree_[at] = all_counted ? static_cast<slot_number>(lowest_bit(at)) : 0;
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
    std::size_t size_ = 0;
};

constexpr std::size_t CHUNK_SIZE = 8;

// Eight bytes of a name from byte `start` on, folded, padded with 0x00 past
// the name's end, as a number whose first byte is the most significant:
// chunks compare as the names do there, a name that ends first first. The
// name must not have ended before `start`.
std::uint64_t folded_chunk(const map_entry& entry, std::size_t start)
{
    std::uint64_t chunk = 0;
    bool ended = false;
    for (std::size_t at = start; at < start + CHUNK_SIZE; ++at) {
        ended = ended || at == entry.size() || entry[at] == 0;
        chunk = chunk << 8 | (ended ? 0 : folded(entry[at]));
    }
    return chunk;
}

// Sorts by_name[first, last), slots whose names agree on their first
// `depth` chunks and whose chunk_of holds their chunk from there, by the
// rest of their names, and numbers their groups of equal names in order:
// in group_of by slot, and group_start[g] where group g starts. Names are
// compared eight folded bytes at a time, as numbers: all on their first
// chunk, then those that agree on it and go on, on the next. Sorting with
// compare_map_names instead, byte by byte, makes a whole run on a full list
// about 1.35 times as long. The chunks stay in a table by slot rather than
// moving with the slots as they are sorted: 12 bytes a name rather than 16
// with padding, four pages fewer for a full list to touch for the first
// time, which costs a run more than looking the chunks up does.
void group_by_name(const map_list& list, std::vector<slot_number>& by_name, std::vector<std::uint64_t>& chunk_of,
                   std::size_t first, std::size_t last, std::size_t depth, std::vector<slot_number>& group_of,
                   std::vector<slot_number>& group_start)
{
    auto const begin = by_name.begin() + static_cast<std::ptrdiff_t>(first);
    auto const end = by_name.begin() + static_cast<std::ptrdiff_t>(last);
    std::sort(begin, end, [&chunk_of](slot_number a, slot_number b) { return chunk_of[a] < chunk_of[b]; });
    for (std::size_t same_first = first, same_last = first; same_first < last; same_first = same_last) {
        std::uint64_t const chunk = chunk_of[by_name[same_first]];
        while (same_last < last && chunk_of[by_name[same_last]] == chunk)
            ++same_last;
        // Names that agree so far and go on past this chunk (its last byte
        // is not padding) are told apart further in.
        if (same_last - same_first > 1 && (chunk & 0xFF) != 0) {
            for (std::size_t k = same_first; k < same_last; ++k)
                chunk_of[by_name[k]] = folded_chunk(*list.slots[by_name[k]], (depth + 1) * CHUNK_SIZE);
            group_by_name(list, by_name, chunk_of, same_first, same_last, depth + 1, group_of, group_start);
            continue;
        }
        for (std::size_t k = same_first; k < same_last; ++k)
            group_of[by_name[k]] = static_cast<slot_number>(group_start.size());
        group_start.push_back(static_cast<slot_number>(same_first));
    }
}

} // namespace

void sort_map_list(map_list& list)
{
    auto const n = static_cast<std::size_t>(list.count);
    if (n < 2)
        return;
    auto& e = list.slots;
    std::vector<slot_number> group_of(n);
    std::vector<slot_number> group_start;
    {
        std::vector<slot_number> by_name(n);
        std::vector<std::uint64_t> chunk_of(n);
        for (std::size_t slot = 0; slot < n; ++slot) {
            by_name[slot] = static_cast<slot_number>(slot);
            chunk_of[slot] = folded_chunk(*e[slot], 0);
        }
        group_start.reserve(n + 1);
        group_by_name(list, by_name, chunk_of, 0, n, 0, group_of, group_start);
        group_start.push_back(static_cast<slot_number>(n));
    }
    std::size_t const group_count = group_start.size() - 1;

    // Pass 0, as written, on the names' groups, which compare as the names
    // do.
    for (std::size_t j = 0; j < n; ++j) {
        if (group_of[0] < group_of[j]) {
            std::swap(e[0], e[j]);
            std::swap(group_of[0], group_of[j]);
        }
    }

    // The members of each group in the order they arrive, group after group:
    // group g's in members[group_start[g], group_start[g + 1]); and beside
    // each, how many smaller names arrived before it. (e[0] is there from
    // the start rather than arriving, but no name is larger, so it counts
    // for none.) One pass makes both, in the order the replay below reads
    // them.
    std::vector<slot_number> members(n);
    std::vector<slot_number> smaller_before(n);
    std::vector<slot_number> next(group_start.begin(), group_start.end() - 1);
    // Counts over the groups first, then over each group's places: sized
    // for no more than that, rather than for the whole list, so that it
    // does not spill past the memory the sorting just gave back.
    std::size_t largest_group = 0;
    for (std::size_t group = 0; group < group_count; ++group)
        largest_group = std::max<std::size_t>(largest_group, group_start[group + 1] - group_start[group]);
    place_counts counts(std::max(group_count, largest_group));
    counts.reset(group_count, false);
    for (std::size_t slot = 0; slot < n; ++slot) {
        slot_number const member = next[group_of[slot]]++;
        members[member] = static_cast<slot_number>(slot);
        smaller_before[member] = counts.counted_before(group_of[slot]);
        counts.count(group_of[slot]);
    }

    // Each group's queue, replayed backwards from the end, fills the group's
    // places in order. Its last member joined at the end and was then moved
    // on once for every smaller name arriving after it. Taken out, it leaves
    // the queue as it stood before it joined, on the places still free, the
    // name after it first. The groups' numbers are no longer needed: their
    // array takes the places.
    std::vector<slot_number> place_of = std::move(group_of);
    for (std::size_t group = 0; group < group_count; ++group) {
        slot_number const first = group_start[group];
        auto const size = static_cast<int>(group_start[group + 1] - first);
        counts.reset(static_cast<std::size_t>(size), true);
        // Every smaller name arrives at some time: as many as come first.
        slot_number smaller_after = first;
        int front = 0; // the queue's first name, counted among the free places
        for (int members_left = size; members_left > 0; --members_left) {
            slot_number const member = first + static_cast<slot_number>(members_left) - 1;
            slot_number const slot = members[member];
            auto const moves = static_cast<int>(smaller_after - smaller_before[member]);
            int nth = (front + members_left - 1 - moves) % members_left;
            nth += nth < 0 ? members_left : 0;
            place_of[slot] = first + static_cast<slot_number>(counts.take_nth_counted(static_cast<std::size_t>(nth)));
            smaller_after = smaller_before[member];
            front = nth == members_left - 1 ? 0 : nth;
        }
    }

    // Each name to its place, by exchanges along each cycle of places.
    for (std::size_t slot = 0; slot < n; ++slot) {
        while (place_of[slot] != slot) {
            slot_number const place = place_of[slot];
            std::swap(e[slot], e[place]);
            std::swap(place_of[slot], place_of[place]);
        }
    }
}

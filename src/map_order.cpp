#include "map_order.h"

#include <algorithm>
#include <cstdint>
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

// Counts over positions 0..size-1, each 0 or 1 (a Fenwick tree).
class position_counts {
public:
    // All counts 0, or all 1 (set up in linear time).
    void reset(std::size_t size, bool all_counted)
    {
        tree_.assign(size + 1, 0);
        if (all_counted)
            for (std::size_t at = 1; at < tree_.size(); ++at)
                tree_[at] = static_cast<small_index>(lowest_bit(at));
        top_step_ = 1;
        while (top_step_ * 2 < tree_.size())
            top_step_ *= 2;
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

    // The nth counted position, from 0.
    std::size_t nth_counted(int nth) const
    {
        std::size_t at = 0;
        for (std::size_t step = top_step_; step > 0; step /= 2) {
            if (at + step < tree_.size() && tree_[at + step] <= nth) {
                at += step;
                nth -= tree_[at];
            }
        }
        return at;
    }

private:
    static std::size_t lowest_bit(std::size_t at) { return at & (~at + 1); }

    std::vector<small_index> tree_;
    std::size_t top_step_ = 1;
};

// The first 8 bytes of each name, folded, as a number: most comparisons of
// distinct names are settled by one integer comparison. Names hold no 0x00,
// so the padding of a short name cannot be mistaken for a byte of it.
class name_heads {
public:
    static constexpr std::size_t HEAD_SIZE = 8;

    explicit name_heads(const map_list& list) : list_(list), heads_(static_cast<std::size_t>(list.count))
    {
        for (std::size_t slot = 0; slot < heads_.size(); ++slot) {
            std::string_view const text = entry_text(*list.slots[slot]);
            std::uint64_t head = 0;
            for (std::size_t at = 0; at < HEAD_SIZE; ++at)
                head = head << 8 | (at < text.size() ? static_cast<unsigned char>(fold(text[at])) : 0U);
            heads_[slot] = head;
        }
    }

    // compare_map_names of the names in two slots.
    int compare(std::size_t a, std::size_t b) const
    {
        if (heads_[a] != heads_[b])
            return heads_[a] < heads_[b] ? -1 : 1;
        if ((heads_[a] & 0xFF) == 0) // both end within the head
            return 0;
        return compare_from(*list_.slots[a], *list_.slots[b], HEAD_SIZE);
    }

    // Exchanges the names in two slots, with their heads.
    void exchange(map_list& list, std::size_t a, std::size_t b)
    {
        std::swap(list.slots[a], list.slots[b]);
        std::swap(heads_[a], heads_[b]);
    }

private:
    const map_list& list_;
    std::vector<std::uint64_t> heads_;
};

// The first pass of the exchange sort, done as it is written.
void carry_largest_to_front(map_list& list, name_heads& names)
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

name_groups group_equal_names(const map_list& list, const name_heads& names)
{
    auto const n = static_cast<std::size_t>(list.count);
    std::vector<small_index> by_name(n);
    std::iota(by_name.begin(), by_name.end(), small_index{0});
    std::sort(by_name.begin(), by_name.end(),
              [&names](small_index a, small_index b) { return names.compare(a, b) < 0; });

    name_groups groups{std::vector<small_index>(n), {}};
    groups.group_start.reserve(n + 1);
    groups.group_start.push_back(0);
    small_index group = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && names.compare(by_name[k - 1], by_name[k]) != 0) {
            ++group;
            groups.group_start.push_back(static_cast<small_index>(k));
        }
        groups.group_of[by_name[k]] = group;
    }
    groups.group_start.push_back(static_cast<small_index>(n));
    return groups;
}

// The slots of each group in arrival order, group after group: group g's
// slots stand at [group_start[g], group_start[g + 1]).
std::vector<small_index> arrivals_by_group(const name_groups& groups)
{
    std::vector<small_index> next(groups.group_start.begin(), groups.group_start.end() - 1);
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
        std::size_t const offset = free_places.nth_counted(place);
        free_places.add(offset, -1);
        position_of[slot] = static_cast<small_index>(static_cast<std::size_t>(first_position) + offset);
        smaller_after = smaller_before[slot];
        start = size > 1 ? place % (size - 1) : 0;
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
    name_heads names(list);
    carry_largest_to_front(list, names);
    std::vector<small_index> position_of = final_positions(group_equal_names(list, names));
    move_to_positions(list, position_of);
}

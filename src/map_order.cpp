#include "map_order.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

int compare_map_names(const map_entry& x, const map_entry& y)
{
    for (std::size_t at = 0; at < x.size(); ++at) {
        auto p = static_cast<unsigned char>(x[at]);
        auto q = static_cast<unsigned char>(y[at]);
        if (p == q) {
            if (p == 0)
                return 0;
            continue;
        }
        if (p >= 'A' && p <= 'Z')
            p += 'a' - 'A';
        if (q >= 'A' && q <= 'Z')
            q += 'a' - 'A';
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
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

// Counts over positions 0..size-1, each 0 or 1 (a Fenwick tree).
class position_counts {
public:
    // All counts 0, or all 1 (set up in linear time).
    void reset(int size, bool all_counted)
    {
        tree_.assign(static_cast<std::size_t>(size) + 1, 0);
        if (all_counted)
            for (std::size_t at = 1; at < tree_.size(); ++at)
                tree_[at] = static_cast<int>(lowest_bit(at));
        top_step_ = 1;
        while (top_step_ * 2 < tree_.size())
            top_step_ *= 2;
    }

    void add(int position, int amount)
    {
        for (auto at = static_cast<std::size_t>(position) + 1; at < tree_.size(); at += lowest_bit(at))
            tree_[at] += amount;
    }

    // How many positions before `position` are counted.
    int count_before(int position) const
    {
        int sum = 0;
        for (auto at = static_cast<std::size_t>(position); at > 0; at -= lowest_bit(at))
            sum += tree_[at];
        return sum;
    }

    // The nth counted position, from 0.
    int nth_counted(int nth) const
    {
        std::size_t at = 0;
        for (std::size_t step = top_step_; step > 0; step /= 2) {
            if (at + step < tree_.size() && tree_[at + step] <= nth) {
                at += step;
                nth -= tree_[at];
            }
        }
        return static_cast<int>(at);
    }

private:
    static std::size_t lowest_bit(std::size_t at) { return at & (~at + 1); }

    std::vector<int> tree_;
    std::size_t top_step_ = 1;
};

// The first pass of the exchange sort, done as it is written.
void carry_largest_to_front(map_list& list)
{
    auto& first = list.slots[0];
    for (int j = 1; j < list.count; ++j) {
        auto& other = list.slots[static_cast<std::size_t>(j)];
        if (compare_map_names(*first, *other) < 0)
            std::swap(first, other);
    }
}

char fold(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte;
}

// The names with 'A'..'Z' folded to 'a'..'z', side by side in one block.
// Plain byte order on these (shorter first on a common start) is exactly
// compare_map_names, and runs as memcmp over memory that stays in cache.
// The first 8 bytes also make a number, so that most comparisons are one
// integer comparison.
class folded_names {
public:
    explicit folded_names(const map_list& list)
        : bytes_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(list.count) * MAX_MAP_NAME)),
          sizes_(static_cast<std::size_t>(list.count)), heads_(static_cast<std::size_t>(list.count))
    {
        for (std::size_t slot = 0; slot < sizes_.size(); ++slot) {
            std::string_view const text = entry_text(*list.slots[slot]);
            char* const folded = &bytes_[slot * MAX_MAP_NAME];
            std::transform(text.begin(), text.end(), folded, fold);
            sizes_[slot] = static_cast<unsigned char>(text.size());
            heads_[slot] = head_of({folded, text.size()});
        }
    }

    bool before(int a, int b) const
    {
        auto const x = static_cast<std::size_t>(a);
        auto const y = static_cast<std::size_t>(b);
        if (heads_[x] != heads_[y])
            return heads_[x] < heads_[y];
        return tail(x) < tail(y);
    }

    bool equal(int a, int b) const
    {
        auto const x = static_cast<std::size_t>(a);
        auto const y = static_cast<std::size_t>(b);
        return heads_[x] == heads_[y] && tail(x) == tail(y);
    }

private:
    static constexpr std::size_t HEAD_SIZE = 8;

    // Names hold no 0x00, so the padding cannot be mistaken for a byte.
    static std::uint64_t head_of(std::string_view folded)
    {
        std::uint64_t head = 0;
        for (std::size_t at = 0; at < HEAD_SIZE; ++at)
            head = head << 8 | (at < folded.size() ? static_cast<unsigned char>(folded[at]) : 0U);
        return head;
    }

    std::string_view tail(std::size_t slot) const
    {
        std::size_t const size = sizes_[slot];
        return size > HEAD_SIZE ? std::string_view(&bytes_[slot * MAX_MAP_NAME + HEAD_SIZE], size - HEAD_SIZE)
                                : std::string_view();
    }

    std::unique_ptr<char[]> bytes_;
    std::vector<unsigned char> sizes_;
    std::vector<std::uint64_t> heads_;
};

struct name_groups {
    std::vector<int> group_of;    // for each slot, its group, 0 for the smallest names
    std::vector<int> group_start; // each group's first sorted position, then n

    int size_of(int group) const
    {
        return group_start[static_cast<std::size_t>(group) + 1] - group_start[static_cast<std::size_t>(group)];
    }
};

name_groups group_equal_names(const map_list& list)
{
    int const n = list.count;
    folded_names const names(list);
    std::vector<int> by_name(static_cast<std::size_t>(n));
    std::iota(by_name.begin(), by_name.end(), 0);
    std::sort(by_name.begin(), by_name.end(), [&names](int a, int b) { return names.before(a, b); });

    name_groups groups{std::vector<int>(static_cast<std::size_t>(n)), {0}};
    int group = 0;
    for (int k = 0; k < n; ++k) {
        auto const slot = by_name[static_cast<std::size_t>(k)];
        if (k > 0 && !names.equal(by_name[static_cast<std::size_t>(k - 1)], slot)) {
            ++group;
            groups.group_start.push_back(k);
        }
        groups.group_of[static_cast<std::size_t>(slot)] = group;
    }
    groups.group_start.push_back(n);
    return groups;
}

// The slots of each group in arrival order, group after group: group g's
// slots stand at [group_start[g], group_start[g + 1]).
std::vector<int> arrivals_by_group(const name_groups& groups)
{
    std::vector<int> next(groups.group_start.begin(), groups.group_start.end() - 1);
    std::vector<int> arrivals(groups.group_of.size());
    for (std::size_t slot = 0; slot < arrivals.size(); ++slot)
        arrivals[static_cast<std::size_t>(next[static_cast<std::size_t>(groups.group_of[slot])]++)] =
            static_cast<int>(slot);
    return arrivals;
}

// For each slot i >= 1, how many smaller names passes 1..i-1 inserted before
// it. Slot 0 holds a largest name, present from the start. A group of one
// is never rotated in any way that shows, so its count is not needed.
std::vector<int> smaller_arrivals_before(const name_groups& groups)
{
    auto const n = groups.group_of.size();
    std::vector<int> smaller(n, 0);
    position_counts arrived;
    arrived.reset(static_cast<int>(groups.group_start.size()), false);
    for (std::size_t slot = 1; slot < n; ++slot) {
        int const group = groups.group_of[slot];
        if (groups.size_of(group) > 1)
            smaller[slot] = arrived.count_before(group);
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
void place_group_members(const int* members, int member_count, int first_position,
                         const std::vector<int>& smaller_before, position_counts& free_places,
                         std::vector<int>& position_of)
{
    free_places.reset(member_count, true);
    // Every smaller name arrives at some point, so the group's first
    // position counts all of them.
    int smaller_after = first_position;
    int start = 0;
    for (int size = member_count; size > 0; --size) {
        auto const slot = static_cast<std::size_t>(members[size - 1]);
        int const rotations = smaller_after - smaller_before[slot];
        int const place = wrap(start - rotations + size - 1, size);
        int const offset = free_places.nth_counted(place);
        free_places.add(offset, -1);
        position_of[slot] = first_position + offset;
        smaller_after = smaller_before[slot];
        start = size > 1 ? place % (size - 1) : 0;
    }
}

std::vector<int> final_positions(const name_groups& groups, const std::vector<int>& smaller_before)
{
    std::vector<int> const arrivals = arrivals_by_group(groups);
    std::vector<int> position_of(groups.group_of.size());
    position_counts free_places;
    int const group_count = static_cast<int>(groups.group_start.size()) - 1;
    for (int group = 0; group < group_count; ++group) {
        int const first_position = groups.group_start[static_cast<std::size_t>(group)];
        const int* const members = &arrivals[static_cast<std::size_t>(first_position)];
        if (groups.size_of(group) == 1)
            position_of[static_cast<std::size_t>(members[0])] = first_position;
        else
            place_group_members(members, groups.size_of(group), first_position, smaller_before, free_places,
                                position_of);
    }
    return position_of;
}

} // namespace

void sort_map_list(map_list& list)
{
    if (list.count < 2)
        return;
    carry_largest_to_front(list);
    name_groups const groups = group_equal_names(list);
    std::vector<int> const position_of = final_positions(groups, smaller_arrivals_before(groups));

    std::vector<std::unique_ptr<map_entry>> sorted(static_cast<std::size_t>(list.count));
    for (std::size_t slot = 0; slot < sorted.size(); ++slot)
        sorted[static_cast<std::size_t>(position_of[slot])] = std::move(list.slots[slot]);
    std::move(sorted.begin(), sorted.end(), list.slots.begin());
}

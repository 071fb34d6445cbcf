#include "map_order.h"

#include <algorithm>
#include <numeric>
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

// Counts over positions 0..size-1 (a Fenwick tree).
class position_counts {
public:
    explicit position_counts(int size) : tree_(static_cast<std::size_t>(size) + 1, 0) {}

    void add(int position, int amount)
    {
        for (auto at = static_cast<std::size_t>(position) + 1; at < tree_.size(); at += at & (~at + 1))
            tree_[at] += amount;
    }

    // The sum of the counts at positions before `position`.
    int sum_before(int position) const
    {
        int sum = 0;
        for (auto at = static_cast<std::size_t>(position); at > 0; at -= at & (~at + 1))
            sum += tree_[at];
        return sum;
    }

    // The position holding the nth unit counted (from 0), for counts of 0 or 1.
    int nth_counted(int nth) const
    {
        std::size_t at = 0;
        std::size_t step = 1;
        while (step * 2 < tree_.size())
            step *= 2;
        for (; step > 0; step /= 2) {
            if (at + step < tree_.size() && tree_[at + step] <= nth) {
                at += step;
                nth -= tree_[at];
            }
        }
        return static_cast<int>(at);
    }

private:
    std::vector<int> tree_;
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

struct name_groups {
    std::vector<int> group_of;    // for each slot, its group, 0 for the smallest names
    std::vector<int> group_start; // each group's first sorted position, then n
};

name_groups group_equal_names(const map_list& list)
{
    int const n = list.count;
    std::vector<int> by_name(static_cast<std::size_t>(n));
    std::iota(by_name.begin(), by_name.end(), 0);
    auto const name = [&list](int slot) -> const map_entry& { return *list.slots[static_cast<std::size_t>(slot)]; };
    std::sort(by_name.begin(), by_name.end(),
              [&name](int a, int b) { return compare_map_names(name(a), name(b)) < 0; });

    name_groups groups{std::vector<int>(static_cast<std::size_t>(n)), {0}};
    int group = 0;
    for (int k = 0; k < n; ++k) {
        if (k > 0 && compare_map_names(name(by_name[static_cast<std::size_t>(k - 1)]),
                                       name(by_name[static_cast<std::size_t>(k)])) != 0) {
            ++group;
            groups.group_start.push_back(k);
        }
        groups.group_of[static_cast<std::size_t>(by_name[static_cast<std::size_t>(k)])] = group;
    }
    groups.group_start.push_back(n);
    return groups;
}

// For each slot i >= 1, how many smaller names pass i' < i inserted before it.
// Slot 0 holds a largest name, present from the start.
std::vector<int> smaller_arrivals_before(const name_groups& groups)
{
    auto const n = groups.group_of.size();
    std::vector<int> smaller(n, 0);
    position_counts arrived(static_cast<int>(groups.group_start.size()));
    for (std::size_t slot = 1; slot < n; ++slot) {
        smaller[slot] = arrived.sum_before(groups.group_of[slot]);
        arrived.add(groups.group_of[slot], 1);
    }
    return smaller;
}

int wrap(int value, int size)
{
    int const rest = value % size;
    return rest < 0 ? rest + size : rest;
}

// Works out the final position of every slot. The group's queue, as it is
// at the end, fills its sorted positions in order. Going back from the last
// arrival, each arrival's place is found among the positions still free,
// counted cyclically from where the queue started at that time.
std::vector<int> final_positions(const name_groups& groups, const std::vector<int>& smaller_before)
{
    int const n = static_cast<int>(groups.group_of.size());
    int const group_count = static_cast<int>(groups.group_start.size()) - 1;

    std::vector<std::vector<int>> arrivals(static_cast<std::size_t>(group_count));
    for (int slot = 0; slot < n; ++slot)
        arrivals[static_cast<std::size_t>(groups.group_of[static_cast<std::size_t>(slot)])].push_back(slot);

    position_counts free_positions(n);
    for (int position = 0; position < n; ++position)
        free_positions.add(position, 1);

    std::vector<int> position_of(static_cast<std::size_t>(n));
    for (int group = 0; group < group_count; ++group) {
        auto const& members = arrivals[static_cast<std::size_t>(group)];
        int const first_position = groups.group_start[static_cast<std::size_t>(group)];
        // Every smaller name arrives at some point, so the group's first
        // position counts all of them.
        int smaller_after = first_position;
        int start = 0;
        for (int size = static_cast<int>(members.size()); size > 0; --size) {
            int const slot = members[static_cast<std::size_t>(size - 1)];
            int const rotations = smaller_after - smaller_before[static_cast<std::size_t>(slot)];
            int const place = wrap(start - rotations + size - 1, size);
            int const position = free_positions.nth_counted(place);
            free_positions.add(position, -1);
            position_of[static_cast<std::size_t>(slot)] = position;
            smaller_after = smaller_before[static_cast<std::size_t>(slot)];
            start = size > 1 ? place % (size - 1) : 0;
        }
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

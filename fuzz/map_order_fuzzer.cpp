// The fast order on lists the fuzzer builds: the exact arrangement of the
// literal exchange sort, in non-decreasing order, a permutation of the input.
//
// Input: names one after another, each a length byte and then its bytes. A
// length byte with its top bit set takes its bytes from a tiny alphabet of
// case variants, so that names equal but for case are common.

#include "exchange_sort.h"
#include "fuzz_check.h"
#include "list_builder.h"
#include "map_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int MAX_FUZZ_NAMES = 64; // the reference is quadratic

std::vector<std::string> names_from(const std::uint8_t* data, std::size_t size)
{
    static constexpr char tiny_alphabet[] = {'a', 'A', 'b', 'B', 'z', 'Z', '_', '`', '{', '\0'};
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < size && names.size() < MAX_FUZZ_NAMES) {
        std::uint8_t const header = data[at++];
        std::size_t const length = std::min<std::size_t>(header & 0x3F, size - at);
        std::string name;
        for (std::size_t i = 0; i < length; ++i) {
            std::uint8_t const byte = data[at + i];
            name += (header & 0x80) ? tiny_alphabet[byte % sizeof tiny_alphabet] : static_cast<char>(byte);
        }
        at += length;
        names.push_back(name);
    }
    return names;
}

// The input position of every entry, in the list's order.
std::vector<int> arrangement(const map_list& list, const std::map<std::uint32_t, int>& input_position)
{
    std::vector<int> positions;
    for (std::uint32_t const start : entry_starts(list))
        positions.push_back(input_position.at(start));
    return positions;
}

std::map<std::uint32_t, int> input_positions(const map_list& list)
{
    std::map<std::uint32_t, int> positions;
    for (std::uint32_t const start : entry_starts(list))
        positions.emplace(start, static_cast<int>(positions.size()));
    return positions;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> const names = names_from(data, size);
    auto fast = make_map_list(names);
    auto reference = make_map_list(names);
    auto const fast_input = input_positions(*fast);
    auto const reference_input = input_positions(*reference);

    // The comparison itself, against the literal one, on neighbours.
    for (int i = 1; i < fast->count; ++i) {
        std::string_view const x = entry_text(*fast, fast->slots[static_cast<std::size_t>(i - 1)]);
        std::string_view const y = entry_text(*fast, fast->slots[static_cast<std::size_t>(i)]);
        int const literal = literal_compare_map_names(x, y);
        int const fast_result = compare_map_names(x, y);
        FUZZ_CHECK((literal < 0) == (fast_result < 0) && (literal > 0) == (fast_result > 0));
    }

    sort_map_list(*fast);
    exchange_sort_map_list(*reference);

    FUZZ_CHECK(fast->count == static_cast<int>(names.size()));
    FUZZ_CHECK(arrangement(*fast, fast_input) == arrangement(*reference, reference_input));
    for (int i = 1; i < fast->count; ++i)
        FUZZ_CHECK(literal_compare_map_names(entry_text(*fast, fast->slots[static_cast<std::size_t>(i - 1)]),
                                             entry_text(*fast, fast->slots[static_cast<std::size_t>(i)])) <= 0);
    std::vector<int> permutation = arrangement(*fast, fast_input);
    std::sort(permutation.begin(), permutation.end());
    for (int i = 0; i < fast->count; ++i)
        FUZZ_CHECK(permutation[static_cast<std::size_t>(i)] == i);
    return 0;
}

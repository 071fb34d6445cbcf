// sort_map_list against the literal exchange sort it must match, on the
// shapes of list that matter: distinct names, many names equal but for case
// (short ones, ones longer than eight bytes, as in the whole-run comparison,
// and ones that agree on their first sixteen), all equal, already ordered
// and reversed.

#include "exchange_sort.h"
#include "list_builder.h"
#include "map_order.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

enum pattern { distinct, tie_heavy, tie_heavy_long, long_prefix, all_equal, ordered, reversed };

std::string with_random_case(std::string name, std::mt19937& random)
{
    for (char& letter : name)
        if (random() % 2)
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    return name;
}

std::vector<std::string> make_names(pattern shape, int count)
{
    // The same lists on every run, so that runs compare.
    std::mt19937 random(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        switch (shape) {
        case tie_heavy: // 16 names, each in many case variants
            names.push_back(with_random_case("de_map" + std::to_string(random() % 16), random));
            break;
        case tie_heavy_long: // 64 names of 9 bytes, which agree on their first 7
            names.push_back(with_random_case("de_map_" + std::to_string(10 + random() % 64), random));
            break;
        case long_prefix: // 64 names of 18 bytes, which agree on their first 16
            names.push_back(with_random_case("cs_office_night_" + std::to_string(10 + random() % 64), random));
            break;
        case all_equal:
            names.push_back(with_random_case("arena", random));
            break;
        default:
            names.push_back(with_random_case("map_" + std::to_string(random()), random));
            break;
        }
    }
    auto const before = [](const std::string& x, const std::string& y) { return sign_of_comparison(x, y) < 0; };
    if (shape == ordered)
        std::sort(names.begin(), names.end(), before);
    if (shape == reversed)
        std::sort(names.rbegin(), names.rend(), before);
    return names;
}

// Each iteration sorts the same unsorted list: the slots are set back to
// the original arrangement of the same entries before each sort.
template <void (*sort)(map_list&)>
void sort_list(benchmark::State& state, pattern shape, int n)
{
    auto list = make_map_list(make_names(shape, n));
    std::vector<map_entry> original;
    original.reserve(static_cast<std::size_t>(list->count));
    for (int i = 0; i < list->count; ++i)
        original.push_back(list->slots[static_cast<std::size_t>(i)]);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(original.begin(), original.end(), list->slots.begin());
        state.ResumeTiming();
        sort(*list);
        benchmark::DoNotOptimize(list->slots[0]);
    }
}

void fast_sort(map_list& list)
{
    sort_map_list(list);
}

void exchange_sort(map_list& list)
{
    exchange_sort_map_list(list);
}

const struct {
    pattern shape;
    const char* name;
} patterns[] = {
    {distinct, "distinct"},       {tie_heavy, "tie_heavy"}, {tie_heavy_long, "tie_heavy_long"},
    {long_prefix, "long_prefix"}, {all_equal, "all_equal"}, {ordered, "ordered"},
    {reversed, "reversed"},
};

} // namespace

int main(int argc, char** argv)
{
    for (const auto& p : patterns) {
        for (int n : {64, 512, 4096}) {
            std::string const suffix = std::string("/") + p.name + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(("sort_map_list" + suffix).c_str(), sort_list<fast_sort>, p.shape, n)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("exchange_sort" + suffix).c_str(), sort_list<exchange_sort>, p.shape, n)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

// sort_map_list against the literal exchange sort it must match, on the
// shapes of list that matter: distinct names, many names equal but for case
// (short ones, ones longer than eight bytes, as in the whole-run comparison,
// and ones that agree on their first sixteen), all equal, already ordered
// and reversed, and one name in many cases with a smaller name between
// each two (the queue of names equal but for case at its longest); each also
// cold, its caches flushed and its memory given back before every sort, as
// a run meets it. And the reading alone: the list's text read into a table,
// and an already sorted text seen as such, on full lists and on one padded
// to 64 MiB with separators.

#include "exchange_sort.h"
#include "list_builder.h"
#include "list_text.h"
#include "map_order.h"

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

enum pattern { distinct, tie_heavy, tie_heavy_long, long_prefix, all_equal, ordered, reversed, interleaved };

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
        case interleaved: // one name in many cases, every other one a smaller name
            names.push_back(i % 2 ? with_random_case("zone", random) : "map_" + std::to_string(random()));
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

// What a run's first touch of its memory meets: nothing of it in the
// caches. Writing more than any cache holds pushes the list out.
void flush_caches()
{
    static std::vector<char> sweep(std::size_t{64} * 1024 * 1024);
    for (std::size_t at = 0; at < sweep.size(); at += 64)
        sweep[at] = static_cast<char>(sweep[at] + 1);
    benchmark::DoNotOptimize(sweep.data());
}

// And the memory a run's order takes is new to the process: each page
// faults in as it is first touched. The C library is asked to give back
// what the sort before freed, where it can be (glibc).
void give_back_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void sort_list_cold(benchmark::State& state, pattern shape, int n)
{
    auto list = make_map_list(make_names(shape, n));
    std::vector<map_entry> original(list->slots.begin(), list->slots.begin() + list->count);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(original.begin(), original.end(), list->slots.begin());
        flush_caches();
        give_back_free_memory();
        state.ResumeTiming();
        sort_map_list(*list);
        benchmark::DoNotOptimize(list->slots[0]);
    }
}

// The names' written form: each followed by CR LF, in the order given.
std::string written(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + "\r\n";
    return text;
}

void read_list(benchmark::State& state, const std::string& text)
{
    auto list = std::make_unique<map_list>();
    for (auto _ : state) {
        list->count = 0;
        benchmark::DoNotOptimize(load_map_list(text, *list));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void see_sorted(benchmark::State& state, const std::string& text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(is_written_in_order(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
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
    {distinct, "distinct"},       {tie_heavy, "tie_heavy"},     {tie_heavy_long, "tie_heavy_long"},
    {long_prefix, "long_prefix"}, {all_equal, "all_equal"},     {ordered, "ordered"},
    {reversed, "reversed"},       {interleaved, "interleaved"},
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
    for (const auto& p : patterns)
        for (int n : {100, 4096})
            benchmark::RegisterBenchmark(
                ("sort_map_list_cold/" + std::string(p.name) + "/" + std::to_string(n)).c_str(), sort_list_cold,
                p.shape, n)
                ->Unit(benchmark::kMicrosecond);
    // Texts made once, kept for the whole program.
    static std::string const tie_text = written(make_names(tie_heavy_long, 4096));
    static std::string const long_text = written(make_names(long_prefix, 4096));
    static std::string const sorted_text = written(make_names(ordered, 4096));
    static std::string const padded_text = tie_text + std::string(std::size_t{64} * 1024 * 1024 - tie_text.size(), ' ');
    benchmark::RegisterBenchmark("load_map_list/tie_heavy_long/4096", read_list, tie_text)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("load_map_list/long_prefix/4096", read_list, long_text)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("load_map_list/padded_to_64_MiB", read_list, padded_text)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("is_written_in_order/ordered/4096", see_sorted, sorted_text)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

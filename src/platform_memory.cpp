#include "platform_memory.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#endif

namespace {

#if defined(__linux__)
// Memory of this size or more comes in pages of 2 MiB where the system has
// them: a list near the largest one a run takes (64 MiB) then costs 32
// faults, not 16,384, and its read takes about half as long.
constexpr std::size_t HUGE_PAGE = std::size_t{2} * 1024 * 1024;
constexpr std::size_t HUGE_PAGES_FROM = 2 * HUGE_PAGE;

void* obtain_in_huge_pages(std::size_t bytes)
{
    // Room to start at a multiple of the huge page's size.
    void* const block = ::mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    std::uintptr_t const start = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* const aligned = reinterpret_cast<void*>(start); // NOLINT(performance-no-int-to-ptr)
    // Only advice: without it the memory still serves, in small pages.
    static_cast<void>(::madvise(aligned, bytes, MADV_HUGEPAGE));
    return aligned;
}
#endif

} // namespace

void* obtain_populated_memory(std::size_t bytes)
{
#if defined(__linux__)
    if (bytes >= HUGE_PAGES_FROM)
        return obtain_in_huge_pages(bytes);
    void* const block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#else
    static_cast<void>(bytes);
    return nullptr;
#endif
}

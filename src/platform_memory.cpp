#include "platform_memory.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#endif

void* obtain_lasting_memory(std::size_t bytes)
{
#if defined(__linux__)
    constexpr std::size_t HUGE_PAGE = std::size_t{2} * 1024 * 1024;
    bool const in_huge_pages = bytes >= 2 * HUGE_PAGE;
    // Room to start at a multiple of the huge page's size.
    std::size_t const room = in_huge_pages ? bytes + HUGE_PAGE : bytes;
    void* const block = ::mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    if (!in_huge_pages)
        return block;
    std::uintptr_t const start = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* const aligned = reinterpret_cast<void*>(start); // NOLINT(performance-no-int-to-ptr)
    // Only advice: without it the memory still serves, in small pages.
    static_cast<void>(::madvise(aligned, bytes, MADV_HUGEPAGE));
    return aligned;
#else
    static_cast<void>(bytes);
    return nullptr;
#endif
}

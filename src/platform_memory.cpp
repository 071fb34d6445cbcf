/*
 * Asks Linux for a private anonymous mapping and turns mmap's MAP_FAILED, which is not null, into
 * the promised nullptr.
 */
#include "platform_memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* obtain_populated_memory(std::size_t bytes)
{
#if defined(__linux__)
    void* const block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
#else
    static_cast<void>(bytes);
    return nullptr;
#endif
}

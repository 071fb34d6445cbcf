#pragma once

// How the run obtains memory it keeps to its end, one module for every
// platform.

#include <cstddef>

// `bytes` of memory for the rest of the run, its pages in place at once:
// one call instead of a fault for each page first touched, which saves
// 7 to 9% of a full run's time on Linux, measured at 2315b84; a large
// block comes in huge pages where the system has them instead. nullptr
// where the system cannot give memory so; then the heap serves. Never
// given back: the system takes it back when the process ends.
void* obtain_populated_memory(std::size_t bytes);

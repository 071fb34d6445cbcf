#pragma once

// Reading a file whole, or comparing it with bytes, through the file
// system's primitive operations.

#include "platform_files.h"

#include <cstdint>
#include <string_view>

// Reads the whole file, expecting about `expected_size` bytes, into
// `bytes`, memory the run keeps to its end, read there once and never
// copied; unless it goes past `limit`, which sets `too_large` and leaves
// `bytes` empty. Like a primitive, it returns what the system said.
fs_result read_whole(const fs_handle& file, std::int64_t expected_size, std::int64_t limit, std::string_view& bytes,
                     bool& too_large);

// Sets `same` to whether the file holds exactly `expected`.
fs_result holds_exactly(const fs_handle& file, std::string_view expected, bool& same);

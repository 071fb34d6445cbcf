#pragma once

// Reading a file whole, or comparing it with bytes, through the file
// system's primitive operations.

#include "platform_files.h"

#include <cstdint>
#include <string>
#include <string_view>

// Reads the whole file, expecting about `expected_size` bytes. `too_large`
// says the file went past `limit`.
fs_result read_whole(const fs_handle& file, std::int64_t expected_size, std::int64_t limit, std::string& bytes,
                     bool& too_large);

// Whether the file holds exactly `expected`, read in one call.
fs_result holds_exactly(const fs_handle& file, std::string_view expected, bool& same);

#pragma once

// Reading a file whole, or comparing it with bytes, through the file
// system's primitive operations.

#include "platform_files.h"

#include <cstdint>
#include <string_view>

struct whole_file {
    fs_result outcome;
    // In memory the run keeps to its end, read there once and never copied.
    std::string_view bytes;
    bool too_large = false; // past the limit: `bytes` are not the file's
};

// Reads the whole file, expecting about `expected_size` bytes, unless it
// goes past `limit`.
whole_file read_whole(const fs_handle& file, std::int64_t expected_size, std::int64_t limit);

struct comparison {
    fs_result outcome;
    bool same = false;
};

// Whether the file holds exactly `expected`.
comparison holds_exactly(const fs_handle& file, std::string_view expected);

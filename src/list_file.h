#pragma once

#include "status.h"

#include <cstdint>
#include <string>
#include <string_view>

// Everything that touches the file system goes through here, so that another
// platform needs only its own version of this module.

// Enough to tell whether the list was replaced or rewritten by someone else
// since it was read.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    bool operator==(const file_identity&) const = default;
};

struct list_file_contents {
    std::string bytes;
    file_identity identity;
};

// No real list comes near this; it bounds what one run may take.
inline constexpr std::int64_t MAX_LIST_FILE_SIZE = std::int64_t{64} * 1024 * 1024;

// Reads the whole list file, which must be a regular file.
status read_list_file(const char* name, list_file_contents& contents);

// Puts `replacement` in place of the list that was read as `original`, so
// that at every moment the file holds either the old list or the new one.
// When that cannot be done without changing what the file is, it rewrites the
// file in place and puts the old bytes back if the rewrite fails.
status replace_list_file(const char* name, const list_file_contents& original, std::string_view replacement);

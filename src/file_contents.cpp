#include "file_contents.h"

#include <memory>

whole_file read_whole(const fs_handle& file, std::int64_t expected_size, std::int64_t limit)
{
    whole_file whole;
    whole.too_large = expected_size > limit;
    if (whole.too_large)
        return whole;
    // One byte more than the size, so that the end shows without growing.
    std::string& bytes = whole.bytes;
    std::size_t filled = 0;
    bytes.resize(static_cast<std::size_t>(expected_size) + 1);
    for (;;) {
        whole.too_large = filled > static_cast<std::size_t>(limit);
        if (whole.too_large)
            return whole;
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        std::size_t got = 0;
        whole.outcome =
            read_at(file, static_cast<std::int64_t>(filled), bytes.data() + filled, bytes.size() - filled, got);
        if (!whole.outcome.ok())
            return whole;
        filled += got;
        // A regular file's end shows as a short read: no call more to see
        // it.
        if (got < bytes.size() - (filled - got))
            break;
    }
    bytes.resize(filled);
    return whole;
}

// Whether the file holds exactly `expected`. One read of a byte more than
// that takes in the whole of it and shows where it ends, as a short read
// does on a regular file: one call where pieces of 16 KiB took three or
// four for a full list.
comparison holds_exactly(const fs_handle& file, std::string_view expected)
{
    std::size_t const room = expected.size() + 1;
    auto const held = std::make_unique_for_overwrite<char[]>(room);
    std::size_t got = 0;
    comparison compared{read_at(file, 0, held.get(), room, got)};
    compared.same = compared.outcome.ok() && got == expected.size() && expected == std::string_view(held.get(), got);
    return compared;
}

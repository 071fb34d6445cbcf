#include "file_contents.h"

#include <array>

namespace {

// How much of a file is read at a time when it is compared with bytes.
constexpr std::size_t COMPARED_PIECE = std::size_t{16} * 1024;

} // namespace

// Reads the whole file, expecting about `expected_size` bytes. `too_large`
// says the file went past `limit`.
fs_result read_whole(const fs_handle& file, std::int64_t expected_size, std::int64_t limit, std::string& bytes,
                     bool& too_large)
{
    too_large = expected_size > limit;
    if (too_large)
        return fs_ok();
    // One byte more than the size, so that the end shows without growing.
    std::size_t filled = 0;
    bytes.resize(static_cast<std::size_t>(expected_size) + 1);
    for (;;) {
        too_large = filled > static_cast<std::size_t>(limit);
        if (too_large)
            return fs_ok();
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        std::size_t got = 0;
        if (fs_result read =
                read_at(file, static_cast<std::int64_t>(filled), bytes.data() + filled, bytes.size() - filled, got);
            !read.ok())
            return read;
        filled += got;
        // A regular file's end shows as a short read: no call more to see
        // it.
        if (got < bytes.size() - (filled - got))
            break;
    }
    bytes.resize(filled);
    return fs_ok();
}

// Whether the file holds exactly `expected`, read in pieces, so that no
// second copy of the list is made.
fs_result holds_exactly(const fs_handle& file, std::string_view expected, bool& same)
{
    std::array<char, COMPARED_PIECE> piece;
    std::size_t at = 0;
    for (;;) {
        std::size_t got = 0;
        if (fs_result read = read_at(file, static_cast<std::int64_t>(at), piece.data(), piece.size(), got); !read.ok())
            return read;
        if (got > expected.size() - at || expected.substr(at, got) != std::string_view(piece.data(), got)) {
            same = false;
            return fs_ok();
        }
        at += got;
        if (got < piece.size()) {
            same = at == expected.size();
            return fs_ok();
        }
    }
}

#include "file_contents.h"

#include "platform_memory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Memory for the rest of the run: read into, never given back.
char* lasting_bytes(std::size_t size)
{
    void* block = obtain_lasting_memory(size);
    return static_cast<char*>(block != nullptr ? block : ::operator new(size));
}

// A file is compared with bytes a piece at a time, in memory the run has
// used already and given back, rather than fresh memory as large as the
// file, whose every page costs a fault: pieces of 64 KiB, or a 64th of a
// larger file, so that it takes at most 64 calls.
constexpr std::size_t SMALLEST_PIECE = std::size_t{64} * 1024;
constexpr std::size_t MOST_PIECES = 64;

} // namespace

fs_result read_whole(const fs_handle& file, std::int64_t expected_size, std::int64_t limit,
                     std::string_view& bytes_read, bool& too_large)
{
    bytes_read = {};
    too_large = expected_size > limit;
    if (too_large)
        return fs_ok();
    // One byte more than the size, so that the end shows without growing.
    std::size_t room = static_cast<std::size_t>(expected_size) + 1;
    char* bytes = lasting_bytes(room);
    std::size_t filled = 0;
    for (;;) {
        too_large = filled > static_cast<std::size_t>(limit);
        if (too_large)
            return fs_ok();
        // A file that grew while it was read: room for twice as much.
        if (filled == room) {
            char* const more = lasting_bytes(2 * room);
            std::memcpy(more, bytes, filled);
            bytes = more;
            room *= 2;
        }
        std::size_t got = 0;
        if (fs_result read = read_at(file, static_cast<std::int64_t>(filled), bytes + filled, room - filled, got);
            !read.ok())
            return read;
        filled += got;
        // A regular file's end shows as a short read: no call more to see
        // it.
        if (got < room - (filled - got))
            break;
    }
    bytes_read = {bytes, filled};
    return fs_ok();
}

// Whether the file holds exactly `expected`, a piece at a time. A read of
// a byte more than what is left shows where the file ends, as a short read
// does on a regular file: a full list takes one call.
fs_result holds_exactly(const fs_handle& file, std::string_view expected, bool& same)
{
    same = false;
    std::size_t const piece_size =
        std::min(expected.size() + 1, std::max(SMALLEST_PIECE, expected.size() / MOST_PIECES + 1));
    auto const piece = std::make_unique_for_overwrite<char[]>(piece_size);
    for (std::size_t at = 0;;) {
        std::size_t const left = expected.size() - at;
        std::size_t const asked = std::min(left + 1, piece_size);
        std::size_t got = 0;
        if (fs_result read = read_at(file, static_cast<std::int64_t>(at), piece.get(), asked, got); !read.ok())
            return read;
        if (got > left || std::string_view(piece.get(), got) != expected.substr(at, got))
            return fs_ok();
        at += got;
        if (got < asked) {
            same = at == expected.size();
            return fs_ok();
        }
    }
}

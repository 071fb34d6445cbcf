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

whole_file read_whole(const fs_handle& file, std::int64_t expected_size, std::int64_t limit)
{
    whole_file whole;
    whole.too_large = expected_size > limit;
    if (whole.too_large)
        return whole;
    // One byte more than the size, so that the end shows without growing.
    std::size_t room = static_cast<std::size_t>(expected_size) + 1;
    char* bytes = lasting_bytes(room);
    std::size_t filled = 0;
    for (;;) {
        whole.too_large = filled > static_cast<std::size_t>(limit);
        if (whole.too_large)
            return whole;
        // A file that grew while it was read: room for twice as much.
        if (filled == room) {
            char* const more = lasting_bytes(2 * room);
            std::memcpy(more, bytes, filled);
            bytes = more;
            room *= 2;
        }
        std::size_t got = 0;
        whole.outcome = read_at(file, static_cast<std::int64_t>(filled), bytes + filled, room - filled, got);
        if (!whole.outcome.ok())
            return whole;
        filled += got;
        // A regular file's end shows as a short read: no call more to see
        // it.
        if (got < room - (filled - got))
            break;
    }
    whole.bytes = {bytes, filled};
    return whole;
}

// Whether the file holds exactly `expected`, a piece at a time. A read of
// a byte more than what is left shows where the file ends, as a short read
// does on a regular file: a full list takes one call.
comparison holds_exactly(const fs_handle& file, std::string_view expected)
{
    std::size_t const piece_size =
        std::min(expected.size() + 1, std::max(SMALLEST_PIECE, expected.size() / MOST_PIECES + 1));
    auto const piece = std::make_unique_for_overwrite<char[]>(piece_size);
    comparison compared;
    for (std::size_t at = 0;;) {
        std::size_t const left = expected.size() - at;
        std::size_t const asked = std::min(left + 1, piece_size);
        std::size_t got = 0;
        compared.outcome = read_at(file, static_cast<std::int64_t>(at), piece.get(), asked, got);
        if (!compared.outcome.ok() || got > left || std::string_view(piece.get(), got) != expected.substr(at, got))
            return compared;
        at += got;
        if (got < asked) {
            compared.same = at == expected.size();
            return compared;
        }
    }
}

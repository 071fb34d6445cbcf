#include "file_contents.h"

#include "platform_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Memory for the rest of the run, its pages in place at once where the
// system allows: read into, never given back.
char* lasting_bytes(std::size_t size)
{
    void* block = obtain_populated_memory(size);
    return static_cast<char*>(block != nullptr ? block : ::operator new(size));
}

// A file is compared with bytes a piece at a time, read into one buffer
// that every comparison uses again: no fresh memory for each, whatever the
// file's size; a list of a few hundred KiB takes one piece.
constexpr std::size_t MOST_COMPARED_PIECE = std::size_t{1024} * 1024;

struct piece_buffer {
    char* bytes = nullptr;
    std::size_t size = 0;
};

// Room for at least `wanted` bytes, up to MOST_COMPARED_PIECE.
const piece_buffer& room_for_pieces(std::size_t wanted)
{
    static piece_buffer room;
    if (room.size < std::min(wanted, MOST_COMPARED_PIECE)) {
        room.size = std::min(wanted, MOST_COMPARED_PIECE);
        room.bytes = lasting_bytes(room.size);
    }
    return room;
}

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
    const piece_buffer& piece = room_for_pieces(expected.size() + 1);
    comparison compared;
    for (std::size_t at = 0;;) {
        std::size_t const left = expected.size() - at;
        std::size_t const asked = std::min(left + 1, piece.size);
        std::size_t got = 0;
        compared.outcome = read_at(file, static_cast<std::int64_t>(at), piece.bytes, asked, got);
        if (!compared.outcome.ok() || got > left || std::string_view(piece.bytes, got) != expected.substr(at, got))
            return compared;
        at += got;
        if (got < asked) {
            compared.same = at == expected.size();
            return compared;
        }
    }
}

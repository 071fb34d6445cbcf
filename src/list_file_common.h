#pragma once

// What the platforms' list file modules share: the failures they report, in
// the same words everywhere, and reading a whole file within the size limit.

#include "list_file.h"
#include "status.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A step failed before the list was touched. `error` is the system's reason.
status failed_unchanged(const char* doing, const std::string& error);

// Another program saved the list after this run read it.
status changed_since_read();

// Another program was writing the list while this run read it.
status changed_while_read();

status too_large_for_a_list();

// A rewrite in place failed with `error`; `restore_error` is empty when the
// original bytes were written back.
status rewrite_failed(const std::string& error, const std::string& restore_error);

// Reads a whole file whose size was last seen as `size`, taking as much as
// it holds by then, up to the size limit. `read_some(buffer, wanted)`
// returns how many bytes it read (0 at the end), or -1 after setting `error`.
template <class read_function>
status read_whole_file(std::int64_t size, std::string& bytes, read_function read_some)
{
    if (size > MAX_LIST_FILE_SIZE)
        return too_large_for_a_list();
    // One byte more than the size, so that the end shows without growing.
    std::size_t filled = 0;
    bytes.resize(static_cast<std::size_t>(size) + 1);
    for (;;) {
        if (filled > static_cast<std::size_t>(MAX_LIST_FILE_SIZE))
            return too_large_for_a_list();
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        std::string error;
        std::int64_t const got = read_some(bytes.data() + filled, bytes.size() - filled, error);
        if (got < 0)
            return failed(error);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return success();
}

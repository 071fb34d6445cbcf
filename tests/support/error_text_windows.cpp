// Prints the Windows build's words for each error named on the command line
// (ENOENT, EIO, ...), one a line: the system's words, as the tool's Windows
// module gives them, for the Windows error that a run under Windows meets
// where a POSIX run meets the named one. The end-to-end tests expect these,
// as they expect the C library's words from error_text.cpp on POSIX systems.

#include "platform_files_windows.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>

namespace {

struct named_error {
    std::string_view name;
    DWORD code;
};

// The errors the tests make a run meet, by the names the tests use.
constexpr named_error NAMED_ERRORS[] = {
    {"EACCES", ERROR_ACCESS_DENIED}, {"EBUSY", ERROR_SHARING_VIOLATION}, {"EFBIG", ERROR_FILE_TOO_LARGE},
    {"EIO", ERROR_IO_DEVICE},        {"ENOENT", ERROR_FILE_NOT_FOUND},   {"ENOSPC", ERROR_DISK_FULL},
    {"EROFS", ERROR_WRITE_PROTECT},
};

} // namespace

int main(int argc, char** argv)
{
    // Lines end in a bare line feed, as the tests read them, not in the C
    // runtime's CR LF.
    if (_setmode(_fileno(stdout), _O_BINARY) == -1)
        return 1;
    for (int at = 1; at < argc; ++at) {
        std::string_view const name = argv[at];
        const named_error* found = nullptr;
        for (const named_error& error : NAMED_ERRORS)
            if (error.name == name)
                found = &error;
        if (found == nullptr) {
            static_cast<void>(std::fprintf(stderr, "error_text: no error named %s here\n", argv[at]));
            return 2;
        }
        if (std::puts(error_text(found->code).c_str()) < 0)
            return 1;
    }
    return 0;
}

// Prints the C library's words for each error named on the command line
// (ENOENT, EIO, ...), one a line: the words the tool, built with the same
// library, puts in its messages. The end-to-end tests expect these, so that
// they hold for every C library, not only for one's wording.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

struct named_error {
    std::string_view name;
    int code;
};

// The errors the tests make a run meet.
constexpr named_error NAMED_ERRORS[] = {
    {"EACCES", EACCES},       {"EBUSY", EBUSY},   {"EFBIG", EFBIG},   {"EIO", EIO},
    {"EISDIR", EISDIR},       {"ENOENT", ENOENT}, {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC},
    {"EOVERFLOW", EOVERFLOW}, {"EPERM", EPERM},   {"EROFS", EROFS},
};

} // namespace

int main(int argc, char** argv)
{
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
        if (std::puts(std::strerror(found->code)) < 0)
            return 1;
    }
    return 0;
}

#include "messages.h"
#include "sort_run.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

namespace {

// A message may carry names from the file system (a link's target, a
// folder's name) that anyone could have chosen: every byte but printable
// ASCII is shown as \xNN, not sent to the terminal. Bytes from 0x80 up go
// too: the run does not know the terminal's character set, and in an 8-bit
// one 0x80 to 0x9F are controls (0x9B starts a command), even inside what
// would be a printable UTF-8 character.
std::string shown(std::string_view said)
{
    std::string text;
    for (char const byte : said) {
        auto const value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value < 0x7F) {
            text += byte;
            continue;
        }
        constexpr std::string_view digits = "0123456789abcdef";
        text += "\\x";
        text += digits[value >> 4];
        text += digits[value & 0x0F];
    }
    return text;
}

} // namespace

// Arguments are ignored: the tool has exactly one job.
int main()
{
    status outcome;
    try {
        outcome = sort_list_file(LIST_FILE_NAME);
    } catch (const std::bad_alloc&) {
        outcome = failed(message::out_of_memory);
    }
    // The one place where what the run says is put into words. Nothing
    // more can be done if even these fail; the status still tells.
    auto const say = [](const said& what) {
        std::string const line = shown(message_text(what));
        static_cast<void>(std::fprintf(stderr, "mapsort: %s: %s\n", LIST_FILE_NAME, line.c_str()));
    };
    for (said const& notice : outcome.notices)
        say(notice);
    if (outcome.failure)
        say(*outcome.failure);
    return outcome.ok() ? 0 : 1;
}

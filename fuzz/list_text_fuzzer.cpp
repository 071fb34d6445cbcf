// The reader and the writer on any bytes: the entries are exactly those of
// an independent, plain reading of the format, and what is written reads back
// as the same entries.

#include "fuzz_check.h"
#include "list_builder.h"
#include "list_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool is_separator(char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

struct plain_reading {
    std::vector<std::string> entries; // their text, up to the first 0x00
    bool too_many = false;
};

// Runs of non-separators before the first Ctrl-Z, in pieces of 64 bytes.
plain_reading read_plainly(std::string_view bytes)
{
    plain_reading reading;
    std::string_view const text = bytes.substr(0, bytes.find('\x1A'));
    std::string run;
    auto const end_run = [&] {
        for (std::size_t at = 0; at < run.size(); at += MAX_MAP_NAME) {
            if (reading.entries.size() == MAX_MAP_ENTRIES) {
                reading.too_many = true;
                return;
            }
            std::string const piece = run.substr(at, MAX_MAP_NAME);
            reading.entries.push_back(piece.substr(0, piece.find('\0')));
        }
        run.clear();
    };
    for (char byte : text) {
        if (is_separator(byte))
            end_run();
        else
            run += byte;
    }
    end_run();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<const char*>(data), size);
    auto list = std::make_unique<map_list>();
    bool const complete = load_map_list(bytes, *list);
    plain_reading const expected = read_plainly(bytes);

    FUZZ_CHECK(list->count <= MAX_MAP_ENTRIES);
    FUZZ_CHECK(complete != expected.too_many);
    std::vector<std::string> const entries = names_of(*list);
    FUZZ_CHECK(entries == expected.entries);
    for (const std::string& entry : entries) {
        FUZZ_CHECK(entry.size() <= MAX_MAP_NAME);
        for (char byte : entry)
            FUZZ_CHECK(!is_separator(byte) && byte != '\x1A' && byte != '\0');
    }

    // The one thing a round trip loses: an entry cut short to nothing by a
    // 0x00 is written as a bare line end, and reads back as no entry at all.
    std::string written;
    save_map_list(*list, written);
    auto again = std::make_unique<map_list>();
    FUZZ_CHECK(load_map_list(written, *again));
    std::vector<std::string> non_empty;
    std::size_t written_size = 0;
    for (const std::string& entry : entries) {
        written_size += entry.size() + 2;
        if (!entry.empty())
            non_empty.push_back(entry);
    }
    FUZZ_CHECK(written.size() == written_size);
    FUZZ_CHECK(names_of(*again) == non_empty);
    return 0;
}

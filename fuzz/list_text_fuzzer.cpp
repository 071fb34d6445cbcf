// The reader and the writer on any bytes: the entries are exactly those of
// an independent, plain reading of the format, what is written reads back
// as the same entries, and bytes are seen as already sorted exactly when
// sorting gives them back with no two names equal but for case.

#include "fuzz_check.h"
#include "list_builder.h"
#include "list_text.h"
#include "map_order.h"
#include "plain_reading.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
            FUZZ_CHECK(!is_plain_separator(byte) && byte != '\x1A' && byte != '\0');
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

    // Bytes seen as already sorted are exactly what sorting gives back;
    // and every list of names that all differ but for case, once sorted
    // and written, is seen so.
    if (complete) {
        sort_map_list(*list);
        std::string sorted;
        save_map_list(*list, sorted);
        if (is_written_in_order(bytes))
            FUZZ_CHECK(sorted == bytes);
        bool all_differ = true;
        for (int i = 1; i < list->count; ++i)
            all_differ =
                all_differ && compare_map_names(entry_text(*list, list->slots[static_cast<std::size_t>(i - 1)]),
                                                entry_text(*list, list->slots[static_cast<std::size_t>(i)])) != 0;
        bool const no_empty_name = non_empty.size() == entries.size();
        FUZZ_CHECK(is_written_in_order(sorted) == (all_differ && no_empty_name));
    }
    return 0;
}

#pragma once

// The list file's format read and written as plainly as it is described,
// one byte at a time, with none of the tool's own reading code: the
// reference the reader, the writer, the whole sorted form and anything that
// reads a list's bytes are held against.

#include "exchange_sort.h"
#include "list_builder.h"
#include "map_list.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline bool is_plain_separator(char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

struct plain_reading {
    std::vector<std::string> entries; // their text, up to the first 0x00
    bool too_many = false;
};

// Runs of non-separators before the first Ctrl-Z, in pieces of MAX_MAP_NAME
// bytes.
inline plain_reading read_plainly(std::string_view bytes)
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
        if (is_plain_separator(byte))
            end_run();
        else
            run += byte;
    }
    end_run();
    return reading;
}

// What a run writes for a list of 8-bit names, read plainly, ordered by
// the literal exchange sort, each name followed by CR LF.
inline std::string plainly_sorted(std::string_view bytes)
{
    auto list = make_map_list(read_plainly(bytes).entries);
    exchange_sort_map_list(*list);
    std::string written;
    for (const std::string& name : names_of(*list))
        written += name + "\r\n";
    return written;
}

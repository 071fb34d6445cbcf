#pragma once

// The record an in-place rewrite leaves until it is done: the old list's
// bytes, then a trailer that names the list and lets a later run tell a
// complete record from one cut short. The trailer starts with a Ctrl-Z byte,
// which ends a list's text, so that the record, copied over the list by
// hand, reads as exactly the old list. No file system calls here.

#include <cstdint>
#include <string>
#include <string_view>

struct recovery_record {
    std::string list_path;     // the list's whole path, as written in the trailer
    std::uint32_t mode = 0;    // the list's permission and set-id bits
    std::string_view original; // the old list's bytes, within the record read
};

// The record's bytes for a list at `list_path`.
std::string make_recovery_record(std::string_view original, std::string_view list_path, std::uint32_t mode);

// Reads a record back. False when the bytes are not a complete record:
// cut short by a crash, or not a record at all.
bool read_recovery_record(std::string_view bytes, recovery_record& record);

// A path as the trailer holds it: one line, whatever bytes the path has.
std::string path_in_record(std::string_view path);

// A short fingerprint of a text, for file names.
std::string fingerprint(std::string_view text);

#pragma once

// The run's own files: what they are named and where they go. They have
// fixed names, after the list's, so that the next run finds what a crash
// left of them.

#include "list_file.h"
#include "recovery_record.h"

#include <cstdint>
#include <string>

// A record holds the list and a few lines more.
inline constexpr std::int64_t MAX_RECORD_SIZE = MAX_LIST_FILE_SIZE + std::int64_t{64} * 1024;

// The sorted list beside the list while it is written under a name, and
// once it is complete, before it takes the list's name.
std::string written_name(const std::string& file_name);

std::string new_file_name(const std::string& file_name);

// A record beside the list is named after the list; elsewhere, after the
// list's whole path.
std::string record_name(const opened_list& list, bool beside);

// Whether a complete record is of this list. Beside the list, its name
// says so, even if the folder was moved; elsewhere, its whole path must.
bool record_is_of(const recovery_record& record, const opened_list& list, bool beside);

// The folder a record is in: the list's, or the system's folder for
// temporary files.
fs_folder const& record_folder(const opened_list& list, bool beside);

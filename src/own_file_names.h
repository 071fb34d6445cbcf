#pragma once

// The names of the files a run makes beside the list. They are fixed, after
// the list's name, so that the next run finds what a crash left of them.

#include <string>

// The sorted list while it is written under a name.
std::string written_name(const std::string& file_name);

// The complete sorted list, before it takes the list's name; the old list
// under it, just after.
std::string new_file_name(const std::string& file_name);

// The old list, where the platform moves it aside while the sorted list
// takes its name (Windows).
std::string aside_name(const std::string& file_name);

#pragma once

// A list's bytes as this tool writes them once sorted.

#include "status.h"

#include <string>
#include <string_view>

// Fails for a text that is not a list of 8-bit names, or holds more names
// than a list may have.
status sorted_form(std::string_view bytes, std::string& sorted);

#pragma once

// A list's bytes as this tool writes them once sorted.

#include "status.h"

#include <string>
#include <string_view>

// Fails for a text that is not a list of 8-bit names, or holds more names
// than a list may have. A UTF-8 mark at the start stays at the start.
status sorted_form(std::string_view bytes, std::string& sorted);

// Whether sorted_form would give back these very bytes: decided in one pass
// over them, without reading them into a list.
bool is_sorted_form(std::string_view bytes);

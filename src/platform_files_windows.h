#pragma once

// What the Windows module says beside its primitives: the system's own
// words for an error, which its failures carry. The tests' helper that
// tells them what a run under Windows says asks here too.

#include <string>

// FormatMessageW's words for a Windows error code, in the language Windows
// speaks to this user, as UTF-8 and without the full stop; an error the
// system has no words for is named by its number.
std::string error_text(unsigned long error);

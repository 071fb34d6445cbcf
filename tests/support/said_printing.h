#pragma once

// What the run says, shown in a test's report as the words a person reads.

#include "messages.h"

#include <optional>
#include <ostream>

inline void PrintTo(const said& what, std::ostream* out)
{
    *out << '"' << message_text(what) << '"';
}

inline std::ostream& operator<<(std::ostream& out, const std::optional<said>& what)
{
    if (!what)
        return out << "(no failure)";
    PrintTo(*what, &out);
    return out;
}

/*
 * Builds the failure texts for a list that could not be sorted, joining fixed wording with the
 * system's reason. Nothing here looks at the list, so a caller must choose the function that
 * matches what happened to it.
 */
#include "list_file_common.h"

namespace {

// Brings its own semicolon, so it follows a finished clause directly.
constexpr const char* UNCHANGED = "; the list is unchanged";

} // namespace

status failed_unchanged(const char* doing, const std::string& error)
{
    return failed(std::string(doing) + ": " + error + UNCHANGED);
}

status changed_since_read()
{
    // UNCHANGED is left out because the other program's save did change the list.
    return failed("was changed by another program while it was being sorted; left as that program saved it");
}

status changed_while_read()
{
    return failed(std::string("was being changed by another program while it was read") + UNCHANGED);
}

status too_large_for_a_list()
{
    return failed(std::string("larger than 64 MiB, too large for a map list") + UNCHANGED);
}

status rewrite_failed(const std::string& error, const std::string& restore_error)
{
    if (restore_error.empty())
        return failed("cannot rewrite it: " + error + "; the original list was put back");
    return failed("cannot rewrite it: " + error + "; putting the original list back failed too: " + restore_error);
}

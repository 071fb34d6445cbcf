#include "own_file_names.h"

#include "rewrite_journal.h"

#include <string_view>

namespace {

// Names of files in a folder are at most this long on every file system a
// server uses.
constexpr std::size_t MAX_FILE_NAME = 255;

// A list's name too long for a name after it leaves its fingerprint instead.
std::string own_name(const std::string& file_name, std::string_view end)
{
    std::string const base = file_name.size() + end.size() + 2 > MAX_FILE_NAME ? fingerprint(file_name) : file_name;
    std::string name(1, '.');
    name.append(base).append(1, '.').append(end);
    return name;
}

} // namespace

std::string written_name(const std::string& file_name)
{
    return own_name(file_name, "mapsort-tmp");
}

std::string new_file_name(const std::string& file_name)
{
    return own_name(file_name, "mapsort-new");
}

std::string aside_name(const std::string& file_name)
{
    return own_name(file_name, "mapsort-aside");
}

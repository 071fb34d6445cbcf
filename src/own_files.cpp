#include "own_files.h"

#include <string_view>

namespace {

// Names of files in a folder are at most this long on every file system a
// server uses.
constexpr std::size_t MAX_FILE_NAME = 255;

// The run's own files have fixed names, after the list's, so that the next
// run finds what a crash left of them; a list's name too long for that
// leaves its fingerprint instead.
std::string own_name(const std::string& start, const std::string& file_name, const std::string& end)
{
    std::string name = start + file_name + "." + end;
    if (name.size() > MAX_FILE_NAME)
        name = start + fingerprint(file_name) + "." + end;
    return name;
}

} // namespace

std::string written_name(const std::string& file_name)
{
    return own_name(".", file_name, "mapsort-tmp");
}

std::string new_file_name(const std::string& file_name)
{
    return own_name(".", file_name, "mapsort-new");
}

std::string record_name(const opened_list& list, bool beside)
{
    if (beside)
        return own_name(".", list.file_name, "mapsort-old");
    return own_name("mapsort-", list.file_name, fingerprint(list.full_path));
}

bool record_is_of(const recovery_record& record, const opened_list& list, bool beside)
{
    std::string const path = path_in_record(list.full_path);
    if (!beside)
        return record.list_path == path;
    std::string const name = path_in_record(list.file_name);
    return record.list_path.size() > name.size() && record.list_path.ends_with(name) &&
           std::string_view("/\\").find(record.list_path[record.list_path.size() - name.size() - 1]) !=
               std::string_view::npos;
}

fs_folder const& record_folder(const opened_list& list, bool beside)
{
    return beside ? list.folder : list.elsewhere;
}

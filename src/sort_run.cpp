#include "sort_run.h"

#include "held_list.h"
#include "list_replacement.h"
#include "recovery.h"
#include "sorted_form.h"

#include <string>

status sort_list_file(const char* name)
{
    report_file_size_limits();
    opened_list list;
    if (status read = open_and_read_list(name, list); !read.ok())
        return read;
    // A list put back from a journal, which the list's bytes then show.
    std::string restored;
    status settled = settle_earlier_run(list, restored);
    if (!settled.ok())
        return settled;
    // Nothing to write is the safest write: the file keeps its inode and
    // time stamps. A list already sorted, as a timer finds it nearly every
    // time, is seen as such in one pass over its bytes.
    if (is_sorted_form(list.bytes))
        return settled;
    std::string sorted;
    status outcome = sorted_form(list.bytes, sorted);
    if (outcome.ok() && sorted != list.bytes)
        outcome = replace_list(list, sorted);
    // What the run did about an earlier one is true of the list only once
    // the list is written: a run that fails leaves the file as it found it.
    if (!outcome.ok())
        return outcome;
    settled.notices.insert(settled.notices.end(), outcome.notices.begin(), outcome.notices.end());
    return settled;
}

#include "sort_run.h"

#include <cstdio>
#include <new>
#include <string>

// Arguments are ignored: the tool has exactly one job.
int main()
{
    status outcome;
    try {
        outcome = sort_list_file(LIST_FILE_NAME);
    } catch (const std::bad_alloc&) {
        outcome = failed("out of memory; the list is unchanged");
    }
    // Nothing more can be done if even these fail; the status still tells.
    for (std::string const& said : {outcome.notice, outcome.failure}) {
        if (!said.empty())
            static_cast<void>(std::fprintf(stderr, "mapsort: %s: %s\n", LIST_FILE_NAME, said.c_str()));
    }
    return outcome.ok() ? 0 : 1;
}

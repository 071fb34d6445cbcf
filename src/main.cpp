#include "sort_run.h"

#include <cstdio>
#include <new>

// Arguments are ignored: the tool has exactly one job.
int main()
{
    status outcome;
    try {
        outcome = sort_list_file(LIST_FILE_NAME);
    } catch (const std::bad_alloc&) {
        outcome = failed("out of memory; the list is unchanged");
    }
    if (outcome.ok())
        return 0;
    // Nothing more can be done if even this fails; the status still tells.
    static_cast<void>(std::fprintf(stderr, "mapsort: %s: %s\n", LIST_FILE_NAME, outcome.failure.c_str()));
    return 1;
}

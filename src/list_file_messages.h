#pragma once

// The failures the run reports about the list file, in the same words on
// every platform.

#include "status.h"

#include <string>

// There is no list in `folder`, the folder the run looked in.
status not_found_in(const std::string& error, const std::string& folder);

// A step failed before the list was touched. `error` is the system's reason.
status failed_unchanged(const char* doing, const std::string& error);

// Another program saved the list after this run read it.
status changed_since_read();

// Another program was writing the list while this run read it.
status changed_while_read();

status too_large_for_a_list();

// A rewrite in place failed with `error` and the original bytes were put
// back; `leftover` names a copy of them that could not be removed, if any.
status rewrite_failed_list_restored(const std::string& error, const std::string& leftover);

// A rewrite in place failed and so did putting the original back: the copy
// made beforehand is kept, and named, so that nothing is lost.
status rewrite_failed_copy_kept(const std::string& error, const std::string& restore_error, const std::string& copy);

// The sorted list is in place, but a step after that failed.
status sorted_but(const std::string& what);

// A file that an earlier run left could not be read, or removed.
status cannot_read_left_file(const std::string& file, const std::string& error);
status cannot_remove_left_file(const std::string& file, const std::string& error);

// An earlier run left a sorted list that holds names the list does not.
status other_names_left(const std::string& file);

// The list that an interrupted rewrite left half written could not be made
// whole again; its record stays for the next run.
status cannot_put_back(const std::string& record, const std::string& error);

// What the run did about an interrupted rewrite: the list was `whole`, or
// the original was put back.
std::string interrupted_rewrite_undone(bool whole, const std::string& record);

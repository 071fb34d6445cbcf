#pragma once

// Whom a run trusts, and how far: every rule about other local users in one
// place. Root and the user running the tool are trusted; any other user
// may be hostile. One rule, for the list, a link, a folder on the way and a
// file the run left beside the list alike:
// - whoever may add, remove or rename names in a folder controls what
//   stands at a name there, whoever owns it: the folder's owner, and the
//   members of its group or everyone else when its mode lets them write (in
//   a sticky folder only the name's owner and the folder's may replace it);
// - what such users control is used only when every one of them could
//   write it anyway.
// Both are read from owners and mode bits the run holds, never from a user
// database or an access list's entries: with an access list the mode's
// group bits are its mask, so no group or other write bit proves that
// nobody else may write; where a group's members or an access list would
// decide, the rule refuses and says what to change.

#include "messages.h"
#include "platform_files.h"

#include <cstdint>
#include <string>
#include <vector>

// Who the rules count as another user: neither the runner nor root.
bool is_other_user(std::uint32_t user);

// The other users who may have put what stands at a name.
struct placers {
    std::vector<std::uint32_t> users;  // by their ids
    std::vector<std::uint32_t> groups; // any member of these groups
    bool anyone = false;               // any user, or one an access list names

    bool none() const { return users.empty() && groups.empty() && !anyone; }
    void add(const placers& more);
    // As messages name them: "user 1", "a member of group 2", "another user".
    std::string named() const;
};

// Who besides root and the runner may put `thing` at a name in `folder`,
// from the folder's owner and mode and whether it carries an access list
// (true when that cannot be told). `sticky_holds` false for a name the
// sticky bit does not guard: a new hard link to someone else's file.
placers who_may_place(const file_facts& folder, bool folder_access_list, const file_facts& thing,
                      bool sticky_holds = true);

enum class trust { allowed, may_not_write, access_list_decides, groups_decide };

// Whether every one of `who` could write `file` anyway, from its owner and
// mode and whether it carries an access list (true when that cannot be
// told): they own it, or its mode lets them all write it.
trust may_write_anyway(const placers& who, const file_facts& file, bool access_list);

// Why a verdict refused: the row of a clause for a message.
message why_refused(trust verdict);

// Whether a file at one of the run's own names beside the list was made by
// a run: a regular file with one name (or two for a moment while a run
// moves it by a link and an unlink: `names`), owned by the runner or the
// list's owner, that every user who may have put it there could write
// anyway. Anything else is neither read, nor removed, nor a reason to stop.
bool is_runs_own_file(const file_facts& folder, bool folder_access_list, const file_facts& facts, bool file_access_list,
                      std::uint32_t list_owner, std::uint64_t names = 1);

#pragma once

// Whom a run trusts, and how far: every rule about other local users in one
// place. Root and the user running the tool are trusted; any other user
// may be hostile. The rules:
// - who placed a link: a symbolic link another user placed, at the list's
//   name or anywhere on the way to it, is followed only to a file that user
//   could write, or owns;
// - who may write: as the kernel weighs it, from the mode, the access list
//   (named users and groups, and its mask) and the user's groups;
// - who may add names: a list with other hard links is rewritten in place
//   only when everyone who may add names to its folder could write it;
// - which files beside the list are the run's own: regular, with one name,
//   and owned by the runner or by the list's owner.
// Where the answer cannot be had exactly, the rule refuses and says why.

#include "platform_files.h"

#include <cstdint>
#include <string>

// Who the rules count as another user: neither the runner nor root.
bool is_other_user(std::uint32_t user);

// What the rules weigh of a file or a folder: its owner, group and mode, and
// its access list, or why that list could not be read exactly.
struct access_facts {
    file_facts facts;
    access_list list;
    bool exact = true;
    std::string why_not_exact;
};

// The facts of a name in a folder ("." for the folder), from `facts`,
// which describe it as it is, and its access list, read without opening it.
access_facts access_of(const fs_folder& folder, const std::string& name, const file_facts& facts);

enum class trust { allowed, refused, unknown };

struct trust_verdict {
    trust outcome = trust::allowed;
    std::uint32_t user = 0;    // the user who could not write, when refused or unknown
    std::string why_not_known; // when unknown
};

// Whether a run may follow a symbolic link that user `placer` placed to
// `file`: only when the placer is the runner or root, owns the file, or
// could write it.
trust_verdict may_follow_link(std::uint32_t placer, const access_facts& file);

// Whether a file with other hard links may be rewritten in place in
// `folder`: only when everyone who may add names to the folder (the
// hard-link's maker could be any of them) owns the file or could write it.
// That is Linux's fs.protected_hardlinks rule, applied whatever the system's
// settings.
trust_verdict may_rewrite_hard_linked(const access_facts& folder, const access_facts& file);

// Whether a file at one of the run's own names beside the list was made by
// a run: else it is neither read, nor removed, nor a reason to stop. A run
// gives its file one name, or two for a moment while it moves it by a link
// and an unlink (`names`, for that leftover).
bool is_runs_own_file(const file_facts& facts, std::uint32_t list_owner, std::uint64_t names = 1);

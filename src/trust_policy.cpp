#include "trust_policy.h"

#include "messages.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool grants(std::uint32_t rights, std::uint32_t wanted)
{
    return (rights & wanted) == wanted;
}

// The rights of each class as the kernel reads them: with an access list,
// the mode's group bits are its mask, and the owning group's own entry
// and every named entry count only as far as the mask lets them.
std::uint32_t owner_rights(const access_facts& of)
{
    return (of.facts.mode >> 6) & 7;
}

std::uint32_t other_rights(const access_facts& of)
{
    return of.facts.mode & 7;
}

// The group entries, as (group, rights): the owning group's first.
std::vector<std::pair<std::uint32_t, std::uint32_t>> group_entries(const access_facts& of)
{
    if (!of.list.present)
        return {{of.facts.group, (of.facts.mode >> 3) & 7}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries{
        {of.facts.group, of.list.owning_group_rights & of.list.mask}};
    for (const access_entry& entry : of.list.named)
        if (entry.is_group)
            entries.emplace_back(entry.id, entry.rights & of.list.mask);
    return entries;
}

// The named users' entries, as (user, rights).
std::vector<std::pair<std::uint32_t, std::uint32_t>> user_entries(const access_facts& of)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (const access_entry& entry : of.list.named)
        if (!entry.is_group)
            entries.emplace_back(entry.id, entry.rights & of.list.mask);
    return entries;
}

trust_verdict verdict(trust outcome, std::uint32_t user = 0, std::string why = {})
{
    return {outcome, user, std::move(why)};
}

// Whether `user` has the `wanted` rights, in the order the kernel checks:
// owner, named user, then the group entries that match any of the user's
// groups (one granting is enough), then everyone else. The user's groups
// are looked up only when they decide.
trust_verdict user_has(std::uint32_t user, std::uint32_t wanted, const access_facts& of)
{
    if (!of.exact)
        return verdict(trust::unknown, user, of.why_not_exact);
    if (user == of.facts.owner)
        return verdict(grants(owner_rights(of), wanted) ? trust::allowed : trust::refused, user);
    for (auto const& [named, rights] : user_entries(of))
        if (named == user)
            return verdict(grants(rights, wanted) ? trust::allowed : trust::refused, user);
    auto const groups = group_entries(of);
    bool const other = grants(other_rights(of), wanted);
    auto const granting = [wanted](const auto& entry) { return grants(entry.second, wanted); };
    if (other && std::all_of(groups.begin(), groups.end(), granting))
        return verdict(trust::allowed, user);
    if (!other && std::none_of(groups.begin(), groups.end(), granting))
        return verdict(trust::refused, user);
    std::vector<std::uint32_t> member_of;
    if (fs_result looked = groups_of_user(user, member_of); !looked.ok())
        return verdict(trust::unknown, user,
                       message_text(message::groups_not_known, {std::to_string(user), looked.reason}));
    bool matched = false;
    bool granted = false;
    for (auto const& entry : groups) {
        if (std::find(member_of.begin(), member_of.end(), entry.first) == member_of.end())
            continue;
        matched = true;
        granted = granted || granting(entry);
    }
    return verdict((matched ? granted : other) ? trust::allowed : trust::refused, user);
}

// Whether the user owns the file or could write it: an owner may give
// themselves the right at any time.
trust_verdict user_may_write(std::uint32_t user, const access_facts& file)
{
    if (!is_other_user(user) || user == file.facts.owner)
        return verdict(trust::allowed, user);
    return user_has(user, MAY_WRITE, file);
}

// Whether any user at all, whatever their groups, could write the file;
// named users of the file are weighed on their own.
bool anyone_may_write(const access_facts& file)
{
    auto const entries = group_entries(file);
    return grants(other_rights(file), MAY_WRITE) && std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
               return grants(entry.second, MAY_WRITE);
           });
}

// Whether every member of `group`, whatever other groups they are in,
// could write the file: the file's entry for that group decides, one
// granting being enough; without one, a member is weighed by whichever
// other entry their groups match, or as everyone else.
trust_verdict members_may_write(std::uint32_t group, const access_facts& file)
{
    bool has_entry = false;
    for (auto const& [named, rights] : group_entries(file)) {
        if (named != group)
            continue;
        has_entry = true;
        if (grants(rights, MAY_WRITE))
            return verdict(trust::allowed);
    }
    return verdict(!has_entry && anyone_may_write(file) ? trust::allowed : trust::refused);
}

// The worse of two verdicts: a refusal outweighs an unknown.
trust_verdict worse(trust_verdict first, trust_verdict second)
{
    if (first.outcome == trust::refused || second.outcome == trust::allowed)
        return first;
    if (second.outcome == trust::refused || first.outcome == trust::allowed)
        return second;
    return first;
}

} // namespace

bool is_other_user(std::uint32_t user)
{
    return user != runner_id() && user != 0;
}

access_facts access_of(const fs_folder& folder, const std::string& name, const file_facts& facts)
{
    access_facts of;
    of.facts = facts;
    if (fs_result read = describe_access_in(folder, name, of.list); !read.ok()) {
        of.exact = false;
        of.why_not_exact = message_text(message::access_list_not_exact, {read.reason});
    }
    return of;
}

trust_verdict may_follow_link(std::uint32_t placer, const access_facts& file)
{
    return user_may_write(placer, file);
}

trust_verdict may_rewrite_hard_linked(const access_facts& folder, const access_facts& file)
{
    if (!folder.exact)
        return verdict(trust::unknown, 0, folder.why_not_exact);
    if (!file.exact)
        return verdict(trust::unknown, 0, file.why_not_exact);
    constexpr std::uint32_t ADD_NAMES = MAY_WRITE | MAY_SEARCH;
    trust_verdict found = verdict(trust::allowed);
    // Users named by the folder: its owner, who may give themselves the
    // right at any time, and its named users.
    found = worse(found, user_may_write(folder.facts.owner, file));
    for (auto const& [user, rights] : user_entries(folder))
        if (grants(rights, ADD_NAMES))
            found = worse(found, user_may_write(user, file));
    // Groups and everyone else: their members are not listed, so the file
    // must let any member write it.
    for (auto const& [group, rights] : group_entries(folder))
        if (grants(rights, ADD_NAMES))
            found = worse(found, members_may_write(group, file));
    if (grants(other_rights(folder), ADD_NAMES) && !anyone_may_write(file))
        found = worse(found, verdict(trust::refused));
    // A user the file names, who may not write it, refuses it even as a
    // member of a group that may: whether they may add names decides.
    for (auto const& [user, rights] : user_entries(file)) {
        if (grants(rights, MAY_WRITE) || !is_other_user(user) || user == file.facts.owner)
            continue;
        trust_verdict const adds = user_has(user, ADD_NAMES, folder);
        if (adds.outcome != trust::refused)
            found = worse(found, verdict(adds.outcome == trust::allowed ? trust::refused : trust::unknown, user,
                                         adds.why_not_known));
    }
    return found;
}

bool is_runs_own_file(const file_facts& facts, std::uint32_t list_owner, std::uint64_t names)
{
    return facts.kind == file_kind::regular && facts.link_count == names &&
           (facts.owner == runner_id() || facts.owner == list_owner);
}

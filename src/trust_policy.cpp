#include "trust_policy.h"

#include <algorithm>

namespace {

constexpr std::uint32_t GROUP_WRITE = 020;
constexpr std::uint32_t OTHER_WRITE = 02;
constexpr std::uint32_t STICKY = 01000;

void add_user(std::vector<std::uint32_t>& users, std::uint32_t user)
{
    if (is_other_user(user) && std::find(users.begin(), users.end(), user) == users.end())
        users.push_back(user);
}

// Whether every user may write the file: its group and others may, and no
// access list's entry can say otherwise for one of them.
bool anyone_may_write(const file_facts& file, bool access_list)
{
    return !access_list && (file.mode & (GROUP_WRITE | OTHER_WRITE)) == (GROUP_WRITE | OTHER_WRITE);
}

// Whether one class of users, not the file's owner, may write the file,
// when only the bits in `decisive` of its mode apply to all of them. The
// owner may give themselves the right, so owning is writing.
trust class_may_write(const file_facts& file, bool access_list, std::uint32_t decisive)
{
    if ((file.mode & decisive) == 0)
        return trust::may_not_write;
    if (access_list)
        return trust::access_list_decides;
    return trust::allowed;
}

// What every other user's right depends on: with both bits or neither the
// answer is the same for all; with one of them, their groups decide.
trust any_user_may_write(const file_facts& file, bool access_list)
{
    if ((file.mode & (GROUP_WRITE | OTHER_WRITE)) == 0)
        return trust::may_not_write;
    if (anyone_may_write(file, access_list))
        return trust::allowed;
    return access_list ? trust::access_list_decides : trust::groups_decide;
}

} // namespace

bool is_other_user(std::uint32_t user)
{
    return user != runner_id() && user != 0;
}

void placers::add(const placers& more)
{
    for (std::uint32_t const user : more.users)
        add_user(users, user);
    for (std::uint32_t const group : more.groups)
        if (std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    anyone = anyone || more.anyone;
}

std::string placers::named() const
{
    if (anyone)
        return "another user";
    if (!groups.empty())
        return "a member of group " + std::to_string(groups.front());
    return users.empty() ? std::string() : "user " + std::to_string(users.front());
}

placers who_may_place(const file_facts& folder, bool folder_access_list, const file_facts& thing, bool sticky_holds)
{
    placers who;
    // The folder's owner may give themselves any right over it.
    add_user(who.users, folder.owner);
    if (sticky_holds && (folder.mode & STICKY) != 0) {
        add_user(who.users, thing.owner);
        return who;
    }
    // With an access list, the group bits are its mask: users and groups it
    // names may write only where the mask lets them, and who they are is
    // not looked up.
    if ((folder.mode & GROUP_WRITE) != 0) {
        if (folder_access_list)
            who.anyone = true;
        else
            who.groups.push_back(folder.group);
    }
    if ((folder.mode & OTHER_WRITE) != 0)
        who.anyone = true;
    return who;
}

trust may_write_anyway(const placers& who, const file_facts& file, bool access_list)
{
    trust found = trust::allowed;
    // A user who may not write outweighs one whose right is not known.
    auto const weigh = [&found](trust verdict) {
        if (verdict == trust::may_not_write || found == trust::allowed)
            found = verdict;
    };
    for (std::uint32_t const user : who.users)
        if (user != file.owner)
            weigh(any_user_may_write(file, access_list));
    // A member of the file's own group is weighed by its group bits alone;
    // of another group, by whichever class their groups put them in.
    for (std::uint32_t const group : who.groups)
        weigh(group == file.group ? class_may_write(file, access_list, GROUP_WRITE)
                                  : any_user_may_write(file, access_list));
    if (who.anyone)
        weigh(any_user_may_write(file, access_list));
    return found;
}

message why_refused(trust verdict)
{
    switch (verdict) {
    case trust::access_list_decides:
        return message::why_access_list_decides;
    case trust::groups_decide:
        return message::why_groups_decide;
    default:
        return message::why_may_not_write;
    }
}

bool is_runs_own_file(const file_facts& folder, bool folder_access_list, const file_facts& facts, bool file_access_list,
                      std::uint32_t list_owner, std::uint64_t names)
{
    return facts.kind == file_kind::regular && facts.link_count == names &&
           (facts.owner == runner_id() || facts.owner == list_owner) &&
           may_write_anyway(who_may_place(folder, folder_access_list, facts), facts, file_access_list) ==
               trust::allowed;
}

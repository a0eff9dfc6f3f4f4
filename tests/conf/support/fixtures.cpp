// Shared fixtures of the configuration reader tests.
#include "conf/support/fixtures.h"

#include <map>
#include <utility>

namespace vorn::test {

// Fills file names into expected messages and answers user and group lookups from fixed tables.
// fakeUser and fakeGroup each return the address of one static record that their next call
// overwrites, so a caller must copy what it wants to keep.
std::vector<std::string> withFile(std::vector<std::string> lines, const std::string &file)
{
    for (std::string &l : lines) {
        // The search restarts at the front after each replacement, so a file name that itself
        // contains "<F>" would never let the loop end.
        for (std::size_t at; (at = l.find("<F>")) != std::string::npos;)
            l.replace(at, 3, file);
    }
    return lines;
}

passwd *fakeUser(const char *name)
{
    static const std::map<std::string, std::pair<uid_t, gid_t>> users = {
        {"alice", {1001, 100}}, {"bob", {1002, 101}}, {"u1", {1003, 200}}, {"u2", {1004, 200}}};
    static passwd pw;
    const auto it = users.find(name);
    if (it == users.end())
        return nullptr;
    pw = passwd{};
    pw.pw_name = const_cast<char *>(it->first.c_str());
    pw.pw_uid = it->second.first;
    pw.pw_gid = it->second.second;
    return &pw;
}

group *fakeGroup(const char *name)
{
    static char u1[] = "u1", u2[] = "u2";
    static char *admMembers[] = {u1, u2, nullptr};
    static char *noMembers[] = {nullptr};
    static group g;
    g = group{};
    if (std::string(name) == "admgrp")
        g.gr_mem = admMembers;
    else if (std::string(name) == "emptygrp")
        g.gr_mem = noMembers;
    else
        return nullptr;
    return &g;
}

}  // namespace vorn::test

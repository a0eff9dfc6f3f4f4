// Operating-system groups as the batch readers see them: one group record
// merged from every entry of the group database that bears the name, and
// deep copies of group records.
#include "core/cedge.h"
#include "conf/confstore.h"
#include "vorn/batch_error.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The merged group of the last mygetgrnam call; its record points into the
// strings here.
struct MergedGroup {
    std::string name;
    std::string passwd;
    std::vector<std::string> members;
    // Points into the strings of members and ends with a null pointer, as gr_mem requires.
    std::vector<char *> memberPtrs;
    struct group record {};
} merged;

}  // namespace

extern "C" struct group *mygetgrnam(const char *name)
try {
    // Drops the result of the previous call, so a record returned earlier must be copied with
    // copyUnixGrp if it is needed longer.
    merged = MergedGroup{};
    if (name == nullptr)
        return nullptr;
    bool found = false;
    setgrent();
    for (struct group *g = getgrent(); g != nullptr; g = getgrent()) {
        if (g->gr_name == nullptr || std::strcmp(g->gr_name, name) != 0)
            continue;
        // Name, password and group number come from the first matching entry; later ones
        // contribute only members, and repeated members are kept.
        if (!found) {
            merged.name = g->gr_name;
            merged.passwd = g->gr_passwd != nullptr ? g->gr_passwd : "";
            merged.record.gr_gid = g->gr_gid;
            found = true;
        }
        for (char **m = g->gr_mem; m != nullptr && *m != nullptr; ++m)
            merged.members.emplace_back(*m);
    }
    endgrent();
    if (!found)
        return nullptr;
    // Pointers are taken only after the last member is in, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (std::string &m : merged.members)
        merged.memberPtrs.push_back(m.data());
    merged.memberPtrs.push_back(nullptr);
    merged.record.gr_name = merged.name.data();
    merged.record.gr_passwd = merged.passwd.data();
    merged.record.gr_mem = merged.memberPtrs.data();
    return &merged.record;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_NO_MEM);
}

// Only for records made by copyUnixGrp, whose parts are separate allocations; the record of
// mygetgrnam is not. Null parts are accepted, so a half-made copy can be released too.
extern "C" void freeUnixGrp(struct group *grp)
{
    if (grp == nullptr)
        return;
    std::free(grp->gr_name);
    std::free(grp->gr_passwd);
    for (char **m = grp->gr_mem; m != nullptr && *m != nullptr; ++m)
        std::free(*m);
    std::free(grp->gr_mem);
    std::free(grp);
}

extern "C" struct group *copyUnixGrp(const struct group *grp)
{
    if (grp == nullptr)
        return nullptr;
    // Zeroed so that freeUnixGrp can release the copy at any stage.
    auto *copy = static_cast<struct group *>(std::calloc(1, sizeof(struct group)));
    if (copy == nullptr)
        return nullptr;
    copy->gr_gid = grp->gr_gid;
    std::size_t n = 0;
    while (grp->gr_mem != nullptr && grp->gr_mem[n] != nullptr)
        ++n;
    copy->gr_name = strdup(grp->gr_name != nullptr ? grp->gr_name : "");
    copy->gr_passwd = strdup(grp->gr_passwd != nullptr ? grp->gr_passwd : "");
    // One slot more than there are members; the zero fill ends the list even while it is partly
    // filled.
    copy->gr_mem = static_cast<char **>(std::calloc(n + 1, sizeof(char *)));
    bool ok = copy->gr_name != nullptr && copy->gr_passwd != nullptr && copy->gr_mem != nullptr;
    for (std::size_t i = 0; ok && i < n; ++i) {
        copy->gr_mem[i] = strdup(grp->gr_mem[i]);
        ok = copy->gr_mem[i] != nullptr;
    }
    if (!ok) {
        freeUnixGrp(copy);
        return nullptr;
    }
    return copy;
}

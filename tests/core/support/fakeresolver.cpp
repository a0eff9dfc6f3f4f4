// The counting resolver stand-in behind the host cache tests.
#include "core/support/fakeresolver.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <stdexcept>

#include "core/hostcache.h"

namespace vorn::test {

namespace {

// The hooks are plain functions without an object, so they find the resolver here. The latest one
// constructed takes over, and it must outlive every look-up made through the hooks.
FakeResolver *current = nullptr;

// The answer of the last query, overwritten by the next as the system
// resolver's is.
HostAnswer answer;

}  // namespace

// The returned record points into this object's own members, so it changes with the next fill, and
// a copy of the object would still point into the original.
hostent *HostAnswer::fill(const std::string &official, const std::string &address,
                          const std::vector<std::string> &aliasNames)
{
    name = official;
    aliases = aliasNames;
    // Pointers are collected only after the aliases are in place, since assigning them can move
    // the strings; the null added at the end closes the list.
    aliasPtrs.clear();
    for (std::string &a : aliases)
        aliasPtrs.push_back(a.data());
    aliasPtrs.push_back(nullptr);
    addr = dotted(address);
    // The second slot of addrs stays null and ends the address list.
    addrs[0] = reinterpret_cast<char *>(&addr);
    ent.h_name = name.data();
    ent.h_aliases = aliasPtrs.data();
    ent.h_addrtype = AF_INET;
    ent.h_length = 4;
    ent.h_addr_list = addrs;
    return &ent;
}

// A friend of FakeResolver, so that static functions fit for the hooks can reach its private
// tables.
struct FakeResolverAccess {
    static hostent *byName(const char *name)
    {
        FakeResolver &r = *current;
        ++r.nameQueries_;
        // Counted ahead of the outcome, so unanswered and unknown names show in queriesFor too.
        ++r.perName_[name];
        // Tested before the table, so an added name can fall silent and later answer again with
        // its entry intact.
        if (r.unanswered_.count(name) != 0) {
            h_errno = TRY_AGAIN;
            return nullptr;
        }
        const auto it = r.byName_.find(name);
        if (it == r.byName_.end())
            return nullptr;
        return answer.fill(it->second.official, it->second.address, it->second.aliases);
    }

    static hostent *byAddr(const void *addr, socklen_t, int)
    {
        FakeResolver &r = *current;
        ++r.addrQueries_;
        in_addr a;
        std::memcpy(&a, addr, sizeof a);
        const auto it = r.byAddr_.find(inet_ntoa(a));
        if (it == r.byAddr_.end())
            return nullptr;
        return answer.fill(it->second.official, it->second.address, it->second.aliases);
    }

    // Read at each call, so a test moves time by assigning to now.
    static std::time_t clock() { return current->now; }
};

FakeResolver::FakeResolver()
{
    current = this;
    vorn::sysHostByName = FakeResolverAccess::byName;
    vorn::sysHostByAddr = FakeResolverAccess::byAddr;
    vorn::hostCacheClock = FakeResolverAccess::clock;
}

void FakeResolver::leaveUnanswered(const std::string &name, bool unanswered)
{
    if (unanswered)
        unanswered_.insert(name);
    else
        unanswered_.erase(name);
}

void FakeResolver::add(const std::string &name, const std::string &official, const std::string &address,
                       std::vector<std::string> aliases)
{
    // The first entry copies the aliases and the second moves them; the other order would leave
    // the first without any. Adding a name or address again replaces its entry, so two names at
    // one address share the last one's reverse answer. Aliases are not keys: a query by alias
    // needs its own add.
    byName_[name] = Entry{official, address, aliases};
    byAddr_[address] = Entry{official, address, std::move(aliases)};
}

int FakeResolver::queriesFor(const std::string &name) const
{
    const auto it = perName_.find(name);
    return it == perName_.end() ? 0 : it->second;
}

std::string firstAddress(const hostent *host)
{
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        return "(none)";
    in_addr a;
    std::memcpy(&a, host->h_addr_list[0], sizeof a);
    return inet_ntoa(a);
}

unsigned dotted(const std::string &text)
{
    in_addr a;
    // Reached through fill, so a malformed address passed to add throws at the look-up, not in
    // add.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        throw std::invalid_argument("not a dotted address: " + text);
    return a.s_addr;
}

}  // namespace vorn::test

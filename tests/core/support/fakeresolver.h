// A stand-in for the system resolver and the host cache's clock: a small
// table of hosts that answers by name and by address and counts every query,
// so that tests never reach real DNS and can see which look-ups were made.
#ifndef VORN_TESTS_SUPPORT_FAKERESOLVER_H
#define VORN_TESTS_SUPPORT_FAKERESOLVER_H

#include <netdb.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorn::test {

// A host record in storage of its own, as a resolver or the cluster daemon
// hands one out: valid until the next fill.
struct HostAnswer {
    hostent ent{};
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char *> aliasPtrs;
    unsigned addr = 0;
    char *addrs[2] = {nullptr, nullptr};

    hostent *fill(const std::string &official, const std::string &address,
                  const std::vector<std::string> &aliasNames = {});
};

class FakeResolver {
public:
    // Installs itself as the host cache's resolver and clock (starting at
    // 1000000) for the life of the test process.
    FakeResolver();

    // Answers name (and a reverse query for address) with the official name
    // official, the dotted address and the aliases.
    void add(const std::string &name, const std::string &official, const std::string &address,
             std::vector<std::string> aliases = {});

    // While unanswered, a query for name gets no answer in time: null with
    // h_errno TRY_AGAIN, as a name server that does not answer gives.
    void leaveUnanswered(const std::string &name, bool unanswered = true);

    int nameQueries() const { return nameQueries_; }
    int addrQueries() const { return addrQueries_; }
    // Queries by name for one name.
    int queriesFor(const std::string &name) const;

    std::time_t now = 1000000;

private:
    struct Entry {
        std::string official;
        std::string address;
        std::vector<std::string> aliases;
    };
    friend struct FakeResolverAccess;
    std::map<std::string, Entry> byName_;
    std::map<std::string, Entry> byAddr_;
    std::map<std::string, int> perName_;
    std::set<std::string> unanswered_;
    int nameQueries_ = 0;
    int addrQueries_ = 0;
};

// The dotted text of a host record's first address; "(none)" for null.
std::string firstAddress(const hostent *host);

// The network-order address of a dotted text.
unsigned dotted(const std::string &text);

}  // namespace vorn::test

#endif

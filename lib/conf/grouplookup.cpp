// Look-ups of users, groups, batch hosts and queues in the work tables of the
// batch configuration store, membership through nested groups and group
// expansion.
#include "conf/confstore.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/hostcache.h"
#include "vorn/log.h"

namespace vorn::conf {

namespace {

unsigned long tableGeneration = 0;

// Hash of a name's key. Under equalHost_ names that it calls equal agree
// ignoring case up to their first "."; other names are their own key. FNV-1a.
std::uint64_t keyHash(const char *name, bool hostName)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (const char *p = name; *p != '\0' && !(hostName && *p == '.'); ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        hash = (hash ^ (hostName ? static_cast<unsigned char>(std::tolower(c)) : c)) * 1099511628211ULL;
    }
    return hash;
}

bool sameHost(const char *a, const char *b) { return equalHost_(a, b) != 0; }
bool sameName(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// Positions of a table's entries by the hash of their key, in an open table
// probed linearly and never emptied of single slots, so that the entries of
// one key are met in table order. It is rebuilt when the table was reordered
// (generation), moved or shrank, and takes the entries appended since the
// last look-up as they come. Look-ups are most of the time of reading a
// queues file: they touch one flat array and allocate nothing.
template <typename Entry>
class NameIndex {
public:
    using NameOf = const char *(*)(const Entry *);

    NameIndex(NameOf nameOf, bool hostNames) : nameOf_(nameOf), hostNames_(hostNames) {}

    const Entry *find(Entry *const *table, int count, const char *name)
    {
        if (name == nullptr || table == nullptr || count <= 0)
            return nullptr;
        sync(table, count);
        const std::uint64_t hash = keyHash(name, hostNames_);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot &slot = slots_[i];
            if (slot.pos < 0)
                return nullptr;
            if (slot.hash != hash)
                continue;
            const char *entryName = nameOf_(table[slot.pos]);
            if (entryName != nullptr && (hostNames_ ? sameHost(entryName, name) : sameName(entryName, name)))
                return table[slot.pos];
        }
    }

private:
    struct Slot {
        std::uint64_t hash;
        int pos;
    };

    void sync(Entry *const *table, int count)
    {
        if (table != table_ || count < indexed_ || generation_ != tableGeneration || slots_.empty()) {
            slots_.assign(kMinSlots, Slot{0, -1});
            filled_ = 0;
            indexed_ = 0;
            table_ = table;
            generation_ = tableGeneration;
        }
        for (; indexed_ < count; ++indexed_) {
            const char *entryName = nameOf_(table[indexed_]);
            if (entryName == nullptr)
                continue;
            if ((filled_ + 1) * 2 > slots_.size())
                grow();
            insert(keyHash(entryName, hostNames_), indexed_);
        }
    }

    void insert(std::uint64_t hash, int pos)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        while (slots_[i].pos >= 0)
            i = (i + 1) & mask;
        slots_[i] = Slot{hash, pos};
        ++filled_;
    }

    // Doubles the slots; the entries go back in table order, which keeps the
    // entries of one key in that order along their probe.
    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2, Slot{0, -1});
        old.swap(slots_);
        std::vector<Slot> byPos;
        byPos.reserve(filled_);
        for (const Slot &slot : old)
            if (slot.pos >= 0)
                byPos.push_back(slot);
        std::sort(byPos.begin(), byPos.end(), [](const Slot &a, const Slot &b) { return a.pos < b.pos; });
        filled_ = 0;
        for (const Slot &slot : byPos)
            insert(slot.hash, slot.pos);
    }

    static constexpr std::size_t kMinSlots = 16;

    NameOf nameOf_;
    bool hostNames_;
    Entry *const *table_ = nullptr;
    int indexed_ = 0;
    unsigned long generation_ = 0;
    std::size_t filled_ = 0;
    std::vector<Slot> slots_;
};

const char *userName(const userInfoEnt *u) { return u->user; }
const char *groupName(const groupInfoEnt *g) { return g->group; }
const char *batchHostName(const hostInfoEnt *h) { return h->host; }
const char *clusterHostName(const hostInfo *h) { return h->hostName; }

NameIndex<userInfoEnt> userIndex(userName, false);
NameIndex<groupInfoEnt> ugroupIndex(groupName, false);
NameIndex<groupInfoEnt> hgroupIndex(groupName, false);
NameIndex<hostInfoEnt> hostIndex(batchHostName, true);
NameIndex<hostInfo> clusterIndex(clusterHostName, true);
std::vector<hostInfo *> clusterHostPtrs;

groupInfoEnt *groupOfKind(const char *name, int kind)
{
    return kind == 1 ? getUGrpData(name) : getHGrpData(name);
}

bool sameMember(const char *a, const char *b, int kind)
{
    return kind == 1 ? std::strcmp(a, b) == 0 : equalHost_(a, b) != 0;
}

// White space as the C locale knows it, without a call per character.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Calls visit with each word of a member list, in a buffer of its own (no
// other reader's word buffer is involved); stops when visit returns true.
template <typename Visit>
bool anyWord(const char *list, Visit visit)
{
    std::string word;
    for (const char *p = list; *p != '\0';) {
        while (*p != '\0' && isBlank(*p))
            ++p;
        const char *start = p;
        while (*p != '\0' && !isBlank(*p))
            ++p;
        if (p == start)
            continue;
        word.assign(start, p);
        if (visit(word))
            return true;
    }
    return false;
}

using Visited = std::unordered_set<const groupInfoEnt *>;

bool inGroup(const char *word, groupInfoEnt *group, int kind, int checkAll, Visited &visited)
{
    if (group->memberList == nullptr || *group->memberList == '\0')
        return false;
    if (std::strcmp(group->memberList, "all") == 0)
        return checkAll == 1;
    return anyWord(group->memberList, [&](const std::string &member) {
        if (sameMember(member.c_str(), word, kind))
            return true;
        // A group met again along the way adds nothing: groups may name each
        // other. Only the groups walked into are remembered, so that a list
        // without nested groups costs no bookkeeping.
        groupInfoEnt *sub = groupOfKind(member.c_str(), kind);
        return sub != nullptr && visited.insert(sub).second && inGroup(word, sub, kind, 0, visited);
    });
}

// Passes each member name of group, nested groups expanded, to name; false
// when a nested group stands for "all" (the names given then mean nothing).
template <typename Name>
bool expandInto(groupInfoEnt *group, int kind, Name &&name, std::unordered_set<const groupInfoEnt *> &visited)
{
    if (!visited.insert(group).second)
        return true;
    if (group->memberList == nullptr)
        return true;
    if (std::strcmp(group->memberList, "all") == 0)
        return false;
    bool all = false;
    anyWord(group->memberList, [&](const std::string &member) {
        groupInfoEnt *sub = groupOfKind(member.c_str(), kind);
        if (sub == nullptr)
            name(member);
        else
            all = !expandInto(sub, kind, name, visited);
        return all;
    });
    return !all;
}

char **newNameArray(const std::vector<std::string> &names)
{
    char **array = static_cast<char **>(std::calloc(names.size() + 1, sizeof(char *)));
    if (array == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        array[i] = strdup(names[i].c_str());
        if (array[i] == nullptr) {
            freeNames(array, static_cast<int>(i));
            return nullptr;
        }
    }
    return array;
}

}  // namespace

void tablesChanged() { ++tableGeneration; }

hostInfo *findClusterHost(const char *name)
{
    if (cConf.hosts == nullptr || cConf.numHosts <= 0)
        return nullptr;
    // The cluster copy is an array of records; the index works on pointers.
    if (clusterHostPtrs.size() != static_cast<std::size_t>(cConf.numHosts) ||
        clusterHostPtrs.front() != &cConf.hosts[0]) {
        clusterHostPtrs.clear();
        for (int i = 0; i < cConf.numHosts; ++i)
            clusterHostPtrs.push_back(&cConf.hosts[i]);
        tablesChanged();
    }
    return const_cast<hostInfo *>(clusterIndex.find(clusterHostPtrs.data(), cConf.numHosts, name));
}

}  // namespace vorn::conf

using namespace vorn::conf;

extern "C" struct groupInfoEnt *getGrpData(struct groupInfoEnt **table, const char *name, int count)
{
    if (name == nullptr || table == nullptr)
        return nullptr;
    if (table == usergroups)
        return getUGrpData(name);
    if (table == hostgroups)
        return getHGrpData(name);
    for (int i = 0; i < count; ++i)
        if (table[i] != nullptr && table[i]->group != nullptr && std::strcmp(table[i]->group, name) == 0)
            return table[i];
    return nullptr;
}

extern "C" struct groupInfoEnt *getUGrpData(const char *name)
{
    return const_cast<groupInfoEnt *>(ugroupIndex.find(usergroups, numofugroups, name));
}

extern "C" struct groupInfoEnt *getHGrpData(const char *name)
{
    return const_cast<groupInfoEnt *>(hgroupIndex.find(hostgroups, numofhgroups, name));
}

extern "C" struct userInfoEnt *getUserData(const char *name)
{
    return const_cast<userInfoEnt *>(userIndex.find(users, numofusers, name));
}

extern "C" struct queueInfoEnt *getQueueData(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (int i = 0; i < numofqueues; ++i)
        if (queues[i]->queue != nullptr && std::strcmp(queues[i]->queue, name) == 0)
            return queues[i];
    return nullptr;
}

extern "C" struct hostInfoEnt *getHostData(const char *name)
{
    return const_cast<hostInfoEnt *>(hostIndex.find(hosts, numofhosts, name));
}

extern "C" int isHostName(const char *name)
{
    if (name == nullptr)
        return 0;
    if (Gethostbyname_(name) != nullptr)
        return 1;
    return getHostData(name) != nullptr ? 1 : 0;
}

extern "C" int searchAll(const char *text)
{
    if (text == nullptr)
        return 0;
    return anyWord(text, [](const std::string &word) { return word == "all"; }) ? 1 : 0;
}

extern "C" int isInGrp(const char *word, struct groupInfoEnt *group, int kind, int checkAll)
{
    if (word == nullptr || group == nullptr || word[0] == '~')
        return 0;
    Visited visited;
    return inGroup(word, group, kind, checkAll, visited) ? 1 : 0;
}

extern "C" char **expandGrp(const char *word, int *count, int kind)
{
    if (word == nullptr || count == nullptr)
        return nullptr;
    std::vector<std::string> names;
    groupInfoEnt *group = groupOfKind(word, kind);
    if (group == nullptr) {
        names.emplace_back(word);
    } else {
        std::unordered_set<const groupInfoEnt *> visited;
        if (!expandInto(group, kind, [&](const std::string &n) { names.push_back(n); }, visited))
            names.assign(1, "all");
    }
    char **array = newNameArray(names);
    if (array == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "expandGrp", "malloc",
                 static_cast<int>((names.size() + 1) * sizeof(char *)));
        vnserrno = SE_NO_MEM;
        return nullptr;
    }
    *count = static_cast<int>(names.size());
    return array;
}

extern "C" int expandsToAll(const char *word, int kind)
{
    if (word == nullptr)
        return 0;
    groupInfoEnt *group = groupOfKind(word, kind);
    if (group == nullptr)
        return std::strcmp(word, "all") == 0 ? 1 : 0;
    std::unordered_set<const groupInfoEnt *> visited;
    bool first = true;
    bool firstIsAll = false;
    const bool complete = expandInto(group, kind,
                                     [&](const std::string &n) {
                                         if (first)
                                             firstIsAll = n == "all";
                                         first = false;
                                     },
                                     visited);
    return !complete || firstIsAll ? 1 : 0;
}

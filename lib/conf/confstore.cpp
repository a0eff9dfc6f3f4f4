// The batch configuration store: its result records and work tables, their
// teardown and reset, the default user and hosts, and the group setters.
#include "conf/confstore.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/hostcache.h"
#include "core/identity.h"
#include "vorn/log.h"

namespace vorn::conf {

// Holds the shared state of the batch configuration readers and governs who owns the memory behind
// it. A read begins with handleUserMem or handleHostMem, which empties the old result and the work
// tables; records are then added to the tables and copyRecords turns them into one contiguous
// result array. After that copy a handed-over flag is set, because table and result then point to
// the same strings and just one of them may free them. The freeWork functions consult that flag,
// clear it and call tablesChanged so that no name index keeps pointing at released records.
paramConf *pConf = nullptr;
userConf *uConf = nullptr;
hostConf *hConf = nullptr;
queueConf *qConf = nullptr;

userInfoEnt **users = nullptr;
int numofusers = 0;
int usersize = 0;
groupInfoEnt *usergroups[MAX_GROUPS];
int numofugroups = 0;
hostInfoEnt **hosts = nullptr;
int numofhosts = 0;
int hostsize = 0;
groupInfoEnt *hostgroups[MAX_GROUPS];
int numofhgroups = 0;
queueInfoEnt **queues = nullptr;
int numofqueues = 0;
int queuesize = 0;

// Each flag turns true only after the result array exists, and the matching freeWork function
// turns it false again. Set too early, a failed copy would leak the members; left unset after a
// copy, they would be freed twice.
bool usersHandedOver = false;
bool hostsHandedOver = false;
bool queuesHandedOver = false;

clusterConf cConf{};
sharedConf sConf{};

hTab unknownUsers{};
bool initUnknownUsers = false;

float maxFactor = 0;
char maxHName[VN_MAXHOSTNAMELEN];

// The flag follows slotPtr and not the mere call of initTab, so a table that could not be created
// is tried again at the next call.
bool ensureUnknownUsers()
{
    if (!initUnknownUsers) {
        initTab(&unknownUsers);
        initUnknownUsers = unknownUsers.slotPtr != nullptr;
    }
    return initUnknownUsers;
}

bool isOsUser(const char *name)
{
    return name != nullptr && vorn::pwByName(name) != nullptr;
}

// Meant to be called before each append, with count as the index about to be written. Capacities
// run 0, 5, 10, 20: with count 5 and capacity 5 the table grows to 10, while with count 4 nothing
// happens and *bytes is left untouched.
bool growTable(void ***table, int count, int *capacity, std::size_t *bytes)
{
    if (count < *capacity)
        return true;
    const int newCapacity = *capacity == 0 ? 5 : *capacity * 2;
    *bytes = static_cast<std::size_t>(newCapacity) * sizeof(void *);
    // The result goes to a separate pointer first, since a failed realloc leaves the old block
    // allocated and *table must still lead to it.
    void **grown = static_cast<void **>(std::realloc(*table, *bytes));
    if (grown == nullptr)
        return false;
    // The name indexes notice a table that moved by themselves.
    *table = grown;
    *capacity = newCapacity;
    return true;
}

// Compares pointers, not names, and does nothing when the group is not in the table. With three
// groups and the second removed, the third moves to slot 1, slot 2 becomes null and the count
// drops to 2.
void removeGroup(groupInfoEnt **table, int *count, const groupInfoEnt *group)
{
    for (int i = 0; i < *count; ++i) {
        if (table[i] != group)
            continue;
        for (int j = i; j + 1 < *count; ++j)
            table[j] = table[j + 1];
        table[--*count] = nullptr;
        // Moving entries is not an append, so the indexes have to be told or they would still map
        // names to the old slots.
        tablesChanged();
        return;
    }
}

// The copy is shallow except for the resource table: the other pointers in out.info still lead
// into source, which must outlive it. out.info.resTable points into out.table, so out has to stay
// in place and its vector unchanged while the info is used. With no resources the source's own
// table pointer is kept.
bool reorderInfo(const vnInfo *source, ReorderedInfo &out, const char *fn)
{
    out.info = *source;
    if (source->nRes <= 0)
        return true;
    try {
        out.table.clear();
        // Reserving the full count here confines the allocation to this try block; the push_back
        // calls below then never need to grow the vector.
        out.table.reserve(static_cast<std::size_t>(source->nRes));
    } catch (const std::bad_alloc &) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(source->nRes * sizeof(resItem)));
        vnserrno = SE_CONF_FATAL;
        return false;
    }
    // Two passes keep the order within each kind. For A, B, C, D where B and D are load indices,
    // the first pass appends B and D and the second A and C.
    for (bool loadIndex : {true, false})
        for (int i = 0; i < source->nRes; ++i)
            if (((source->resTable[i].flags & RESF_LOAD_INDEX) != 0) == loadIndex)
                out.table.push_back(source->resTable[i]);
    out.info.resTable = out.table.data();
    return true;
}

namespace {

// The table is a fixed array, so its slots are nulled and the array itself stays. The indexes are
// not told here; the calling freeWork function does that once everything is emptied.
void freeGroupTable(groupInfoEnt **table, int *count, bool members)
{
    for (int i = 0; i < *count; ++i) {
        if (members)
            freeGroupInfo(table[i]);
        std::free(table[i]);
        table[i] = nullptr;
    }
    *count = 0;
}

}  // namespace

void freeNames(char **list, int num)
{
    if (list == nullptr)
        return;
    for (int i = 0; i < num; ++i)
        std::free(list[i]);
    std::free(list);
}

}  // namespace vorn::conf

using namespace vorn::conf;

extern "C" void freeSA(char **list, int num)
{
    // With no count the array stays the caller's to free.
    if (num > 0)
        freeNames(list, num);
}

// Fields not set to an infinite value become zero or null, so freeUserInfo on a fresh record has
// nothing to release. An old name in the record is overwritten, not freed.
extern "C" void initUserInfo(struct userInfoEnt *user)
{
    if (user == nullptr)
        return;
    *user = userInfoEnt{};
    user->procJobLimit = INFINIT_FLOAT;
    user->maxJobs = INFINIT_INT;
    user->numStartJobs = INFINIT_INT;
    user->numJobs = INFINIT_INT;
    user->numPEND = INFINIT_INT;
    user->numRUN = INFINIT_INT;
    user->numSSUSP = INFINIT_INT;
    user->numUSUSP = INFINIT_INT;
    user->numRESERVE = INFINIT_INT;
}

extern "C" void freeUserInfo(struct userInfoEnt *user)
{
    if (user == nullptr)
        return;
    std::free(user->user);
    user->user = nullptr;
}

extern "C" void initGroupInfo(struct groupInfoEnt *group)
{
    if (group == nullptr)
        return;
    group->group = nullptr;
    group->memberList = nullptr;
}

extern "C" void freeGroupInfo(struct groupInfoEnt *group)
{
    if (group == nullptr)
        return;
    // The readers also give a group its shares and slots texts; they go with
    // the group, or every re-read would leave them behind.
    for (char **text : {&group->group, &group->memberList, &group->user_shares, &group->group_slots}) {
        std::free(*text);
        *text = nullptr;
    }
}

// Members are released only when freeAll is exactly 1 and no result has taken them over; otherwise
// just the record shells and the pointer table go. The flag is read before it is cleared at the
// end, and both groups and users depend on it.
extern "C" void freeWorkUser(int freeAll)
{
    const bool members = freeAll == 1 && !usersHandedOver;
    freeGroupTable(usergroups, &numofugroups, members);
    for (int i = 0; i < numofusers; ++i) {
        if (members)
            freeUserInfo(users[i]);
        std::free(users[i]);
    }
    std::free(users);
    users = nullptr;
    numofusers = 0;
    usersize = 0;
    usersHandedOver = false;
    tablesChanged();
}

extern "C" void freeWorkHost(int freeAll)
{
    const bool members = freeAll == 1 && !hostsHandedOver;
    for (int i = 0; i < numofhosts; ++i) {
        if (members)
            freeHostInfo(hosts[i]);
        std::free(hosts[i]);
    }
    std::free(hosts);
    hosts = nullptr;
    numofhosts = 0;
    hostsize = 0;
    freeGroupTable(hostgroups, &numofhgroups, members);
    hostsHandedOver = false;
    tablesChanged();
}

extern "C" void freeWorkQueue(int freeAll)
{
    const bool members = freeAll == 1 && !queuesHandedOver;
    for (int i = 0; i < numofqueues; ++i) {
        if (members)
            freeQueueInfo(queues[i]);
        std::free(queues[i]);
    }
    std::free(queues);
    queues = nullptr;
    numofqueues = 0;
    queuesize = 0;
    queuesHandedOver = false;
    tablesChanged();
}

// The result keeps its records in two contiguous arrays, so one free per array suffices, unlike
// the work table with its separately allocated records. Any freeAll other than 1 leaves the
// members alone. The closing reset zeroes counts and pointers, so a repeated call finds nothing to
// free; conf itself is kept.
extern "C" void freeUConf(struct userConf *conf, int freeAll)
{
    if (conf == nullptr)
        return;
    for (int i = 0; i < conf->numUgroups; ++i)
        if (freeAll == 1)
            freeGroupInfo(&conf->ugroups[i]);
    for (int i = 0; i < conf->numUsers; ++i)
        if (freeAll == 1)
            freeUserInfo(&conf->users[i]);
    std::free(conf->ugroups);
    std::free(conf->users);
    resetUConf(conf);
}

extern "C" void freeHConf(struct hostConf *conf, int freeAll)
{
    if (conf == nullptr)
        return;
    for (int i = 0; i < conf->numHosts; ++i)
        if (freeAll == 1)
            freeHostInfo(&conf->hosts[i]);
    for (int i = 0; i < conf->numHgroups; ++i)
        if (freeAll == 1)
            freeGroupInfo(&conf->hgroups[i]);
    std::free(conf->hosts);
    std::free(conf->hgroups);
    resetHConf(conf);
}

extern "C" void resetUConf(struct userConf *conf)
{
    if (conf != nullptr)
        *conf = userConf{};
}

extern "C" void resetHConf(struct hostConf *conf)
{
    if (conf != nullptr)
        *conf = hostConf{};
}

// Covers both ways an earlier read can have ended. After a success the result frees the members
// and the flag limits freeWorkUser to the shells; after a failure the result is empty and
// freeWorkUser frees the members itself. When the allocation fails, the work tables are left as
// they were.
extern "C" int handleUserMem(void)
{
    if (uConf != nullptr) {
        freeUConf(uConf, 1);
    } else {
        uConf = static_cast<userConf *>(std::calloc(1, sizeof(userConf)));
        if (uConf == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "handleUserMem", "malloc",
                     static_cast<int>(sizeof(userConf)));
            vnserrno = SE_CONF_FATAL;
            return -1;
        }
    }
    // With the members handed to the result just released, only the shells
    // are left to free.
    freeWorkUser(1);
    return 0;
}

extern "C" int handleHostMem(void)
{
    if (hConf != nullptr) {
        freeHConf(hConf, 1);
    } else {
        hConf = static_cast<hostConf *>(std::calloc(1, sizeof(hostConf)));
        if (hConf == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "handleHostMem", "malloc",
                     static_cast<int>(sizeof(hostConf)));
            vnserrno = SE_CONF_FATAL;
            return -1;
        }
    }
    freeWorkHost(1);
    return 0;
}

// Only pointers and counts are copied, so the caller's host and resource arrays must stay alive as
// long as cConf is consulted, for instance by setDefaultHost.
extern "C" void updateClusterConf(struct clusterConf *conf)
{
    if (conf == nullptr)
        return;
    cConf.clinfo = conf->clinfo;
    cConf.numHosts = conf->numHosts;
    cConf.hosts = conf->hosts;
    cConf.numShareRes = conf->numShareRes;
    cConf.shareRes = conf->shareRes;
}

extern "C" int isServerHost(const char *name)
{
    const hostInfo *host = findClusterHost(name);
    return host != nullptr && host->isServer == 1 ? 1 : 0;
}

extern "C" int setDefaultUser(void)
{
    if (handleUserMem() != 0)
        return -1;
    if (!addUser("default", INFINIT_INT, INFINIT_FLOAT, nullptr, 1, INFINIT_INT))
        return -1;
    uConf->users = copyRecords(users, numofusers, initUserInfo);
    if (uConf->users == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "setDefaultUser", "malloc",
                 static_cast<int>(numofusers * sizeof(userInfoEnt)));
        vnserrno = SE_CONF_FATAL;
        // The flag is still false here, so this call also releases the members that no result took
        // over.
        freeWorkUser(1);
        freeUConf(uConf, 0);
        return -1;
    }
    uConf->numUsers = numofusers;
    usersHandedOver = true;
    return 0;
}

extern "C" int setDefaultHost(struct vnInfo *info)
{
    if (handleHostMem() != 0)
        return -1;
    for (int i = 0; i < cConf.numHosts; ++i) {
        hostInfo *clusterHost = &cConf.hosts[i];
        hostInfoEnt record;
        initHostInfo(&record);
        record.host = clusterHost->hostName;
        // The first model with the same name supplies the factor found at the same position in
        // cpuFactor. Without info, a host model or a match, the record keeps the factor that
        // initHostInfo gave it.
        for (int m = 0; info != nullptr && clusterHost->hostModel != nullptr && m < info->nModels; ++m) {
            if (std::strcmp(info->hostModels[m], clusterHost->hostModel) == 0) {
                record.cpuFactor = info->cpuFactor[m];
                break;
            }
        }
        if (!addHost(&record, clusterHost, 1)) {
            vnSysLog(LOG_ERR, "%s: %s() failed.", "setDefaultHost", "addHost");
            return -1;
        }
    }
    // A cluster without hosts is a success with an empty result. Skipping the copy matters because
    // calloc for zero elements may return null, which would be taken for exhausted memory.
    if (numofhosts > 0) {
        hConf->hosts = copyRecords(hosts, numofhosts, initHostInfo);
        if (hConf->hosts == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "setDefaultHost", "malloc",
                     static_cast<int>(numofhosts * sizeof(hostInfoEnt)));
            vnserrno = SE_CONF_FATAL;
            freeWorkHost(1);
            freeHConf(hConf, 0);
            return -1;
        }
        hConf->numHosts = numofhosts;
        hostsHandedOver = true;
    }
    return 0;
}

extern "C" int set_group_slots(struct groupInfoEnt *group, const char *text)
{
    if (group == nullptr || text == nullptr)
        return -1;
    // Copying before the old string is freed keeps the previous value when memory runs out, and
    // lets text be the group's current group_slots.
    char *copy = strdup(text);
    if (copy == nullptr)
        return -1;
    std::free(group->group_slots);
    group->group_slots = copy;
    return 0;
}

extern "C" int set_group_max_slots(struct groupInfoEnt *group, const char *text)
{
    if (group == nullptr || text == nullptr)
        return -1;
    // Set first so that every value not accepted below leaves the group unlimited: "20" stores 20,
    // while "0" or "-3" is logged and keeps INFINIT_INT. A refused value still returns 0.
    group->max_slots = INFINIT_INT;
    if (*text == '\0')
        return 0;
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (value > 0 && value <= INT_MAX)
        group->max_slots = static_cast<int>(value);
    else
        vnSysLog(LOG_ERR, "%s: invalid max_group_slot %s assuming INT32_MAX", "set_group_max_slots", text);
    return 0;
}

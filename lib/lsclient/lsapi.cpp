// The calls through which callers ask the cluster-information daemon about the
// cluster, and the library-owned results they hand back.
#include "vorn/lsapi.h"

#include <arpa/inet.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/log.h"
#include "core/xdr_frame.h"
#include "core/lshooks.h"
#include "lsclient/lsclient.h"
#include "lsclient/lsrequest.h"
#include "vorn/error.h"
#include "vorn/params.h"

using vorn::codec;

namespace {

// Stands in for a type or model name the dictionary cannot supply. The records expose it through a
// non-const pointer, so callers must treat it as read-only.
const char UNKNOWN[] = "unknown";

// Doubles as a cache: vnGetClusterName asks the daemon only while the first byte is zero. The two
// master buffers are refilled on every successful call instead.
char clusterName[VN_MAXLSFNAMELEN];
char masterName[VN_MAXHOSTNAMELEN];
char masterName2[VN_MAXHOSTNAMELEN];

// The caller's records of the last host-information reply: the first
// nHostInfos of hostCapacity records. Their name lists point into
// hostNamePool, their load vectors, GPU arrays and the rest into the reply's
// own records.
hostInfoReply hostReply;
hostInfo *hostInfos = nullptr;
int nHostInfos = 0;
int hostCapacity = 0;
std::vector<char *> hostNamePool;

// The summaries own their lists and administrator names, but the resource, type and model names in
// those lists are the reply dictionary's strings.
clusterInfoReply clusterReply;
clusterInfo *clusterInfos = nullptr;
int nClusterInfos = 0;

vnInfo dictionary;
std::vector<char *> indexNames;
float hostFactor;
float modelFactor;
char hostTypeBuf[VN_MAXLSFNAMELEN];
char hostModelBuf[VN_MAXLSFNAMELEN];
sharedFSInfo *sharedFS = nullptr;

// The request, the reply and its header outlive the call: vnGetSharedResourceInfo hands out the
// reply's own entries and releases them at its next call.
resourceInfoReq resourceReq;
resourceInfoReply resourceReply;
VNHeader resourceHdr;

// One entry for each direction of lookup, so a lookup by address does not overwrite the result of
// a lookup by name.
hostent *hostByName = nullptr;
hostent *hostByAddr = nullptr;

bool traced()
{
    return (logclass & LC_TRACE) != 0;
}

bool envReady()
{
    // The hooks are installed before the environment is read, and lsClientInit does nothing after
    // its first run, so each entry point can call this freely.
    vorn::lsClientInit();
    return initenv_(nullptr, nullptr) == 0;
}

// The name at a dictionary index taken from the wire; an index the dictionary
// does not hold is an unknown name.
char *dictName(char *const *names, int count, int index)
{
    // Both limits matter: count is what this reply sent, while VN_UNKNOWN_INDEX and everything
    // above it never names an entry, even in a dictionary that long.
    if (index < 0 || index >= count || index >= VN_UNKNOWN_INDEX || names[index] == nullptr)
        return const_cast<char *>(UNKNOWN);
    return names[index];
}

// Bits set among the first nBits bits of words.
int bitsSet(const int *words, int nBits)
{
    int n = 0;
    // A null bitmap counts as no bits. namesAt relies on that: it returns on a zero count before
    // it touches the words.
    for (int w = 0; words != nullptr && w * 32 < nBits; w++) {
        // The last word may reach past nBits, so its extra bits are masked off. With nBits 40 the
        // second word keeps 40 - 32 = 8 bits, mask 0xFF. A full word skips the mask, because
        // shifting a 32-bit value by 32 is undefined.
        auto word = static_cast<unsigned>(words[w]);
        if (nBits - w * 32 < 32)
            word &= (1u << (nBits - w * 32)) - 1;
        n += std::popcount(word);
    }
    return n;
}

// Points list at the names whose bit is set among the first nBits bits of
// words, written from room on (which has the room bitsSet counted); null
// when there are none. The room pointer moves past them.
void namesAt(const int *words, int nBits, char *const *names, char **&room, int *count, char ***list)
{
    *count = bitsSet(words, nBits);
    *list = nullptr;
    if (*count == 0)
        return;
    *list = room;
    // The masking must match bitsSet exactly, since the room was sized from its count; a bit taken
    // here but not counted there would write past the list.
    for (int w = 0; w * 32 < nBits; w++) {
        auto word = static_cast<unsigned>(words[w]);
        if (nBits - w * 32 < 32)
            word &= (1u << (nBits - w * 32)) - 1;
        // Each round takes the lowest set bit and then clears it, so names come out in dictionary
        // order. Word 1 holding binary 1010 yields names[33] and then names[35].
        for (; word != 0; word &= word - 1)
            *room++ = names[w * 32 + std::countr_zero(word)];
    }
}

// The names whose bit is set among the first nBits bits of words, in a list
// of their own; false with vnerrno 23 when the list cannot be allocated.
bool namesByBits(const int *words, int nBits, char *const *names, int *count, char ***list)
{
    *count = 0;
    *list = nullptr;
    int n = bitsSet(words, nBits);
    // No bit set is a success with a null list and a count of 0, not a failure.
    if (n == 0)
        return true;
    char **room = static_cast<char **>(calloc(static_cast<size_t>(n), sizeof(char *)));
    if (room == nullptr) {
        vnerrno = VNERR_MALLOC;
        return false;
    }
    // namesAt advances this local pointer, while list keeps the start of the allocation, which the
    // owner later frees. The strings are not copied and must not be freed with it.
    namesAt(words, nBits, names, room, count, list);
    return true;
}

// The same over the bits of one 32-bit class word.
bool namesByClass(int word, int nNames, char *const *names, int *count, char ***list)
{
    // The parameter's address serves as a one-word bitmap, which is fine because it is read only
    // during the call. A dictionary of 50 names is cut to 32 here, as one word can select no more.
    return namesByBits(&word, nNames < 32 ? nNames : 32, names, count, list);
}

int smaller(int a, int b)
{
    return a < b ? a : b;
}

void releaseHostInfos()
{
    // The records' name lists are slices of hostNamePool, so nothing is freed per record. What
    // they take from the reply stays with the reply's records.
    free(hostInfos);
    hostInfos = nullptr;
    nHostInfos = 0;
    hostCapacity = 0;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<char *>().swap(hostNamePool);
}

// Where a reply host's resource names come from: its bitmap words when it
// sent any, else its class word; both walked no further than the dictionary.
struct HostNameBits {
    const int *res;
    int resBits;
    const int *dres;
    int dresBits;
};

HostNameBits nameBitsOf(const shortHInfo &h, const shortVnInfo *dict)
{
    // A bitmap word covers 32 names, so nRInt 2 with a dictionary of 50 names gives 50 bits, and
    // with 100 names gives 64. With nRInt 0 this is 0, so the DResBitMaps side then selects
    // nothing.
    int mapBits = smaller(dict->nRes, h.nRInt * 32);
    if (h.nRInt != 0)
        return {h.resBitMaps, mapBits, h.DResBitMaps, mapBits};
    // The returned pointer refers into the host record itself, so the record must outlive the
    // result; both callers pass an element of the reply's matrix.
    return {&h.resClass, smaller(dict->nRes, 32), h.DResBitMaps, mapBits};
}

// The dotted form of an address in network order, as "%d.%d.%d.%d" writes it.
void dottedQuad(unsigned int addr, char *out)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&addr);
    char *p = out;
    for (int i = 0; i < 4; i++) {
        if (i != 0)
            *p++ = '.';
        // Three characters always suffice, as a byte is at most 255, so the conversion cannot fail
        // and ptr is the end of the digits.
        p = std::to_chars(p, p + 3, static_cast<unsigned>(b[i])).ptr;
    }
    *p = '\0';
}

// Room for n caller's records, each cleared as it is filled. The array of
// the last call serves when it has about the size (every poll of the same
// cluster), as clearing memory in place costs a fraction of faulting in a
// fresh array.
bool hostRecordRoom(int n)
{
    if (vorn::keepsArray(n, hostCapacity)) {
        // Only the count in use changes; hostCapacity keeps the size actually allocated, which the
        // next comparison needs.
        nHostInfos = n;
        return true;
    }
    releaseHostInfos();
    hostInfos = static_cast<hostInfo *>(calloc(static_cast<size_t>(n), sizeof(hostInfo)));
    if (hostInfos == nullptr)
        return false;
    hostCapacity = nHostInfos = n;
    return true;
}

// Turns the decoded reply into the caller's records in two passes: the first counts every selected
// name, the second fills the records and hands out slices of one pool. Both passes take their bits
// from nameBitsOf, so the slices add up to exactly the counted size.
hostInfo *expandSHinfo(hostInfoReply *reply)
{
    // An empty reply also gives null. vnGetHostInfo has stored the count by then, so a caller sees
    // 0 hosts rather than having to guess from the pointer.
    if (reply->nHost <= 0) {
        releaseHostInfos();
        return nullptr;
    }
    const shortVnInfo *dict = reply->shortLsInfo;
    size_t names = 0;
    for (int i = 0; i < reply->nHost; i++) {
        HostNameBits bits = nameBitsOf(reply->hostMatrix[i], dict);
        names += static_cast<size_t>(bitsSet(bits.res, bits.resBits))
            + static_cast<size_t>(bitsSet(bits.dres, bits.dresBits));
    }
    // The records first: a new array releases the pool with the old one.
    if (!hostRecordRoom(reply->nHost)) {
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    try {
        // The pool reaches its full size before any slice is taken; growing it later could move
        // the storage and leave earlier records pointing at freed memory.
        hostNamePool.resize(names);
    } catch (const std::bad_alloc &) {
        releaseHostInfos();
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    char **room = hostNamePool.data();
    for (int i = 0; i < reply->nHost; i++) {
        const shortHInfo &h = reply->hostMatrix[i];
        hostInfo &hi = hostInfos[i];
        // A reused array still holds the last reply's values, and the conditional fields below (ip
        // and gpuInfo) are left untouched when the host has none, so the record must start
        // cleared.
        hi = hostInfo{};
        std::memcpy(hi.hostName, h.hostName, sizeof hi.hostName);
        hi.hostType = dictName(dict->hostTypes, dict->nTypes, h.hTypeIndx);
        hi.hostModel = dictName(dict->hostModels, dict->nModels, h.hModelIndx);
        // These are dictName's range checks again, as they guard a different array. A model index
        // outside the dictionary gets the neutral factor 1.0 instead of a read past cpuFactors.
        bool knownModel = h.hModelIndx >= 0 && h.hModelIndx < dict->nModels && h.hModelIndx < VN_UNKNOWN_INDEX;
        hi.cpuFactor = knownModel ? dict->cpuFactors[h.hModelIndx] : 1.0f;
        hi.maxCpus = h.maxCpus;
        hi.maxMem = h.maxMem;
        hi.maxSwap = h.maxSwap;
        hi.maxTmp = h.maxTmp;
        hi.nDisks = h.nDisks;
        hi.maxGpus = h.maxGpus;
        hi.sockets = h.sockets;
        hi.cores_per_socket = h.cores_per_socket;
        hi.rexPriority = h.rexPriority;
        hi.ip4_addr = h.ip4_addr;
        hi.hostid = h.hostid;
        HostNameBits bits = nameBitsOf(h, dict);
        // room carries over from one call to the next and from host to host. A host with 3 static
        // and 2 dynamic names moves it by 5, and the next host's list starts there.
        namesAt(bits.res, bits.resBits, dict->resName, room, &hi.nRes, &hi.resources);
        namesAt(bits.dres, bits.dresBits, dict->resName, room, &hi.nDRes, &hi.DResources);
        hi.windows = h.windows;
        hi.busyThreshold = h.busyThreshold;
        hi.cpuInfo = h.cpuInfo;
        hi.nicInfo = h.nicInfo;
        hi.diskIOInfo = h.diskIOInfo;
        // The load vector and the GPU array stay with the reply's record,
        // which lives until the next call as these records do.
        hi.li = h.li;
        // The two similar fields have different sources: numIndex is the host's own count, numIndx
        // the count given once for the whole reply.
        hi.numIndex = h.numIndex;
        hi.numIndx = reply->nIndex;
        // Only the low byte of the flags survives: flags of 0x101 store 1.
        hi.isServer = static_cast<char>(h.flags & 0xFF);
        if (h.ip4_addr != 0)
            dottedQuad(h.ip4_addr, hi.ip);
        if (h.gpuInfo.nGpus > 0)
            hi.gpuInfo = h.gpuInfo;
    }
    return hostInfos;
}

void releaseClusterInfos()
{
    // nClusterInfos may count a record that is only partly filled. Its unset pointers are null
    // because the array is cleared on allocation, and free ignores them.
    for (int i = 0; clusterInfos != nullptr && i < nClusterInfos; i++) {
        clusterInfo &c = clusterInfos[i];
        free(c.resources);
        free(c.hostTypes);
        free(c.hostModels);
        // The administrator names are copies made by copyAdmins and are freed one by one, unlike
        // the dictionary names in the three lists above, whose arrays alone are freed.
        for (int a = 0; c.admins != nullptr && a < c.nAdmins; a++)
            free(c.admins[a]);
        free(c.admins);
        free(c.adminIds);
    }
    free(clusterInfos);
    clusterInfos = nullptr;
    nClusterInfos = 0;
}

bool copyAdmins(clusterInfo &c, const shortCInfo &s)
{
    c.nAdmins = 0;
    if (s.nAdmins <= 0)
        return true;
    c.admins = static_cast<char **>(calloc(static_cast<size_t>(s.nAdmins), sizeof(char *)));
    c.adminIds = static_cast<int *>(calloc(static_cast<size_t>(s.nAdmins), sizeof(int)));
    // The count is set before the allocations are checked, so that releaseClusterInfos frees
    // whatever names were copied when a later step fails. Entries not reached yet are null.
    c.nAdmins = s.nAdmins;
    if (c.admins == nullptr || c.adminIds == nullptr)
        return false;
    for (int a = 0; a < s.nAdmins; a++) {
        c.adminIds[a] = s.adminIds[a];
        c.admins[a] = strdup(s.admins[a] != nullptr ? s.admins[a] : "");
        if (c.admins[a] == nullptr)
            return false;
    }
    return true;
}

clusterInfo *expandSCinfo(clusterInfoReply *reply)
{
    releaseClusterInfos();
    if (reply->nClus <= 0)
        return nullptr;
    clusterInfos = static_cast<clusterInfo *>(calloc(static_cast<size_t>(reply->nClus), sizeof(clusterInfo)));
    if (clusterInfos == nullptr) {
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    const shortVnInfo *dict = reply->shortLsInfo;
    for (int i = 0; i < reply->nClus; i++) {
        const shortCInfo &s = reply->clusterMatrix[i];
        clusterInfo &c = clusterInfos[i];
        // The record is counted before it is filled, so a failure half-way through it still
        // releases its lists along with those of the earlier clusters.
        nClusterInfos = i + 1;
        std::memcpy(c.clusterName, s.clName, sizeof c.clusterName);
        std::memcpy(c.masterName, s.masterName, sizeof c.masterName);
        std::memcpy(c.managerName, s.managerName, sizeof c.managerName);
        c.managerId = s.managerId;
        c.status = s.status;
        c.numServers = s.numServers;
        c.numClients = s.numClients;
        if (!copyAdmins(c, s)) {
            vnerrno = VNERR_MALLOC;
            releaseClusterInfos();
            return nullptr;
        }
        // The bitmaps are walked no further than the dictionary reaches.
        bool ok = s.nRes != 0
                      ? namesByBits(s.resBitMaps, smaller(s.nRes, dict->nRes), dict->resName, &c.nRes, &c.resources)
                      : namesByClass(s.resClass, dict->nRes, dict->resName, &c.nRes, &c.resources);
        // Each step runs only if the ones before it succeeded, so the first failed allocation
        // skips the rest; namesByBits has already set vnerrno.
        ok = ok
             && (s.nTypes != 0 ? namesByBits(s.hostTypeBitMaps, smaller(s.nTypes, dict->nTypes), dict->hostTypes,
                                             &c.nTypes, &c.hostTypes)
                               : namesByClass(s.typeClass, dict->nTypes, dict->hostTypes, &c.nTypes, &c.hostTypes));
        ok = ok
             && (s.nModels != 0 ? namesByBits(s.hostModelBitMaps, smaller(s.nModels, dict->nModels),
                                              dict->hostModels, &c.nModels, &c.hostModels)
                                : namesByClass(s.modelClass, dict->nModels, dict->hostModels, &c.nModels,
                                               &c.hostModels));
        if (!ok) {
            releaseClusterInfos();
            return nullptr;
        }
    }
    return clusterInfos;
}

// The cluster name or the master, asked of the local daemon.
char *getMyMaster(int code, char *buffer, int size)
{
    if (traced())
        vnSysLog(LOG_DEBUG, "%s: Entering...", "getMyMaster");
    if (!envReady())
        return nullptr;
    if (code == LS_GET_CLUSNAME) {
        // The reply is decoded straight into the caller's buffer, with size as its limit, so there
        // is nothing to copy on success.
        stringLen name = {buffer, size};
        if (callLim_(code, nullptr, nullptr, &name, codec<xdr_stringLen>, nullptr, LIM_LOCAL, nullptr) < 0) {
            // A failed decode must not leave part of a name behind: vnGetClusterName would take a
            // non-empty buffer for the cached name and never ask again.
            buffer[0] = '\0';
            return nullptr;
        }
        return buffer;
    }
    masterInfo master = {};
    if (callLim_(code, nullptr, nullptr, &master, codec<xdr_masterInfo>, nullptr, LIM_LOCAL, nullptr) < 0)
        return nullptr;
    // Learning the master also redirects later requests to it. The UDP slot gets only the new
    // address and keeps its family and port; the TCP slot gets all three. The address and port
    // arrive in network order and are stored unconverted.
    masterInfo_ = master;
    sockIds_[LIM_SLOT_MASTER_UDP].sin_addr.s_addr = master.addr;
    sockIds_[LIM_SLOT_MASTER_TCP].sin_family = AF_INET;
    sockIds_[LIM_SLOT_MASTER_TCP].sin_addr.s_addr = master.addr;
    sockIds_[LIM_SLOT_MASTER_TCP].sin_port = master.portno;
    snprintf(buffer, static_cast<size_t>(size), "%s", master.hostName);
    return buffer;
}

bool_t xdrOneFloat(XDR *xdrs, float *f, VNHeader *)
{
    // Gives xdr_float the three-argument form that codec is used with here; the header has no
    // bearing on a single float.
    return xdr_float(xdrs, f);
}

// The host's record through a host-information request for it alone.
hostInfo *oneHost(char *hostname)
{
    char *name = hostname != nullptr ? hostname : vnGetHostName();
    if (name == nullptr)
        return nullptr;
    char dash[] = "-";
    // The request goes through the public call, so it shares its storage: a host record obtained
    // earlier from vnGetHostInfo does not survive a question about one host.
    return vnGetHostInfo(dash, nullptr, &name, 1, 0);
}

// The host's type or model name, copied into the call's buffer.
char *oneHostName(char *hostname, char *hostInfo::*field, char (&buf)[VN_MAXLSFNAMELEN])
{
    hostInfo *h = oneHost(hostname);
    if (h == nullptr)
        return nullptr;
    // The name is copied because the record it comes from lasts only until the next host request.
    // The field cannot be null, as dictName falls back to UNKNOWN. A name too long for the buffer
    // is cut.
    snprintf(buf, sizeof buf, "%s", h->*field);
    return buf;
}

// Fills a library-owned host entry with a name and one address.
hostent *fillHostEnt(hostent *&entry, const char *name, in_addr_t addr)
{
    // The entry is allocated once, on first use, and kept through the reference; later lookups
    // overwrite it, so a caller must copy what it wants to keep. A failed allocation leaves it
    // null and the next lookup tries again.
    if (entry == nullptr) {
        entry = initHostEnt();
        if (entry == nullptr) {
            vnerrno = VNERR_MALLOC;
            return nullptr;
        }
    }
    snprintf(entry->h_name, VN_MAXHOSTNAMELEN, "%s", name);
    std::memcpy(entry->h_addr_list[0], &addr, sizeof addr);
    return entry;
}

hostent *askHostByName(const char *name)
{
    return vnGetHostByName(const_cast<char *>(name));
}

hostent *askHostByAddr(const in_addr *addr)
{
    // The hook promises not to change its argument while vnGetHostByAddr takes a non-const
    // pointer, so it is given a copy.
    in_addr copy = *addr;
    return vnGetHostByAddr(&copy);
}


}  // namespace

extern "C" {

char *vnGetClusterName(void)
{
    if (traced())
        vnSysLog(LOG_DEBUG, "%s: Entering...", "vnGetClusterName");
    // The cached name is returned without contacting the daemon, which keeps the per-name
    // comparisons in vnGetClusterInfo and vnGetHostInfo down to one request at most once it is
    // known.
    if (clusterName[0] != '\0')
        return clusterName;
    return getMyMaster(LS_GET_CLUSNAME, clusterName, sizeof clusterName);
}

char *vnGetMasterName(void)
{
    if (traced())
        vnSysLog(LOG_DEBUG, "%s: Entering...", "vnGetMasterName");
    // The master is asked for each time, and each successful answer also refreshes the addresses
    // that getMyMaster records.
    return getMyMaster(LS_GET_MASTINFO, masterName, sizeof masterName);
}

char *vnGetMasterName2(void)
{
    return getMyMaster(LS_GET_MASTINFO2, masterName2, sizeof masterName2);
}

int vnClusterNameCmp(const char *name)
{
    const char *cluster = vnGetClusterName();
    // Returns 1 for a match and 0 otherwise, the reverse of strcmp. A cluster name that cannot be
    // obtained counts as no match.
    return cluster != nullptr && name != nullptr && std::strcmp(cluster, name) == 0 ? 1 : 0;
}

struct clusterInfo *vnGetClusterInfo(char *resReq, int *numclusters, char **clusterList, int listsize, int options)
{
    if (!envReady())
        return nullptr;
    if (listsize != 0 && clusterList == nullptr) {
        vnerrno = VNERR_BAD_ARGS;
        return nullptr;
    }
    for (int i = 0; i < listsize; i++) {
        // Only the local cluster's name is accepted; one other name, or a null entry, rejects the
        // whole list before anything is sent.
        if (clusterList[i] == nullptr || !vnClusterNameCmp(clusterList[i])) {
            vnerrno = VNERR_BAD_CLUSTER;
            return nullptr;
        }
    }
    char empty[] = "";
    clusterInfoReq req = {resReq != nullptr ? resReq : empty, listsize, clusterList, options};
    if (callLim_(LS_GET_CLUSINFO, &req, codec<xdr_clusterInfoReq>, &clusterReply, codec<xdr_clusterInfoReply>,
                 nullptr, 0, nullptr)
        < 0) {
        // The previous summaries point into the replaced dictionary.
        releaseClusterInfos();
        return nullptr;
    }
    if (numclusters != nullptr)
        *numclusters = clusterReply.nClus;
    return expandSCinfo(&clusterReply);
}

struct hostInfo *vnGetHostInfo(char *resReq, int *numhosts, char **hostlist, int listsize, int options)
try {
    if (traced())
        vnSysLog(LOG_DEBUG1, "%s: Entering...", "vnGetHostInfo");
    // The names of hostlist may be known to the daemon only.
    vorn::lsClientInit();
    char *own = vnGetHostName();
    if (own == nullptr)
        return nullptr;
    if (listsize < 0 || (listsize > 0 && hostlist == nullptr)) {
        vnerrno = VNERR_BAD_ARGS;
        return nullptr;
    }
    decisionReq req = {};
    req.ofWhat = listsize != 0 ? OF_HOSTS : OF_ANY;
    req.options = options;
    std::strcpy(req.hostType, " ");
    const char *requirement = resReq != nullptr ? resReq : " ";
    // The limit leaves room for the terminator: with the 4096-byte field the longest requirement
    // is 4095 characters.
    if (std::strlen(requirement) >= sizeof req.resReq) {
        vnerrno = VNERR_BAD_ARGS;
        return nullptr;
    }
    std::strcpy(req.resReq, requirement);
    req.numHosts = 0;

    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(listsize) + 1);
    // This host always leads the preferred list, ahead of the caller's names. Two names in
    // hostlist therefore make numPrefs 3.
    names.emplace_back(own);
    for (int i = 0; i < listsize; i++) {
        if (hostlist[i] == nullptr) {
            vnerrno = VNERR_BAD_ARGS;
            return nullptr;
        }
        // The cluster name is tried first, since it is a valid entry that need not resolve as a
        // host. Any other name must resolve, and one that does not fails the whole call.
        if (!vnClusterNameCmp(hostlist[i]) && Gethostbyname_(hostlist[i]) == nullptr) {
            vnerrno = vorn::unresolvedHostErrno();
            return nullptr;
        }
        names.emplace_back(hostlist[i]);
    }
    // The pointers are gathered only after the list is complete: a short string may hold its
    // characters inside itself, and they would move if the vector grew. names must also outlive
    // the request, which only borrows them.
    std::vector<char *> prefs;
    for (std::string &n : names)
        prefs.push_back(n.data());
    req.numPrefs = listsize + 1;
    req.preferredHosts = prefs.data();

    // A question about this host alone can be answered by the local daemon; anything else,
    // including an empty list, goes over TCP.
    int transport = listsize == 1 && equalHost_(hostlist[0], own) ? LIM_LOCAL : LIM_TCP;
    if (callLim_(LS_GET_HOSTINFO, &req, codec<xdr_decisionReq>, &hostReply, codec<xdr_hostInfoReply>, nullptr,
                 transport | options, nullptr)
        < 0) {
        // The previous records point into storage the reply decoder replaces.
        releaseHostInfos();
        return nullptr;
    }
    if (numhosts != nullptr)
        *numhosts = hostReply.nHost;
    // Records each returned name and address with the host cache, read directly from the reply and
    // so independent of whether the expansion below succeeds.
    if (options & VN_HOSTINFO_CACHE) {
        for (int i = 0; i < hostReply.nHost; i++) {
            in_addr addr = {hostReply.hostMatrix[i].ip4_addr};
            Sethostnameaddr_(hostReply.hostMatrix[i].hostName, &addr);
        }
    }
    return expandSHinfo(&hostReply);
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

int copyGpuInfo(struct gpu_info *des, struct gpu_info *src)
{
    // With no GPUs to copy, des keeps its old contents and the source's count is returned as it
    // is. A return of 0 can thus also mean a failed allocation, which sets vnerrno.
    if (src->nGpus <= 0)
        return src->nGpus;
    gpuAttr *gpus = static_cast<gpuAttr *>(calloc(static_cast<size_t>(src->nGpus), sizeof(gpuAttr)));
    if (gpus == nullptr) {
        vnerrno = VNERR_MALLOC;
        return 0;
    }
    // The old array is released only once the new one exists, so a failed allocation leaves des
    // intact. It must be null or come from malloc, and des and src must not share one, as src is
    // read after this.
    free(des->gpus);
    des->gpus = gpus;
    des->nGpus = src->nGpus;
    des->sharedUt = src->sharedUt;
    des->sharedMut = src->sharedMut;
    for (int i = 0; i < src->nGpus; i++) {
        const gpuAttr &s = src->gpus[i];
        gpuAttr &d = gpus[i];
        d.id = s.id;
        d.gTotalMem = s.gTotalMem;
        d.gFreeMem = s.gFreeMem;
        d.gTemp = s.gTemp;
        d.gUt = s.gUt;
        d.gMut = s.gMut;
        d.power = s.power;
        std::memcpy(d.gModel, s.gModel, sizeof d.gModel);
        std::memcpy(d.uuid, s.uuid, sizeof d.uuid);
        // The count bounds the copy into a fixed array, so it is held within 0 to VN_MAXMIGS: -1
        // becomes 0, and a larger count is cut to the limit.
        d.nmigs = s.nmigs < 0 ? 0 : smaller(s.nmigs, VN_MAXMIGS);
        for (int m = 0; m < d.nmigs; m++)
            d.migs[m] = s.migs[m];
    }
    return src->nGpus;
}

char *vnGetHostType(char *hostname)
{
    return oneHostName(hostname, &hostInfo::hostType, hostTypeBuf);
}

char *vnGetHostModel(char *hostname)
{
    return oneHostName(hostname, &hostInfo::hostModel, hostModelBuf);
}

float *vnGetHostFactor(char *hostname)
{
    hostInfo *h = oneHost(hostname);
    if (h == nullptr)
        return nullptr;
    // The factor is copied out, so the returned pointer stays valid when the host records are
    // replaced; the next successful call overwrites its value.
    hostFactor = h->cpuFactor;
    return &hostFactor;
}

float *vnGetModelFactor(char *modelname)
{
    if (!envReady())
        return nullptr;
    // Without a model name the answer is the factor of this host, and the result then lives in
    // hostFactor rather than modelFactor.
    if (modelname == nullptr)
        return vnGetHostFactor(nullptr);
    stringLen model = {modelname, VN_MAXLSFNAMELEN};
    if (callLim_(LS_GET_CPUF, &model, codec<xdr_stringLen>, &modelFactor, codec<xdrOneFloat>, nullptr, 0, nullptr)
        < 0)
        return nullptr;
    return &modelFactor;
}

struct vnInfo *vnGetInfo(void)
{
    if (!envReady())
        return nullptr;
    if (callLim_(LS_GET_INFO, nullptr, nullptr, &dictionary, codec<xdr_vnInfo>, nullptr, LIM_TCP, nullptr) < 0)
        return nullptr;
    return &dictionary;
}

char **vnGetIdxNames(struct vnInfo *info)
try {
    // A null argument costs a request to the daemon; passing a dictionary already at hand avoids
    // it.
    if (info == nullptr && (info = vnGetInfo()) == nullptr)
        return nullptr;
    indexNames.clear();
    for (int i = 0; i < info->nRes; i++) {
        // Both bits are required: flags of 0x6 or 0x7 pass, 0x2 or 0x4 alone do not. The list
        // borrows the names from resTable, so it is usable only as long as that table.
        if ((info->resTable[i].flags & 0x2) && (info->resTable[i].flags & 0x4))
            indexNames.push_back(info->resTable[i].name);
    }
    // The closing null is how callers find the end, as no count is returned; a dictionary without
    // matches gives a list holding only this entry.
    indexNames.push_back(nullptr);
    return indexNames.data();
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

struct vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources, char *hostName,
                                                     int options)
{
    static char allResources[] = "";
    if (traced())
        vnSysLog(LOG_DEBUG1, "%s: Entering...", "vnGetSharedResourceInfo");
    // The previous result is released before the arguments are even checked, so it is gone
    // whatever this call returns. The reply is then cleared so that the same entries are not
    // released twice.
    xdr_vnfree(codec<xdr_resourceInfoReply>, &resourceReply, &resourceHdr);
    resourceReply = {};
    // Only the array and the host name are owned here. The resource names belong to the caller or
    // to the static buffer and must not be freed.
    auto releaseRequest = [] {
        free(resourceReq.resourceNames);
        free(resourceReq.hostName);
        resourceReq = {};
    };
    releaseRequest();
    if (numResources == nullptr || *numResources < 0 || (*numResources > 0 && resources == nullptr)) {
        vnerrno = VNERR_BAD_ARGS;
        return nullptr;
    }
    // The request's list holds the caller's names, or one empty name for all.
    int count = resources != nullptr && *numResources > 0 ? *numResources : 1;
    resourceReq.resourceNames = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (resourceReq.resourceNames == nullptr) {
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    resourceReq.numResourceNames = count;
    resourceReq.resourceNames[0] = allResources;
    for (int i = 0; resources != nullptr && i < *numResources; i++) {
        // The longest name accepted is VN_MAXLSFNAMELEN - 2 characters. On rejection numResources
        // is set to the index of the offending entry, so the caller can tell which one it was.
        if (resources[i] == nullptr || std::strlen(resources[i]) >= VN_MAXLSFNAMELEN - 1) {
            vnerrno = VNERR_BAD_RESOURCE;
            *numResources = i;
            releaseRequest();
            return nullptr;
        }
        resourceReq.resourceNames[i] = resources[i];
    }
    const char *host = " ";
    if (hostName != nullptr) {
        if (std::strlen(hostName) > VN_MAXHOSTNAMELEN - 1) {
            vnerrno = VNERR_BAD_HOST;
            releaseRequest();
            return nullptr;
        }
        if (Gethostbyname_(hostName) == nullptr) {
            vnerrno = vorn::unresolvedHostErrno();
            releaseRequest();
            return nullptr;
        }
        host = hostName;
    }
    // The host name is copied because releaseRequest frees it, and neither the literal nor the
    // caller's string may be freed.
    resourceReq.hostName = strdup(host);
    if (resourceReq.hostName == nullptr) {
        vnerrno = VNERR_MALLOC;
        releaseRequest();
        return nullptr;
    }
    resourceReq.options = options;
    // On failure, entries already decoded stay in resourceReply, and the next call releases them
    // with the same header. The request's array and host name are likewise kept until then.
    if (callLim_(LS_GET_RESOUINFO, &resourceReq, codec<xdr_resourceInfoReq>, &resourceReply,
                 codec<xdr_resourceInfoReply>, nullptr, LIM_TCP, &resourceHdr)
        < 0)
        return nullptr;
    *numResources = resourceReply.numResources;
    return resourceReply.resources;
}

struct sharedFSInfo *vnGetSharedFSInfo(void)
{
    if (!envReady())
        return nullptr;
    // One record is allocated on first use and refilled by later calls, so a pointer returned
    // earlier shows the newest answer.
    if (sharedFS == nullptr) {
        sharedFS = static_cast<sharedFSInfo *>(calloc(1, sizeof(sharedFSInfo)));
        if (sharedFS == nullptr) {
            vnerrno = VNERR_MALLOC;
            return nullptr;
        }
    }
    if (callLim_(LS_GET_SFS, nullptr, nullptr, sharedFS, codec<xdr_sharedFSReply>, nullptr, LIM_TCP, nullptr) < 0)
        return nullptr;
    return sharedFS;
}

struct hostent *vnGetHostByName(char *name)
{
    if (!envReady())
        return nullptr;
    // The length check must come before the strcpy below, as the wire field holds
    // VN_MAXHOSTNAMELEN bytes including the terminator.
    if (name == nullptr || std::strlen(name) >= VN_MAXHOSTNAMELEN) {
        vnerrno = VNERR_BAD_XDR;
        return nullptr;
    }
    vnDns dns = {};
    std::strcpy(dns.hostName, name);
    // One record serves as both request and reply, so the answer overwrites the question. A
    // request that succeeds with address 0 means the name was not resolved.
    if (callLim_(LS_GET_HOSTBYNAME, &dns, codec<xdr_vnDns>, &dns, codec<xdr_vnDns>, nullptr, LIM_TCP, nullptr) < 0
        || dns.ip4_addr == 0)
        return nullptr;
    return fillHostEnt(hostByName, dns.hostName, dns.ip4_addr);
}

struct hostent *vnGetHostByAddr(struct in_addr *addr)
{
    if (!envReady())
        return nullptr;
    if (addr == nullptr) {
        vnerrno = VNERR_BAD_ARGS;
        return nullptr;
    }
    vnDns dns = {};
    dns.ip4_addr = addr->s_addr;
    if (callLim_(LS_GET_HOSTBYADDR, &dns, codec<xdr_vnDns>, &dns, codec<xdr_vnDns>, nullptr, LIM_TCP, nullptr) < 0
        || dns.hostName[0] == '\0')
        return nullptr;
    // The address in the entry is the one the caller asked about, not one read back from the
    // reply; only the name comes from the daemon.
    return fillHostEnt(hostByAddr, dns.hostName, addr->s_addr);
}

}  // extern "C"

namespace vorn {

void lsClientInit()
{
    static bool done = false;
    if (done)
        return;
    // Set before the hooks are assigned, so the assignments happen once however many entry points
    // call this.
    done = true;
    // These hooks let the core library reach the calls of this layer without depending on it;
    // until they are assigned, it cannot ask the daemon through them.
    lsHostByName = askHostByName;
    lsHostByAddr = askHostByAddr;
    lsClusterInfo = vnGetClusterInfo;
    lsClusterName = vnGetClusterName;
    lsClusterNameCmp = vnClusterNameCmp;
}

}  // namespace vorn

// The remote-execution client's connection, task and request tables.
#include "rextables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <new>
#include <string>
#include <vector>

#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/htab.h"
#include "vorn/error.h"
#include "vorn/hostcache.h"
#include "vorn/log.h"

extern "C" {
// Stays null until a queue is made, so lsReqFree_ tests it before walking the entries.
struct lsQueue *requestQ = nullptr;
}

namespace {

// Keyed by host name. connected_ stores the name as it is given, while entryOf looks up the
// resolver's official name, so a record is found by host only if it was entered under that
// official name.
hTab connTable;

// Newest first. Each entry owns its copy of the host name, so an entry left
// behind by a host whose connection went away never points at freed memory.
struct HostSock {
    int socket;
    std::string hostname;
};
std::forward_list<HostSock> hostSock;

// Socket s is bit s % 32 of word s / 32: socket 37 is bit 5 of word 1. The 1563 words cover
// descriptors 0 to 50015.
uint32_t connectionOk[CONN_OK_WORDS];

// Heads of singly linked chains joined through tid::link, newest task first.
struct tid *tidBuckets[NTID_BUCKETS];

constexpr int kConnOkBits = CONN_OK_WORDS * 32;

// Id 50 falls in bucket 4 (50 - 2 * 23). The test for negative ids is needed because % keeps the
// sign in C++, and the result is used directly as an array index.
int bucketOf(int taskid)
{
    // Negative ids have no bucket of their own; they are kept in bucket 0.
    return taskid < 0 ? 0 : taskid % NTID_BUCKETS;
}

// The result points into the resolver's hostent, so callers must not free it.
const char *officialName(const char *host)
{
    struct hostent *hp = host != nullptr ? Gethostbyname_(host) : nullptr;
    return hp != nullptr ? hp->h_name : nullptr;
}

hEnt *entryOf(const char *host)
{
    const char *name = officialName(host);
    return name != nullptr ? h_getEnt_(&connTable, name) : nullptr;
}

}  // namespace

extern "C" {

void initconntbl_(void)
{
    // A second set-up starts from an empty table without leaking the first.
    if (connTable.slotPtr != nullptr)
        h_freeTab_(&connTable, nullptr);
    h_initTab_(&connTable, 3);
}

void inithostsock_(void)
{
    hostSock.clear();
}

int connected_(const char *host, int sock1, int sock2, int seqno)
{
    int isNew = 0;
    hEnt *ent = h_addEnt_(&connTable, host, &isNew);
    if (ent == nullptr) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    if (ent->hData == nullptr) {
        auto *rec = static_cast<connRecord *>(malloc(sizeof(connRecord)));
        if (rec == nullptr) {
            // An entry must not stay without a record: getConnectionNum_ and _findmyconnections_
            // read through hData without testing it.
            h_delEnt_(&connTable, ent);
            vnerrno = VNERR_MALLOC;
            return -1;
        }
        *rec = {-1, -1, -1};
        ent->hData = rec;
    }
    auto *rec = static_cast<connRecord *>(ent->hData);
    if (sock1 >= 0) {
        rec->sock = sock1;
        // The index gets the table's own key, which lets connRecordBySock_ look the host up again
        // without the resolver. A call that repeats a socket adds another entry, and the one in
        // front hides the older ones.
        hostIndex_(ent->keyname, sock1);
    }
    if (sock2 >= 0)
        rec->sock2 = sock2;
    if (seqno >= 0)
        rec->seqno = seqno;
    return 0;
}

void hostIndex_(const char *host, int sock)
{
    try {
        hostSock.push_front(HostSock{sock, host});
    } catch (const std::bad_alloc &) {
        vnSysLog(LOG_ERR, "hostIndex_ : malloc HostSock failed");
        exit(255);
    }
}

// Removes just the newest entry for sock; an older entry with the same number then becomes the one
// that lookups find.
int delhostbysock_(int sock)
{
    auto prev = hostSock.before_begin();
    // A singly linked list can only erase after a known node, so prev trails one step behind it.
    for (auto it = hostSock.begin(); it != hostSock.end(); prev = it++) {
        if (it->socket == sock) {
            hostSock.erase_after(prev);
            return 0;
        }
    }
    return -1;
}

int gethostbysock_(int sock, char *name)
{
    if (name == nullptr)
        return -1;
    for (const HostSock &e : hostSock) {
        if (e.socket == sock) {
            snprintf(name, VN_HOSTNAME_SIZE, "%s", e.hostname.c_str());
            return 0;
        }
    }
    strcpy(name, "VN_HOST_NULL");
    return -1;
}

// The record still belongs to the table: the pointer is good only while the host's entry exists,
// and must not be freed.
struct connRecord *_gethostdata_(const char *host)
{
    hEnt *ent = entryOf(host);
    return ent != nullptr ? static_cast<connRecord *>(ent->hData) : nullptr;
}

struct connRecord *connRecordBySock_(int sock)
{
    for (const HostSock &e : hostSock) {
        if (e.socket == sock) {
            // Only the newest index entry counts. If its host has left the table the answer is
            // null, even when an older entry has the same socket.
            hEnt *ent = h_getEnt_(&connTable, e.hostname.c_str());
            return ent != nullptr ? static_cast<connRecord *>(ent->hData) : nullptr;
        }
    }
    return nullptr;
}

// socks needs room for two values and is left untouched when the host has no record.
int _isconnected_(const char *host, int *socks)
{
    connRecord *rec = _gethostdata_(host);
    if (rec == nullptr)
        return 0;
    socks[0] = rec->sock;
    socks[1] = rec->sock2;
    return 1;
}

// A result of -1 means either that there is no record or that no sequence number was set yet.
int _getcurseqno_(const char *host)
{
    connRecord *rec = _gethostdata_(host);
    return rec != nullptr ? rec->seqno : -1;
}

void _setcurseqno_(const char *host, int seqno)
{
    if (connRecord *rec = _gethostdata_(host))
        rec->seqno = seqno;
}

int vnIsConnected(const char *host)
{
    return entryOf(host) != nullptr;
}

// Despite its name this is destructive: a second call for the same host gives -1. The socket is
// read first because the record is out of reach once the entry is deleted.
int getConnectionNum_(const char *host)
{
    hEnt *ent = entryOf(host);
    if (ent == nullptr)
        return -1;
    const int sock = static_cast<connRecord *>(ent->hData)->sock;
    delhostbysock_(sock);
    h_delEnt_(&connTable, ent);
    return sock;
}

int _findmyconnections_(struct connectEnt **connectList)
{
    static std::vector<connectEnt> list;
    static std::vector<std::string> names;
    list.clear();
    names.clear();
    sTab walk;
    // All names are gathered before any pointer to them is taken, since a growing vector moves its
    // strings and would leave earlier pointers dangling. The second walk pairs names with records
    // by position, so the table must not change in between.
    for (hEnt *ent = h_firstEnt_(&connTable, &walk); ent != nullptr; ent = h_nextEnt_(&walk))
        names.emplace_back(ent->keyname);
    size_t i = 0;
    for (hEnt *ent = h_firstEnt_(&connTable, &walk); ent != nullptr; ent = h_nextEnt_(&walk), i++) {
        const auto *rec = static_cast<connRecord *>(ent->hData);
        list.push_back(connectEnt{names[i].data(), {rec->sock, rec->sock2}});
    }
    *connectList = list.empty() ? nullptr : list.data();
    return static_cast<int>(list.size());
}

char **vnFindConnections(void)
try {
    static std::vector<std::string> names;
    static std::vector<char *> list;
    names.clear();
    list.clear();
    sTab walk;
    for (hEnt *ent = h_firstEnt_(&connTable, &walk); ent != nullptr; ent = h_nextEnt_(&walk))
        names.emplace_back(ent->keyname);
    for (std::string &n : names)
        list.push_back(n.data());
    // The terminator is the caller's only end mark, as no count is returned; with no connections
    // the array holds just this null.
    list.push_back(nullptr);
    return list.data();
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

void connOkClearAll_(void)
{
    memset(connectionOk, 0, sizeof connectionOk);
}

int connOkTest_(int sock)
{
    if (sock < 0 || sock >= kConnOkBits)
        return 0;
    return (connectionOk[sock / 32] >> (sock % 32)) & 1u;
}

void connOkSet_(int sock)
{
    if (sock >= 0 && sock < kConnOkBits)
        connectionOk[sock / 32] |= 1u << (sock % 32);
}

void connOkClear_(int sock)
{
    if (sock >= 0 && sock < kConnOkBits)
        connectionOk[sock / 32] &= ~(1u << (sock % 32));
}

void tMsgDestroy_(void *msg)
{
    auto *hdr = static_cast<lsTMsgHdr *>(msg);
    free(hdr->msgPtr);
    free(hdr);
}

// Adds the task at the head of its chain without looking for an equal id, so with duplicates the
// newest is found first. A task with a message queue starts with two references and needs two
// tid_remove calls to disappear; one without starts with a single reference and already at EOF.
int tid_register(int taskid, int socknum, unsigned short taskPort, const char *host, int doTaskInfo)
{
    auto *t = static_cast<struct tid *>(calloc(1, sizeof(struct tid)));
    char *name = host != nullptr ? strdup(host) : nullptr;
    // Either allocation may be the one that failed; free accepts null, so both can be released
    // alike.
    if (t == nullptr || (host != nullptr && name == nullptr)) {
        free(t);
        free(name);
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    t->rtid = taskid;
    t->sock = socknum;
    t->host = name;
    t->taskPort = taskPort;
    if (doTaskInfo) {
        // A task whose message queue cannot be made is not registered.
        if (lsQueueInit_(&t->tMsgQ, nullptr, tMsgDestroy_) != 0) {
            free(name);
            free(t);
            return -1;
        }
        t->refCount = 2;
        t->isEOF = 0;
    } else {
        t->refCount = 1;
        t->isEOF = 1;
    }
    const int b = bucketOf(taskid);
    t->link = tidBuckets[b];
    tidBuckets[b] = t;
    return 0;
}

int tid_remove(int taskid)
{
    // pp points at the link that leads to the current task, so unlinking works the same for the
    // bucket head and for a later task.
    struct tid **pp = &tidBuckets[bucketOf(taskid)];
    while (*pp != nullptr && (*pp)->rtid != taskid)
        pp = &(*pp)->link;
    struct tid *t = *pp;
    if (t == nullptr)
        return -1;
    // While references remain the task stays in its chain and can still be found.
    if (--t->refCount > 0)
        return 0;
    *pp = t->link;
    lsQueueDestroy_(t->tMsgQ);
    free(t->host);
    free(t);
    return 0;
}

struct tid *tidFindIgnoreConn_(int taskid)
{
    for (struct tid *t = tidBuckets[bucketOf(taskid)]; t != nullptr; t = t->link) {
        if (t->rtid == taskid)
            return t;
    }
    vnerrno = VNERR_RES_INVCHILD;
    return nullptr;
}

// Tells two failures apart through vnerrno: an unknown id keeps the code set by
// tidFindIgnoreConn_, and a known task whose socket is gone gives VNERR_LOSTCON.
struct tid *tid_find(int taskid)
{
    struct tid *t = tidFindIgnoreConn_(taskid);
    if (t != nullptr && t->sock == -1) {
        vnerrno = VNERR_LOSTCON;
        return nullptr;
    }
    return t;
}

// The tasks stay registered, so tidFindIgnoreConn_ still reaches them after tid_find starts to
// refuse them.
void tid_lostconnection(int socknum)
{
    for (struct tid *bucket : tidBuckets) {
        for (struct tid *t = bucket; t != nullptr; t = t->link) {
            if (t->sock == socknum)
                t->sock = -1;
        }
    }
}

int tidSameConnection_(int socknum, int *ntids, int **tidArray)
{
    int count = 0;
    for (struct tid *bucket : tidBuckets) {
        for (struct tid *t = bucket; t != nullptr; t = t->link)
            count += t->sock == socknum;
    }
    // The extra element keeps the request above zero bytes when no task matches, so null can only
    // mean lack of memory. The caller owns the array and releases it with free.
    int *ids = static_cast<int *>(calloc(static_cast<size_t>(count) + 1, sizeof(int)));
    if (ids == nullptr) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    int n = 0;
    for (struct tid *bucket : tidBuckets) {
        for (struct tid *t = bucket; t != nullptr; t = t->link) {
            if (t->sock == socknum)
                ids[n++] = t->rtid;
        }
    }
    *ntids = n;
    *tidArray = ids;
    return 0;
}

LS_REQUEST_T *lsReqHandCreate_(int tid, int seqno, int connfd, void *extra,
                               requestCompletionHandler replyHandler, appCompletionHandler appHandler,
                               void *appExtra)
{
    // Zeroed memory leaves completed at 0, so lsReqTest_ reports the new request as pending.
    auto *req = static_cast<LS_REQUEST_T *>(calloc(1, sizeof(LS_REQUEST_T)));
    if (req == nullptr) {
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    req->tid = tid;
    req->seqno = seqno;
    req->connfd = connfd;
    req->extra = extra;
    req->replyHandler = replyHandler;
    req->appHandler = appHandler;
    req->appExtra = appExtra;
    return req;
}

int lsReqCmp_(void *value, void *request, void *)
{
    const int seqno = *static_cast<int *>(value);
    const int own = static_cast<LS_REQUEST_T *>(request)->seqno;
    if (own == seqno)
        return 0;
    return own < seqno ? -1 : 1;
}

int lsReqTest_(LS_REQUEST_T *req)
{
    return req != nullptr && req->completed;
}

void lsReqFree_(LS_REQUEST_T *req)
{
    if (req == nullptr)
        return;
    // A request freed before its reply came must not stay behind in the
    // queue, where the reply would complete freed memory.
    if (requestQ != nullptr && !req->completed) {
        // The queue is a ring whose start entry holds no request, so coming back to it ends the
        // search.
        for (lsQueueEntry *e = requestQ->start->forw; e != requestQ->start; e = e->forw) {
            if (e->data == req) {
                lsQueueEntryRemove_(e);
                // The entry and the request are separate allocations. The loop must stop here,
                // because its next step would read the freed entry.
                free(e);
                break;
            }
        }
    }
    free(req);
}

void _lostconnection_(const char *host)
{
    // This has to come first, as it yields the socket number that the next two steps need.
    // Clearing the flag matters because the system may hand the same descriptor number to a later
    // connection.
    const int sock = getConnectionNum_(host);
    if (sock < 0)
        return;
    tid_lostconnection(sock);
    connOkClear_(sock);
}

}  // extern "C"

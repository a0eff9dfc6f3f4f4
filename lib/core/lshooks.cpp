/* Default answers of the cluster-information questions that name resolution
 * and the administrator tests ask, and the guard that keeps a name query to
 * the daemon from nesting inside another. */
#include "core/lshooks.h"

#include "vorn/error.h"

namespace {

struct hostent *noHostByName(const char *)
{
    return nullptr;
}

struct hostent *noHostByAddr(const struct in_addr *)
{
    return nullptr;
}

struct clusterInfo *noClusterInfo(char *, int *, char **, int, int)
{
    vnerrno = VNERR_VNLS_DOWN;
    return nullptr;
}

char *noClusterName()
{
    vnerrno = VNERR_VNLS_DOWN;
    return nullptr;
}

int notClusterName(const char *)
{
    return 0;
}

bool queryInProgress = false;

// Marks a daemon query as running for its lifetime.
class QueryMark {
public:
    QueryMark() { queryInProgress = true; }
    ~QueryMark() { queryInProgress = false; }
    QueryMark(const QueryMark &) = delete;
    QueryMark &operator=(const QueryMark &) = delete;
};

}  // namespace

namespace vorn {

struct hostent *(*lsHostByName)(const char *name) = noHostByName;
struct hostent *(*lsHostByAddr)(const struct in_addr *addr) = noHostByAddr;
struct clusterInfo *(*lsClusterInfo)(char *resReq, int *numclusters, char **clusterList,
                                     int listsize, int options) = noClusterInfo;
char *(*lsClusterName)(void) = noClusterName;
int (*lsClusterNameCmp)(const char *name) = notClusterName;

struct hostent *lsAskHostByName(const char *name)
{
    if (queryInProgress)
        return nullptr;
    QueryMark mark;
    return lsHostByName(name);
}

struct hostent *lsAskHostByAddr(const struct in_addr *addr)
{
    if (queryInProgress)
        return nullptr;
    QueryMark mark;
    return lsHostByAddr(addr);
}

bool lsQueryInProgress()
{
    return queryInProgress;
}

}  // namespace vorn

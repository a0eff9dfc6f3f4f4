/* Default answers of the cluster-information questions that name resolution
 * and the administrator tests ask, and the guard that keeps a name query to
 * the daemon from nesting inside a request. */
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

int queriesUnderWay = 0;

}  // namespace

namespace vorn {

struct hostent *(*lsHostByName)(const char *name) = noHostByName;
struct hostent *(*lsHostByAddr)(const struct in_addr *addr) = noHostByAddr;
struct clusterInfo *(*lsClusterInfo)(char *resReq, int *numclusters, char **clusterList,
                                     int listsize, int options) = noClusterInfo;
char *(*lsClusterName)(void) = noClusterName;
int (*lsClusterNameCmp)(const char *name) = notClusterName;

DaemonQueryGuard::DaemonQueryGuard()
{
    ++queriesUnderWay;
}

DaemonQueryGuard::~DaemonQueryGuard()
{
    --queriesUnderWay;
}

struct hostent *lsAskHostByName(const char *name)
{
    if (queriesUnderWay > 0)
        return nullptr;
    DaemonQueryGuard guard;
    return lsHostByName(name);
}

struct hostent *lsAskHostByAddr(const struct in_addr *addr)
{
    if (queriesUnderWay > 0)
        return nullptr;
    DaemonQueryGuard guard;
    return lsHostByAddr(addr);
}

bool lsQueryInProgress()
{
    return queriesUnderWay > 0;
}

}  // namespace vorn

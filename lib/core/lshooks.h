/* The few questions that name resolution and the administrator tests put to
 * the cluster-information daemon, reached through replaceable function
 * pointers so that these lower parts do not depend on the client that asks
 * the daemon. Library-internal. */
#ifndef VORN_CORE_LSHOOKS_H
#define VORN_CORE_LSHOOKS_H

#include <netdb.h>
#include <netinet/in.h>

#include "vorn/clusterinfo.h"

namespace vorn {

/* A name the system cannot resolve, asked of the daemon: a host entry owned
 * by the answering client, or null. Until a client is linked in, every name
 * is unknown (null, vnerrno untouched). */
extern struct hostent *(*lsHostByName)(const char *name);

/* The same for an IPv4 address in network order. Defaults to no answer. */
extern struct hostent *(*lsHostByAddr)(const struct in_addr *addr);

/* The cluster summaries (arguments as the cluster-information query takes
 * them): a client-owned array with its count in *numclusters, or null with
 * vnerrno set. Defaults to null with vnerrno 5 (the daemon is not reachable). */
extern struct clusterInfo *(*lsClusterInfo)(char *resReq, int *numclusters, char **clusterList,
                                            int listsize, int options);

/* The cluster's name (asked of the daemon once, then kept by the answering
 * client), or null with vnerrno set. Defaults to null with vnerrno 5. */
extern char *(*lsClusterName)(void);

/* 1 when name is the cluster's own name, else 0. Defaults to 0. */
extern int (*lsClusterNameCmp)(const char *name);

/* Marks a request to the daemon as under way for its lifetime; guards nest.
 * Asking the daemon resolves other names (the own host, its server hosts, its
 * master), and those nested look-ups must not ask the daemon again, or an
 * unknown name would start request after request without end. */
class DaemonQueryGuard {
public:
    DaemonQueryGuard();
    ~DaemonQueryGuard();
    DaemonQueryGuard(const DaemonQueryGuard &) = delete;
    DaemonQueryGuard &operator=(const DaemonQueryGuard &) = delete;
};

/* Ask the daemon to resolve a name or an address, unless a request to it is
 * already under way in this process (DaemonQueryGuard): a nested call
 * returns null without asking. */
struct hostent *lsAskHostByName(const char *name);
struct hostent *lsAskHostByAddr(const struct in_addr *addr);

/* True while a request to the daemon is under way. */
bool lsQueryInProgress();

}  // namespace vorn

#endif

/* Host name resolution for the whole library: the process-wide cache of host
 * records by short name and by address, the cluster's own host file, the
 * ip-a-b-c-d names, the cluster-information daemon as a fallback resolver and
 * the memory of failed names. Library-internal. */
#ifndef VORN_CORE_HOSTCACHE_H
#define VORN_CORE_HOSTCACHE_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <ctime>
#include <string>

#include "vorn/hostcache.h"

extern "C" {

/* Resolves a host name. The domain part is ignored; a dotted IPv4 address and
 * a name ip-a-b-c-d give their address without any look-up. A name the system
 * cannot resolve is asked of the cluster-information daemon (not on the
 * master); a name that still fails keeps failing, without being asked again,
 * for 300 seconds. The system's look-up ends by the calling thread's
 * deadline; one that got no answer in time is not remembered and, once the
 * deadline has passed, not asked of the daemon. Returns the host record, whose
 * official name carries no domain part, or null with vnerrno 46 (also for a
 * name of 128 characters or more and for "default"), or 12 when the look-up
 * got no answer in time. The record belongs to the library (the cache, a
 * static slot, or the system resolver's storage) and is valid until the next
 * resolution; never free or keep it. */
struct hostent *Gethostbyname_(const char *hname);

/* Resolves an IPv4 address (network order; len and type are passed to the
 * system resolver). An address nobody can name is given the name
 * ip-a-b-c-d; null (vnerrno 23) only when memory runs out. The record belongs
 * to the library as for Gethostbyname_. */
struct hostent *Gethostbyaddr_(const void *addr, socklen_t len, int type);

/* Enters a name with the address addr into the cache, or gives a cached name
 * that first address. When another record already holds addr, that record is
 * renamed hname. 0, or -1 for a null argument, a name of 128 characters or
 * more, or no memory (vnerrno 23). */
int Sethostnameaddr_(const char *hname, const struct in_addr *addr);

/* Forgets a cached name and, when it leads to the same record, its first
 * address. The record is released once nothing in the cache leads to it. */
void Rmhostnameaddr_(const char *hname);

/* A new host record owned by the caller: a 128-byte zeroed name, no alias, one
 * zeroed IPv4 address. Null when memory runs out. Release with freeHostEnt. */
struct hostent *initHostEnt(void);

/* Releases a record made by initHostEnt, or one whose name, aliases and
 * addresses were all allocated with malloc, with all its lists. Null does
 * nothing. */
void freeHostEnt(struct hostent *host);

/* 1 when two names denote the same host: they agree, ignoring case, over
 * the length of the shorter one, and the longer one goes on with "." there.
 * "hostA" equals "HOSTA.x.y"; "hostA.x" differs from "hostA.y". 0 when
 * either is null. */
int equalHost_(const char *host1, const char *host2);

/* Cuts name at its first "." in place. Null does nothing. */
void stripDomain(char *name);

/* The own host's first address as a dotted text in addr2str's static buffer,
 * or null when the own name cannot be had. */
char *myhostip(void);

}  // extern "C"

namespace vorn {

/* How long a failed name is refused without asking again. */
constexpr std::time_t HOST_NEGATIVE_SECONDS = 300;

/* The system resolver as the cache calls it. Default hostByNameWithin
 * (gethostbyname, bounded by the calling thread's deadline: null with h_errno
 * TRY_AGAIN when it ran out of time, or when no resolver thread was free,
 * which its lastLookupEnd tells) and gethostbyaddr; tests count and answer
 * the queries. */
extern struct hostent *(*sysHostByName)(const char *name);
extern struct hostent *(*sysHostByAddr)(const void *addr, socklen_t len, int type);

/* The vnerrno of a caller whose host name did not resolve, right after
 * Gethostbyname_ (or a call that resolves through it) failed: a look-up that
 * got no answer in time stays a time-out (12); any other failure is a bad
 * host (46). */
int unresolvedHostErrno();

/* The clock of the failed-name memory. Default time(). */
extern std::time_t (*hostCacheClock)();

/* The last name Gethostbyname_ failed on (its domain part cut), and whether
 * for want of an answer in time, so that a caller whose request failed for a
 * host can say which; empty name before any failure and after
 * forgetUnresolvedHost. Overwritten by the next failure. */
struct UnresolvedHost {
    std::string name;
    bool timedOut = false;
};
const UnresolvedHost &lastUnresolvedHost();
void forgetUnresolvedHost();

}  // namespace vorn

#endif

/* The own host's name as the cluster knows it, and the switch that tells the
 * library it runs beside the master cluster-information daemon. */
#ifndef VORN_HOSTCACHE_H
#define VORN_HOSTCACHE_H

/* Storage of a host name the library hands out, terminator included: a
 * resolvable name has at most 127 characters. */
#define VN_HOSTNAME_SIZE 128

#ifdef __cplusplus
extern "C" {
#endif

/* The own host's official name without its domain part, resolved once and
 * then kept. Null when the name cannot be had or resolved; the next call then
 * tries again. The text is owned by the library. */
char *vnGetHostName(void);

/* A non-zero master says that this host runs the master cluster-information
 * daemon: from then on the library never asks that daemon to resolve a name
 * or an address (it would be asking itself). 0 clears the flag. */
void vnDnsSetMaster(int master);

#ifdef __cplusplus
}
#endif

#endif

/* Questions to the cluster-information daemon: the cluster's name and master,
 * host records with their load vectors, cluster summaries, the dictionary of
 * resources, types and models, CPU factors, shared resources, shared file
 * systems, and name and address resolution.
 *
 * Every result is owned by the library: the next call of the same function
 * releases or overwrites it, so copy what you keep and never free it. Every
 * call returns null on failure with vnerrno set. */
#ifndef VORN_LSAPI_H
#define VORN_LSAPI_H

#include <netdb.h>
#include <netinet/in.h>

#include "vorn/clusterinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Option of vnGetHostInfo: enter each reply host's name and address into the
 * host name cache. */
#define VN_HOSTINFO_CACHE 0x1000

/* The cluster's name, asked once and then kept. */
char *vnGetClusterName(void);

/* The master's host name (vnGetMasterName2 keeps it in a second buffer). Later
 * requests go straight to the announced master. */
char *vnGetMasterName(void);
char *vnGetMasterName2(void);

/* The cluster summaries; their count in *numclusters. Every name of
 * clusterList (listsize names) must be the cluster's own (else vnerrno 51). */
struct clusterInfo *vnGetClusterInfo(char *resReq, int *numclusters, char **clusterList, int listsize,
                                     int options);

/* Host records with their load vectors: all hosts when listsize is 0, else
 * the listsize hosts of hostlist; their count in *numhosts. options takes
 * EXTENDED_INFO for the extension blocks. Names of types, models and
 * resources live until the next host- or cluster-information reply. A
 * negative listsize or a null name gives vnerrno 3, a name that does not
 * resolve 46. */
struct hostInfo *vnGetHostInfo(char *resReq, int *numhosts, char **hostlist, int listsize, int options);

/* A host's type name, model name or CPU factor (null: the own host). */
char *vnGetHostType(char *hostname);
char *vnGetHostModel(char *hostname);
float *vnGetHostFactor(char *hostname);

/* A model's CPU factor (null: the own host's). */
float *vnGetModelFactor(char *modelname);

/* The cluster's dictionary. */
struct vnInfo *vnGetInfo(void);

/* Null-terminated names of the load indices of info (null: vnGetInfo's). */
char **vnGetIdxNames(struct vnInfo *info);

/* 1 when name is the cluster's name, else 0. */
int vnClusterNameCmp(const char *name);

/* Shared resources of the numResources names of resources (none and 0: all),
 * as seen from hostName (null: any host); their count in *numResources. A
 * bad name gives vnerrno 86 with its index in *numResources. */
struct vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources, char *hostName,
                                                     int options);

/* The shared file systems with their size and free space. */
struct sharedFSInfo *vnGetSharedFSInfo(void);

/* A host entry (one address) for a name or an address as the daemon resolves
 * it; null when the daemon does not know it. */
struct hostent *vnGetHostByName(char *name);
struct hostent *vnGetHostByAddr(struct in_addr *addr);

/* Deep copy of a GPU block into des (whose GPU array it replaces); nothing
 * changes when src has no GPUs. The GPU count. */
int copyGpuInfo(struct gpu_info *des, struct gpu_info *src);

#ifdef __cplusplus
}
#endif

#endif

/* Readers of the cluster's two section-format files: the shared file (the
 * resource dictionary, host types and models, the cluster's name) and the
 * cluster file (administrators, hosts with their thresholds, the map that
 * places shared resources on hosts). The shared file is read first: the
 * cluster file is read against its dictionary.
 *
 * Both results are owned by the library: each call empties and refills the
 * same records, so pointers from an earlier call see the latest read. Bad
 * lines and sections are logged with the reporting function, the file and
 * the line, and skipped. The library is entered by one caller at a time. */
#ifndef VORN_CLUSTERCONF_H
#define VORN_CLUSTERCONF_H

#include "vorn/clusterinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The resource table's capacity, built-in resources included. */
#define VN_MAXRESOURCES 1000

/* The result of the shared file: the dictionary, and the cluster's name and
 * server list. */
struct sharedConf {
    struct vnInfo *vnInfo;
    char *clusterName;
    char *servers;
};

/* Reads the shared file into the library's dictionary, which starts from the
 * built-in resources. A file that cannot be opened gives the built-in
 * dictionary with the default model "xeon" (x86_64, CPU factor 100), type
 * "LINUX" and cluster name "qel", and sets vnerrno 78 without a message.
 * Null for a null name (vnerrno 78) or when memory runs out (23). */
struct sharedConf *vnReadShared(const char *fname);

/* Gives info a new resource table of VN_MAXRESOURCES entries holding the
 * built-in resources, and sets its counts to theirs; a table it already has
 * is not released. 0, or -1 when memory runs out (logged). */
int vnInitResTable(struct vnInfo *info);

/* The result of the cluster file. clinfo carries only the administrators
 * (nAdmins, adminIds, admins); each host carries its name, model, type,
 * disks, thresholds (one per load index of the dictionary, load indices
 * first), resources, remote-execution priority, server flag and run
 * windows. */
struct clusterConf {
    struct clusterInfo *clinfo;
    int numHosts;
    struct hostInfo *hosts;
    int numShareRes;
    struct vnSharedResourceInfo *shareRes;
};

/* The names of the hosts read so far, for the negation in resource
 * locations. */
struct HostsArray {
    int size;
    char **hosts;
};

/* vnReadCluster_ex(fname, info, 1). */
struct clusterConf *vnReadCluster(const char *fname, struct vnInfo *info);

/* Reads the cluster file against the dictionary info, whose mapped resources
 * lose flag RESF_HOST and gain RESF_SHARED. With lookupAdmins, an
 * administrator that is no user but a group of the system stands for the
 * group's members. Null for a null argument or a file that cannot be opened
 * (vnerrno 78), when memory runs out (23), or when a section failed in a
 * file that configured hosts (vnerrno as the section left it, or 0); the
 * result record then still holds what was read. An unknown administrator is
 * kept with uid -1. */
struct clusterConf *vnReadCluster_ex(const char *fname, struct vnInfo *info, int lookupAdmins);

/* Rewrites in a location the first bracketed list that starts with "all"
 * and leaves hosts out with "~name": the list becomes the hosts of hosts
 * that no such name equals, joined by blanks. *location is replaced by a
 * new text (free()) when the result is 0 or more. Returns the number of
 * hosts left, or -1 (location unchanged) when the list does not have that
 * form or memory runs out (vnerrno 23). */
int convertNegNotation_(char **location, struct HostsArray *hosts);

#ifdef __cplusplus
}
#endif

#endif

/* Records of the cluster-information daemon as callers see them: hosts with
 * their GPU, CPU, network and disk blocks and load vectors, the cluster
 * dictionary and summaries, shared file systems and shared resources. */
#ifndef VORN_CLUSTERINFO_H
#define VORN_CLUSTERINFO_H

#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Positions in a host's load vector; configured resources follow USR2. */
enum loadIndex {
    R15S = 0,
    R1M = 1,
    R15M = 2,
    UT = 3,
    PG = 4,
    IO = 5,
    LS = 6,
    IT = 7,
    TMP = 8,
    SWP = 9,
    MEM = 10,
    GPU = 11,
    USR2 = 12
};

/* Number of load indices every host has before the configured ones. */
#define VN_NUM_BUILTIN_INDEX (USR2 + 1)

/* A load threshold that is not set: this value for an index that grows with
 * load, its negative for one that shrinks. Also a float limit that is not
 * set. */
#define INFINIT_LOAD 2147483648.0f

/* Option of a host-information request: the hosts' extension blocks too. */
#define EXTENDED_INFO 2048

/* Sizes of the fixed storage the records declare. */
#define VN_MAXHOSTNAMELEN 64
#define VN_MAXLSFNAMELEN 1024
#define VN_MAXRESDESLEN 256
#define VN_MAXTYPES 128
#define VN_MAXMODELS 128
#define VN_MAXMIGS 7
#define VN_UUIDLEN 42
#define VN_MIGSPECLEN 10

/* Type or model index of a host whose type or model is not in the dictionary. */
#define VN_UNKNOWN_INDEX 128

/* One partition of a GPU. */
struct migData {
    char mig_spec[VN_MIGSPECLEN];
    char mig_uuid[VN_UUIDLEN];
    int mig_maxmem;
    int mig_freemem;
};

/* One GPU of a host. */
struct gpuAttr {
    int id;
    char gModel[64];
    int gTotalMem;
    int gFreeMem;
    int gTemp;
    float gUt;
    float gMut;
    int power;
    char uuid[VN_UUIDLEN];
    int nmigs;
    struct migData migs[VN_MAXMIGS];
};

/* A host's GPU block; gpus holds nGpus entries. */
struct gpu_info {
    int nGpus;
    float sharedUt;
    float sharedMut;
    struct gpuAttr *gpus;
};

/* A host's per-CPU utilisation. */
struct cpuInfo {
    short nCpus;
    short *id;
    float *ut;
};

/* A host's network interfaces and their traffic. */
struct nicInfo {
    int nNics;
    char **device;
    float *in;
    float *out;
};

/* A host's disks and their traffic. */
struct diskIOInfo {
    int nDisks;
    char **device;
    float *in;
    float *out;
};

/* One host as the daemon reports it. */
struct hostInfo {
    char hostName[VN_MAXHOSTNAMELEN];
    char *hostType;
    char *hostModel;
    float cpuFactor;
    int maxCpus;
    int maxMem;
    int maxSwap;
    int maxTmp;
    int nDisks;
    int nRes;
    char **resources;
    int nDRes;
    char **DResources;
    char *windows;
    int numIndx;
    float *busyThreshold;
    char isServer;
    int rexPriority;
    int maxGpus;
    int sockets;
    int cores_per_socket;
    struct gpu_info gpuInfo;
    char ip[64];
    unsigned int ip4_addr;
    struct cpuInfo *cpuInfo;
    struct nicInfo *nicInfo;
    struct diskIOInfo *diskIOInfo;
    unsigned int hostid;
    int numIndex;
    float *li;
};

/* One cluster. */
struct clusterInfo {
    char clusterName[VN_MAXLSFNAMELEN];
    int status;
    char masterName[VN_MAXHOSTNAMELEN];
    char managerName[VN_MAXLSFNAMELEN];
    int managerId;
    int numServers;
    int numClients;
    int nRes;
    char **resources;
    int nTypes;
    char **hostTypes;
    int nModels;
    char **hostModels;
    int nAdmins;
    int *adminIds;
    char **admins;
};

VN_WIRE_ENUM(valueType) {
    LS_BOOLEAN = 0,
    LS_NUMERIC = 1,
    LS_STRING = 2,
    LS_EXTERNAL = 3
};

VN_WIRE_ENUM(orderType) {
    INCR = 0,
    DECR = 1,
    NA = 2
};

/* Bits of resItem.flags that the configuration readers set or test: a load
 * index (a numeric value sampled at an interval), a resource of each host, a
 * shared resource placed on hosts by the cluster's resource map, and a
 * resource that a job releases when it is suspended. */
#define RESF_LOAD_INDEX 0x2
#define RESF_HOST 0x4
#define RESF_SHARED 0x8
#define RESF_RELEASE 0x20

/* One resource of the dictionary. */
struct resItem {
    char name[VN_MAXLSFNAMELEN];
    char des[VN_MAXRESDESLEN];
    enum valueType valueType;
    enum orderType orderType;
    int flags;
    int interval;
};

/* The cluster's dictionary of resources, host types, models and factors. */
struct vnInfo {
    int nRes;
    struct resItem *resTable;
    int nTypes;
    char hostTypes[VN_MAXTYPES][VN_MAXLSFNAMELEN];
    int nModels;
    char hostModels[VN_MAXMODELS][VN_MAXLSFNAMELEN];
    char hostArchs[VN_MAXMODELS][VN_MAXLSFNAMELEN];
    int modelRefs[VN_MAXMODELS];
    float cpuFactor[VN_MAXMODELS];
    int numIndx;
    int numUsrIndx;
};

/* The shared file systems and their capacities in GB. */
struct sharedFSInfo {
    int nFS;
    char **mount;
    char **server;
    float *sizeGB;
    float *freeGB;
};

/* One value of a shared resource and the hosts that share it. */
struct lsSharedResourceInstance {
    char *value;
    int nHosts;
    char **hostList;
};

struct vnSharedResourceInfo {
    char *resourceName;
    int nInstances;
    struct lsSharedResourceInstance *instances;
};

/* Set to 1 once a decoded host reports shared resources configured. */
extern int sharedResConfigured_;

#ifdef __cplusplus
}
#endif

#endif

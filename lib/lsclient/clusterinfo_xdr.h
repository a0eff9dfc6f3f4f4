/* Wire records of the cluster-information protocol and their codecs: host
 * selection and host replies, the reply dictionary, cluster summaries, the
 * full dictionary, the master's address, shared file systems, name
 * resolution, shared resources and the remaining protocol records.
 *
 * Every codec returns 1 or 0 and codes in all three directions. Reply
 * decoders that keep their arrays in library-owned storage say so; that
 * storage lives until the next decode of the same record. */
#ifndef VORN_CORE_CLUSTERINFO_XDR_H
#define VORN_CORE_CLUSTERINFO_XDR_H

#include <time.h>

#include "core/xdr_frame.h"
#include "vorn/clusterinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

VN_WIRE_ENUM(ofWhat) {
    OF_ANY = 0,
    OF_HOSTS = 1,
    OF_TYPE = 2
};

/* Host selection of a host-information request. */
struct decisionReq {
    enum ofWhat ofWhat;
    int options;
    char hostType[VN_MAXLSFNAMELEN];
    int numHosts;
    char resReq[4096];
    int numPrefs;
    char **preferredHosts;
};

/* One host of a host-information reply. The reply decoder allots its
 * thresholds and bitmaps. Whoever builds the caller's host records may take
 * li and the GPU array over (nulling them here); left here, they live until
 * the next decode of the reply, which reuses or releases them. */
struct shortHInfo {
    char hostName[VN_MAXHOSTNAMELEN];
    unsigned int ip4_addr;
    int hTypeIndx;
    int hModelIndx;
    int maxCpus;
    int maxMem;
    int maxSwap;
    int maxTmp;
    int nDisks;
    int resClass;
    char *windows;
    float *busyThreshold;
    int flags;
    int rexPriority;
    int nRInt;
    int *resBitMaps;
    int *DResBitMaps;
    int maxGpus;
    int sockets;
    int cores_per_socket;
    struct gpu_info gpuInfo;
    char ext;
    struct cpuInfo *cpuInfo;
    struct nicInfo *nicInfo;
    struct diskIOInfo *diskIOInfo;
    unsigned int hostid;
    int numIndex;
    float *li;
};

/* Dictionary of a reply. Decoded names live in one library-owned store that
 * the next decode of any reply dictionary replaces. */
struct shortVnInfo {
    int nRes;
    char **resName;
    int nTypes;
    char *hostTypes[VN_MAXTYPES];
    int nModels;
    char *hostModels[VN_MAXMODELS];
    float cpuFactors[VN_MAXMODELS];
    int *stringResBitMaps;
    int *numericResBitMaps;
};

/* Decoded into library-owned storage (the hosts and the dictionary); a reply
 * of about the size of the last one is decoded into the same hosts array. */
struct hostInfoReply {
    int nHost;
    int nIndex;
    struct shortVnInfo *shortLsInfo;
    struct shortHInfo *hostMatrix;
};

struct clusterInfoReq {
    char *resReq;
    int listsize;
    char **clusters;
    int options;
};

/* One cluster of a cluster-information reply. */
struct shortCInfo {
    char clName[VN_MAXLSFNAMELEN];
    char masterName[VN_MAXHOSTNAMELEN];
    char managerName[VN_MAXLSFNAMELEN];
    int managerId;
    int status;
    int resClass;
    int typeClass;
    int modelClass;
    int numIndx;
    int numUsrIndx;
    int usrIndxClass;
    int numServers;
    int numClients;
    int nAdmins;
    int *adminIds;
    char **admins;
    int nRes;
    int *resBitMaps;
    int nTypes;
    int *hostTypeBitMaps;
    int nModels;
    int *hostModelBitMaps;
};

/* Decoded into library-owned storage (the clusters and the dictionary). */
struct clusterInfoReply {
    int nClus;
    struct shortVnInfo *shortLsInfo;
    struct shortCInfo *clusterMatrix;
};

/* The long form of a cluster record: the short record with its own
 * dictionary and the names of its load indices. */
struct cInfo {
    struct shortCInfo c;
    char **loadIndxNames;
    struct shortVnInfo shortInfo;
};

/* The master's name, address and TCP port, both in network order. */
struct masterInfo {
    char hostName[VN_MAXHOSTNAMELEN];
    unsigned int addr;
    unsigned short portno;
};

struct vnDns {
    char hostName[VN_MAXHOSTNAMELEN];
    unsigned int ip4_addr;
};

struct resourceInfoReq {
    int numResourceNames;
    char **resourceNames;
    char *hostName;
    int options;
};

struct resourceInfoReply {
    int numResources;
    int invalidResource;
    struct vnSharedResourceInfo *resources;
};

struct placeInfo {
    char hostName[VN_MAXHOSTNAMELEN];
    int numtask;
};

struct placeReply {
    int numHosts;
    struct placeInfo *placeInfo;
};

struct hostLoad {
    char hostName[VN_MAXHOSTNAMELEN];
    int *status;
    float *li;
};

/* Decoded into one library-owned block; indexNames ends with a null entry. */
struct loadReply {
    int nEntry;
    int nIndex;
    char **indexNames;
    struct hostLoad *loadMatrix;
    int flags;
};

struct jobXfer {
    int numHosts;
    char resReq[4096];
    struct placeInfo *placeInfo;
};

struct limLock {
    int on;
    time_t time;
    int uid;
    char vnUserName[VN_MAXLSFNAMELEN];
};

struct hostEntry {
    char hostName[VN_MAXHOSTNAMELEN];
    char hostModel[VN_MAXLSFNAMELEN];
    char hostType[VN_MAXLSFNAMELEN];
    int rcv;
    int nDisks;
    float cpuFactor;
    int numIndx;
    float *busyThreshold;
    int nRes;
    char **resList;
    int rexPriority;
    char *window;
    unsigned int ip4_addr;
};

bool_t xdr_decisionReq(XDR *xdrs, struct decisionReq *req, struct VNHeader *hdr);
bool_t xdr_hostInfoReply(XDR *xdrs, struct hostInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_shortHInfo(XDR *xdrs, struct shortHInfo *host, struct VNHeader *hdr, int *nIndex);
bool_t xdr_shortVnInfo(XDR *xdrs, struct shortVnInfo *info, struct VNHeader *hdr);
bool_t xdr_gpuInfo(XDR *xdrs, struct gpu_info *gpu, struct VNHeader *hdr);
bool_t xdr_cpuInfo(XDR *xdrs, struct cpuInfo *cpu, struct VNHeader *hdr);
bool_t xdr_nicInfo(XDR *xdrs, struct nicInfo *nic, struct VNHeader *hdr);
bool_t xdr_diskIOInfo(XDR *xdrs, struct diskIOInfo *disk, struct VNHeader *hdr);
bool_t xdr_clusterInfoReq(XDR *xdrs, struct clusterInfoReq *req, struct VNHeader *hdr);
bool_t xdr_clusterInfoReply(XDR *xdrs, struct clusterInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_shortCInfo(XDR *xdrs, struct shortCInfo *clus, struct VNHeader *hdr);
bool_t xdr_cInfo(XDR *xdrs, struct cInfo *clus, struct VNHeader *hdr);
/* The decoded resTable is library-owned. */
bool_t xdr_vnInfo(XDR *xdrs, struct vnInfo *info, struct VNHeader *hdr);
bool_t xdr_resItem(XDR *xdrs, struct resItem *res, struct VNHeader *hdr);
bool_t xdr_masterInfo(XDR *xdrs, struct masterInfo *master, struct VNHeader *hdr);
bool_t xdr_sharedFSReply(XDR *xdrs, struct sharedFSInfo *fs, struct VNHeader *hdr);
bool_t xdr_vnDns(XDR *xdrs, struct vnDns *dns, struct VNHeader *hdr);
bool_t xdr_resourceInfoReq(XDR *xdrs, struct resourceInfoReq *req, struct VNHeader *hdr);
/* A decode that fails part-way keeps its complete entries (numResources
 * counts them) for xdr_vnfree. */
bool_t xdr_resourceInfoReply(XDR *xdrs, struct resourceInfoReply *reply, struct VNHeader *hdr);
bool_t xdr_lsResourceInfo(XDR *xdrs, struct vnSharedResourceInfo *res, struct VNHeader *hdr);
bool_t xdr_lsResourceInstance(XDR *xdrs, struct lsSharedResourceInstance *inst, struct VNHeader *hdr);
bool_t xdr_placeInfo(XDR *xdrs, struct placeInfo *place, struct VNHeader *hdr);
bool_t xdr_placeReply(XDR *xdrs, struct placeReply *reply, struct VNHeader *hdr);
bool_t xdr_hostLoad(XDR *xdrs, struct hostLoad *load, struct VNHeader *hdr, int *nIndex);
bool_t xdr_loadReply(XDR *xdrs, struct loadReply *reply, struct VNHeader *hdr);
bool_t xdr_jobXfer(XDR *xdrs, struct jobXfer *xfer, struct VNHeader *hdr);
bool_t xdr_limLock(XDR *xdrs, struct limLock *lock, struct VNHeader *hdr);
bool_t xdr_hostEntry(XDR *xdrs, struct hostEntry *entry, struct VNHeader *hdr);
bool_t xdr_hostName(XDR *xdrs, char *hostName, struct VNHeader *hdr);

/* Releases what the reply decoder allotted to n host records (extension
 * blocks, windows, thresholds and bitmaps) and the array that holds them;
 * li and the GPU arrays are not touched. */
void freeupShortHInfo(struct shortHInfo *hosts, int n);

/* Releases the administrator names and ids and the bitmaps of n cluster
 * records and their array. */
void freeUpMemp(struct shortCInfo *clusters, int n);

#ifdef __cplusplus
}
#endif

#endif

/* Records that the batch host, queue, user and user-group queries and the
 * queue and user-group administration calls exchange with the scheduler, with
 * the initialisation and release of the queue record. */
#ifndef VORN_BATCH_RECORDS_H
#define VORN_BATCH_RECORDS_H

#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request of the host, queue, user-group and user-on-host queries. names holds
 * numNames names followed by the extra items that the option bits 0x80 and
 * 0x100 announce. */
struct infoReq {
    int options;
    int numNames;
    char **names;
    char *resReq;
    char *auth_user;
};

/* One job running on a batch host. */
struct hostJob {
    VN_LONG_INT jobId;
    short nslots;
    int jStatus;
};

/* Status bits of a batch host's hStatus; a host with none of them set is ok.
 * A host is shown unavailable when HOST_STAT_UNAVAIL stands without
 * HOST_STAT_AVAIL and HOST_STAT_CLOSED, unreachable when HOST_STAT_UNREACH
 * stands without a resuming, suspending or restarting bit, and closed when any
 * of HOST_STAT_CLOSED_BITS is set. */
#define HOST_STAT_OK 0x0
#define HOST_STAT_CLOSED_BITS 0x39F
#define HOST_STAT_UNREACH 0x20
#define HOST_STAT_UNAVAIL 0x40
#define HOST_STAT_AVAIL 0x400
#define HOST_STAT_CLOSED 0x800
#define HOST_STAT_RESUMING 0x1000
#define HOST_STAT_SUSPENDING 0x2000
#define HOST_STAT_RESTARTING 0x4000

/* The batch record of one host. busySched and busyStop hold nIdx/32 + 1 words
 * of one bit per load index; the float vectors hold nIdx entries. chkSig,
 * proxy and umap do not travel. */
struct hostInfoEnt {
    char *host;
    int hStatus;
    int *busySched;
    int *busyStop;
    float cpuFactor;
    int nIdx;
    float *load;
    float *loadSched;
    float *loadStop;
    float *realLoad;
    char *windows;
    int userJobLimit;
    int maxJobs;
    int numJobs;
    int numRUN;
    int numSSUSP;
    int numUSUSP;
    int mig;
    int attr;
    int numRESERVE;
    int chkSig;
    char *hCtrlMsg;
    int affinity;
    unsigned int ports[32];
    unsigned char gpuAllocation[128];
    int njobs;
    struct hostJob *jobs;
    char *proxy;
    char *umap;
    float rq[3];
    char *hgroups;
    char *queues;
};

/* Answer to a host query. On error 23 invalidHost is the position of the
 * first unknown host. Bit 0x1 of flag: the scheduler has shared resources. */
struct hostDataReply {
    int invalidHost;
    int numHosts;
    int nIdx;
    int flag;
    struct hostInfoEnt *hosts;
};

/* One fair-share account of a queue. */
struct share_acct {
    char *name;
    int uid;
    int shares;
    double dshares;
    int sent;
    int avail;
    int numPEND;
    int numRUN;
    int numRAN;
    int numBORROWED;
    int numUSUSP;
    int numSSUSP;
    int options;
    double runTime;
};

/* A GPU resource of a queue. */
struct gpures {
    char *resname;
    float maxvalue;
    float avail;
};

#define VN_QUEUE_NLIMITS 11
#define VN_QUEUE_NSIGS 23

/* The batch record of one queue. share_enforce does not travel. */
struct queueInfoEnt {
    char *queue;
    char *description;
    int priority;
    short nice;
    char *userList;
    char *hostList;
    int nIdx;
    float *loadSched;
    float *loadStop;
    int userJobLimit;
    float procJobLimit;
    char *windows;
    int rLimits[VN_QUEUE_NLIMITS];
    char *hostSpec;
    int qAttrib;
    int qStatus;
    int maxJobs;
    int numJobs;
    int numPEND;
    int numRUN;
    int numSSUSP;
    int numUSUSP;
    int PJOBS;
    int mig;
    int schedDelay;
    int acceptIntvl;
    char *windowsD;
    char *defaultHostSpec;
    int procLimit;
    char *admins;
    char *preCmd;
    char *postCmd;
    char *prepostUsername;
    char *requeueEValues;
    int hostJobLimit;
    char *resReq;
    int numRESERVE;
    int slotHoldTime;
    char *resumeCond;
    char *stopCond;
    char *jobStarter;
    char *suspendActCmd;
    char *resumeActCmd;
    char *terminateActCmd;
    int sigMap[VN_QUEUE_NSIGS];
    char *chkpntDir;
    int chkpntPeriod;
    int defLimits[VN_QUEUE_NLIMITS];
    int minProcLimit;
    int defProcLimit;
    char *fairshare;
    int numAccts;
    unsigned int numFairSlots;
    struct share_acct **saccts;
    char *preemption;
    char *ownership;
    int loan_duration;
    int num_owned_slots;
    char *hostshare;
    int share_enforce;
    int njsize;
    int *jsizes;
    int *gsizes;
    float job_idle;
    int detect_idle_after;
    char *idle_action;
    int availSlots;
    float availGPUs;
    int maxAvailSlots;
    int maxAvailGPUs;
    float availMemGB;
    float maxAvailMemGB;
    char *ownership_hosts;
    int nGPURes;
    struct gpures *gpures;
    float weighted_ut;
    int cgroup;
};

/* Queue attribute bits that announce the idle-job fields on the wire. */
#define Q_ATTRIB_JOB_IDLE 0x400000
#define Q_ATTRIB_IDLE_ACTION 0x800000

/* Answer to a queue query, and the body of a queue administration request.
 * On error 18 invalidQueue is the position of the first unknown queue. */
struct queueInfoReply {
    int invalidQueue;
    int numQueues;
    int nIdx;
    struct queueInfoEnt *queues;
};

/* The batch record of one user. */
struct userInfoEnt {
    char *user;
    float procJobLimit;
    int maxJobs;
    int numStartJobs;
    int numJobs;
    int numPEND;
    int numRUN;
    int numSSUSP;
    int numUSUSP;
    int numRESERVE;
    int PJOBS;
    char isGroup;
    int maxPEND;
};

struct userInfoReply {
    int invalidUser;
    int numUsers;
    struct userInfoEnt *users;
};

/* One user group or host group; also the body of the user-group
 * administration requests. attr is non-zero for a group whose members come
 * from the operating system. */
struct groupInfoEnt {
    char *group;
    char *memberList;
    char *admin;
    char *user_shares;
    char *group_slots;
    int max_slots;
    int ujob_limit;
    char attr;
    int max_jobs;
    int max_gpus;
    int maxAvailSlots;
    int usedSlots;
    float maxAvailMemGB;
    float usedMemGB;
    float weighted_ut;
};

struct groupInfoReply {
    int numGroups;
    struct groupInfoEnt *groups;
};

/* One user group as the user-group query answers it. */
struct ugroupInfoEnt {
    char *group;
    char *memberList;
    char *admin;
    char *user_shares;
    char attr;
    int max_slots;
    int ujob_limit;
    int max_jobs;
    int max_gpus;
    int numRun;
    int numPend;
    int numRunJobs;
    float numGpus;
};

struct ugroupInfoReply {
    int ngroups;
    struct ugroupInfoEnt *groups;
};

/* Clears the queue record, then sets its limits and counters to INFINIT_INT,
 * nice to 32767, procJobLimit to the unlimited float and chkpntPeriod to -1. */
void initQueueInfo(struct queueInfoEnt *qp);

/* initQueueInfo, then an empty owned string in every text field but queue,
 * which stays null for the caller to set, and rLimits[9] -1. */
void vnInitQueueInfoEnt(struct queueInfoEnt *qp);

/* Releases and clears every text and array the queue record owns (accounts
 * and GPU entries included); the record itself stays with the caller. A null
 * record is ignored. Never call it on a record a reply decoder handed out:
 * those belong to the library. */
void freeQueueInfo(struct queueInfoEnt *qp);
void vnFreeQueueInfoEnt(struct queueInfoEnt *qp);

/* Releases every group's texts and the array of a user-group reply; ngroups
 * becomes 0. */
void freeUgroupInfoReply(struct ugroupInfoReply *r);

/* Releases both threshold vectors, sets *outSize to 0, then allocates both
 * anew with size zeroed floats: 0 with *outSize = size, or -1 when memory
 * runs out (both left null). */
int allocLoadIdx(float **loadSched, float **loadStop, int *outSize, int size);

#ifdef __cplusplus
}
#endif

#endif

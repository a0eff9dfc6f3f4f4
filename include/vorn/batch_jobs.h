/* Records that submit a job, act on one and report jobs: the submission
 * request and its reply, the modification request, the submission parameters
 * of a job record, file transfers, the job-control requests, the job queries
 * with their replies, tasks and the small message, dependency and job-group
 * records. Their codecs are declared in vorn/batch_codecs.h. */
#ifndef VORN_BATCH_JOBS_H
#define VORN_BATCH_JOBS_H

#include <time.h>

#include "vorn/batch_records.h"
#include "vorn/rusage.h"
#include "vorn/taskinfo.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds of the texts held in fixed storage. */
#define VN_JOB_HOSTNAME_LEN 64
#define VN_JOB_PATH_LEN 4096
#define VN_JOB_QUEUE_LEN 60
#define VN_JOB_USERNAME_LEN 1024
#define VN_JOB_ENDREASON_LEN 128
#define VN_REDSECT_SLOTS 512

/* Bits of options and options2 that announce the optional texts at the end of
 * a submission. */
#define SUB2_JOB_DESC 0x4000
#define SUB2_APP 0x80000
#define SUB2_EL_NOTIFY 0x200000
#define SUB2_RERUN_EXIT 0x40000000
#define SUB_POST_EXEC 0x40000000

/* One file to copy between the submission host and the execution host. */
struct xFile {
    char subFn[VN_JOB_PATH_LEN];
    char execFn[VN_JOB_PATH_LEN];
    int options;
};

/* A job submission. fromHost and hostSpec (64 bytes) and jobFile, inFile,
 * outFile, errFile, chkpntDir, subHomeDir, cwd, inFileSpool and commandSpool
 * (4096 bytes) are buffers the caller supplies before a decode; a decode into
 * a record that lacks one fails. The other texts and xf belong to the record;
 * the decoded askedHosts belong to the library until the next decode. */
struct submitReq {
    int options;
    int options2;
    char *jobName;
    char *queue;
    int numAskedHosts;
    char **askedHosts;
    char *resReq;
    int rLimits[VN_QUEUE_NLIMITS];
    char *hostSpec;
    int numProcessors;
    char *dependCond;
    time_t beginTime;
    time_t termTime;
    int sigValue;
    char *subHomeDir;
    char *inFile;
    char *outFile;
    char *errFile;
    char *command;
    char *inFileSpool;
    char *commandSpool;
    time_t chkpntPeriod;
    char *chkpntDir;
    int restartPid;
    int nxf;
    struct xFile *xf;
    char *jobFile;
    char *fromHost;
    time_t submitTime;
    int umask;
    char *cwd;
    char *preExecCmd;
    char *mailUser;
    char *projectName;
    int ttPort;
    int maxNumProcessors;
    char *loginShell;
    char *schedHostType;
    char *userGroup;
    int userPriority;
    char *job_group;
    char *job_description;
    char *app;
    char *elNotifyCmd;
    char *rerunExit;
    char *postExecCmd;
};

/* The submission parameters as a job record reports them; every text and
 * array belongs to the record. newCommand, delOptions and delOptions2 do not
 * travel. */
struct submit {
    int options;
    int options2;
    char *jobName;
    char *queue;
    int numAskedHosts;
    char **askedHosts;
    char *resReq;
    int rLimits[VN_QUEUE_NLIMITS];
    char *hostSpec;
    int numProcessors;
    char *dependCond;
    time_t beginTime;
    time_t termTime;
    int sigValue;
    char *inFile;
    char *outFile;
    char *errFile;
    char *command;
    char *newCommand;
    time_t chkpntPeriod;
    char *chkpntDir;
    int nxf;
    struct xFile *xf;
    char *preExecCmd;
    char *mailUser;
    int delOptions;
    int delOptions2;
    char *projectName;
    int maxNumProcessors;
    char *loginShell;
    int userPriority;
    char *userGroup;
    char *job_group;
    char *job_description;
    char *cwd;
    char *app;
    char *elNotifyCmd;
    char *rerunExit;
    char *postExecCmd;
};

struct modifyReq {
    VN_LONG_INT jobId;
    char *jobIdStr;
    int delOptions;
    int delOptions2;
    struct submitReq submitReq;
};

/* After a decode queue and invalidJobName point to library-owned buffers
 * that the next decode overwrites. */
struct submitSchedReply {
    VN_LONG_INT jobId;
    char *queue;
    int invalidReqIndx;
    char *invalidJobName;
};

struct signalReq {
    int sigValue;
    VN_LONG_INT jobId;
    time_t chkPeriod;
    int actFlags;
};

struct jobPeekReq {
    VN_LONG_INT jobId;
};

/* After a decode jobFile and execHost point to library-owned buffers that
 * the next decode overwrites; pSpoolDir belongs to the record. */
struct jobPeekReply {
    char *jobFile;
    char *pSpoolDir;
    char *execHost;
    int hasErrFile;
};

struct jobSwitchReq {
    VN_LONG_INT jobId;
    char queue[VN_JOB_QUEUE_LEN];
};

struct jobMoveReq {
    int opCode;
    VN_LONG_INT jobId;
    int position;
};

struct migReq {
    VN_LONG_INT jobId;
    int options;
    int numAskedHosts;
    char **askedHosts;
};

struct runJobRequest {
    VN_LONG_INT jobId;
    int numHosts;
    char **hostname;
    int options;
};

struct jobAttrInfoEnt {
    VN_LONG_INT jobId;
    unsigned short port;
    char hostname[VN_JOB_HOSTNAME_LEN];
};

struct redSect {
    int nSlots;
    int resreqId;
    int slot[VN_REDSECT_SLOTS];
};

struct reduceReq {
    VN_LONG_INT jobId;
    int redTrail;
    int nRedSects;
    struct redSect *redSects;
};

/* ---- Job queries and their replies ---------------------------------------- */

struct jobInfoReq {
    int options;
    char *userName;
    VN_LONG_INT jobId;
    char *jobName;
    char *queue;
    char *host;
    char *auth_user;
};

struct jobInfoReq2 {
    int options;
    char *userName;
    char *projectName;
    char *jobName;
    char *queue;
    char *host;
    char *auth_user;
    int njobids;
    VN_LONG_INT *jobIds;
};

/* After a decode jobIds and hostNames point into library-owned storage that
 * the next decode may replace. */
struct jobInfoHead {
    int numJobs;
    VN_LONG_INT *jobIds;
    int numHosts;
    char **hostNames;
};

/* Job-group counters. */
#define JGRP_COUNT_NJOBS 0
#define JGRP_COUNT_PEND 1
#define JGRP_COUNT_NPSUSP 2
#define JGRP_COUNT_NRUN 3
#define JGRP_COUNT_NSSUSP 4
#define JGRP_COUNT_NUSUSP 5
#define JGRP_COUNT_NEXIT 6
#define JGRP_COUNT_NDONE 7
#define NUM_JGRP_COUNTERS 8

/* The jType of a job group. */
#define JGRP_NODE_GROUP 2

/* One job as the scheduler reports it. userName is a buffer of
 * VN_JOB_USERNAME_LEN bytes and jobBill a submission record with its own
 * buffers, both supplied by the caller before a decode. reasonTb, loadSched
 * and loadStop point to library-owned arrays after a decode; toHosts,
 * taskInfos, ressUsages and the texts belong to the record. */
struct jobInfoReply {
    VN_LONG_INT jobId;
    int status;
    int *reasonTb;
    int numReasons;
    int reasons;
    int subreasons;
    time_t startTime;
    time_t predictedStartTime;
    time_t endTime;
    float cpuTime;
    int numToHosts;
    char **toHosts;
    int nIdx;
    float *loadSched;
    float *loadStop;
    int userId;
    char *userName;
    int execUid;
    int exitStatus;
    char *execHome;
    char *execCwd;
    char *execUsername;
    struct submitReq *jobBill;
    time_t reserveTime;
    int jobPid;
    time_t jRusageUpdateTime;
    struct jRusage runRusage;
    struct jRusage avgRusage;
    int jType;
    char *parentGroup;
    char *jName;
    int counter[NUM_JGRP_COUNTERS];
    unsigned short port;
    int jobPriority;
    int numTaskInfo;
    struct taskInfo *taskInfos;
    char *allocation;
    int numRessUsage;
    struct jRessUsage *ressUsages;
    char *unscheduled;
    time_t msgTime;
    char *msg;
    int runTime;
    int idle_exception;
    int endReason;
    int gpu_reserved;
    int max_ngpus;
    float gpu_ut;
    int gpu_idle_exception;
    int actual_runlimit;
    float last_cpu_ut;
    char *combined_resreq;
    int effective_ptime_limit;
};

/* One element of a job array as a job record lists it; it does not travel. */
struct jobArrayElement {
    struct jobArrayElement *next;
    VN_LONG_INT jobId;
    int status;
};

/* One job as a job-information stream reports it; everything a decode
 * allocates belongs to the record, which xdr_jobInfoEnt in free mode
 * releases. cpuFactor, userGroup, event_update_time and array do not
 * travel. */
struct jobInfoEnt {
    VN_LONG_INT jobId;
    char *user;
    int status;
    int *reasonTb;
    int numReasons;
    int reasons;
    int subreasons;
    int jobPid;
    time_t submitTime;
    time_t reserveTime;
    time_t startTime;
    time_t predictedStartTime;
    time_t endTime;
    float cpuTime;
    int umask;
    char *cwd;
    char *subHomeDir;
    char *fromHost;
    char **exHosts;
    int numExHosts;
    float cpuFactor;
    int nIdx;
    float *loadSched;
    float *loadStop;
    struct submit submit;
    int exitStatus;
    int execUid;
    char *execHome;
    char *execCwd;
    char *execUsername;
    time_t jRusageUpdateTime;
    struct jRusage runRusage;
    struct jRusage avgRusage;
    int jType;
    char *parentGroup;
    char *jName;
    int counter[NUM_JGRP_COUNTERS];
    unsigned short port;
    int jobPriority;
    char *userGroup;
    char *job_group;
    int numTaskInfo;
    struct taskInfo *taskInfos;
    char *allocation;
    int numRessUsage;
    struct jRessUsage *ressUsages;
    char *unscheduled;
    time_t msgTime;
    char *msg;
    int runTime;
    int idle_exception;
    char endReason[VN_JOB_ENDREASON_LEN];
    int gpu_reserved;
    int max_ngpus;
    float gpu_ut;
    int gpu_idle_exception;
    int actual_runlimit;
    float last_cpu_ut;
    char *combined_resreq;
    float req_gpus;
    float req_memgb;
    int pend_time;
    int effective_ptime_limit;
    time_t event_update_time;
    struct jobArrayElement *array;
};

/* The head of a job-information stream; the job entries follow it. */
struct jobInfos {
    int numjobs;
    struct jobInfoEnt **jobs;
    int numHosts;
    char **hostNames;
};

struct vnMsg {
    time_t t;
    char *msg;
};

struct job_dep {
    char *dependency;
    char *jobid;
    int jstatus;
    int depstatus;
};

struct job_group {
    char *group_name;
    int max_jobs;
};

#ifdef __cplusplus
}
#endif

#endif

/* Records of the batch system's global parameters, the daemon control
 * request, the scheduler's shared-resource report, resource-allocation limits
 * with their usage and modification records, the password record, user maps
 * and application profiles. Their codecs are declared in vorn/batch_codecs.h. */
#ifndef VORN_BATCH_PARAMS_H
#define VORN_BATCH_PARAMS_H

#include <time.h>

#include "vorn/params.h"
#include "vorn/windows.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The batch system's global parameters. Every text field is owned (malloc)
 * by the record, estream_dir included, even when it holds a default: a
 * decode replaces the texts it carries and the record's release frees them
 * all. Fields that never travel keep whatever the record held. */
struct parameterInfo {
    char *defaultQueues;
    char *defaultHostSpec;
    int schedInterval;
    int jmInterval;
    int jobAcceptInterval;
    int maxDispRetries;
    int maxJmRetries;
    int cleanPeriod;
    int maxNumJobs;
    int pgSuspendIt;
    char *defaultProject;
    int retryIntvl;
    int rusageUpdateRate;
    int rusageUpdatePercent;
    int condCheckTime;
    int maxJmConnections;
    int maxSchedStay;
    int freshPeriod;
    int maxJobArraySize;
    int jobTerminateInterval;
    int disableUAcctMap;
    int jobRunTimes;
    int jobDepLastSub;
    char *pjobSpoolDir;
    int maxUserPriority;
    int jobPriorityValue;
    int jobPriorityTime;
    int sharedResourceUpdFactor;
    int preExecDelay;
    int slotResourceReserve;
    int maxJobId;
    int maxAcctArchiveNum;
    int maxEventFileNum;
    int acctArchiveInDays;
    int acctArchiveInSize;
    int maxPreemptJobs;
    int maxStreamRecords;
    int max_num_candidates;
    int max_jobclean;
    int estream_interval;
    char *estream_dir;
    int max_periodic_task_interval;
    int enable_proxy_hosts;
    int disable_peer_jobs;
    int run_abs_limit;
    char *preemptableResources;
    int preempt_slot_suspend;
    int hist_hours;
    double run_time_factor;
    double run_job_factor;
    int arraykill_per_cycle;
    int max_preexec_retry;
    int gpu_share_spread;
    int xq_fairshare;
    int idle_action_trigger_duration;
    int elastic_job;
    int pw_idle_time;
    int pw_pend_time;
    int pw_cycle_time;
    int pw_suspend_rate;
    int pw_resume_rate;
    char *pw_exc_hosts;
    char *pw_suspend_cmd;
    char *pw_resume_cmd;
    char *pw_restart_cmd;
    char *pw_resume_filter;
    char *pw_suspend_filter;
    int power_sched_interval;
    int scale_pend_time;
    int scale_idle_time;
    int scale_max_hosts;
    char *scale_up_action;
    char *scale_down_action;
    char *scale_queues;
    int scale_up_buffer;
    int scale_down_buffer;
    int scale_sched_interval;
    char *windows_mapping_account;
    char rootcanrun;
    int hc_job_fail_rate;
    int hc_job_fail_duration;
    int hc_job_fail_type;
    char *localdir;
    int job_rusage_override;
    char *env_prefix;
    char *mailprog;
    char *mailto;
    char *mailserver;
    int mailsize_limit;
    int user_view_alljobs;
    int cgroup;
    int mailonmaster;
    int egroup_update_interval;
    int dedicated_queue_include_unavail;
};

/* Bounds of the texts held in fixed storage. */
#define VN_CTRL_NAME_LEN 64
#define VN_CTRL_MSG_LEN 4096
#define VN_LIMIT_RESNAME_LEN 64
#define VN_UMAP_HOST_LEN 64
#define VN_UMAP_USER_LEN 32
#define VN_SHARED_HOST_MAXLEN 64

/* A daemon control request. After a decode name and message point to
 * library-owned buffers that the next decode overwrites. */
struct controlReq {
    int opCode;
    char *name;
    char *message;
};

/* One instance of a shared resource: its total and reserved values, the hosts
 * that share it and one allocation byte per unit. */
struct vnSchedSharedResourceInstance {
    char *totalValue;
    char *rsvValue;
    int nHosts;
    char **hostList;
    int nUnits;
    unsigned char *allocation;
};

struct vnSchedSharedResourceInfo {
    char *resourceName;
    int nInstances;
    struct vnSchedSharedResourceInstance *instances;
};

struct vnSchedSharedResourceInfoReply {
    int numResources;
    struct vnSchedSharedResourceInfo *resources;
    int invalidResource;
};

/* Kinds of consumer a limit applies to. */
typedef VN_WIRE_ENUM(limitConsumerType) {
    LIMIT_CONSUMER_QUEUES = 0,
    LIMIT_CONSUMER_PER_QUEUE = 1,
    LIMIT_CONSUMER_PROJECTS = 2,
    LIMIT_CONSUMER_PER_PROJECT = 3,
    LIMIT_CONSUMER_HOSTS = 4,
    LIMIT_CONSUMER_PER_HOST = 5,
    LIMIT_CONSUMER_USERS = 6,
    LIMIT_CONSUMER_PER_USER = 7,
    LIMIT_CONSUMER_APPS = 8,
    LIMIT_CONSUMER_PER_APP = 9,
    LIMIT_CONSUMER_TYPE_NUM = 10
} limitConsumerType_t;

/* Kinds of resource a limit caps. */
typedef VN_WIRE_ENUM(limitResType) {
    LIMIT_RESOURCE_SLOTS = 0,
    LIMIT_RESOURCE_JOBS = 1,
    LIMIT_RESOURCE_SLOTS_PER_PROCESSOR = 2,
    LIMIT_RESOURCE_RESOURCE = 3,
    LIMIT_RESOURCE_TYPE_NUM = 4
} limitResType_t;

struct hashtable;

/* One consumer of a limit: its names as written (def) and expanded (value).
 * ht does not travel. */
struct limitConsumer {
    limitConsumerType_t consumer;
    char *def;
    char *value;
    struct hashtable *ht;
};

/* One limited resource; week and windEdge do not travel. */
struct limitRes {
    limitResType_t res;
    float value;
    char *windows;
    windows_t *week[WEEK_LISTS];
    time_t windEdge;
    char resName[VN_LIMIT_RESNAME_LEN];
};

/* One resource-allocation limit; limit_acct does not travel. */
struct resLimit {
    char *name;
    char *admin;
    int nConsumer;
    struct limitConsumer *consumers;
    int nRes;
    struct limitRes *res;
    struct hashtable *limit_acct;
};

/* What one limit's consumers use: nRes named resources with their limits
 * and values. */
struct resLimitUsage {
    char *limitName;
    char *project;
    char *user;
    char *queue;
    char *host;
    char *app;
    float slots;
    float maxSlots;
    float jobs;
    float maxJobs;
    int nRes;
    char **resName;
    float *resLimit;
    float *resValue;
};

struct resLimitReply {
    int numLimits;
    struct resLimit *limits;
    int numUsage;
    struct resLimitUsage *usage;
};

struct resLimitMod {
    char *limitName;
    char *admin;
    float maxSlots;
    float maxJobs;
    char *resName;
    float resLimit;
};

/* Size of the password block that travels enciphered. */
#define VN_PASSWD_BLOCK_LEN 32

/* The user-database record; only pw_name and the enciphered block in
 * pw_passwd travel (struct passwd of <pwd.h>). */
struct passwd;

struct umapReq {
    char hostname[VN_UMAP_HOST_LEN];
};

struct umap {
    char remote_user[VN_UMAP_USER_LEN];
    char local_user[VN_UMAP_USER_LEN];
    int numslots;
};

struct umapInfoEnt {
    int numaps;
    struct umap *umaps;
};

/* One application profile; only app, job_rate and ptime_limit travel. */
struct appInfoEnt {
    char *app;
    char *description;
    char *confpath;
    int ksubArgc;
    char **ksubArgv;
    int nenv;
    config_param *env;
    int job_rate;
    int ptime_limit;
};

struct appConf {
    int numApps;
    struct appInfoEnt *apps;
};

#ifdef __cplusplus
}
#endif

#endif

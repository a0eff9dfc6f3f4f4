/* The batch configuration readers: the parameters, users and groups, and hosts
 * files, the store of records they share, and the checks a daemon or command
 * makes on values of those files.
 *
 * The readers run in a fixed order, each with the results of the earlier ones
 * at hand: parameters, users and user groups, hosts and host groups, then
 * queues and resource limits. Every result is owned by the library: the next
 * read of the same kind empties and refills the same record, so a caller's
 * pointer always shows the latest read and is never freed by the caller. The
 * store is process-wide and unlocked: one caller at a time, as for the whole
 * library. */
#ifndef VORN_BATCHCONF_H
#define VORN_BATCHCONF_H

#include <grp.h>

#include "vorn/batch_records.h"
#include "vorn/batchutil.h"
#include "vorn/clusterinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Read options of the users, hosts and queues readers. Zero reads the files
 * as written without checking names; any other value checks names against
 * the operating system, the cluster file and the tables read before. */
#define READ_CHECK 1     /* operating-system groups named in a User line become user groups */
#define READ_EXPAND 2    /* a User line naming a group stands for each of its members */
#define READ_HOSTSPEC 4  /* queue CPU and run limits are normalised by a CPU factor */
#define READ_NO_EXPAND 8 /* names are kept as written, group names included */

/* Capacity of the user-group and host-group tables, and of the limits table. */
#define MAX_GROUPS 10240
#define MAX_RES_LIMITS 256

/* The least value a configuration may give the largest job identifier. */
#define MIN_MAX_JOBID 999999

/* The scheduling interval (seconds) of parameters converted from the YAML
 * configuration when it sets none; a slot reservation time also counts in it
 * when the parameters leave the interval unset (INFINIT_INT). */
#define YAML_SCHED_INTERVAL 4

/* The unlimited float: no threshold or no per-processor limit. A decreasing
 * load index uses its negation. */
#define INFINIT_FLOAT 2147483648.0f

/* Bits of a queue's qAttrib that the queues reader sets. */
#define Q_ATTRIB_EXCLUSIVE 0x1
#define Q_ATTRIB_ROUND_ROBIN 0x4
#define Q_ATTRIB_BACKFILL 0x80
#define Q_ATTRIB_NO_INTERACTIVE 0x800
#define Q_ATTRIB_ONLY_INTERACTIVE 0x1000
#define Q_ATTRIB_IGNORE_DEADLINE 0x4000
#define Q_ATTRIB_CHKPNT 0x8000
#define Q_ATTRIB_RERUNNABLE 0x10000
#define Q_ATTRIB_SLOT_MEMORY_RESERVE 0x200000
/* Bits only the YAML queue conversion sets. An enforced exclusive queue has
 * Q_ATTRIB_EXCLUSIVE as well; a YAML slot reservation time sets
 * Q_ATTRIB_SLOT_MEMORY_RESERVE. */
#define Q_ATTRIB_VGPU 0x10
#define Q_ATTRIB_EXCLUSIVE_ENFORCE 0x200
#define Q_ATTRIB_DEDICATED 0x400
#define Q_ATTRIB_GPU_ENFORCE 0x1000000
#define Q_ATTRIB_MEMLIMIT_PER_CORE 0x8000000

/* Positions of a queue's limits in rLimits (maxima) and defLimits
 * (defaults). CPU and run limits are seconds on the host of hostSpec. */
#define QUEUE_LIMIT_CPU 0
#define QUEUE_LIMIT_FILE 1
#define QUEUE_LIMIT_DATA 2
#define QUEUE_LIMIT_STACK 3
#define QUEUE_LIMIT_CORE 4
#define QUEUE_LIMIT_MEM 5
#define QUEUE_LIMIT_PTIME 7
#define QUEUE_LIMIT_SWAP 8
#define QUEUE_LIMIT_RUN 9
#define QUEUE_LIMIT_PROCESS 10

/* Largest CPU or run limit in seconds: one less than INFINIT_INT, so that a
 * limit never reads as unlimited. */
#define QUEUE_LIMIT_MAX_SECONDS 2147483646

/* Result of the parameters reader. */
struct paramConf {
    struct parameterInfo *param;
};

/* Result of the users reader: the user groups and the users in the order they
 * were added. */
struct userConf {
    int numUgroups;
    struct groupInfoEnt *ugroups;
    int numUsers;
    struct userInfoEnt *users;
};

/* Result of the hosts reader: the batch hosts in the order they were first
 * added, and the host groups. */
struct hostConf {
    int numHosts;
    struct hostInfoEnt *hosts;
    int numHgroups;
    struct groupInfoEnt *hgroups;
};

/* Result of the queues reader; thresholdConf holds one time-windowed
 * threshold table per queue when the queues came from the YAML
 * configuration, null after a text read. */
struct thresholdConf;
struct queueConf {
    int numQueues;
    struct queueInfoEnt *queues;
    struct thresholdConf *thresholdConf;
};

/* ---- Parameters ------------------------------------------------------------ */

struct parameterInfo;

/* The defaults of every parameter: limits and intervals INFINIT_INT, the
 * documented values of the others, texts null. Null does nothing. */
void initParameterInfo(struct parameterInfo *param);
/* Releases every text of the record (estream_dir too) and nulls it. */
void freeParameterInfo(struct parameterInfo *param);

/* ---- Number and path checks ------------------------------------------------ */

/* 0 when text is a valid spool directory: empty, a UNIX path (beginning with
 * "/"), a Windows path (two backslashes, or a letter and ":"), or a UNIX and a
 * Windows path joined by one "|"; else -1. Texts of 4096 bytes or more are
 * invalid. Without "|", leading white space is removed from text in place. */
int checkSpoolDir(char *text);

/* 1 when path passes checkSpoolDir and names an existing directory, else 0.
 * One trailing "/" or "\" is removed from path in place first. */
int checkJobAttaDir(char *path);

/* ---- Operating-system groups -------------------------------------------- */

/* The group of that name with the members of every entry of the group
 * database that bears the name, in database order, duplicates kept (name,
 * password text and gid of the first such entry). Null when there is none or
 * memory runs out. Owned by the library until the next call. */
struct group *mygetgrnam(const char *name);

/* A deep copy owned by the caller (release with freeUnixGrp), or null when
 * memory runs out. */
struct group *copyUnixGrp(const struct group *grp);
/* Releases a copy made by copyUnixGrp; null does nothing. */
void freeUnixGrp(struct group *grp);

/* ---- The store ------------------------------------------------------------ */

/* Replaces the store's copy of the cluster file's result (its five members);
 * the store never frees what the copy points to. */
struct clusterConf;
void updateClusterConf(struct clusterConf *conf);

/* Empty the work tables of users and user groups, of batch hosts and host
 * groups, and of queues: with freeAll 1 each record's members are released
 * too, else only the record shells (whose members a result owns after a
 * successful read). Counts and capacities become 0. */
void freeWorkUser(int freeAll);
void freeWorkHost(int freeAll);
void freeWorkQueue(int freeAll);

/* Empty a result record: its arrays, and with freeAll 1 the members of each
 * entry. The record itself stays, with counts 0 and null arrays. */
void freeUConf(struct userConf *conf, int freeAll);
void freeHConf(struct hostConf *conf, int freeAll);

/* ---- Records ---------------------------------------------------------------- */

/* Defaults of a user record: no name, per-processor limit INFINIT_FLOAT,
 * limits and counters INFINIT_INT, the rest 0. Null does nothing. */
void initUserInfo(struct userInfoEnt *user);
/* Clears a group's name and member list. Null does nothing. */
void initGroupInfo(struct groupInfoEnt *group);
/* Defaults of a batch host record: no name, arrays or window, CPU factor
 * INFINIT_FLOAT, status, limits and counters INFINIT_INT, the rest 0. Null
 * does nothing. */
void initHostInfo(struct hostInfoEnt *host);

/* ---- Queue values ------------------------------------------------------------ */

/* Reads a queue's job controls: items KEYWORD[action] with the keywords
 * SUSPEND, RESUME and TERMINATE; the action CHKPNT of SUSPEND or TERMINATE
 * becomes "SIG_CHKPNT". Problems are logged (only when fname is given) under
 * section: -1 no keyword, -2 an unknown one, -3 no "[", -5 no "]" (vnserrno
 * SE_CONF_WARNING each), -7 CHKPNT in RESUME; -1 with SE_NO_MEM when memory
 * runs out. Actions read before a problem stay. 0 when all were read. */
int parseSigActCmd(struct queueInfoEnt *qp, const char *text, const char *fname, int *lineNum,
                   const char *section);

/* Marks in qp->sigMap that a suspension for the reasons of text (words
 * USER, LOAD, WINDOW) terminates the job. 0, or -1 (logged when fname is
 * given, vnserrno SE_CONF_WARNING) at the first other word; the reasons
 * before it stay marked. */
int terminateWhen(struct queueInfoEnt *qp, const char *text, const char *fname, int *lineNum,
                  const char *section);

/* Sets qp->requeueEValues from text: exit values -1 ("!0") to 255 and
 * EXCLUDE( ... ) groups, each accepted word followed by one blank. Repeated
 * and invalid words are left out, logged when fname is given (vnserrno
 * SE_CONF_WARNING). False when no value is left, or with SE_NO_MEM when
 * memory runs out. */
int checkRequeEValues(struct queueInfoEnt *qp, const char *text, const char *fname, int lineNum);

/* 1 when host ends with the first execution host mark "!" that is not part
 * of a batch host's name; the mark is then removed from host, and *needChk
 * set to 0 when the rest names a batch host. Else 0, host unchanged. */
int chkFirstHost(char *host, int *needChk);

/* ---- Readers ---------------------------------------------------------------- */

struct lsConf;
struct sharedConf;

/* Reads the batch parameters file of conf (its Parameters section) into a
 * new record with the defaults. Returns the store's parameters result, whose
 * previous record is released, or null with vnserrno SE_CONF_FATAL for a
 * missing handle or when memory runs out. A file without a valid section
 * gives the defaults with vnserrno SE_CONF_WARNING. */
struct paramConf *vnReadParam(struct lsConf *conf);

/* Reads the batch users file of conf (user and usergroup sections). The
 * store's cluster copy is replaced by clusterConf and its shared-file copy by
 * sharedConf when they are given. Returns the store's users result, or null
 * with vnserrno SE_CONF_FATAL for a missing handle or when memory runs out;
 * problems in the file are logged, set vnserrno SE_CONF_WARNING and are
 * skipped. The user groups and users stay in the store's work tables for the
 * readers that follow. */
struct userConf *vnReadUserEx(struct lsConf *conf, int options, struct clusterConf *clusterConf,
                              struct sharedConf *sharedConf);
/* vnReadUserEx without a shared-file result. */
struct userConf *vnReadUser(struct lsConf *conf, int options, struct clusterConf *clusterConf);

/* Reads the batch hosts file of conf (host and hostgroup sections) with the
 * resource dictionary info, which is not changed. Non-zero options need
 * clusterConf and check names against it and the users read before (the
 * default user is made when none were read). Returns the store's hosts
 * result, or null with vnserrno SE_CONF_FATAL for a missing argument or when
 * memory runs out. */
struct hostConf *vnReadHost(struct lsConf *conf, struct vnInfo *info, int options,
                            struct clusterConf *clusterConf);

/* Reads the batch queues file of conf (Queue sections of KEY = value lines)
 * with the resource dictionary info, which is not changed. Non-zero options
 * need sharedConf, whose members replace the store's shared-file copy, and
 * check names against the users and hosts read before (default ones are made
 * when none were read); READ_HOSTSPEC normalises CPU and run limits with the
 * parameters read before. Returns the store's queues result, or null with
 * vnserrno SE_CONF_FATAL for a missing argument or when memory runs out.
 * Problems in the file are logged, set vnserrno SE_CONF_WARNING, and drop
 * the value or the queue. The queues stay in the store's work table for the
 * limits reader. */
struct queueConf *vnReadQueue(struct lsConf *conf, struct vnInfo *info, int options,
                              struct sharedConf *sharedConf);

/* Empties a queues result: its array (with freeAll 1 each queue's members
 * too) and its threshold tables. The record stays, with no queues. */
void freeQConf(struct queueConf *conf, int freeAll);

/* ---- Resource limits -------------------------------------------------------- */

struct resLimit;
struct vornConf;

/* Result of the limits readers: the accepted limits in reading order. */
struct resLimitConf {
    int nLimit;
    struct resLimit *limits;
};

/* Reads the Limit sections of the batch limits file of conf. info names the
 * resources that RESOURCE may use (null: none). Runs after the users, hosts
 * and queues have been read, whose tables expand the consumers' name lists.
 * Returns the store's limits result, whose previous limits are released, or
 * null with vnserrno SE_CONF_FATAL for a missing handle or when memory runs
 * out. A bad section, key or value is logged, sets vnserrno SE_CONF_WARNING
 * and ignores its limit; at most MAX_RES_LIMITS limits are kept. */
struct resLimitConf *vnReadRes(struct lsConf *conf, struct vnInfo *info);

/* The same from the limits of the YAML configuration conf. Returns the store's
 * limits result when at least one limit is accepted; else null, and the
 * previous result stays as it was. Every refused limit is logged. */
struct resLimitConf *processLimitConf(struct vornConf *conf, struct vnInfo *info);

/* Empties the limits result: every limit's texts, consumers, resources and
 * their weeks, then the array. The record stays, with nLimit 0. Null does
 * nothing. */
void freeRConf(struct resLimitConf *conf);
/* Releases what one limit owns, as freeRConf, then the record itself. Null
 * does nothing. */
void freeLimitInfo(struct resLimit *limit);
/* ---- The YAML configuration as batch records -------------------------------
 *
 * The loaded YAML configuration (vn_conf) stands in for the parameters, users
 * and hosts files. The conversions fill the same results and work tables as
 * the readers above and run in the same order: parameters, users, hosts, then
 * queues and limits. Converting the same configuration again gives the same
 * records. The work tables always hold copies of their own: a record handed
 * in stays the caller's to change, but once it is the store's result (the
 * userConf and hostConf below) it and its heap arrays belong to the library,
 * which releases them at the next read of that kind; a conversion that makes
 * another record the result frees the record as well, so a record handed in
 * is one from malloc. */

/* Applies the general, scale and cluster keys of conf to the parameters
 * result, which the first call makes (with the defaults of the text reader,
 * then a scheduling interval of 4, a job manager interval of 3, a job accept
 * interval of 0, 100000 stream records and the host specification "xeon")
 * when neither it nor vnReadParam has. Bad values are logged as warnings and
 * leave their field alone. Returns the store's parameters result; null only
 * when memory runs out (vnserrno SE_CONF_FATAL). A null conf applies nothing. */
struct paramConf *processParamConf(struct vornConf *conf);

/* Sets the job failure rate, window (seconds) and type of param from the
 * words "rate [minutes [type]]" of text. A missing or non-positive rate
 * changes nothing; a missing, non-positive or over-large window is 300
 * seconds; a missing or non-integer type is 0. */
void getHostExceptParams(const char *text, struct parameterInfo *param);

/* Makes userConf (a new empty record when null) the store's users result,
 * registers copies of its user groups when the store has none, enters the
 * members of each YAML user group with the group's per-user limits, then each
 * YAML user with its own, and brings every user of the work table into
 * userConf->users: a name already there is updated in place, others are
 * appended. A limit that is absent or not an integer is 2147483647; a
 * negative one is 2147483647 for a group and 2147483646 for a user. Returns
 * userConf; null only when memory runs out (vnserrno SE_CONF_FATAL). */
struct userConf *processUserConf(struct vornConf *conf, struct userConf *userConf);

/* Makes hostConf (a new empty record when null) the store's hosts result and
 * clusterConf, when given, the store's cluster copy; copies hostConf's hosts
 * into an empty host table, and its host groups into the host-group table
 * when they differ from it in number. conf is not read. Returns hostConf;
 * null only when memory runs out (vnserrno SE_CONF_FATAL). */
struct hostConf *processHostConf(struct vornConf *conf, struct hostConf *hostConf,
                                 struct clusterConf *clusterConf);

/* Rebuilds the member list of a host group made from a YAML hostgroups entry
 * (hg->memberList, a heap text the call takes over): names left out with "~"
 * are resolved, a list naming "all" becomes the single member "all", a
 * repeated name is logged and dropped. A group left without members is
 * logged and gets an empty list. Takes hostConf and clusterConf as
 * processHostConf does. */
void checkHGroupMembers(struct groupInfoEnt *hg, struct hostConf *hostConf, struct clusterConf *clusterConf);

/* Appends a copy of g to the store's host groups: 0, or -1 when the table
 * already holds MAX_GROUPS groups (logged, vnserrno SE_CONF_WARNING) or
 * memory runs out (vnserrno SE_NO_MEM). */
int confAddHGroup(struct groupInfoEnt *g);

/* Turns the queues of conf into the store's queues result. The first call
 * makes one queue with the defaults per distinct YAML name (a repeated name
 * is logged, vnserrno SE_CONF_WARNING); every call then applies each YAML
 * queue's keys to the batch queue of the same name, its thresholds read with
 * the load indices of info, and a name the first call did not see is passed
 * over. The parameters must have been read or converted before: a slot
 * reservation time counts their scheduling intervals (YAML_SCHED_INTERVAL
 * when they leave it unset). Bad values are logged, set vnserrno
 * SE_CONF_WARNING and leave their field alone. Returns the
 * store's queues result (its thresholdConf holds one windowed threshold table
 * per queue, by position); null when memory runs out (vnserrno
 * SE_CONF_FATAL). */
struct queueConf *processQueueConf(struct vornConf *conf, struct vnInfo *info);

/* Reads the run limit value "[default] maximum" of a YAML queue into qp's
 * defLimits and rLimits at QUEUE_LIMIT_RUN (seconds; each word minutes or
 * hours:minutes, with an optional "/host_spec" that the default passes on to
 * the maximum). Extra words and a default above the maximum are logged; the
 * default then becomes the maximum. key names the value in the messages.
 * Always 0. */
int parseCpuAndRunLimit2(struct queueInfoEnt *qp, const char *key, const char *value);

#ifdef __cplusplus
}
#endif

#endif

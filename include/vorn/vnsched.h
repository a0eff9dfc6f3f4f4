/* Public interface of the batch client: every header a caller of the batch
 * library needs, the client library core's among them. */
#ifndef VORN_VNSCHED_H
#define VORN_VNSCHED_H

#include "vorn/vorn.h"

#include "vorn/batch_error.h"
#include "vorn/batch_records.h"
#include "vorn/batchutil.h"
#include "vorn/taskinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The batch library's parameter table: 20 rows (VN_DEBUG, VN_SHAREDIR,
 * VN_JM_PORT, VN_SCHED_PORT, VN_DEBUG_CMD, VN_TIME_CMD, VN_CMD_LOGDIR,
 * VN_CMD_LOG_MASK, VN_LOG_MASK, VN_API_CONNTIMEOUT, VN_API_RECVTIMEOUT,
 * VN_SERVERDIR, VN_MODE, VN_SHORT_HOSTLIST, VN_INTERACTIVE_STDERR,
 * VN_32_PAREN_ESC, VN_API_QUOTE_CMD, VN_DEFAULT_USER_GROUP, VN_PORTS,
 * VN_SERVICE_PORT) and the closing null row, filled by vnInit. */
extern struct config_param vnParams[];

/* Starts the batch API: fills vnParams from vn.conf, the defaults and the
 * environment, takes the connect and receive time-outs and opens the library
 * log under appName ("vorn" when null), on standard error unless
 * VN_CMD_LOGDIR names a directory. Only the first successful call does work;
 * later calls return 0 at once. -1 with vnserrno 50 when the table cannot be
 * filled, 54 when VN_SHAREDIR is unset; a failed call can be repeated. */
int vnInit(const char *appName);

/* As vnInit, with its own once-flag and without opening a log. */
int vnInitService(const char *serviceName);

/* A channel connected to the scheduler on the master host within the connect
 * time-out, or -1 with vnserrno set. */
int vnSchedConnect(void);

/* Closes a channel of vnSchedConnect. */
void vnSchedClose(int chfd);

/* Option bits of the host, queue and user-group queries. */
#define ALL_QUEUE 0x1              /* every queue */
#define DFT_QUEUE 0x2              /* the one queue the caller does not name */
#define ALL_USERGRP 0x10           /* every user group */
#define CHECK_HOST 0x80            /* a host item follows the names */
#define CHECK_USER 0x100           /* a user item follows the names */
#define SORT_HOST 0x200            /* the host query carries a resource requirement */
#define VN_INFO_PASS_THROUGH 0x800 /* handed to the scheduler as it is */
#define ESTREAM_INFO 0x10000000    /* answer from the estream snapshot file */
/* Directory of the estream snapshot files unless the configuration names one. */
#define VN_DEFAULT_ESTREAM_DIR "/tmp/.qelestream"
/* Mark of a host (attr) or queue (qAttrib) that the caller may not see. */
#define VN_HIDDEN_RECORD 0x40000000

/* The hosts of the batch system: all of them when *numHosts is 0, this host
 * when it is 1 and hosts is null, else the *numHosts names of hosts (a
 * cluster's name asks that cluster's master for all its hosts). resReq, when
 * given, orders the answer. A caller who is not a cluster administrator sees
 * only what the scheduler lets that user see, unless the YAML general key
 * user_view_alljobs begins with "y" and VN_LIMIT_VIEW is unset. With
 * ESTREAM_INFO in options the answer comes from the snapshot hosts.bin and is
 * filtered here as the scheduler would.
 * Returns the visible hosts with their count in *numHosts, or null with
 * vnserrno set: 35 bad arguments, 15 no user name, 23 a bad or unknown host
 * (*numHosts: its 0-based position), 75 resReq above 4095 characters, 58 an
 * undecodable message, 52 memory, or what the connection layer or the
 * scheduler answered. The array and the texts it points to belong to the
 * library until the next call; copy what you keep. */
struct hostInfoEnt *vnHostInfoEx(char **hosts, int *numHosts, char *resReq, int options);

/* vnHostInfoEx(hosts, numHosts, null, 0). */
struct hostInfoEnt *vnHostInfo(char **hosts, int *numHosts);

/* 1 when username may use hostname as the scheduler judges it for a request
 * from host from, else 0 (also when the scheduler cannot be asked). A cluster
 * administrator may always. Sets VN_NTRIES to "1" in the process environment,
 * which bounds the tries only when no request of the process read it yet. */
int vnUserOnHostAllowed(char *username, char *hostname, char *from);

/* The queues: all of them when *numQueues is 0, the default queue when it is
 * 1 and queues is null, else the named ones; hosts (a host or a cluster's
 * name) and users, when given, keep the queues that use that host and admit
 * those users. A restricted caller (as for vnHostInfoEx) sees the queues that
 * admit the caller, whatever users says. Returns the visible queues with
 * their count in *numQueues, or null with vnserrno set (18 with *numQueues
 * the position of a bad or unknown queue; 16 or 23 for a too long users or
 * hosts). Owned by the library until the next call. */
struct queueInfoEnt *vnQueueInfo(char **queues, int *numQueues, char *hosts, char *users, int options);

/* The user groups named in groups (all of them when ngroups is 0). The reply
 * is returned with vnserrno 0, or with vnserrno 28 when the scheduler knows
 * none of the names; null otherwise. Owned by the library until the next
 * call. */
struct ugroupInfoReply *vnUGInfo(char **groups, int ngroups, int options);

/* Queue administration, for cluster administrators only (17 otherwise): each
 * returns 0 or the batch error number, which is also left in vnserrno, or -1
 * when the request cannot be encoded (58). vnQueueCreate needs a name below
 * 60 characters and a priority above 0 (35). The caller owns qp; its texts
 * must come from malloc, as configQueue may replace hostList by its expanded
 * form. */
int vnQueueCreate(struct queueInfoEnt *qp);
int vnQueueUpdate(struct queueInfoEnt *qp);
int vnQueueDelete(char *queue);

/* Sets group, memberList, admin, user_shares and group_slots to the library's
 * constant empty text (never free it) and max_slots, ujob_limit, max_jobs and
 * max_gpus to INFINIT_INT; other fields keep their values. */
void init_groupInfoEnt(struct groupInfoEnt *ug);

/* User-group administration: each returns 0, a refusal of its own (88 a bad
 * group name, 16 a bad user or member list, 38 a bad limit, 35 a negative
 * user limit, 28 "@system" without such a system group, 166 a system group)
 * or the scheduler's answer, each also left in vnserrno; -1 when the request
 * cannot be made (58) or the scheduler cannot be reached (vnserrno from the
 * connection layer). */
int vnUGCreate(struct groupInfoEnt *ug);
int vnUGDelete(char *group);
int vnUGAdmin(char *group, char *admin);
int vnUGAddMembers(char *group, char *members);
int vnUGDelMembers(char *group, char *members);
int vnUGGroupLimit(char *group, int limit, int max_jobs, int max_gpus);
int vnUGUserLimit(char *group, int limit);
int vnUserLimit(char *user, int limit);
int vnUserPendLimit(char *user, int limit);

#ifdef __cplusplus
}
#endif

#endif

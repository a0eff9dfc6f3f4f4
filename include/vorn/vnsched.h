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

#ifdef __cplusplus
}
#endif

#endif

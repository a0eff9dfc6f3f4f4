// Start-up state of the batch client shared by its connection layer: the rows
// of vnParams, the time-outs and the seam through which the table is filled.
#ifndef VORN_BATCH_BATCHINIT_H
#define VORN_BATCH_BATCHINIT_H

#include "core/timeout.h"
#include "vorn/params.h"

namespace vorn {

// Row numbers of vnParams, in table order. The names carry a VNP_ prefix
// because several rows share their names with rows of genParams_.
enum VnParamRow {
    VNP_DEBUG,
    VNP_SHAREDIR,
    VNP_JM_PORT,
    VNP_SCHED_PORT,
    VNP_DEBUG_CMD,
    VNP_TIME_CMD,
    VNP_CMD_LOGDIR,
    VNP_CMD_LOG_MASK,
    VNP_LOG_MASK,
    VNP_API_CONNTIMEOUT,
    VNP_API_RECVTIMEOUT,
    VNP_SERVERDIR,
    VNP_MODE,
    VNP_SHORT_HOSTLIST,
    VNP_INTERACTIVE_STDERR,
    VNP_32_PAREN_ESC,
    VNP_API_QUOTE_CMD,
    VNP_DEFAULT_USER_GROUP,
    VNP_PORTS,
    VNP_SERVICE_PORT,
    VNP_ROWS
};

// Connect time-out (10 seconds until vnInit reads the table) and receive
// time-out (0: no limit), and whether the operator set the receive time-out
// (VN_API_RECVTIMEOUT has a value): only then does it bound a reply under a
// caller's deadline.
extern Timeout batchConnTimeout;
extern Timeout batchRecvTimeout;
extern bool batchRecvTimeoutSet;

// Fills vnParams, whose values are all unset on entry; 0 or -1 as initenv_.
// Defaults to initenv_(table, nullptr). Tests replace it to make a table that
// the environment cannot produce, such as one without VN_SHAREDIR.
extern int (*batchParamsFill)(config_param *table);

}  // namespace vorn

#endif

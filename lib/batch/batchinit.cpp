// Start-up of the batch client: the vnParams table, the time-outs and the
// library log, done once per process by the first call that succeeds.
#include "batch/batchinit.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/util.h"
#include "lsclient/lsclient.h"
#include "vorn/batch_error.h"
#include "vorn/vnsched.h"

config_param vnParams[] = {
    {"VN_DEBUG", nullptr},
    {"VN_SHAREDIR", nullptr},
    {"VN_JM_PORT", nullptr},
    {"VN_SCHED_PORT", nullptr},
    {"VN_DEBUG_CMD", nullptr},
    {"VN_TIME_CMD", nullptr},
    {"VN_CMD_LOGDIR", nullptr},
    {"VN_CMD_LOG_MASK", nullptr},
    {"VN_LOG_MASK", nullptr},
    {"VN_API_CONNTIMEOUT", nullptr},
    {"VN_API_RECVTIMEOUT", nullptr},
    {"VN_SERVERDIR", nullptr},
    {"VN_MODE", nullptr},
    {"VN_SHORT_HOSTLIST", nullptr},
    {"VN_INTERACTIVE_STDERR", nullptr},
    {"VN_32_PAREN_ESC", nullptr},
    {"VN_API_QUOTE_CMD", nullptr},
    {"VN_DEFAULT_USER_GROUP", nullptr},
    {"VN_PORTS", nullptr},
    {"VN_SERVICE_PORT", nullptr},
    {nullptr, nullptr},
};

namespace vorn {

Timeout batchConnTimeout = std::chrono::seconds(10);
Timeout batchRecvTimeout = Timeout::zero();
bool batchRecvTimeoutSet = false;

namespace {

int fillFromEnvironment(config_param *table)
{
    return initenv_(table, nullptr);
}

bool initDone = false;
bool initServiceDone = false;

// The parameter-file reader refuses a table that already holds values, so a
// retry after a failed start would silently skip vn.conf: the table is
// emptied before every fill.
void releaseParams()
{
    for (config_param *row = vnParams; row->paramName != nullptr; row++) {
        free(row->paramValue);
        row->paramValue = nullptr;
    }
}

const char *param(int row)
{
    return vnParams[row].paramValue;
}

// Steps shared by vnInit and vnInitService: fill the table, take the
// time-outs and insist on VN_SHAREDIR. 0 or -1 with vnserrno.
int loadBatchParams()
{
    // The batch API resolves names the daemon may know alone.
    lsClientInit();
    releaseParams();
    if (batchParamsFill(vnParams) < 0) {
        vnserrno = SE_LIB_CALL;
        return -1;
    }
    // A value that is not a number leaves the time-out as it was.
    if (const std::optional<Timeout> conn = timeoutParam(param(VNP_API_CONNTIMEOUT)))
        batchConnTimeout = *conn < Timeout::zero() ? std::chrono::seconds(10) : *conn;
    if (const std::optional<Timeout> recv = timeoutParam(param(VNP_API_RECVTIMEOUT)))
        batchRecvTimeout = *recv < Timeout::zero() ? Timeout::zero() : *recv;
    batchRecvTimeoutSet = param(VNP_API_RECVTIMEOUT) != nullptr;
    if (param(VNP_SHAREDIR) == nullptr) {
        vnserrno = SE_NO_ENV;
        return -1;
    }
    return 0;
}

}  // namespace

int (*batchParamsFill)(config_param *table) = fillFromEnvironment;

}  // namespace vorn

int vnInit(const char *appName)
{
    using namespace vorn;
    if (initDone)
        return 0;
    if (loadBatchParams() < 0)
        return -1;
    initDone = true;
    const char *mask = param(VNP_CMD_LOG_MASK) != nullptr ? param(VNP_CMD_LOG_MASK) : param(VNP_LOG_MASK);
    const char *logDir = param(VNP_CMD_LOGDIR);
    vnOpenLog(appName != nullptr ? appName : "vorn", logDir, logDir == nullptr, mask);
    getLogClass_(param(VNP_DEBUG_CMD), param(VNP_TIME_CMD));
    return 0;
}

int vnInitService(const char *serviceName)
{
    (void)serviceName;
    using namespace vorn;
    if (initServiceDone)
        return 0;
    if (loadBatchParams() < 0)
        return -1;
    initServiceDone = true;
    return 0;
}

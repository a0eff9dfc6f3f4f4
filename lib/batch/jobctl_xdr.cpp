// Codecs of the job submission request and its reply, the modification
// request, the submission parameters of a job record, file transfers and the
// requests that signal, peek at, switch, move, migrate, run, annotate and
// shrink a job. A job identifier travels as its job number where the record
// names the job and its array index as a separate word.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "record_xdr.h"
#include "core/cedge.h"
#include "vorn/batch_codecs.h"
#include "vorn/batch_error.h"
#include "vorn/batch_signals.h"

using namespace vorn::rec;
using vorn::freeNull;
using vorn::xdrBoundedString;
using vorn::xdrFields;

namespace {

// The signal value the scheduler uses for a checkpoint-and-migrate request;
// it carries the checkpoint period and action flags as the checkpoints do.
constexpr int kSigChkpntMig = -23;

// A time travels as a 32-bit unsigned word (xdr_time_t); the cwd of a job
// record is bounded by its path storage.
constexpr unsigned kCwdMax = VN_JOB_PATH_LEN;

// The limits block: a count (an encoder sends VN_QUEUE_NLIMITS) and that many
// words. A decoder keeps the first VN_QUEUE_NLIMITS, reads and drops the
// rest, and leaves entries beyond a shorter count as they were.
bool_t limitsBlock(XDR *xdrs, int *rLimits)
{
    int n = VN_QUEUE_NLIMITS;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    if (!encoding(xdrs) && !countOk(xdrs, n, 4))
        return FALSE;
    for (int i = 0; i < n; i++) {
        int v = i < VN_QUEUE_NLIMITS ? rLimits[i] : 0;
        if (!xdr_int(xdrs, &v))
            return FALSE;
        if (decoding(xdrs) && i < VN_QUEUE_NLIMITS)
            rLimits[i] = v;
    }
    return TRUE;
}

bool_t xFileElement(XDR *xdrs, void *data, VNHeader *hdr, void *)
{
    return xdr_xFile(xdrs, static_cast<xFile *>(data), hdr);
}

void releaseXFile(xFile *, VNHeader *) {}

// The file transfers: their count and each one behind its size prefix.
bool_t xFiles(XDR *xdrs, int *nxf, xFile **xf, VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(*xf);
        *nxf = 0;
        return TRUE;
    }
    int n = *nxf;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    if (decoding(xdrs))
        freeNull(*xf);
    if (!prefixedArray(xdrs, xf, n, hdr, xFileElement, releaseXFile))
        return FALSE;
    if (decoding(xdrs))
        *nxf = n;
    return TRUE;
}

// The texts at the end of a submission, each announced by a bit of the
// option words already coded.
// A decoder drops a text the record held when this message does not carry it.
bool_t optionalText(XDR *xdrs, bool carried, char **s)
{
    if (carried)
        return ownedStr(xdrs, s);
    if (decoding(xdrs))
        freeNull(*s);
    return TRUE;
}

template <typename R>
bool_t optionalTexts(XDR *xdrs, R *r)
{
    return optionalText(xdrs, (r->options2 & SUB2_JOB_DESC) != 0, &r->job_description) &&
           optionalText(xdrs, (r->options2 & SUB2_APP) != 0, &r->app) &&
           optionalText(xdrs, (r->options2 & SUB2_EL_NOTIFY) != 0, &r->elNotifyCmd) &&
           optionalText(xdrs, (r->options2 & SUB2_RERUN_EXIT) != 0, &r->rerunExit) &&
           optionalText(xdrs, (r->options & SUB_POST_EXEC) != 0, &r->postExecCmd);
}

// ---- submitReq -------------------------------------------------------------

// The asked hosts of the last decoded submission belong to the library until
// the next decode.
struct {
    char **list = nullptr;
    int n = 0;
} askedSlot;

char *submitReq::*const kReqTexts[] = {
    &submitReq::queue,       &submitReq::command,       &submitReq::jobName,   &submitReq::preExecCmd,
    &submitReq::postExecCmd, &submitReq::dependCond,    &submitReq::resReq,    &submitReq::mailUser,
    &submitReq::projectName, &submitReq::loginShell,    &submitReq::schedHostType, &submitReq::userGroup,
    &submitReq::job_group,   &submitReq::job_description, &submitReq::app,     &submitReq::elNotifyCmd,
    &submitReq::rerunExit,
};

struct ReqBuffer {
    char *submitReq::*field;
    size_t cap;
};

const ReqBuffer kReqBuffers[] = {
    {&submitReq::fromHost, VN_MAXHOSTNAMELEN}, {&submitReq::hostSpec, VN_MAXHOSTNAMELEN},
    {&submitReq::jobFile, VN_JOB_PATH_LEN},      {&submitReq::inFile, VN_JOB_PATH_LEN},
    {&submitReq::outFile, VN_JOB_PATH_LEN},      {&submitReq::errFile, VN_JOB_PATH_LEN},
    {&submitReq::chkpntDir, VN_JOB_PATH_LEN},    {&submitReq::subHomeDir, VN_JOB_PATH_LEN},
    {&submitReq::cwd, VN_JOB_PATH_LEN},          {&submitReq::inFileSpool, VN_JOB_PATH_LEN},
    {&submitReq::commandSpool, VN_JOB_PATH_LEN},
};

bool_t buf(XDR *xdrs, submitReq *r, char *submitReq::*field)
{
    for (const ReqBuffer &b : kReqBuffers) {
        if (b.field == field)
            return bufStr(xdrs, r->*field, b.cap);
    }
    return FALSE;
}

void forgetAskedHosts()
{
    freeStrings(&askedSlot.list, &askedSlot.n);
}

bool_t submitReqBody(XDR *xdrs, submitReq *r, VNHeader *hdr)
{
    if (!xdr_u_int(xdrs, reinterpret_cast<unsigned *>(&r->options)) || !ownedStr(xdrs, &r->queue) ||
        !ownedStr(xdrs, &r->resReq) || !xdr_int(xdrs, &r->numProcessors))
        return FALSE;
    if (!buf(xdrs, r, &submitReq::fromHost) || !ownedStr(xdrs, &r->dependCond) || !ownedStr(xdrs, &r->jobName) ||
        !ownedStr(xdrs, &r->command) || !buf(xdrs, r, &submitReq::jobFile) || !buf(xdrs, r, &submitReq::inFile) ||
        !buf(xdrs, r, &submitReq::outFile) || !buf(xdrs, r, &submitReq::errFile) ||
        !ownedStr(xdrs, &r->preExecCmd) || !buf(xdrs, r, &submitReq::hostSpec))
        return FALSE;
    int n = r->numAskedHosts;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    if (decoding(xdrs)) {
        if (!strArray(xdrs, &askedSlot.list, n, UINT_MAX))
            return FALSE;
        askedSlot.n = n;
        r->askedHosts = askedSlot.list;
        r->numAskedHosts = n;
    } else if (!strArray(xdrs, &r->askedHosts, n, UINT_MAX)) {
        return FALSE;
    }
    if (!limitsBlock(xdrs, r->rLimits))
        return FALSE;
    if (!xdr_time_t(xdrs, &r->submitTime) || !xdr_time_t(xdrs, &r->beginTime) || !xdr_time_t(xdrs, &r->termTime) ||
        !xdrFields(xdrs, &r->umask, &r->sigValue, &r->restartPid) || !xdr_time_t(xdrs, &r->chkpntPeriod) ||
        !buf(xdrs, r, &submitReq::chkpntDir) || !buf(xdrs, r, &submitReq::subHomeDir) ||
        !buf(xdrs, r, &submitReq::cwd))
        return FALSE;
    if (!xFiles(xdrs, &r->nxf, &r->xf, hdr))
        return FALSE;
    if (!ownedStr(xdrs, &r->mailUser) || !ownedStr(xdrs, &r->projectName) ||
        !xdrFields(xdrs, &r->ttPort, &r->maxNumProcessors) || !ownedStr(xdrs, &r->loginShell) ||
        !ownedStr(xdrs, &r->schedHostType))
        return FALSE;
    if (!xdr_int(xdrs, &r->options2) || !buf(xdrs, r, &submitReq::inFileSpool) ||
        !buf(xdrs, r, &submitReq::commandSpool) || !xdr_int(xdrs, &r->userPriority) ||
        !ownedStr(xdrs, &r->userGroup) || !ownedStr(xdrs, &r->job_group))
        return FALSE;
    return optionalTexts(xdrs, r);
}

} // namespace

// A decode needs the caller's eleven buffers; it frees the record's texts and
// file transfers and the asked hosts of the previous decode first. A failed
// decode releases what it decoded and keeps no asked-host list.
extern "C" bool_t xdr_submitReq(XDR *xdrs, struct submitReq *req, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        for (char *submitReq::*f : kReqTexts)
            freeNull(req->*f);
        freeNull(req->xf);
        req->nxf = 0;
        if (req->askedHosts != nullptr && req->askedHosts == askedSlot.list)
            forgetAskedHosts();
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        for (const ReqBuffer &b : kReqBuffers) {
            if (req->*b.field == nullptr)
                return FALSE;
            (req->*b.field)[0] = '\0';
        }
        for (char *submitReq::*f : kReqTexts)
            freeNull(req->*f);
        freeNull(req->xf);
        req->nxf = 0;
        forgetAskedHosts();
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
    }
    bool_t ok = submitReqBody(xdrs, req, hdr);
    if (!ok && decoding(xdrs))
        releaseWith(xdr_submitReq, req, hdr);
    return ok;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

// ---- submit -------------------------------------------------------------------

namespace {

char *submit::*const kSubTexts[] = {
    &submit::jobName,    &submit::queue,       &submit::resReq,          &submit::hostSpec,
    &submit::dependCond, &submit::inFile,      &submit::outFile,         &submit::errFile,
    &submit::command,    &submit::newCommand,  &submit::chkpntDir,       &submit::preExecCmd,
    &submit::mailUser,   &submit::projectName, &submit::loginShell,      &submit::userGroup,
    &submit::job_group,  &submit::job_description, &submit::cwd,         &submit::app,
    &submit::elNotifyCmd, &submit::rerunExit,  &submit::postExecCmd,
};

void releaseSubmit(submit *s)
{
    for (char *submit::*f : kSubTexts)
        freeNull(s->*f);
    freeStrings(&s->askedHosts, &s->numAskedHosts);
    freeNull(s->xf);
    s->nxf = 0;
}

bool_t submitBody(XDR *xdrs, submit *s, VNHeader *hdr)
{
    if (!xdr_u_int(xdrs, reinterpret_cast<unsigned *>(&s->options)) ||
        !xdr_u_int(xdrs, reinterpret_cast<unsigned *>(&s->options2)) || !ownedStr(xdrs, &s->queue) ||
        !ownedStr(xdrs, &s->resReq) || !xdr_int(xdrs, &s->numProcessors))
        return FALSE;
    for (char **t : {&s->dependCond, &s->jobName, &s->command, &s->inFile, &s->outFile, &s->errFile,
                     &s->preExecCmd, &s->hostSpec}) {
        if (!ownedStr(xdrs, t))
            return FALSE;
    }
    int n = s->numAskedHosts;
    if (!xdr_int(xdrs, &n) || !strArrayKeep(xdrs, &s->askedHosts, &s->numAskedHosts, n, UINT_MAX))
        return FALSE;
    if (!limitsBlock(xdrs, s->rLimits))
        return FALSE;
    if (decoding(xdrs))
        freeNull(s->cwd);
    // Never carried: a decode leaves no earlier command behind.
    if (decoding(xdrs))
        freeNull(s->newCommand);
    if (!xdr_time_t(xdrs, &s->beginTime) || !xdr_time_t(xdrs, &s->termTime) || !xdr_int(xdrs, &s->sigValue) ||
        !xdr_time_t(xdrs, &s->chkpntPeriod) || !ownedStr(xdrs, &s->chkpntDir) ||
        !xdrBoundedString(xdrs, &s->cwd, kCwdMax))
        return FALSE;
    if (!xFiles(xdrs, &s->nxf, &s->xf, hdr))
        return FALSE;
    if (!ownedStr(xdrs, &s->mailUser) || !ownedStr(xdrs, &s->projectName) ||
        !xdr_int(xdrs, &s->maxNumProcessors) || !ownedStr(xdrs, &s->loginShell) ||
        !xdr_int(xdrs, &s->userPriority) || !ownedStr(xdrs, &s->userGroup) || !ownedStr(xdrs, &s->job_group))
        return FALSE;
    return optionalTexts(xdrs, s);
}

} // namespace

// Everything a decode sets belongs to the record; a decode replaces what the
// record held (the texts' storage is reused where it fits), and a failed one
// releases what it decoded.
extern "C" bool_t xdr_submit(XDR *xdrs, struct submit *sub, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        releaseSubmit(sub);
        return TRUE;
    }
    if (decoding(xdrs)) {
        freeNull(sub->xf);
        sub->nxf = 0;
    }
    bool_t ok = submitBody(xdrs, sub, hdr);
    if (!ok && decoding(xdrs))
        releaseSubmit(sub);
    return ok;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

extern "C" bool_t xdr_xFile(XDR *xdrs, struct xFile *xf, struct VNHeader *hdr)
{
    return bufStr(xdrs, xf->subFn, sizeof xf->subFn) && bufStr(xdrs, xf->execFn, sizeof xf->execFn) &&
           xdr_int(xdrs, &xf->options);
}

// ---- modifyReq, replies and the small requests ---------------------------------

extern "C" bool_t xdr_modifyReq(XDR *xdrs, struct modifyReq *req, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        freeNull(req->jobIdStr);
        return xdr_submitReq(xdrs, &req->submitReq, hdr);
    }
    JobIdHalves id(xdrs, req->jobId);
    bool_t ok = xdr_int(xdrs, &id.number) && xdr_int(xdrs, &req->delOptions) &&
                vorn::windowedElement(xdrs, &req->submitReq, hdr, vorn::codec<xdr_submitReq>, nullptr) &&
                ownedStr(xdrs, &req->jobIdStr) && xdr_int(xdrs, &req->delOptions2) && xdr_int(xdrs, &id.index);
    id.store(xdrs, &req->jobId);
    return ok;
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

namespace {

char replyQueue[VN_JOB_QUEUE_LEN];
char replyJobName[VN_JOB_PATH_LEN];
char peekJobFile[VN_JOB_PATH_LEN];
char peekExecHost[VN_MAXHOSTNAMELEN];

} // namespace

extern "C" bool_t xdr_submitSchedReply(XDR *xdrs, struct submitSchedReply *reply, struct VNHeader *hdr)
{
    if (freeing(xdrs))
        return TRUE;
    if (decoding(xdrs)) {
        replyQueue[0] = '\0';
        replyJobName[0] = '\0';
        reply->queue = replyQueue;
        reply->invalidJobName = replyJobName;
    }
    JobIdHalves id(xdrs, reply->jobId);
    bool_t ok = xdr_int(xdrs, &id.number) && xdr_int(xdrs, &reply->invalidReqIndx) &&
                bufStr(xdrs, reply->queue, VN_JOB_QUEUE_LEN) &&
                bufStr(xdrs, reply->invalidJobName, VN_JOB_PATH_LEN) && xdr_int(xdrs, &id.index);
    id.store(xdrs, &reply->jobId);
    return ok;
}

// The checkpoint period and action flags travel only with the checkpoint,
// deletion and checkpoint-and-migrate signals; otherwise a decoder keeps the
// record's period.
extern "C" bool_t xdr_signalReq(XDR *xdrs, struct signalReq *req, struct VNHeader *hdr)
{
    JobIdHalves id(xdrs, req->jobId);
    if (!xdr_int(xdrs, &req->sigValue) || !xdr_int(xdrs, &id.number))
        return FALSE;
    if (req->sigValue == SIG_CHKPNT || req->sigValue == SIG_DELETE_JOB || req->sigValue == kSigChkpntMig) {
        int period = static_cast<int>(req->chkPeriod);
        if (!xdr_int(xdrs, &period) || !xdr_int(xdrs, &req->actFlags))
            return FALSE;
        if (decoding(xdrs))
            req->chkPeriod = period;
    }
    if (!xdr_int(xdrs, &id.index))
        return FALSE;
    id.store(xdrs, &req->jobId);
    return TRUE;
}

extern "C" bool_t xdr_jobID(XDR *xdrs, VN_LONG_INT *jobId, struct VNHeader *hdr)
{
    JobIdHalves id(xdrs, *jobId);
    if (!xdr_int(xdrs, &id.number) || !xdr_int(xdrs, &id.index))
        return FALSE;
    id.store(xdrs, jobId);
    return TRUE;
}

extern "C" bool_t xdr_jobPeekReq(XDR *xdrs, struct jobPeekReq *req, struct VNHeader *hdr)
{
    return xdr_jobID(xdrs, &req->jobId, hdr);
}

extern "C" bool_t xdr_jobPeekReply(XDR *xdrs, struct jobPeekReply *reply, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(reply->pSpoolDir);
        return TRUE;
    }
    if (decoding(xdrs)) {
        peekJobFile[0] = '\0';
        peekExecHost[0] = '\0';
        reply->jobFile = peekJobFile;
        reply->execHost = peekExecHost;
    }
    return bufStr(xdrs, reply->jobFile, VN_JOB_PATH_LEN) && ownedStr(xdrs, &reply->pSpoolDir) &&
           bufStr(xdrs, reply->execHost, VN_MAXHOSTNAMELEN) && xdr_int(xdrs, &reply->hasErrFile);
}

extern "C" bool_t xdr_jobSwitchReq(XDR *xdrs, struct jobSwitchReq *req, struct VNHeader *hdr)
{
    JobIdHalves id(xdrs, req->jobId);
    if (!xdr_int(xdrs, &id.number) || !bufStr(xdrs, req->queue, sizeof req->queue) || !xdr_int(xdrs, &id.index))
        return FALSE;
    id.store(xdrs, &req->jobId);
    return TRUE;
}

extern "C" bool_t xdr_jobMoveReq(XDR *xdrs, struct jobMoveReq *req, struct VNHeader *hdr)
{
    JobIdHalves id(xdrs, req->jobId);
    if (!xdrFields(xdrs, &req->opCode, &id.number, &req->position, &id.index))
        return FALSE;
    id.store(xdrs, &req->jobId);
    return TRUE;
}

// Decoded host names each get a buffer of VN_MAXHOSTNAMELEN bytes; a failed
// decode frees the buffers and the list.
extern "C" bool_t xdr_migReq(XDR *xdrs, struct migReq *req, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeStrings(&req->askedHosts, &req->numAskedHosts);
        return TRUE;
    }
    JobIdHalves id(xdrs, req->jobId);
    int n = req->numAskedHosts;
    if (!xdr_int(xdrs, &id.number) || !xdr_int(xdrs, &req->options) || !xdr_int(xdrs, &n))
        return FALSE;
    if (decoding(xdrs)) {
        req->askedHosts = nullptr;
        req->numAskedHosts = 0;
        if (!countOk(xdrs, n, 4) || !allocZeroed(&req->askedHosts, n))
            return FALSE;
        req->numAskedHosts = n;
        for (int i = 0; i < n; i++) {
            req->askedHosts[i] = static_cast<char *>(malloc(VN_MAXHOSTNAMELEN));
            if (req->askedHosts[i] == nullptr || !bufStr(xdrs, req->askedHosts[i], VN_MAXHOSTNAMELEN)) {
                freeStrings(&req->askedHosts, &req->numAskedHosts);
                return FALSE;
            }
        }
    } else {
        if (n > 0 && req->askedHosts == nullptr)
            return FALSE;
        for (int i = 0; i < n; i++) {
            if (!bufStr(xdrs, req->askedHosts[i], VN_MAXHOSTNAMELEN))
                return FALSE;
        }
    }
    if (!xdr_int(xdrs, &id.index)) {
        if (decoding(xdrs))
            freeStrings(&req->askedHosts, &req->numAskedHosts);
        return FALSE;
    }
    id.store(xdrs, &req->jobId);
    return TRUE;
}

extern "C" bool_t xdr_runJobReq(XDR *xdrs, struct runJobRequest *req, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeStrings(&req->hostname, &req->numHosts);
        return TRUE;
    }
    JobIdHalves id(xdrs, req->jobId);
    int n = req->numHosts;
    if (!xdr_int(xdrs, &n) || !xdr_int(xdrs, &id.number) || !xdr_int(xdrs, &req->options))
        return FALSE;
    if (decoding(xdrs)) {
        req->hostname = nullptr;
        req->numHosts = 0;
    }
    if (!strArray(xdrs, &req->hostname, n, UINT_MAX))
        return FALSE;
    if (decoding(xdrs))
        req->numHosts = n;
    if (!xdr_int(xdrs, &id.index)) {
        if (decoding(xdrs))
            freeStrings(&req->hostname, &req->numHosts);
        return FALSE;
    }
    id.store(xdrs, &req->jobId);
    return TRUE;
}

extern "C" bool_t xdr_jobAttrReq(XDR *xdrs, struct jobAttrInfoEnt *attr, struct VNHeader *hdr)
{
    JobIdHalves id(xdrs, attr->jobId);
    if (!xdr_int(xdrs, &id.number) || !xdr_u_short(xdrs, &attr->port) ||
        !bufStr(xdrs, attr->hostname, sizeof attr->hostname) || !xdr_int(xdrs, &id.index))
        return FALSE;
    id.store(xdrs, &attr->jobId);
    return TRUE;
}

// Unlike the other requests the array index follows the job number at once.
extern "C" bool_t xdr_reduceReq(XDR *xdrs, struct reduceReq *req, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(req->redSects);
        req->nRedSects = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        freeNull(req->redSects);
        *req = reduceReq{};
    }
    JobIdHalves id(xdrs, req->jobId);
    int n = req->nRedSects;
    if (!xdrFields(xdrs, &id.number, &id.index, &req->redTrail, &n))
        return FALSE;
    id.store(xdrs, &req->jobId);
    // A section takes at least its slot count and requirement index.
    if (!countedStorage(xdrs, &req->redSects, &req->nRedSects, n, 8))
        return FALSE;
    for (int i = 0; i < n; i++) {
        redSect *s = &req->redSects[i];
        bool_t ok = xdrFields(xdrs, &s->nSlots, &s->resreqId) && s->nSlots >= 0 &&
                    s->nSlots <= VN_REDSECT_SLOTS && vorn::xdrArray(xdrs, s->slot, static_cast<unsigned>(s->nSlots));
        if (!ok) {
            if (decoding(xdrs)) {
                freeNull(req->redSects);
                req->nRedSects = 0;
            }
            return FALSE;
        }
    }
    return TRUE;
}

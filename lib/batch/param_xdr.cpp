// Codecs of the batch system's global parameters, the daemon control request,
// the shared-resource report, resource limits, the password record, user maps
// and application profiles.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/cedge.h"
#include "core/password.h"
#include "record_xdr.h"
#include "vorn/batch_codecs.h"
#include "vorn/batch_error.h"
#include "vorn/error.h"

using namespace vorn::rec;
using vorn::freeNull;
using vorn::xdrBoundedString;
using vorn::xdrFields;

namespace {

// Every text field of the parameters, in the order the record declares them.
char *parameterInfo::*const kParamTexts[] = {
    &parameterInfo::defaultQueues,     &parameterInfo::defaultHostSpec,   &parameterInfo::defaultProject,
    &parameterInfo::pjobSpoolDir,      &parameterInfo::estream_dir,        &parameterInfo::preemptableResources,
    &parameterInfo::pw_exc_hosts,      &parameterInfo::pw_suspend_cmd,     &parameterInfo::pw_resume_cmd,
    &parameterInfo::pw_restart_cmd,    &parameterInfo::pw_resume_filter,   &parameterInfo::pw_suspend_filter,
    &parameterInfo::scale_up_action,   &parameterInfo::scale_down_action,  &parameterInfo::scale_queues,
    &parameterInfo::windows_mapping_account, &parameterInfo::localdir,     &parameterInfo::env_prefix,
    &parameterInfo::mailprog,          &parameterInfo::mailto,             &parameterInfo::mailserver,
};

// The power-saving block travels when either switch is on, judged on the
// values this message has already carried.
bool powerBlockTravels(const parameterInfo *p, const VNHeader *hdr)
{
    // Sender and receiver must reach the same answer or the rest of the message shifts. The
    // interval counts only where it has travelled: with pw_idle_time 0 and an interval of 30, the
    // block goes into a 10241 message but not into a 9220 one.
    return p->pw_idle_time > 0 ||
           (atLeast(hdr, VN_RELEASE_10241) && p->power_sched_interval > 0);
}

// The order of the calls is the message layout, and the same body serves both directions, so
// moving a line breaks the exchange with peers. A failure returns at once and leaves the fields
// already decoded in the record; their texts are released by free mode of xdr_parameterInfo.
bool_t paramBody(XDR *xdrs, parameterInfo *p, VNHeader *hdr)
{
    if (!ownedStr(xdrs, &p->defaultQueues) || !ownedStr(xdrs, &p->defaultHostSpec))
        return FALSE;
    // pgSuspendIt does not travel.
    if (!xdrFields(xdrs, &p->schedInterval, &p->jmInterval, &p->jobAcceptInterval, &p->maxDispRetries,
                   &p->maxJmRetries, &p->cleanPeriod, &p->maxNumJobs))
        return FALSE;
    // maxJobArraySize travels twice; a decoder keeps the second.
    if (!ownedStr(xdrs, &p->defaultProject) ||
        !xdrFields(xdrs, &p->maxJobArraySize, &p->jobTerminateInterval, &p->disableUAcctMap, &p->maxJobArraySize) ||
        !ownedStr(xdrs, &p->pjobSpoolDir))
        return FALSE;
    if (!xdrFields(xdrs, &p->maxUserPriority, &p->jobPriorityValue, &p->jobPriorityTime, &p->maxJobId,
                   &p->maxAcctArchiveNum, &p->acctArchiveInDays, &p->acctArchiveInSize, &p->jobDepLastSub,
                   &p->sharedResourceUpdFactor, &p->maxPreemptJobs, &p->maxStreamRecords, &p->freshPeriod,
                   &p->maxJmConnections, &p->hist_hours, &p->run_abs_limit))
        return FALSE;
    if (!ownedStr(xdrs, &p->preemptableResources) || !xdr_int(xdrs, &p->preempt_slot_suspend) ||
        !xdr_double(xdrs, &p->run_time_factor) || !xdr_double(xdrs, &p->run_job_factor))
        return FALSE;
    if (!xdrFields(xdrs, &p->arraykill_per_cycle, &p->max_preexec_retry, &p->gpu_share_spread,
                   &p->idle_action_trigger_duration, &p->elastic_job, &p->pw_idle_time, &p->rootcanrun))
        return FALSE;
    // Must come before powerBlockTravels(), which reads this value.
    if (atLeast(hdr, VN_RELEASE_10241) && !xdr_int(xdrs, &p->power_sched_interval))
        return FALSE;
    if (powerBlockTravels(p, hdr)) {
        if (!xdrFields(xdrs, &p->pw_cycle_time, &p->pw_pend_time, &p->pw_suspend_rate, &p->pw_resume_rate) ||
            !ownedStr(xdrs, &p->pw_exc_hosts) || !ownedStr(xdrs, &p->pw_suspend_cmd) ||
            !ownedStr(xdrs, &p->pw_resume_cmd) || !ownedStr(xdrs, &p->pw_restart_cmd))
            return FALSE;
        // Two conditions nest here: the filters travel only inside the power block, and only from
        // 9220 on.
        if (atLeast(hdr, VN_RELEASE_9220) &&
            (!ownedStr(xdrs, &p->pw_suspend_filter) || !ownedStr(xdrs, &p->pw_resume_filter)))
            return FALSE;
    }
    // Unlike the power block, the scaling fields travel at every version and whatever their
    // values.
    if (!xdrFields(xdrs, &p->scale_idle_time, &p->scale_pend_time, &p->scale_max_hosts, &p->scale_up_buffer,
                   &p->scale_down_buffer, &p->scale_sched_interval) ||
        !ownedStr(xdrs, &p->scale_up_action) || !ownedStr(xdrs, &p->scale_down_action) ||
        !ownedStr(xdrs, &p->scale_queues) || !ownedStr(xdrs, &p->windows_mapping_account))
        return FALSE;
    // Older peers may stop before the health-check fields: each is optional.
    (void)xdr_int(xdrs, &p->hc_job_fail_rate);
    (void)xdr_int(xdrs, &p->hc_job_fail_duration);
    (void)xdr_int(xdrs, &p->hc_job_fail_type);
    if (atLeast(hdr, VN_RELEASE_9211) &&
        (!ownedStr(xdrs, &p->localdir) || !xdr_int(xdrs, &p->job_rusage_override)))
        return FALSE;
    // The mail server travels ahead of the recipient.
    if (atLeast(hdr, VN_RELEASE_9213) &&
        (!ownedStr(xdrs, &p->env_prefix) || !ownedStr(xdrs, &p->mailprog) || !ownedStr(xdrs, &p->mailserver) ||
         !ownedStr(xdrs, &p->mailto) || !xdrFields(xdrs, &p->mailsize_limit, &p->cgroup, &p->mailonmaster)))
        return FALSE;
    // From here each release adds its fields behind those of the earlier ones. A 10240 message,
    // for example, ends after user_view_alljobs.
    if (atLeast(hdr, VN_RELEASE_9220) && !xdr_int(xdrs, &p->maxEventFileNum))
        return FALSE;
    if (atLeast(hdr, VN_RELEASE_9230) && !xdr_int(xdrs, &p->egroup_update_interval))
        return FALSE;
    if (atLeast(hdr, VN_RELEASE_10240) && !xdr_int(xdrs, &p->user_view_alljobs))
        return FALSE;
    if (atLeast(hdr, VN_RELEASE_10241) && !xdr_int(xdrs, &p->dedicated_queue_include_unavail))
        return FALSE;
    if (atLeast(hdr, VN_RELEASE_10242) && !xdr_int(xdrs, &p->estream_interval))
        return FALSE;
    if (atLeast(hdr, VN_RELEASE_10250) &&
        (!xdr_int(xdrs, &p->max_periodic_task_interval) || !ownedStr(xdrs, &p->estream_dir)))
        return FALSE;
    // The result is dropped, so a message that stops before this last field still decodes.
    if (atLeast(hdr, VN_RELEASE_10251))
        (void)xdr_int(xdrs, &p->max_jobclean);
    return TRUE;
}

} // namespace

// Texts are replaced one by one as the message carries them, so fields behind
// a gate the message lies below keep their owned texts (estream_dir among
// them); free mode releases every text whatever the version.
extern "C" bool_t xdr_parameterInfo(XDR *xdrs, struct parameterInfo *param, struct VNHeader *hdr)
{
    // A text field added to the record must also be listed in kParamTexts, or it leaks here. The
    // order of that list does not matter for the release.
    if (freeing(xdrs)) {
        for (char *parameterInfo::*field : kParamTexts)
            freeNull(param->*field);
        return TRUE;
    }
    return paramBody(xdrs, param, hdr);
}

// ---- Control request -------------------------------------------------------

namespace {

// Decoded requests point into these two buffers, so a request is good only until the next one is
// decoded.
char ctrlName[VN_CTRL_NAME_LEN];
char ctrlMessage[VN_CTRL_MSG_LEN];

} // namespace

extern "C" bool_t xdr_controlReq(XDR *xdrs, struct controlReq *req, struct VNHeader *hdr)
{
    // Decoded texts lie in the static buffers, so there is nothing on the heap to release.
    if (freeing(xdrs))
        return TRUE;
    if (decoding(xdrs)) {
        // Emptied first, so that a decode that fails early, or a message with no text part, does
        // not show the words of the previous request.
        ctrlName[0] = '\0';
        ctrlMessage[0] = '\0';
        req->name = ctrlName;
        req->message = ctrlMessage;
        if (!xdr_int(xdrs, &req->opCode) || !bufStr(xdrs, ctrlName, sizeof ctrlName))
            return FALSE;
        // A message below release 20 ends after the name; the decode succeeds and leaves the
        // message text empty.
        return !atLeast(hdr, VN_RELEASE_20) || bufStr(xdrs, ctrlMessage, sizeof ctrlMessage);
    }
    return xdr_int(xdrs, &req->opCode) && bufStr(xdrs, req->name, VN_CTRL_NAME_LEN) &&
           bufStr(xdrs, req->message, VN_CTRL_MSG_LEN);
}

// ---- Shared resources ------------------------------------------------------

namespace {

bool_t noMemory()
{
    vnerrno = VNERR_MALLOC;
    return FALSE;
}

// Decodes n prefixed members into fresh storage; a member that fails leaves
// the count at the members decoded before it (the failing one released its
// own parts). Free mode releases the members and the array.
template <typename T, bool_t (*Codec)(XDR *, T *, VNHeader *)>
bool_t sharedMembers(XDR *xdrs, T **arr, int *count, int n, VNHeader *hdr)
{
    // Free mode goes by *count, the members really held, and ignores n, for which the callers pass
    // 0.
    if (freeing(xdrs)) {
        if (*arr != nullptr) {
            for (int i = 0; i < *count; i++)
                Codec(xdrs, &(*arr)[i], hdr);
        }
        freeNull(*arr);
        *count = 0;
        return TRUE;
    }
    if (decoding(xdrs)) {
        // The count comes from the message, so it is checked before it sizes an allocation.
        if (!countOk(xdrs, n, 4))
            return FALSE;
        if (!allocZeroed(arr, n))
            return noMemory();
    } else if (n > 0 && *arr == nullptr) {
        // A sender claiming members without an array is refused before the loop would read through
        // null.
        return FALSE;
    }
    vnXdrCodec elem = vorn::codec<Codec>;
    for (int i = 0; i < n; i++) {
        if (!vorn::windowedElement(xdrs, &(*arr)[i], hdr, elem, nullptr))
            return FALSE;
        // Raised one member at a time while decoding: if the third of five fails, *count is 2 and
        // free mode touches just those two. This needs *count to be 0 on entry, which both callers
        // see to. An encoder's count is left alone.
        if (decoding(xdrs))
            *count = i + 1;
    }
    return TRUE;
}

} // namespace

// The hosts of an instance are copied into new strings of at most 64
// characters; a failed list is released and nHosts set to 0.
extern "C" bool_t xdr_schedShareResourceInstance(XDR *xdrs, struct vnSchedSharedResourceInstance *inst,
                                                 struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(inst->totalValue);
        freeNull(inst->rsvValue);
        freeStrings(&inst->hostList, &inst->nHosts);
        freeNull(inst->allocation);
        inst->nUnits = 0;
        return TRUE;
    }
    // The old contents are overwritten, not released, so a record to be decoded into must not own
    // anything.
    if (decoding(xdrs)) {
        *inst = vnSchedSharedResourceInstance{};
    }
    bool_t ok = ownedStr(xdrs, &inst->totalValue) && ownedStr(xdrs, &inst->rsvValue) &&
                xdr_int(xdrs, &inst->nHosts);
    if (ok && !strArray(xdrs, &inst->hostList, inst->nHosts, VN_MAXHOSTNAMELEN)) {
        // The failed list is already gone, so the count must go too before the release at the end
        // hands both to freeStrings().
        if (decoding(xdrs))
            inst->nHosts = 0;
        ok = FALSE;
    }
    ok = ok && xdr_int(xdrs, &inst->nUnits);
    if (ok && decoding(xdrs)) {
        // XDR carries an unsigned char in a 4-byte unit, so 10 units need 40 bytes of message.
        if (!countOk(xdrs, inst->nUnits, 4)) {
            ok = FALSE;
        } else if (!allocZeroed(&inst->allocation, inst->nUnits)) {
            vnerrno = VNERR_MALLOC;
            ok = FALSE;
        }
    }
    // When encoding, a positive unit count without an array is refused here, before the loop
    // indexes it.
    if (ok && inst->nUnits > 0 && inst->allocation == nullptr)
        ok = FALSE;
    for (int i = 0; ok && i < inst->nUnits; i++)
        ok = xdr_u_char(xdrs, &inst->allocation[i]);
    // Free mode of this same codec does the cleanup, so a failed decode leaves the caller nothing
    // to release. A failed encode leaves the caller's record untouched.
    if (!ok && decoding(xdrs)) {
        releaseWith(xdr_schedShareResourceInstance, inst, hdr);
    }
    return ok;
}

extern "C" bool_t xdr_vnSchedSharedResourceInfo(XDR *xdrs, struct vnSchedSharedResourceInfo *info,
                                                struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        freeNull(info->resourceName);
        return sharedMembers<vnSchedSharedResourceInstance, xdr_schedShareResourceInstance>(
            xdrs, &info->instances, &info->nInstances, 0, hdr);
    }
    // Taken before the record is reset. An encoder sends this value; a decoder overwrites it from
    // the message, while nInstances starts at 0 and grows in sharedMembers().
    int n = info->nInstances;
    if (decoding(xdrs))
        *info = vnSchedSharedResourceInfo{};
    bool_t ok = ownedStr(xdrs, &info->resourceName) && xdr_int(xdrs, &n) &&
                sharedMembers<vnSchedSharedResourceInstance, xdr_schedShareResourceInstance>(
                    xdrs, &info->instances, &info->nInstances, n, hdr);
    // Releases the name and the instances decoded so far, so the reply above never counts a
    // half-built resource.
    if (!ok && decoding(xdrs))
        releaseWith(xdr_vnSchedSharedResourceInfo, info, hdr);
    return ok;
} catch (const std::exception &) {
    // An allocation that throws midway gets the same cleanup as an ordinary failure before the
    // error is reported.
    if (decoding(xdrs))
        releaseWith(xdr_vnSchedSharedResourceInfo, info, hdr);
    return vorn::memoryFailure(FALSE);
}

// A resource that fails leaves numResources at the resources decoded before
// it, which stay with the reply for free mode to release.
extern "C" bool_t xdr_vnSchedSharedResourceInfoReply(XDR *xdrs, struct vnSchedSharedResourceInfoReply *reply,
                                                     struct VNHeader *hdr)
try {
    if (freeing(xdrs))
        return sharedMembers<vnSchedSharedResourceInfo, xdr_vnSchedSharedResourceInfo>(
            xdrs, &reply->resources, &reply->numResources, 0, hdr);
    // The count is kept aside because invalidResource travels between it and the members;
    // numResources must stay 0 until there is storage behind it.
    int n = reply->numResources;
    if (decoding(xdrs)) {
        reply->numResources = 0;
        reply->resources = nullptr;
    }
    return xdr_int(xdrs, &n) && xdr_int(xdrs, &reply->invalidResource) &&
           sharedMembers<vnSchedSharedResourceInfo, xdr_vnSchedSharedResourceInfo>(xdrs, &reply->resources,
                                                                                  &reply->numResources, n, hdr);
} catch (const std::exception &) {
    return vorn::memoryFailure(FALSE);
}

// ---- Resource limits ---------------------------------------------------------

namespace {

// Walks nConsumer entries, so the count must not exceed the storage, and entries not yet decoded
// must hold null texts.
void releaseConsumers(resLimit *l)
{
    if (l->consumers != nullptr) {
        for (int i = 0; i < l->nConsumer; i++) {
            freeNull(l->consumers[i].def);
            freeNull(l->consumers[i].value);
        }
    }
    freeNull(l->consumers);
    l->nConsumer = 0;
}

// Only windows is on the heap; resName is an array inside the entry and goes with it.
void releaseRes(resLimit *l)
{
    if (l->res != nullptr) {
        for (int i = 0; i < l->nRes; i++)
            freeNull(l->res[i].windows);
    }
    freeNull(l->res);
    l->nRes = 0;
}

// Works in both directions and releases nothing on failure; xdr_resLimitEnt does that for a
// decoder.
bool_t limitBody(XDR *xdrs, resLimit *l, VNHeader *hdr)
{
    if (!ownedStr(xdrs, &l->name))
        return FALSE;
    // The count is read into a local so that nConsumer does not take a number from the message
    // before there are entries for it. Otherwise a failure here would send releaseConsumers() past
    // the storage.
    int n = l->nConsumer;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    // Each consumer takes at least its type and two empty texts.
    if (!countedStorage(xdrs, &l->consumers, &l->nConsumer, n, 12))
        return FALSE;
    for (int i = 0; i < n; i++) {
        limitConsumer *c = &l->consumers[i];
        if (!xdrEnum(xdrs, &c->consumer) || !ownedStr(xdrs, &c->def) || !ownedStr(xdrs, &c->value))
            return FALSE;
    }
    n = l->nRes;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    // At least 16 bytes an entry: the type, an empty windows text, the value and an empty name, 4
    // bytes each.
    if (!countedStorage(xdrs, &l->res, &l->nRes, n, 16))
        return FALSE;
    for (int i = 0; i < n; i++) {
        limitRes *r = &l->res[i];
        if (!xdrEnum(xdrs, &r->res) || !ownedStr(xdrs, &r->windows) || !xdr_float(xdrs, &r->value) ||
            !bufStr(xdrs, r->resName, sizeof r->resName))
            return FALSE;
    }
    // The administrator text is last, so a message below 10252 simply ends after the resources and
    // the field keeps what it held.
    return !atLeast(hdr, VN_RELEASE_10252) || ownedStr(xdrs, &l->admin);
}

} // namespace

// A decode starts from empty consumers and resources; a failed one releases
// what it decoded. ht, week, windEdge and limit_acct never travel.
extern "C" bool_t xdr_resLimitEnt(XDR *xdrs, struct resLimit *limit, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(limit->name);
        freeNull(limit->admin);
        releaseConsumers(limit);
        releaseRes(limit);
        return TRUE;
    }
    // Old arrays are dropped without being freed. The name and admin pointers are not reset, so
    // they must be null or owned by the record on entry: a failed decode releases both.
    if (decoding(xdrs)) {
        limit->nConsumer = 0;
        limit->consumers = nullptr;
        limit->nRes = 0;
        limit->res = nullptr;
    }
    bool_t ok = limitBody(xdrs, limit, hdr);
    if (!ok && decoding(xdrs))
        releaseWith(xdr_resLimitEnt, limit, hdr);
    return ok;
}

extern "C" bool_t xdr_resLimitUsageEnt(XDR *xdrs, struct resLimitUsage *usage, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        for (char **s : {&usage->limitName, &usage->project, &usage->user, &usage->queue, &usage->host,
                         &usage->app})
            freeNull(*s);
        freeStrings(&usage->resName, &usage->nRes);
        freeNull(usage->resLimit);
        freeNull(usage->resValue);
        return TRUE;
    }
    // Saved before the decoder zeroes nRes. An encoder sends it as it is; a decoder reads the
    // message's count into it.
    int n = usage->nRes;
    if (decoding(xdrs)) {
        usage->limitName = usage->project = usage->user = usage->queue = usage->host = nullptr;
        usage->slots = usage->jobs = 0;
        usage->nRes = 0;
        usage->resName = nullptr;
        usage->resLimit = usage->resValue = nullptr;
    }
    bool_t ok = ownedStr(xdrs, &usage->limitName) && ownedStr(xdrs, &usage->project) &&
                ownedStr(xdrs, &usage->user) && ownedStr(xdrs, &usage->queue) && ownedStr(xdrs, &usage->host) &&
                xdrFields(xdrs, &usage->slots, &usage->maxSlots, &usage->jobs, &usage->maxJobs) &&
                xdr_int(xdrs, &n);
    // The three arrays run in parallel, one slot per resource, and an entry takes at least 12
    // bytes: an empty name and two floats. nRes is set only when all three exist.
    if (ok && decoding(xdrs)) {
        ok = countOk(xdrs, n, 12) && allocZeroed(&usage->resName, n) && allocZeroed(&usage->resLimit, n) &&
             allocZeroed(&usage->resValue, n);
        if (ok)
            usage->nRes = n;
    } else if (ok && n > 0 && (usage->resName == nullptr || usage->resLimit == nullptr || usage->resValue == nullptr)) {
        // An encoder with a positive count needs all three arrays, since the loop reads them side
        // by side.
        ok = FALSE;
    }
    for (int i = 0; ok && i < n; i++) {
        ok = ownedStr(xdrs, &usage->resName[i]) && xdr_float(xdrs, &usage->resLimit[i]) &&
             xdr_float(xdrs, &usage->resValue[i]);
    }
    // app travels behind the resource arrays, apart from the other texts, and its place must be
    // kept.
    ok = ok && ownedStr(xdrs, &usage->app);
    if (!ok && decoding(xdrs)) {
        // nRes covers the names allocated so far; the rest are null.
        usage->nRes = usage->resName != nullptr ? n : 0;
        releaseWith(xdr_resLimitUsageEnt, usage, hdr);
    }
    return ok;
}

namespace {

// These two give the codecs' cleanup the shape prefixedArray() takes for releasing one element.
void releaseLimitEnt(resLimit *l, VNHeader *hdr) { releaseWith(xdr_resLimitEnt, l, hdr); }
void releaseUsageEnt(resLimitUsage *u, VNHeader *hdr) { releaseWith(xdr_resLimitUsageEnt, u, hdr); }

} // namespace

extern "C" bool_t xdr_resLimitReply(XDR *xdrs, struct resLimitReply *reply, struct VNHeader *hdr)
try {
    if (freeing(xdrs)) {
        // Free mode needs no element codec, hence the null; the counts of the record tell how many
        // elements to release.
        prefixedArray(xdrs, &reply->limits, reply->numLimits, hdr, nullptr, releaseLimitEnt);
        prefixedArray(xdrs, &reply->usage, reply->numUsage, hdr, nullptr, releaseUsageEnt);
        reply->numLimits = reply->numUsage = 0;
        return TRUE;
    }
    // Both counts are taken before the reset below wipes them. They matter to an encoder; a
    // decoder reads them from the message.
    int nLimits = reply->numLimits;
    int nUsage = reply->numUsage;
    if (decoding(xdrs)) {
        *reply = resLimitReply{};
    }
    if (!xdr_int(xdrs, &nLimits) ||
        !prefixedArray(xdrs, &reply->limits, nLimits, hdr, vorn::codec<xdr_resLimitEnt>, releaseLimitEnt))
        return FALSE;
    // Set only once the whole array is decoded. If the usage part then fails, the release below
    // finds exactly these limits.
    if (decoding(xdrs))
        reply->numLimits = nLimits;
    if (xdr_int(xdrs, &nUsage) &&
        prefixedArray(xdrs, &reply->usage, nUsage, hdr, vorn::codec<xdr_resLimitUsageEnt>, releaseUsageEnt)) {
        if (decoding(xdrs))
            reply->numUsage = nUsage;
        return TRUE;
    }
    // The usage entries failed but the limits before them are complete, so the reply is released
    // as a whole.
    if (decoding(xdrs))
        releaseWith(xdr_resLimitReply, reply, hdr);
    return FALSE;
} catch (const std::exception &) {
    // This reply reports lack of memory through vnserrno, unlike the shared-resource codecs, which
    // leave the choice to memoryFailure().
    return vorn::memoryFailure(FALSE, vnserrno, SE_NO_MEM);
}

extern "C" bool_t xdr_resLimitMod(XDR *xdrs, struct resLimitMod *mod, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(mod->limitName);
        freeNull(mod->admin);
        freeNull(mod->resName);
        return TRUE;
    }
    // Nothing is reset before decoding or released on failure. The three texts must be null or
    // owned on entry, and after a failed decode the caller runs free mode.
    return ownedStr(xdrs, &mod->limitName) && ownedStr(xdrs, &mod->admin) &&
           xdrFields(xdrs, &mod->maxSlots, &mod->maxJobs) && ownedStr(xdrs, &mod->resName) &&
           xdr_float(xdrs, &mod->resLimit);
}

// ---- Password record -----------------------------------------------------------

namespace {

// Hexadecimal digits of one enciphered block.
constexpr unsigned kPasswdHexLen = 2 * VN_PASSWD_BLOCK_LEN;

// pw_passwd holds a block this codec allocated: cleared before it goes.
void dropBlock(char *&block)
{
    // The block must be VN_PASSWD_BLOCK_LEN + 1 bytes long, as the decoder allocates it.
    // explicit_bzero is used because a plain memset just before a free may be optimized away.
    if (block != nullptr)
        explicit_bzero(block, VN_PASSWD_BLOCK_LEN + 1);
    freeNull(block);
}

} // namespace

// The block is a secret even enciphered: every copy this codec makes, and
// the library's hexadecimal buffers it passes through, are cleared after use.
extern "C" bool_t xdr_passwd(XDR *xdrs, struct passwd *pw, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(pw->pw_name);
        dropBlock(pw->pw_passwd);
        return TRUE;
    }
    if (encoding(xdrs)) {
        // A record without a block cannot be encoded; it is refused before anything is written.
        if (pw->pw_passwd == nullptr || !ownedStr(xdrs, &pw->pw_name))
            return FALSE;
        char *hex = str2hex(pw->pw_passwd);
        // The result is held so that the hexadecimal text is cleared whether or not the write
        // succeeded.
        bool_t ok = xdr_string(xdrs, &hex, kPasswdHexLen);
        explicit_bzero(hex, strlen(hex));
        return ok;
    }
    // The previous name and block are released first, so a record decoded into must own both or
    // hold null.
    freeNull(pw->pw_name);
    dropBlock(pw->pw_passwd);
    char digits[kPasswdHexLen + 1] = {};
    // xdr_string allocates only when given a null pointer. Pointing it at the local array keeps
    // the digits where they can be cleared, and the limit leaves room for the terminator.
    char *p = digits;
    if (!xdr_var_string(xdrs, &pw->pw_name) || !xdr_string(xdrs, &p, kPasswdHexLen)) {
        explicit_bzero(digits, sizeof digits);
        freeNull(pw->pw_name);
        return FALSE;
    }
    // The digits are wiped as soon as they are converted. The converted bytes sit in a library
    // buffer and have to be copied out before that is wiped in turn.
    char *bytes = hex2str(digits);
    explicit_bzero(digits, sizeof digits);
    pw->pw_passwd = static_cast<char *>(malloc(VN_PASSWD_BLOCK_LEN + 1));
    if (pw->pw_passwd != nullptr)
        memcpy(pw->pw_passwd, bytes, VN_PASSWD_BLOCK_LEN + 1);
    // Comes before the check for a failed malloc, so the library's buffer is cleared on both
    // paths.
    explicit_bzero(bytes, VN_PASSWD_BLOCK_LEN + 1);
    if (pw->pw_passwd == nullptr) {
        // Without a block the record is of no use, so the name goes too and the caller is not left
        // with half a record.
        freeNull(pw->pw_name);
        return FALSE;
    }
    return TRUE;
}

// ---- User maps and application profiles -------------------------------------

extern "C" bool_t xdr_umapReq(XDR *xdrs, struct umapReq *req, struct VNHeader *hdr)
{
    return bufStr(xdrs, req->hostname, sizeof req->hostname);
}

extern "C" bool_t xdr_umapInfoReply(XDR *xdrs, struct umapInfoEnt *info, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        freeNull(info->umaps);
        info->numaps = 0;
        return TRUE;
    }
    // As with the resource limits, the count goes through a local, and numaps is left to
    // countedStorage() to settle along with the array.
    int n = info->numaps;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    // A map takes at least two empty names and its slot count.
    if (!countedStorage(xdrs, &info->umaps, &info->numaps, n, 12))
        return FALSE;
    for (int i = 0; i < n; i++) {
        umap *m = &info->umaps[i];
        // Both names are arrays inside the map and are bounded by their own sizes, so freeing
        // umaps releases everything.
        if (!bufStr(xdrs, m->remote_user, sizeof m->remote_user) ||
            !bufStr(xdrs, m->local_user, sizeof m->local_user) || !xdr_int(xdrs, &m->numslots)) {
            // One bad map fails the whole reply: a decoder gives up the maps already read and ends
            // with numaps 0. An encoder's maps still belong to its caller.
            if (decoding(xdrs))
                releaseWith(xdr_umapInfoReply, info, hdr);
            return FALSE;
        }
    }
    return TRUE;
}

// Only the name, the job rate and the run-time limit of a profile travel.
extern "C" bool_t xdr_apps(XDR *xdrs, struct appConf *conf, struct VNHeader *hdr)
{
    if (freeing(xdrs)) {
        if (conf->apps != nullptr) {
            // The name is the only text this codec decodes into a profile, so it is the only one
            // released here.
            for (int i = 0; i < conf->numApps; i++)
                freeNull(conf->apps[i].app);
        }
        freeNull(conf->apps);
        conf->numApps = 0;
        return TRUE;
    }
    int n = conf->numApps;
    if (!xdr_int(xdrs, &n))
        return FALSE;
    // A profile takes at least an empty name and its two numbers, hence 12.
    if (!countedStorage(xdrs, &conf->apps, &conf->numApps, n, 12))
        return FALSE;
    for (int i = 0; i < n; i++) {
        appInfoEnt *a = &conf->apps[i];
        if (!ownedStr(xdrs, &a->app) || !xdrFields(xdrs, &a->job_rate, &a->ptime_limit)) {
            // The release walks numApps entries and frees their names, including those decoded
            // before the failing profile.
            if (decoding(xdrs))
                releaseWith(xdr_apps, conf, hdr);
            return FALSE;
        }
    }
    return TRUE;
}

// Queue administration: creating, changing and deleting a queue of the
// scheduler, allowed to cluster administrators.
#include <algorithm>
#include <cstring>
#include <vector>

#include "batch/batch_xdr.h"
#include "core/cedge.h"
#include "batch/schedquery.h"
#include "core/hostlist.h"
#include "core/identity.h"
#include "vorn/batch_error.h"
#include "vorn/vnsched.h"

namespace {

// Longest queue name a new queue may have: 59 characters.
constexpr size_t MAX_QUEUE_NAME = 59;
// Room for the words of a queue record and of the reply around it.
constexpr size_t QUEUE_FIXED_BYTES = 1024;

// Adds up the buffer size configQueue passes to encodeRequest: fixed room, the measured texts,
// then an allowance for each counted member. A text that is sent but not listed here would go
// uncounted, and a long one could outgrow the estimate.
size_t queueRequestSize(const queueInfoEnt *qp)
{
    const char *texts[] = {
        qp->queue, qp->description, qp->userList, qp->hostList, qp->windows, qp->hostSpec, qp->windowsD,
        qp->defaultHostSpec, qp->admins, qp->preCmd, qp->postCmd, qp->prepostUsername, qp->requeueEValues,
        qp->resReq, qp->resumeCond, qp->stopCond, qp->jobStarter, qp->suspendActCmd, qp->resumeActCmd,
        qp->terminateActCmd, qp->chkpntDir, qp->fairshare, qp->preemption, qp->ownership, qp->hostshare,
        qp->idle_action, qp->ownership_hosts,
    };
    size_t size = QUEUE_FIXED_BYTES;
    // A null text is measured as the empty one, so a partly filled record can be sized as well.
    for (const char *t : texts)
        size += static_cast<size_t>(getXdrStrlen(t != nullptr ? t : ""));
    // jsizes and gsizes.
    size += 8 * static_cast<size_t>(std::max(qp->njsize, 0));
    // The array test stands in the loop condition, so a count whose array is null adds nothing. A
    // null entry or name still takes its 64 bytes and an empty text.
    for (int i = 0; qp->saccts != nullptr && i < qp->numAccts; i++) {
        const char *name = qp->saccts[i] != nullptr ? qp->saccts[i]->name : nullptr;
        size += static_cast<size_t>(getXdrStrlen(name != nullptr ? name : "")) + 64;
    }
    for (int i = 0; qp->gpures != nullptr && i < qp->nGPURes; i++) {
        const char *name = qp->gpures[i].resname;
        size += static_cast<size_t>(getXdrStrlen(name != nullptr ? name : "")) + 8;
    }
    return size;
}

}  // namespace

extern "C" {

// Returns the scheduler's result code, which is also left in vnserrno. A request that can't be
// encoded gives -1, and one that gets no answer gives the vnserrno of the failed call.
int configQueue(struct queueInfoEnt *qp, int opCode)
try {
    if (amIAdmin() != 1) {
        vnserrno = SE_PERMISSION;
        return SE_PERMISSION;
    }
    if (qp->hostList != nullptr && qp->hostList[0] != '\0' && qp->hostList[0] != ' ') {
        // The expansion lives in a static buffer: the record keeps a copy.
        const char *expanded = expandCompactHostStr(strdup(qp->hostList));
        char *copy = expanded != nullptr ? strdup(expanded) : nullptr;
        // The old text is freed only once its replacement exists, so a failed expansion leaves the
        // list as the caller wrote it. The hostList must therefore come from malloc, and pointers
        // the caller kept to the old text are dead after the swap.
        if (copy != nullptr) {
            free(qp->hostList);
            qp->hostList = copy;
        }
    }

    queueInfoReply body{};
    body.numQueues = 1;
    body.queues = qp;
    std::vector<char> request;
    if (!vorn::encodeRequest(opCode, &body, vorn::codec<xdr_queueInfoReply>, nullptr, queueRequestSize(qp),
                             request))
        return -1;
    vorn::SchedReply reply;
    if (!vorn::askSched(request, nullptr, nullptr, reply))
        return vnserrno;
    vnserrno = reply.hdr.opCode;
    return vnserrno;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

int vnQueueCreate(struct queueInfoEnt *qp)
{
    // A name of 59 characters passes and one of 60 is refused. The null tests come first because
    // strlen needs a real string.
    if (qp == nullptr || qp->queue == nullptr || qp->queue[0] == '\0' || strlen(qp->queue) > MAX_QUEUE_NAME ||
        qp->priority <= 0) {
        vnserrno = SE_BAD_ARG;
        return SE_BAD_ARG;
    }
    return configQueue(qp, VN_QUEUE_CREATE);
}

int vnQueueUpdate(struct queueInfoEnt *qp)
{
    // Less is asked than for a new queue: name length and priority are not tested here.
    if (qp == nullptr || qp->queue == nullptr) {
        vnserrno = SE_BAD_ARG;
        return SE_BAD_ARG;
    }
    return configQueue(qp, VN_QUEUE_UPDATE);
}

int vnQueueDelete(char *queue)
{
    if (queue == nullptr || queue[0] == '\0') {
        vnserrno = SE_BAD_ARG;
        return SE_BAD_ARG;
    }
    queueInfoEnt record;
    vnInitQueueInfoEnt(&record);
    // The record gets its own copy of the name, so freeQueueInfo does not touch the caller's
    // string. The result is saved in cc before the record goes.
    record.queue = strdup(queue);
    const int cc = configQueue(&record, VN_QUEUE_DELETE);
    freeQueueInfo(&record);
    return cc;
}

}  // extern "C"

// Initial values of a queue record: every limit and counter unlimited, and,
// for a record the caller fills field by field, empty owned texts.
#include <cstdlib>
#include <cstring>

#include "vorn/batch_records.h"
#include "core/util.h"
#include "vorn/batchutil.h"
#include "vorn/clusterinfo.h"

extern "C" {

// Brings a queue record to a known start state in two stages. initQueueInfo zeroes the whole
// record, which leaves its pointers null, and then overwrites the numbers whose neutral value
// isn't 0. vnInitQueueInfoEnt runs it first, since the memset would wipe the texts it adds
// afterwards, and it leaves the queue name null for the caller to set. Neither frees what the
// record held before, so a record that already owns texts must be released first.
void initQueueInfo(struct queueInfoEnt *qp)
{
    memset(qp, 0, sizeof(*qp));
    int *unlimited[] = {&qp->priority, &qp->userJobLimit, &qp->qStatus, &qp->maxJobs, &qp->numJobs,
                        &qp->numPEND, &qp->numRUN, &qp->numSSUSP, &qp->numUSUSP, &qp->mig,
                        &qp->schedDelay, &qp->acceptIntvl, &qp->procLimit, &qp->minProcLimit,
                        &qp->defProcLimit, &qp->hostJobLimit, &qp->numRESERVE, &qp->slotHoldTime};
    for (int *v : unlimited)
        *v = INFINIT_INT;
    for (int i = 0; i < VN_QUEUE_NLIMITS; i++)
        qp->rLimits[i] = qp->defLimits[i] = INFINIT_INT;
    qp->nice = 32767;
    qp->procJobLimit = INFINIT_LOAD;
    qp->chkpntPeriod = -1;
}

void vnInitQueueInfoEnt(struct queueInfoEnt *qp)
{
    initQueueInfo(qp);
    char **texts[] = {&qp->description, &qp->userList, &qp->hostList, &qp->windows, &qp->hostSpec,
                      &qp->windowsD, &qp->defaultHostSpec, &qp->admins, &qp->prepostUsername, &qp->preCmd,
                      &qp->postCmd, &qp->requeueEValues, &qp->resReq, &qp->resumeCond, &qp->stopCond,
                      &qp->jobStarter, &qp->suspendActCmd, &qp->resumeActCmd, &qp->terminateActCmd,
                      &qp->chkpntDir, &qp->fairshare, &qp->preemption, &qp->ownership, &qp->hostshare,
                      &qp->idle_action, &qp->ownership_hosts};
    for (char **t : texts)
        *t = putstr_("");
    // This entry overrides the INFINIT_INT that initQueueInfo has just stored, so it has to come
    // after that call.
    qp->rLimits[9] = -1;
}

} // extern "C"

// Feeds arbitrary bytes to the job-information decoders. The first byte picks
// the peer's version (around every gate of the reply and the entry), whether
// the stream's buffer is word-aligned, and which record the rest is: a reply
// record (with the caller's user buffer and submission record) or a stream
// of job-information entries decoded one after the other into one record.
// Each input is decoded twice so that the second decode runs over what the
// first one left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/support/fuzzreply.h"
#include "core/xdr_frame.h"
#include "reply_versions.h"
#include "vorn/batch_codecs.h"

namespace {

// Reads every value a caller of a decoded record may read, so that the
// sanitizers see any pointer or count that does not match its storage.
unsigned touchTasks(const taskInfo *tasks, int n, const jRessUsage *ress, int nRess)
{
    unsigned sum = 0;
    for (int i = 0; i < n; i++)
        sum += static_cast<unsigned>(strlen(tasks[i].command) + strlen(tasks[i].execHost) +
                                     strlen(tasks[i].statusReason) + tasks[i].taskRusage.npids);
    for (int i = 0; i < nRess; i++)
        sum += static_cast<unsigned>(strlen(ress[i].host) + strlen(ress[i].device) + strlen(ress[i].resource));
    return sum;
}

unsigned touch(const jobInfoEnt &j)
{
    unsigned sum = static_cast<unsigned>(strlen(j.user) + strlen(j.fromHost) + strlen(j.endReason));
    for (int i = 0; i < j.nIdx; i++)
        sum += (j.loadSched[i] < j.loadStop[i]);
    for (int i = 0; i < j.numReasons; i++)
        sum += static_cast<unsigned>(j.reasonTb[i]);
    for (int i = 0; i < j.numExHosts; i++)
        sum += static_cast<unsigned>(strlen(j.exHosts[i]));
    for (int i = 0; i < j.submit.numAskedHosts; i++)
        sum += static_cast<unsigned>(strlen(j.submit.askedHosts[i]));
    for (int i = 0; i < j.submit.nxf; i++)
        sum += static_cast<unsigned>(strlen(j.submit.xf[i].subFn));
    if (j.msg != nullptr)
        sum += static_cast<unsigned>(strlen(j.msg));
    return sum + touchTasks(j.taskInfos, j.numTaskInfo, j.ressUsages, j.numRessUsage);
}

unsigned touch(const jobInfoReply &r)
{
    unsigned sum = static_cast<unsigned>(strlen(r.userName));
    if (r.jType == JGRP_NODE_GROUP)
        return sum;
    for (int i = 0; i < r.nIdx; i++)
        sum += (r.loadSched[i] < r.loadStop[i]);
    for (int i = 0; i < r.numReasons; i++)
        sum += static_cast<unsigned>(r.reasonTb[i]);
    for (int i = 0; i < r.numToHosts; i++)
        sum += static_cast<unsigned>(strlen(r.toHosts[i]));
    for (int i = 0; i < r.jobBill->numAskedHosts; i++)
        sum += static_cast<unsigned>(strlen(r.jobBill->askedHosts[i]));
    return sum + touchTasks(r.taskInfos, r.numTaskInfo, r.ressUsages, r.numRessUsage);
}

volatile unsigned sink;

// A submission record with the buffers a caller supplies.
struct Bill {
    char small[2][VN_MAXHOSTNAMELEN];
    char paths[9][VN_JOB_PATH_LEN];
    submitReq r{};
    Bill()
    {
        r.fromHost = small[0];
        r.hostSpec = small[1];
        char **p[] = {&r.jobFile, &r.inFile, &r.outFile, &r.errFile, &r.chkpntDir, &r.subHomeDir,
                      &r.cwd, &r.inFileSpool, &r.commandSpool};
        for (int i = 0; i < 9; i++)
            *p[i] = paths[i];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    vorn::test::FuzzReply in(data, size, vorn::fuzz::JOBINFO_VERSIONS[data[0] & 0x0F]);
    bool entries = (data[0] & 0x40) != 0;

    if (entries) {
        jobInfoEnt job{};
        for (int round = 0; round < 2; round++) {
            in.decode([&](XDR *xdrs, VNHeader *hdr) {
                while (xdr_jobInfoEnt(xdrs, &job, hdr))
                    sink = touch(job);
                return true;
            });
        }
        xdr_vnfree(vorn::codec<xdr_jobInfoEnt>, &job, &in.hdr);
        return 0;
    }
    char userName[VN_MAXLSFNAMELEN];
    Bill bill;
    jobInfoReply reply{};
    reply.userName = userName;
    reply.jobBill = &bill.r;
    for (int round = 0; round < 2; round++) {
        if (in.decode([&](XDR *xdrs, VNHeader *hdr) { return xdr_jobInfoReply(xdrs, &reply, hdr); }))
            sink = touch(reply);
    }
    xdr_vnfree(vorn::codec<xdr_jobInfoReply>, &reply, &in.hdr);
    xdr_vnfree(vorn::codec<xdr_submitReq>, &bill.r, &in.hdr);
    return 0;
}

// Feeds arbitrary bytes to the scheduler's batch host reply decoder. The
// first byte picks the peer's version (each version the host record gates
// on, and the one after it) and whether the stream's buffer is word-aligned;
// the rest is the reply body. Each input is decoded twice, as consecutive
// replies, so that the second decode runs over what the first one leaves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "batch/batch_xdr.h"
#include "core/support/fuzzreply.h"
#include "core/xdr_frame.h"
#include "reply_versions.h"

namespace {

using vorn::fuzz::HOST_DATA_VERSIONS;

// Reads every value a caller of the decoded reply may read, so that the
// sanitizers see any pointer or count that does not match its storage.
unsigned touch(const hostDataReply &r)
{
    unsigned sum = 0;
    for (int i = 0; i < r.numHosts; i++) {
        const hostInfoEnt &h = r.hosts[i];
        for (const char *s : {h.host, h.windows, h.hCtrlMsg, h.hgroups, h.queues})
            sum += s != nullptr ? static_cast<unsigned>(strlen(s)) : 0;
        for (int k = 0; k < h.nIdx / 32 + 1; k++)
            sum += static_cast<unsigned>(h.busySched[k] ^ h.busyStop[k]);
        for (int k = 0; k < h.nIdx; k++)
            sum += (h.load[k] < h.loadSched[k]) + (h.loadStop[k] < h.realLoad[k]);
        for (int j = 0; j < h.njobs; j++)
            sum += static_cast<unsigned>(h.jobs[j].jobId) + static_cast<unsigned>(h.jobs[j].nslots) +
                   static_cast<unsigned>(h.jobs[j].jStatus);
    }
    return sum;
}

volatile unsigned sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    vorn::test::FuzzReply in(data, size, HOST_DATA_VERSIONS[(data[0] & 0x7F) % std::size(HOST_DATA_VERSIONS)]);

    hostDataReply reply{};
    for (int round = 0; round < 2; round++) {
        if (in.decode([&](XDR *xdrs, VNHeader *hdr) { return xdr_hostDataReply(xdrs, &reply, hdr); }))
            sink = touch(reply);
    }
    xdr_vnfree([](XDR *x, void *d, VNHeader *h, void *) -> bool_t {
        return xdr_hostDataReply(x, static_cast<hostDataReply *>(d), h);
    }, &reply, &in.hdr);
    return 0;
}

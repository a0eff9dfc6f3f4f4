// Feeds arbitrary bytes to the host-information reply decoder. The first
// byte picks the peer's version (around every gate of the host record),
// whether the stream's buffer is word-aligned and whether the decoded
// records keep their load vectors and GPU arrays; the rest is the reply body.
// Each input is decoded twice, as consecutive replies, so that the second
// decode runs over the storage the first one leaves behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/support/fuzzreply.h"
#include "lsclient/clusterinfo_xdr.h"
#include "lsclient/support/hostreply.h"
#include "reply_versions.h"

namespace {

using vorn::fuzz::HOST_INFO_VERSIONS;

// Reads every value a caller of the decoded reply may read, so that the
// sanitizers see any pointer or count that does not match its storage.
unsigned touch(const hostInfoReply &r)
{
    unsigned sum = 0;
    const shortVnInfo *d = r.shortLsInfo;
    for (int i = 0; i < d->nRes; i++)
        sum += static_cast<unsigned>(strlen(d->resName[i]));
    for (int i = 0; i < d->nTypes; i++)
        sum += static_cast<unsigned>(strlen(d->hostTypes[i]));
    for (int i = 0; i < d->nModels; i++)
        sum += static_cast<unsigned>(strlen(d->hostModels[i])) + (d->cpuFactors[i] != 0);
    for (int i = 0; i < r.nHost; i++) {
        const shortHInfo &h = r.hostMatrix[i];
        sum += static_cast<unsigned>(strlen(h.hostName) + strlen(h.windows));
        for (int k = 0; k <= r.nIndex; k++)
            sum += static_cast<unsigned>(h.busyThreshold[k] != 0);
        for (int k = 0; k < d->nRes / 32 + 1; k++)
            sum += static_cast<unsigned>(h.resBitMaps[k] ^ h.DResBitMaps[k]);
        if (h.hTypeIndx != VN_UNKNOWN_INDEX)
            sum += static_cast<unsigned>(strlen(d->hostTypes[h.hTypeIndx]));
        if (h.hModelIndx != VN_UNKNOWN_INDEX)
            sum += static_cast<unsigned>(strlen(d->hostModels[h.hModelIndx]));
        for (int g = 0; g < h.gpuInfo.nGpus; g++) {
            const gpuAttr &a = h.gpuInfo.gpus[g];
            sum += static_cast<unsigned>(strlen(a.gModel) + strlen(a.uuid));
            for (int m = 0; m < a.nmigs; m++)
                sum += static_cast<unsigned>(strlen(a.migs[m].mig_spec) + strlen(a.migs[m].mig_uuid));
        }
        if (h.cpuInfo != nullptr) {
            for (int c = 0; c < h.cpuInfo->nCpus; c++)
                sum += static_cast<unsigned>(h.cpuInfo->id[c]) + static_cast<unsigned>(h.cpuInfo->ut[c] != 0);
        }
        if (h.nicInfo != nullptr) {
            for (int n = 0; n < h.nicInfo->nNics; n++)
                sum += static_cast<unsigned>(strlen(h.nicInfo->device[n])) + (h.nicInfo->in[n] < h.nicInfo->out[n]);
        }
        if (h.diskIOInfo != nullptr) {
            for (int n = 0; n < h.diskIOInfo->nDisks; n++)
                sum += static_cast<unsigned>(strlen(h.diskIOInfo->device[n])) + (h.diskIOInfo->in[n] < 0);
        }
        for (int k = 0; k < h.numIndex; k++)
            sum += static_cast<unsigned>(h.li[k] != 0);
    }
    return sum;
}

volatile unsigned sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    vorn::test::FuzzReply in(data, size, HOST_INFO_VERSIONS[(data[0] & 0x3F) % std::size(HOST_INFO_VERSIONS)]);

    // The next bit of the version byte below the alignment bit says whether
    // the load vectors and GPU arrays are taken from the records or left for
    // the next decode to reuse, so both happen with either alignment.
    const bool take = (data[0] & 0x40) != 0;
    hostInfoReply reply{};
    for (int round = 0; round < 2; round++) {
        if (in.decode([&](XDR *xdrs, VNHeader *hdr) { return xdr_hostInfoReply(xdrs, &reply, hdr); })) {
            sink = touch(reply);
            if (take)
                vorn::test::takeHandedOver(reply);
        }
    }
    vorn::test::freeHostReply(reply, &in.hdr);
    return 0;
}

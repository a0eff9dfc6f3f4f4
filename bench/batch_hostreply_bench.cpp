// Decoding a scheduler host reply of 10,000 hosts, each with 13 load indices,
// texts and four running jobs: time per reply and hosts per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "batch/batch_xdr.h"
#include "vorn/clusterinfo.h"

namespace {

// Encodes one reply into a byte buffer ahead of the timing, then decodes those same bytes in each
// iteration. Both directions go through xdr_hostDataReply, with the stream's mode choosing between
// them, so the input matches what the decoder expects. The decoded reply lives across iterations
// and is released once, after the timed loop.
constexpr int kHosts = 10000;
constexpr int kLoadIndices = VN_NUM_BUILTIN_INDEX;
constexpr int kJobs = 4;

std::vector<char> buildReply()
{
    std::vector<std::string> names;
    for (int i = 0; i < kHosts; i++)
        names.push_back("node" + std::to_string(i) + ".cluster.example");
    std::string windows = "8:00-18:00", msg, groups = "gpu_hosts all_hosts", queues = "normal short long";
    std::vector<int> busy(kLoadIndices / 32 + 1, 0);
    std::vector<float> vec(kLoadIndices, 1.5f);
    std::vector<hostJob> jobs(kJobs, hostJob{12345, 4, 4});
    std::vector<hostInfoEnt> hosts(kHosts);
    for (int i = 0; i < kHosts; i++) {
        hostInfoEnt &h = hosts[i];
        // The records only borrow their pointers: names has stopped growing by now, and the
        // strings and vectors shared by all hosts outlive the encoding.
        h.host = names[i].data();
        h.windows = windows.data();
        h.hCtrlMsg = msg.data();
        h.hgroups = groups.data();
        h.queues = queues.data();
        h.busySched = h.busyStop = busy.data();
        h.load = h.loadSched = h.loadStop = h.realLoad = vec.data();
        h.njobs = kJobs;
        h.jobs = jobs.data();
        h.maxJobs = 64;
    }
    hostDataReply reply{-1, kHosts, kLoadIndices, 0, hosts.data()};
    VNHeader hdr;
    initVNHeader_(&hdr);
    // A memory stream cannot grow, so 64 MiB, about 6,700 bytes a host, is the ceiling; a larger
    // reply aborts below.
    std::vector<char> buf(64u << 20);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    if (!xdr_hostDataReply(&xdrs, &reply, &hdr))
        std::abort();
    // Cut to the bytes written, since this size becomes the byte count per iteration.
    buf.resize(XDR_GETPOS(&xdrs));
    xdr_destroy(&xdrs);
    return buf;
}

void BM_DecodeHostReply(benchmark::State &state)
{
    std::vector<char> body = buildReply();
    VNHeader hdr;
    initVNHeader_(&hdr);
    hostDataReply reply{};
    for (auto _ : state) {
        XDR xdrs;
        xdrmem_create(&xdrs, body.data(), static_cast<u_int>(body.size()), XDR_DECODE);
        // SkipWithError does not leave the body; the loop ends at its next check.
        if (!xdr_hostDataReply(&xdrs, &reply, &hdr))
            state.SkipWithError("decode failed");
        xdr_destroy(&xdrs);
        benchmark::DoNotOptimize(reply.hosts);
    }
    xdr_vnfree(vorn::codec<xdr_hostDataReply>, &reply, &hdr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHosts);
}
BENCHMARK(BM_DecodeHostReply)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

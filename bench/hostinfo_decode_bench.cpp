// Decoding a host-information reply of 10,000 hosts, each with GPUs, the
// extension blocks and the full load vector: throughput in bytes and hosts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lsclient/clusterinfo_xdr.h"
#include "lsclient/support/hostreply.h"

namespace {

constexpr int kHosts = 10000;
constexpr int kGpus = 8;
// Must stay even: buildReply() gives each host 2 sockets of kCpus / 2 cores, so 64 makes 2 x 32.
constexpr int kCpus = 64;
constexpr int kNics = 2;
constexpr int kDisks = 4;
constexpr int kResources = 40;
// Built-in load indices plus configured ones.
constexpr int kLoadIndices = VN_NUM_BUILTIN_INDEX + 7;

// Builds the reply once with the library's encoder.
std::vector<char> buildReply()
{
    vorn::test::HostDictionary names;
    for (int i = 0; i < kResources; i++)
        names.resources.push_back("res" + std::to_string(i));
    names.types = {"LINUX64"};
    names.models = {{"EPYC", 10.0f}};
    // The load index count given here is also the length of each host's thresholds and li vectors
    // below, so all three must change together.
    vorn::test::HostReply built(kLoadIndices, std::move(names));
    for (int i = 0; i < kHosts; i++) {
        vorn::test::HostSpec h;
        shortHInfo &r = h.rec;
        // Zero-padded to five digits, so host 42 becomes gpu-node-00042 and names up to host 9999
        // have equal length, which keeps the records alike in size.
        snprintf(r.hostName, sizeof(r.hostName), "gpu-node-%05d.cluster.example", i);
        r.maxCpus = kCpus;
        r.maxMem = 512000;
        r.maxSwap = 8192;
        r.maxTmp = 100000;
        r.nDisks = kDisks;
        h.thresholds.assign(kLoadIndices, 1.0f);
        r.flags = 1;
        r.maxGpus = kGpus;
        r.sockets = 2;
        r.cores_per_socket = kCpus / 2;
        h.resBitMaps = {0x5, 0x1};
        h.dresBitMaps = {0, 0};
        h.gpus.resize(kGpus);
        for (int g = 0; g < kGpus; g++) {
            gpuAttr &a = h.gpus[g];
            a.id = g;
            a.gTotalMem = 81920;
            a.gFreeMem = 40000;
            a.gTemp = 45;
            a.gUt = 73.0f;
            a.gMut = 40.0f;
            a.power = 400;
            strcpy(a.gModel, "NVIDIA H100 80GB HBM3");
            snprintf(a.uuid, sizeof(a.uuid), "GPU-%08d-0000-0000-0000-%012d", i, g);
        }
        r.ip4_addr = 0x0A000000u + static_cast<unsigned>(i);
        r.ext = 1;
        for (int c = 0; c < kCpus; c++)
            h.cpuIds.push_back(static_cast<short>(c));
        h.cpuUt.assign(kCpus, 0.5f);
        for (int n = 0; n < kNics; n++)
            h.nics.push_back({"eth" + std::to_string(n), 1.0f, 1.0f});
        for (int d = 0; d < kDisks; d++)
            h.disks.push_back({"nvme" + std::to_string(d) + "n1", 2.0f, 2.0f});
        r.hostid = static_cast<unsigned>(i);
        h.li.assign(kLoadIndices, 0.25f);
        // The spec is moved from here and not touched again; the next pass starts with a fresh
        // one, so no vector carries entries over from the host before.
        built.add(std::move(h));
    }
    vorn::test::Bytes wire = built.encode(VN_PROTO_VERSION, 64u << 20);
    // An empty buffer means the encoder failed. Nothing could be measured then, so the program
    // stops instead of timing a decode of no data.
    if (wire.empty()) {
        fprintf(stderr, "encoding the reply failed\n");
        abort();
    }
    return std::vector<char>(wire.begin(), wire.end());
}

void BM_HostInfoReplyDecode(benchmark::State &state)
{
    // Encoded before the loop, so the time covers decoding alone.
    std::vector<char> wire = buildReply();
    VNHeader hdr;
    initVNHeader_(&hdr);
    // Zeroed so that the first decode meets null pointers and not stray ones. The same reply is
    // then the target of every pass.
    hostInfoReply reply{};
    for (auto _ : state) {
        XDR xdrs;
        // Decoding moves the stream's position forward, so each pass opens a new stream at the
        // start of the same bytes. The memory stream reads wire in place, so wire must outlive it.
        xdrmem_create(&xdrs, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
        if (!xdr_hostInfoReply(&xdrs, &reply, &hdr))
            state.SkipWithError("decode failed");
        xdr_destroy(&xdrs);
        // The load vectors and GPU arrays stay with the records, as the
        // library's own builder of host records leaves them.
        benchmark::DoNotOptimize(reply.hostMatrix);
    }
    // Called once, after the timed loop, so that freeing 10,000 records does not count as decoding
    // time.
    vorn::test::freeHostReply(reply, &hdr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHosts);
    state.counters["reply_bytes"] = static_cast<double>(wire.size());
}

BENCHMARK(BM_HostInfoReplyDecode)->Unit(benchmark::kMillisecond);

} // namespace

// Stands outside the unnamed namespace because it defines main, which must have external linkage.
BENCHMARK_MAIN();

// Decoding a host-information reply of 10,000 hosts, each with GPUs, the
// extension blocks and the full load vector: throughput in bytes and hosts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lsclient/clusterinfo_xdr.h"

namespace {

constexpr int kHosts = 10000;
constexpr int kGpus = 8;
constexpr int kCpus = 64;
constexpr int kNics = 2;
constexpr int kDisks = 4;
constexpr int kResources = 40;
// Built-in load indices plus configured ones.
constexpr int kLoadIndices = VN_NUM_BUILTIN_INDEX + 7;

struct Host {
    shortHInfo rec{};
    std::vector<float> thresholds = std::vector<float>(kLoadIndices, 1.0f);
    std::vector<gpuAttr> gpus = std::vector<gpuAttr>(kGpus);
    std::vector<short> cpuIds = std::vector<short>(kCpus);
    std::vector<float> cpuUt = std::vector<float>(kCpus, 0.5f);
    std::vector<std::string> nicNames, diskNames;
    std::vector<char *> nicPtrs, diskPtrs;
    std::vector<float> nicIn = std::vector<float>(kNics, 1.0f), nicOut = nicIn;
    std::vector<float> diskIn = std::vector<float>(kDisks, 2.0f), diskOut = diskIn;
    cpuInfo cpu{};
    nicInfo nic{};
    diskIOInfo disk{};
    std::vector<float> li = std::vector<float>(kLoadIndices, 0.25f);
    int resMap[2] = {0x5, 0x1};
    int dresMap[2] = {0, 0};
};

// Builds the reply once with the library's encoder.
std::vector<char> buildReply()
{
    std::vector<std::string> resNames;
    std::vector<char *> resPtrs;
    for (int i = 0; i < kResources; i++)
        resNames.push_back("res" + std::to_string(i));
    for (auto &n : resNames)
        resPtrs.push_back(n.data());
    std::string type = "LINUX64", model = "EPYC";
    shortVnInfo dict{};
    dict.nRes = kResources;
    dict.resName = resPtrs.data();
    dict.nTypes = 1;
    dict.hostTypes[0] = type.data();
    dict.nModels = 1;
    dict.hostModels[0] = model.data();
    dict.cpuFactors[0] = 10.0f;

    std::vector<Host> hosts(kHosts);
    std::vector<shortHInfo> recs(kHosts);
    for (int i = 0; i < kHosts; i++) {
        Host &h = hosts[i];
        shortHInfo &r = h.rec;
        snprintf(r.hostName, sizeof(r.hostName), "gpu-node-%05d.cluster.example", i);
        r.maxCpus = kCpus;
        r.maxMem = 512000;
        r.maxSwap = 8192;
        r.maxTmp = 100000;
        r.nDisks = kDisks;
        r.windows = const_cast<char *>("-");
        r.busyThreshold = h.thresholds.data();
        r.flags = 1;
        r.maxGpus = kGpus;
        r.sockets = 2;
        r.cores_per_socket = kCpus / 2;
        r.nRInt = 2;
        r.resBitMaps = h.resMap;
        r.DResBitMaps = h.dresMap;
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
        r.gpuInfo = {kGpus, 0.0f, 0.0f, h.gpus.data()};
        r.ip4_addr = 0x0A000000u + static_cast<unsigned>(i);
        r.ext = 1;
        for (int c = 0; c < kCpus; c++)
            h.cpuIds[c] = static_cast<short>(c);
        h.cpu = {kCpus, h.cpuIds.data(), h.cpuUt.data()};
        for (int n = 0; n < kNics; n++)
            h.nicNames.push_back("eth" + std::to_string(n));
        for (int d = 0; d < kDisks; d++)
            h.diskNames.push_back("nvme" + std::to_string(d) + "n1");
        for (auto &n : h.nicNames)
            h.nicPtrs.push_back(n.data());
        for (auto &n : h.diskNames)
            h.diskPtrs.push_back(n.data());
        h.nic = {kNics, h.nicPtrs.data(), h.nicIn.data(), h.nicOut.data()};
        h.disk = {kDisks, h.diskPtrs.data(), h.diskIn.data(), h.diskOut.data()};
        r.cpuInfo = &h.cpu;
        r.nicInfo = &h.nic;
        r.diskIOInfo = &h.disk;
        r.hostid = static_cast<unsigned>(i);
        r.numIndex = kLoadIndices;
        r.li = h.li.data();
        recs[i] = r;
    }
    hostInfoReply reply{kHosts, kLoadIndices, &dict, recs.data()};
    VNHeader hdr;
    initVNHeader_(&hdr);
    std::vector<char> buf(64u << 20);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    if (!xdr_hostInfoReply(&xdrs, &reply, &hdr)) {
        fprintf(stderr, "encoding the reply failed\n");
        abort();
    }
    buf.resize(XDR_GETPOS(&xdrs));
    xdr_destroy(&xdrs);
    return buf;
}

void BM_HostInfoReplyDecode(benchmark::State &state)
{
    std::vector<char> wire = buildReply();
    VNHeader hdr;
    initVNHeader_(&hdr);
    hostInfoReply reply{};
    for (auto _ : state) {
        XDR xdrs;
        xdrmem_create(&xdrs, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
        if (!xdr_hostInfoReply(&xdrs, &reply, &hdr))
            state.SkipWithError("decode failed");
        xdr_destroy(&xdrs);
        benchmark::DoNotOptimize(reply.hostMatrix);
        // The caller's record builder takes the load vectors and GPU arrays;
        // release them here as it would.
        for (int i = 0; i < reply.nHost; i++) {
            free(reply.hostMatrix[i].li);
            reply.hostMatrix[i].li = nullptr;
            free(reply.hostMatrix[i].gpuInfo.gpus);
            reply.hostMatrix[i].gpuInfo.gpus = nullptr;
        }
    }
    xdr_vnfree(
        [](XDR *x, void *d, VNHeader *h, void *) -> bool_t {
            return xdr_hostInfoReply(x, static_cast<hostInfoReply *>(d), h);
        },
        &reply, &hdr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHosts);
    state.counters["reply_bytes"] = static_cast<double>(wire.size());
}

BENCHMARK(BM_HostInfoReplyDecode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

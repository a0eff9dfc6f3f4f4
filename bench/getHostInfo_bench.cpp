// Host information of 10,000 hosts from the loopback stand-in of the
// cluster-information daemon: one whole vnGetHostInfo per iteration, the
// stand-in's encoding, the TCP exchange and the client's decoding included.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "vnls/vnls.h"
#include "vorn/clusterinfo.h"
#include "vorn/error.h"
#include "vorn/lsapi.h"

namespace {

constexpr int HOSTS = 10000;

vorn::sim::Scenario manyHosts()
{
    vorn::sim::Scenario s;
    s.types = {"linux"};
    s.models = {{"x86", 2.0f}};
    for (int i = 0; i < HOSTS; i++) {
        vorn::sim::SimHost h;
        h.name = "node" + std::to_string(i);
        h.type = "linux";
        h.model = "x86";
        h.maxCpus = 64;
        h.maxMem = 262144;
        h.maxSwap = 8192;
        h.maxGpus = i % 8 == 0 ? 4 : 0;
        for (int k = 0; k < VN_NUM_BUILTIN_INDEX; k++)
            h.li[static_cast<size_t>(k)] = static_cast<float>(i % 100) / 10.0f + static_cast<float>(k);
        s.hosts.push_back(h);
    }
    return s;
}

// The library keeps the daemon's port for the process, so the stand-in and
// the environment are set up once for every run of the benchmark.
char dir[] = "/tmp/vorn-bench-XXXXXX";

vorn::sim::VnlsStandIn &standIn()
{
    static vorn::sim::VnlsStandIn vnls(manyHosts());
    static bool ready = [] {
        if (mkdtemp(dir) == nullptr)
            return false;
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        host[std::strcspn(host, ".")] = '\0';
        std::ofstream(std::string(dir) + "/hosts") << "127.0.1.1 " << host << "\n";
        setenv("VN_ENVDIR", dir, 1);
        setenv("VN_LS_PORT", std::to_string(vnls.udpPort()).c_str(), 1);
        setenv("VN_API_CONNTIMEOUT", "1", 1);
        setenv("VN_API_RECVTIMEOUT", "10", 1);
        std::atexit([] { std::filesystem::remove_all(dir); });
        return true;
    }();
    (void)ready;
    return vnls;
}

void BM_GetHostInfo10000(benchmark::State &state)
{
    vorn::sim::VnlsStandIn &vnls = standIn();
    for (auto _ : state) {
        int n = 0;
        hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, EXTENDED_INFO);
        if (hosts == nullptr || n != HOSTS) {
            for (const auto &r : vnls.requests())
                fprintf(stderr, "req %d %s %s\n", r.code, r.destination.c_str(), r.tcp ? "tcp" : "udp");
            state.SkipWithError(vnSysMsg());
            break;
        }
        benchmark::DoNotOptimize(hosts[n - 1].li[0]);
    }
    state.SetItemsProcessed(state.iterations() * HOSTS);
}

BENCHMARK(BM_GetHostInfo10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

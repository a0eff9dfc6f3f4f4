// Host name work on a cluster of 10,000 hosts: loading the host file and
// answering names from the cache, then expanding and condensing host lists.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/hostcache.h"
#include "core/hostlist.h"

namespace {

constexpr int HOSTS = 10000;

std::string nodeName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "node%05d", i);
    return name;
}

// A configuration directory whose host file lists every node, chosen
// through the environment before the first look-up reads it.
struct HostFile {
    std::string dir;
    HostFile()
    {
        char pattern[] = "/tmp/vorn-bench-XXXXXX";
        dir = mkdtemp(pattern);
        FILE *f = std::fopen((dir + "/hosts").c_str(), "w");
        for (int i = 0; i < HOSTS; ++i)
            std::fprintf(f, "10.%d.%d.%d %s.cluster.example %s-ib\n", i >> 16 & 255, i >> 8 & 255, i & 255,
                         nodeName(i).c_str(), nodeName(i).c_str());
        std::fclose(f);
        setenv("VN_ENVDIR", dir.c_str(), 1);
    }
    ~HostFile() { std::filesystem::remove_all(dir); }
};

void BM_CachedNameLookups(benchmark::State &state)
{
    static HostFile file;
    std::vector<std::string> names;
    for (int i = 0; i < HOSTS; ++i)
        names.push_back(nodeName(i) + (i % 2 ? ".cluster.example" : ""));
    if (Gethostbyname_("node09999") == nullptr) {
        state.SkipWithError("the host file was not read");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Gethostbyname_(names[i].c_str()));
        i = (i + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedNameLookups);

void BM_ExpandRange(benchmark::State &state)
{
    for (auto _ : state) {
        int n = 0;
        benchmark::DoNotOptimize(expandCompactHost("node[00000-09999] login1 login2", &n));
    }
    state.SetItemsProcessed(state.iterations() * (HOSTS + 2));
}
BENCHMARK(BM_ExpandRange);

void BM_CondenseShuffled(benchmark::State &state)
{
    std::string list;
    // Every third node missing, in a scattered order, so that many ranges form.
    for (int i = 0; i < HOSTS; ++i) {
        const int n = (i * 7919) % HOSTS;
        if (n % 3 != 0)
            list += nodeName(n) + " ";
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(condenseHostListStr(list.c_str()));
    state.SetItemsProcessed(state.iterations() * (HOSTS * 2 / 3));
}
BENCHMARK(BM_CondenseShuffled);

}  // namespace

BENCHMARK_MAIN();

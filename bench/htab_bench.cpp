// Inserting and looking up a million host-like string keys in the library's
// growing dictionary, side by side with std::unordered_map in the same run.
// After the runs, the ratio of each pair (dictionary time / map time) is
// printed.
#include "core/htab.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int KEYS = 1000000;

// Key set 0: random 16-character names. Key set 1: host names numbered in
// sequence, as a cluster names its nodes; the dictionary's bucket rule
// (base 128 modulo 2^k + 1) crowds such names into few buckets.
std::vector<std::string> makeKeys(int set)
{
    std::vector<std::string> v;
    v.reserve(KEYS);
    std::mt19937 rng(1);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < KEYS; i++) {
        if (set == 0) {
            std::string k(16, ' ');
            for (char &c : k)
                c = alphabet[rng() % 36];
            v.push_back(k);
        } else {
            v.push_back("node" + std::to_string(i) + ".rack" + std::to_string(i % 97) + ".example");
        }
    }
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

const std::vector<std::string> &keys(int set)
{
    static const std::vector<std::string> k[2] = {makeKeys(0), makeKeys(1)};
    return k[set];
}

std::vector<std::string> shuffled(std::vector<std::string> v)
{
    std::shuffle(v.begin(), v.end(), std::mt19937(2));
    return v;
}

// The lookups ask for every key once, in another order than insertion.
const std::vector<std::string> &probes(int set)
{
    static const std::vector<std::string> p[2] = {shuffled(keys(0)), shuffled(keys(1))};
    return p[set];
}

void HTabInsert(benchmark::State &state)
{
    const auto &k = keys(state.range(0));
    for (auto _ : state) {
        hTab tab;
        h_initTab_(&tab, 0);
        for (const std::string &key : k)
            benchmark::DoNotOptimize(h_addEnt_(&tab, key.c_str(), nullptr));
        state.PauseTiming();
        h_freeRefTab_(&tab);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void UnorderedMapInsert(benchmark::State &state)
{
    const auto &k = keys(state.range(0));
    for (auto _ : state) {
        auto *map = new std::unordered_map<std::string, void *>;
        for (const std::string &key : k)
            benchmark::DoNotOptimize(map->emplace(key, nullptr));
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void HTabLookup(benchmark::State &state)
{
    hTab tab;
    h_initTab_(&tab, 0);
    for (const std::string &key : keys(state.range(0)))
        h_addEnt_(&tab, key.c_str(), nullptr);
    const auto &p = probes(state.range(0));
    for (auto _ : state)
        for (const std::string &key : p)
            benchmark::DoNotOptimize(h_getEnt_(&tab, key.c_str()));
    state.SetItemsProcessed(state.iterations() * KEYS);
    h_freeRefTab_(&tab);
}

void UnorderedMapLookup(benchmark::State &state)
{
    std::unordered_map<std::string, void *> map;
    for (const std::string &key : keys(state.range(0)))
        map.emplace(key, nullptr);
    const auto &p = probes(state.range(0));
    for (auto _ : state)
        for (const std::string &key : p)
            benchmark::DoNotOptimize(map.find(key));
    state.SetItemsProcessed(state.iterations() * KEYS);
}

BENCHMARK(HTabInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UnorderedMapInsert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HTabLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UnorderedMapLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that the pairs can be compared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions, the fastest run of each stands for it: on a
        // shared machine the noise only ever adds time.
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            double t = r.real_accumulated_time / r.iterations;
            auto [it, fresh] = perIteration.emplace(r.run_name.str(), t);
            if (!fresh && t < it->second)
                it->second = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        for (const char *set : {"/0", "/1"}) {
            for (const char *op : {"Insert", "Lookup"}) {
                auto h = perIteration.find(std::string("HTab") + op + set);
                auto m = perIteration.find(std::string("UnorderedMap") + op + set);
                if (h == perIteration.end() || m == perIteration.end())
                    continue;
                std::printf("%s of %d keys (set %s): hTab %.1f ms, std::unordered_map %.1f ms, ratio %.2f\n",
                            op, KEYS, set + 1, h->second * 1e3, m->second * 1e3, h->second / m->second);
            }
        }
    }

private:
    std::map<std::string, double> perIteration;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

// Speed of the cluster collector outside the client library: joining the
// batch host view and the cluster-information records of a large cluster,
// sending its per-host gauges and gathering them. Between iterations the
// memory freed is given back to the system, as the server does between
// scrapes.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/exporter_main.h"
#include "cluster_collector.h"

namespace {

// Host records of a cluster of n hosts, as the collector copies them out of
// the library's replies.
struct Cluster {
    std::vector<std::string> names;
    std::vector<float> load, li;
    std::vector<qel::BatchHostView> batch;
    std::vector<qel::InfoHostView> info;

    explicit Cluster(int n) : load(13, 0.0f), li(13, 1.5f)
    {
        load[11] = 2;
        for (int i = 0; i < n; ++i)
            names.push_back("node" + std::to_string(i));
        for (int i = 0; i < n; ++i) {
            batch.push_back(qel::BatchHostView{names[i], i % 7 == 0 ? 0x800 : 0, 64, i % 64, 0, 0, 1, load.data(), 13});
            info.push_back(qel::InfoHostView{names[i], "x86_64", 64, 262144, 8192, li.data(), 13});
        }
    }
};

// The collector's steps on records already copied out of the library: what
// Collect does once the library has answered.
class Replay : public qel::Collector {
public:
    explicit Replay(const Cluster &cluster) : cluster_(cluster) {}
    void Describe(std::vector<qel::DescPtr> &out) const override { collector_.Describe(out); }
    void Collect(qel::SampleSink &sink) override
    {
        scrape_.clear();
        scrape_.hosts.reserve(cluster_.batch.size());
        qel::AddBatchHosts(cluster_.batch, scrape_);
        qel::AddInfoHosts(cluster_.info, scrape_);
        collector_.Emit(scrape_, sink);
    }

private:
    const Cluster &cluster_;
    qel::ClusterCollector collector_;
    // Kept from one scrape to the next, as the collector keeps it.
    qel::ClusterScrape scrape_;
};

// Page faults of this process that found the page in memory or made it.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Gathers the collector's samples as a scrape does.
void BM_CollectHosts(benchmark::State &state)
{
    const Cluster cluster(static_cast<int>(state.range(0)));
    qel::Registry registry;
    registry.Register(std::make_shared<Replay>(cluster));
    size_t samples = 0;
    long faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        {
            const qel::Gathered gathered = registry.Gather();
            samples = gathered.SampleCount();
            state.PauseTiming();
        }
        faults += minorFaults() - before;
        malloc_trim(0);
        state.ResumeTiming();
    }
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["faults_per_scrape"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.counters["ns_per_host"] = benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CollectHosts)->ArgName("hosts")->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return qel::bench::RunAsExporter(argc, argv); }

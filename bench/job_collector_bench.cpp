// Speed of the job collector: parsing and aggregating a large vjobs output,
// gathering the resulting families and serialising them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "exposition.h"
#include "job_collector.h"

namespace {

// A vjobs output of n lines (about 95 bytes each); runningShare of them RUN.
std::string makeVjobs(int n, double runningShare)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(0, 1);
    std::string out;
    out.reserve(static_cast<size_t>(n) * 100);
    const char *pendOrSusp[] = {"PEND", "SSUSP", "PSUSP", "USUSP"};
    for (int i = 0; i < n; ++i) {
        const char *stat = u(rng) < runningShare ? "RUN" : pendOrSusp[i % 4];
        out += std::to_string(1000000 + i) + "|" + stat + "|user" + std::to_string(i % 2000) + "|group" +
               std::to_string(i % 150) + "|queue" + std::to_string(i % 500) + "|app" + std::to_string(i % 80) +
               "|4|" + (i % 7 ? "4" : "-") + "|mem:4096;gpu:" + std::to_string(i % 3) + "|123456.7|0.87|20480|1024|1234|16|8192|" +
               std::to_string(i % 2) + "\n";
    }
    return out;
}

std::string makeVqueues(int queues)
{
    std::string out = "QUEUE_NAME      STATUS          MAXAVAIL_SLOTS MAXAVAIL_GPUS\n";
    for (int q = 0; q < queues; ++q)
        out += "queue" + std::to_string(q) + "        Open:Active     1024           64\n";
    return out;
}

void BM_ParseAndAggregate(benchmark::State &state)
{
    const std::string jobs = makeVjobs(200000, 0.8);
    const std::string queues = makeVqueues(500);
    for (auto _ : state) {
        qel::JobScrape scrape;
        qel::ParseJobs(jobs, scrape);
        qel::ParseQueues(queues, scrape);
        benchmark::DoNotOptimize(scrape);
    }
    state.SetItemsProcessed(state.iterations() * 200500);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jobs.size() + queues.size()));
    state.counters["vjobs_MB"] = static_cast<double>(jobs.size()) / 1e6;
}
BENCHMARK(BM_ParseAndAggregate)->Unit(benchmark::kMillisecond);

// The output fed in 64 KiB pieces, as the collector reads it from the pipe,
// with the setting max_run_jobs given: -1 keeps every running job's record,
// 0 (per-job gauges off) keeps none.
void BM_ParseAndAggregateChunked(benchmark::State &state)
{
    const std::string jobs = makeVjobs(200000, 0.8);
    const std::string queues = makeVqueues(500);
    const long long setting = state.range(0);
    constexpr size_t kPiece = 65536;
    size_t kept = 0;
    for (auto _ : state) {
        qel::JobScrape scrape;
        qel::JobParser parser(scrape, [setting] { return setting; });
        const std::string_view text = jobs;
        for (size_t i = 0; i < text.size(); i += kPiece)
            parser.Feed(text.substr(i, kPiece));
        parser.Finish();
        qel::ParseQueues(queues, scrape);
        kept = scrape.jobs.size();
        benchmark::DoNotOptimize(scrape);
    }
    state.SetItemsProcessed(state.iterations() * 200500);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jobs.size() + queues.size()));
    state.counters["kept_jobs"] = static_cast<double>(kept);
}
BENCHMARK(BM_ParseAndAggregateChunked)->ArgName("max_run_jobs")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond);

// A collector that emits a scrape parsed once, so the benchmarks below time
// gathering and serialising alone.
class ParsedCollector : public qel::Collector {
public:
    explicit ParsedCollector(qel::JobScrape s) : scrape_(std::move(s)) {}
    void Describe(std::vector<qel::DescPtr> &out) const override { inner_.Describe(out); }
    void Collect(qel::SampleSink &sink) override
    {
        inner_.Emit(scrape_, [] { return -1LL; }, sink);
    }

private:
    qel::JobScrape scrape_;
    qel::JobCollector inner_{nullptr, nullptr};
};

qel::Registry &perJobRegistry()
{
    static qel::Registry *r = [] {
        qel::JobScrape scrape;
        qel::ParseJobs(makeVjobs(200000, 1.0), scrape);
        qel::ParseQueues(makeVqueues(500), scrape);
        auto *reg = new qel::Registry;
        reg->Register(std::make_shared<ParsedCollector>(std::move(scrape)));
        return reg;
    }();
    return *r;
}

void BM_GatherPerJob(benchmark::State &state)
{
    qel::Registry &reg = perJobRegistry();
    size_t samples = 0;
    for (auto _ : state) {
        auto gathered = reg.Gather();
        samples = gathered.SampleCount();
        benchmark::DoNotOptimize(gathered);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples));
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_GatherPerJob)->Unit(benchmark::kMillisecond);

void BM_SerializePerJob(benchmark::State &state)
{
    const auto gathered = perJobRegistry().Gather();
    const size_t samples = gathered.SampleCount();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = qel::Exposition(gathered, state.range(0) != 0);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples));
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SerializePerJob)->Arg(0)->Arg(1)->ArgName("gzip")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

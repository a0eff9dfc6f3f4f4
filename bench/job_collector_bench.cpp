// Speed of the job collector: parsing and aggregating a large vjobs output,
// gathering the resulting families and serialising them. Where a floor
// exists (counting the lines of the same bytes, copying the same output) it
// is timed in the same iterations and the time is reported as a multiple of
// it (x_floor), so a loaded machine slows both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/exporter_main.h"
#include "exposition.h"
#include "job_collector.h"
#include "separators.h"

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

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The floor of any parse: one pass that counts the newlines, as `wc -l`
// does, a memchr from each newline to the next.
size_t countLines(std::string_view text)
{
    size_t lines = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p != end) {
        const void *nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (nl == nullptr)
            break;
        ++lines;
        p = static_cast<const char *>(nl) + 1;
    }
    return lines;
}

// Times body and the floor pass in each iteration; the benchmark's time is
// the body's alone.
template <typename Body>
void againstLineCount(benchmark::State &state, std::string_view text, Body &&body)
{
    double bodyTotal = 0, floorTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        body();
        const double took = seconds(start);
        bodyTotal += took;
        state.SetIterationTime(took);
        start = Clock::now();
        benchmark::DoNotOptimize(countLines(text));
        floorTotal += seconds(start);
    }
    state.counters["floor_ms"] = floorTotal * 1e3 / static_cast<double>(state.iterations());
    state.counters["x_floor"] = bodyTotal / floorTotal;
}

void BM_ParseAndAggregate(benchmark::State &state)
{
    const std::string jobs = makeVjobs(200000, 0.8);
    const std::string queues = makeVqueues(500);
    againstLineCount(state, jobs, [&] {
        qel::JobScrape scrape;
        qel::ParseJobs(jobs, scrape);
        qel::ParseQueues(queues, scrape);
        benchmark::DoNotOptimize(scrape);
    });
    state.SetItemsProcessed(state.iterations() * 200500);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jobs.size() + queues.size()));
    state.counters["vjobs_MB"] = static_cast<double>(jobs.size()) / 1e6;
}
BENCHMARK(BM_ParseAndAggregate)->Unit(benchmark::kMillisecond)->UseManualTime();

// The lines of text in an order of their own, the same on every run.
std::string shuffledLines(const std::string &text)
{
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at) + 1;
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end;
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
    std::string out;
    out.reserve(text.size());
    for (std::string_view line : lines)
        out += line;
    return out;
}

// The output fed in 64 KiB pieces, as the collector reads it from the pipe,
// with the setting max_run_jobs given: -1 keeps every running job's record,
// 0 (per-job gauges off) keeps none. The jobs come in id order, as vjobs
// lists them, or shuffled, so that each running job's record is looked up
// by its id.
void BM_ParseAndAggregateChunked(benchmark::State &state)
{
    const std::string jobs = state.range(1) != 0 ? makeVjobs(200000, 0.8) : shuffledLines(makeVjobs(200000, 0.8));
    const std::string queues = makeVqueues(500);
    const long long setting = state.range(0);
    constexpr size_t kPiece = 65536;
    size_t kept = 0;
    againstLineCount(state, jobs, [&] {
        qel::JobScrape scrape;
        qel::JobParser parser(scrape, [setting] { return setting; });
        const std::string_view text = jobs;
        for (size_t i = 0; i < text.size(); i += kPiece)
            parser.Feed(text.substr(i, kPiece));
        parser.Finish();
        qel::ParseQueues(queues, scrape);
        kept = scrape.jobs.size();
        benchmark::DoNotOptimize(scrape);
    });
    state.SetItemsProcessed(state.iterations() * 200500);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jobs.size() + queues.size()));
    state.counters["kept_jobs"] = static_cast<double>(kept);
}
BENCHMARK(BM_ParseAndAggregateChunked)
    ->ArgNames({"max_run_jobs", "in_id_order"})
    ->Args({-1, 1})
    ->Args({-1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// What a line costs at the least, whatever the parse does with it: every
// '|' and newline found (as the parse finds them) and the bytes of its four keys (user to category, side by
// side in the line) hashed once. Its x_floor is how near the line-count
// floor any parse that aggregates by those keys can come.
uint64_t splitAndHash(std::string_view text)
{
    const char *const base = text.data();
    uint64_t sum = 0;
    size_t bars = 0, lineStart = 0, keysStart = 0, keysEnd = 0;
    auto separator = [&](size_t pos) {
        if (base[pos] == '|') {
            ++bars;
            if (bars == 2)
                keysStart = pos + 1;
            else if (bars == 6)
                keysEnd = pos;
            return;
        }
        if (bars >= 6) {
            // One multiply per eight bytes, as a short-key hash does.
            uint64_t h = keysEnd - keysStart;
            for (size_t i = keysStart; i < keysEnd; i += 8) {
                uint64_t w = 0;
                std::memcpy(&w, base + i, std::min<size_t>(8, keysEnd - i));
                h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
            }
            sum += h ^ (h >> 32);
        }
        bars = 0;
        lineStart = pos + 1;
    };
    qel::ForEachSeparator(text, separator);
    return sum + lineStart;
}

void BM_SplitAndHashFloor(benchmark::State &state)
{
    const std::string jobs = makeVjobs(200000, 0.8);
    againstLineCount(state, jobs, [&] { benchmark::DoNotOptimize(splitAndHash(jobs)); });
    state.SetItemsProcessed(state.iterations() * 200000);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jobs.size()));
}
BENCHMARK(BM_SplitAndHashFloor)->Unit(benchmark::kMillisecond)->UseManualTime();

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

constexpr int kPerJobJobs = 200000;

qel::Registry &perJobRegistry()
{
    static qel::Registry *r = [] {
        qel::JobScrape scrape;
        qel::ParseJobs(makeVjobs(kPerJobJobs, 1.0), scrape);
        qel::ParseQueues(makeVqueues(500), scrape);
        auto *reg = new qel::Registry;
        reg->Register(std::make_shared<ParsedCollector>(std::move(scrape)));
        return reg;
    }();
    return *r;
}

// Gathers reg once an iteration; reports the samples and the time per sample.
void gatherEach(benchmark::State &state, const qel::Registry &reg)
{
    size_t samples = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto gathered = reg.Gather();
        total += seconds(start);
        samples = gathered.SampleCount();
        benchmark::DoNotOptimize(gathered);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples));
    state.counters["ns_per_sample"] = total * 1e9 / static_cast<double>(samples * state.iterations());
    state.counters["samples"] = static_cast<double>(samples);
}

// Also what the gathered scrape holds against the text it is written as,
// both per job: the room of every buffer it keeps, used or not.
void BM_GatherPerJob(benchmark::State &state)
{
    gatherEach(state, perJobRegistry());
    const auto gathered = perJobRegistry().Gather();
    const double jobs = static_cast<double>(kPerJobJobs);
    state.counters["held_B_per_job"] = static_cast<double>(gathered.MemoryBytes()) / jobs;
    state.counters["text_B_per_job"] = static_cast<double>(qel::Exposition(gathered, false).size()) / jobs;
}
BENCHMARK(BM_GatherPerJob)->Unit(benchmark::kMillisecond);

// Gathering alone: 200,000 samples, each with its own label values (one or
// five labels), in families of 20,000 sent one family after another.
class LabelledCollector : public qel::Collector {
public:
    explicit LabelledCollector(int labels)
    {
        std::vector<std::string> names;
        for (int l = 0; l < labels; ++l)
            names.push_back("label" + std::to_string(l));
        for (int f = 0; f < kFamilies; ++f)
            descs_.push_back(qel::NewDesc("family_" + std::to_string(f), "help", names));
        for (size_t i = 0; i < kPerFamily; ++i)
            for (int l = 0; l < labels; ++l)
                values_.push_back("value" + std::to_string(l) + "_" + std::to_string(100000 + i));
        labels_ = static_cast<size_t>(labels);
    }
    void Describe(std::vector<qel::DescPtr> &out) const override { out.insert(out.end(), descs_.begin(), descs_.end()); }
    void Collect(qel::SampleSink &sink) override
    {
        sink.Reserve(kFamilies * kPerFamily);
        for (const qel::DescPtr &d : descs_)
            for (size_t i = 0; i < kPerFamily; ++i) {
                const std::string *v = &values_[i * labels_];
                if (labels_ == 1)
                    sink.Gauge(d, 1.5, {v[0]});
                else
                    sink.Gauge(d, 1.5, {v[0], v[1], v[2], v[3], v[4]});
            }
    }
    static constexpr int kFamilies = 10;
    static constexpr size_t kPerFamily = 20000;

private:
    std::vector<qel::DescPtr> descs_;
    std::vector<std::string> values_;
    size_t labels_;
};

void BM_GatherLabels(benchmark::State &state)
{
    qel::Registry reg;
    reg.Register(std::make_shared<LabelledCollector>(static_cast<int>(state.range(0))));
    gatherEach(state, reg);
}
BENCHMARK(BM_GatherLabels)->ArgName("labels")->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// The streamed writer, as every HTTP/1.1 scrape is answered: pieces handed
// on and dropped. The floor is copying the same number of bytes through one
// reused piece.
void BM_SerializePerJob(benchmark::State &state)
{
    const auto gathered = perJobRegistry().Gather();
    const size_t samples = gathered.SampleCount();
    const bool gzip = state.range(0) != 0;
    const std::string plain = qel::Exposition(gathered, false);
    std::string piece(256 * 1024, '\0');
    size_t bytes = 0;
    double bodyTotal = 0, floorTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        bytes = 0;
        qel::WriteExposition(gathered, gzip, [&](std::string_view p) {
            bytes += p.size();
            benchmark::DoNotOptimize(p.data());
            return true;
        });
        const double took = seconds(start);
        bodyTotal += took;
        state.SetIterationTime(took);
        start = Clock::now();
        for (size_t i = 0; i < plain.size(); i += piece.size()) {
            const size_t n = std::min(piece.size(), plain.size() - i);
            std::memcpy(piece.data(), plain.data() + i, n);
            benchmark::DoNotOptimize(piece.data());
        }
        floorTotal += seconds(start);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples));
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["floor_ms"] = floorTotal * 1e3 / static_cast<double>(state.iterations());
    state.counters["x_floor"] = bodyTotal / floorTotal;
}
BENCHMARK(BM_SerializePerJob)->Arg(0)->Arg(1)->ArgName("gzip")->Unit(benchmark::kMillisecond)->UseManualTime();

// The whole text at once, as an HTTP/1.0 client is answered.
void BM_WholeTextPerJob(benchmark::State &state)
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
    state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WholeTextPerJob)->Arg(0)->Arg(1)->ArgName("gzip")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return qel::bench::RunAsExporter(argc, argv); }

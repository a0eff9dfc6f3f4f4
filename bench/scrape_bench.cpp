// A whole scrape of a large simulated cluster: the built exporter against the
// stand-in daemons and batch commands on loopback. Reports the scrape's wall
// time, the exporter's CPU time and page faults per scrape, its peak resident
// memory, and its resident memory when idle after start and after the last
// scrape. A first scrape runs before the timed ones and is reported as a
// multiple of them. The same figures for a cluster of three hosts weigh the
// job path alone. Later scrapes, after five, give the CPU time and page
// faults of a scrape with the whole job list and with none. Another
// benchmark scrapes a cluster twice as large a hundred times and reports how
// the resident memory moved; a last one has 50 scrapers ask the sample
// cluster at once, again and again, for 30 s.
// QEL_BENCH_EXPORTER, when set, names an exporter binary to measure in place
// of the built one, so that two builds can be compared on one machine with
// the same stand-ins.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exporter/support/exporter_process.h"

namespace {

using qel::test::ClusterStandIns;
using qel::test::ConnectLoopback;
using qel::test::ExporterProcess;
using qel::test::TempDir;

constexpr int kJobs = 200000;

void writeCluster(const TempDir &dir, int kHosts, int jobCount)
{
    std::ostringstream ls, sched, jobs, queues;
    ls << "cluster big\nmaster ip-127-0-0-1\nmanager root\nmodel x86_64 1.0\n";
    sched << "hosts 0 0";
    for (int i = 0; i < kHosts; ++i) {
        const std::string name = "node" + std::to_string(i);
        ls << "host " << name << " linux x86_64 64 262144 8192 " << (i % 4 == 0 ? 8 : 0)
           << " li=1.5,2.5,3.5,0.5,0,120,86400,0,40960,4096,131072," << (i % 4 == 0 ? 8 : 0) << ",0\n";
        sched << ' ' << name << ",maxJobs=64,run=" << i % 64 << ",reserve=1,gpu=" << (i % 4 == 0 ? 2 : 0);
    }
    sched << '\n';
    queues << "QUEUE_NAME STATUS MAXAVAIL_SLOTS MAXAVAIL_GPUS\n";
    for (int q = 0; q < 500; ++q)
        queues << "queue" << q << " Open:Active 1024 64\n";
    for (int j = 0; j < jobCount; ++j)
        jobs << 1000000 + j << "|RUN|user" << j % 2000 << "|group" << j % 150 << "|queue" << j % 500 << "|app"
             << j % 80 << "|4|4|mem:4096;gpu:1|123456.7|0.87|20480|1024|1234|16|8192|-\n";
    dir.Write("vnls.scenario", ls.str());
    dir.Write("vnsched.scenario", sched.str());
    dir.Write("vjobs.out", jobs.str());
    dir.Write("vqueues.out", queues.str());
}

// Fetches /metrics and throws the body away as it arrives, so the figures
// are the exporter's and not the cost of keeping tens of megabytes here.
// Returns the status code and counts the bytes received.
int drainMetrics(int port, bool gzip, size_t &bytes)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return 0;
    const std::string request = std::string("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n") +
                                (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    thread_local std::vector<char> buf(1 << 20);
    std::string head;
    bytes = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        if (head.size() < 12)
            head.append(buf.data(), static_cast<size_t>(std::min<ssize_t>(n, 12)));
        bytes += static_cast<size_t>(n);
    }
    ::close(fd);
    return head.size() >= 12 ? std::atoi(head.c_str() + 9) : 0;
}

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
double statusKb(pid_t pid, const std::string &key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1));
    return 0;
}

// Field n (counted from 1, as proc(5) counts them) of /proc/<pid>/stat.
double statField(pid_t pid, int n)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name, field 2, is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    for (int i = 3; fields >> f; ++i)
        if (i == n)
            return std::stod(f);
    return 0;
}

// User plus system CPU seconds of a process.
double cpuSeconds(pid_t pid)
{
    return (statField(pid, 14) + statField(pid, 15)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Page faults of a process that did not read a file: each one the kernel
// found a page for, or cleared one.
double minorFaults(pid_t pid) { return statField(pid, 10); }

// The exporter and the stand-ins serving a cluster of hosts hosts; the
// setting perJob turns the per-job gauges on.
class ScrapeSetup {
public:
    ScrapeSetup(int hosts, bool perJob, int jobs = kJobs)
    {
        writeCluster(data_, hosts, jobs);
        envDir_.Write("qel-exporter.yaml", perJob ? "max_run_jobs: -1\n" : "max_run_jobs: 0\n");
        daemons_ = std::make_unique<ClusterStandIns>(data_.path() + "/vnls.scenario", data_.path() + "/vnsched.scenario");
        if (!daemons_->ready())
            return;
        auto env = daemons_->Environment(envDir_);
        env["SIM_SCENARIO"] = data_.path();
        const char *binary = std::getenv("QEL_BENCH_EXPORTER");
        exporter_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", qel::test::kAnyLoopbackPort}, env,
                                                      std::nullopt, binary != nullptr ? binary : "");
        port_ = exporter_->ListeningPort();
        ready_ = port_ > 0;
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    pid_t pid() const { return exporter_->pid(); }

private:
    TempDir data_, envDir_;
    std::unique_ptr<ClusterStandIns> daemons_;
    std::unique_ptr<ExporterProcess> exporter_;
    int port_ = 0;
    bool ready_ = false;
};

double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Resident memory once a scrape has ended: the exporter gives memory back
// after the answer is out, which the client may see a moment before.
double settledRssMb(pid_t pid)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return statusKb(pid, "VmRSS") / 1024;
}

// Timed scrapes of a cluster of hosts hosts, after a first one.
void timeScrapes(benchmark::State &state, int hosts, bool perJob, bool gzip)
{
    ScrapeSetup setup(hosts, perJob);
    if (!setup.ready()) {
        state.SkipWithError("exporter or stand-ins did not start");
        return;
    }
    const int port = setup.port();
    state.counters["idle_rss_MB"] = statusKb(setup.pid(), "VmRSS") / 1024;
    // The first scrape also opens the library's connections and fills its
    // caches; it is reported on its own and the timed scrapes follow it.
    const auto firstStart = std::chrono::steady_clock::now();
    size_t bytes = 0;
    if (drainMetrics(port, gzip, bytes) != 200) {
        state.SkipWithError("first scrape failed");
        return;
    }
    const double firstMs = millisSince(firstStart);
    state.counters["first_scrape_ms"] = firstMs;
    state.counters["first_cpu_s"] = cpuSeconds(setup.pid());
    double cpu = 0, wall = 0, faults = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(setup.pid()), faultsBefore = minorFaults(setup.pid());
        const auto start = std::chrono::steady_clock::now();
        const int status = drainMetrics(port, gzip, bytes);
        wall += millisSince(start);
        cpu += cpuSeconds(setup.pid()) - before;
        faults += minorFaults(setup.pid()) - faultsBefore;
        if (status != 200) {
            state.SkipWithError("scrape failed");
            return;
        }
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_s_per_scrape"] = cpu / n;
    state.counters["faults_per_scrape"] = faults / n;
    state.counters["first_x_later"] = firstMs / (wall / n);
    state.counters["peak_rss_MB"] = statusKb(setup.pid(), "VmHWM") / 1024;
    state.counters["after_rss_MB"] = settledRssMb(setup.pid());
    state.counters["response_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_WholeScrape(benchmark::State &state) { timeScrapes(state, 10000, state.range(0) != 0, state.range(1) != 0); }
BENCHMARK(BM_WholeScrape)
    ->ArgNames({"per_job", "gzip"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The job path: three hosts, so that nearly all of a scrape is the 200,000
// job lines.
void BM_JobPathScrape(benchmark::State &state) { timeScrapes(state, 3, state.range(0) != 0, false); }
BENCHMARK(BM_JobPathScrape)->ArgName("per_job")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Later scrapes of 10,000 hosts, with the whole vjobs text and with an empty
// one (the cluster path alone): five scrapes first, then ten measured for the
// exporter's CPU time (all its threads, ended ones too) and page faults.
void BM_LaterScrape(benchmark::State &state)
{
    ScrapeSetup setup(10000, false, state.range(0) != 0 ? kJobs : 0);
    if (!setup.ready()) {
        state.SkipWithError("exporter or stand-ins did not start");
        return;
    }
    size_t bytes = 0;
    for (int i = 0; i < 5; ++i)
        if (drainMetrics(setup.port(), false, bytes) != 200) {
            state.SkipWithError("warm-up scrape failed");
            return;
        }
    const double cpuBefore = cpuSeconds(setup.pid()), faultsBefore = minorFaults(setup.pid());
    for (auto _ : state)
        if (drainMetrics(setup.port(), false, bytes) != 200) {
            state.SkipWithError("scrape failed");
            return;
        }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_scrape"] = (cpuSeconds(setup.pid()) - cpuBefore) * 1000 / n;
    state.counters["faults_per_scrape"] = (minorFaults(setup.pid()) - faultsBefore) / n;
}
BENCHMARK(BM_LaterScrape)->ArgName("jobs")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A hundred scrapes of 20,000 hosts: resident memory after the first and
// after the last, and the most it rose between any of them.
void BM_RepeatedScrapes(benchmark::State &state)
{
    ScrapeSetup setup(20000, state.range(0) != 0);
    if (!setup.ready()) {
        state.SkipWithError("exporter or stand-ins did not start");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        double first = 0, lowest = 0, highest = 0;
        for (int i = 0; i < 100; ++i) {
            if (drainMetrics(setup.port(), false, bytes) != 200) {
                state.SkipWithError("scrape failed");
                return;
            }
            const double rss = statusKb(setup.pid(), "VmRSS") / 1024;
            if (i == 0)
                first = lowest = highest = rss;
            lowest = std::min(lowest, rss);
            highest = std::max(highest, rss);
        }
        state.counters["rss_first_MB"] = first;
        state.counters["rss_last_MB"] = settledRssMb(setup.pid());
        state.counters["rss_min_MB"] = lowest;
        state.counters["rss_max_MB"] = highest;
        state.counters["peak_rss_MB"] = statusKb(setup.pid(), "VmHWM") / 1024;
    }
}
BENCHMARK(BM_RepeatedScrapes)->ArgName("per_job")->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Scrapers that each ask again as soon as their answer is in, against the
// sample cluster (sim/scenarios/small): the wall time of a scrape at the
// median and at the 99th percentile, and how many scrapes were answered.
void BM_ParallelScrapers(benchmark::State &state)
{
    const int scrapers = static_cast<int>(state.range(0));
    const std::string sample = std::string(VORN_SOURCE_DIR) + "/sim/scenarios/small";
    TempDir envDir;
    envDir.Write("qel-exporter.yaml", qel::test::ReadFile(sample + "/qel-exporter.yaml"));
    envDir.Write("vn.yaml", qel::test::ReadFile(sample + "/vn.yaml"));
    ClusterStandIns daemons(sample + "/vnls.scenario", sample + "/vnsched.scenario");
    if (!daemons.ready()) {
        state.SkipWithError("stand-ins did not start");
        return;
    }
    auto env = daemons.Environment(envDir);
    env["SIM_SCENARIO"] = sample;
    ExporterProcess exporter({"-l", qel::test::kAnyLoopbackPort}, env);
    const int port = exporter.ListeningPort();
    if (port <= 0) {
        state.SkipWithError("exporter did not start");
        return;
    }
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::vector<double>> times(scrapers);
        std::atomic<int> failed{0};
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < scrapers; ++i)
                threads.emplace_back([&, i] {
                    size_t bytes = 0;
                    while (std::chrono::steady_clock::now() < end) {
                        const auto start = std::chrono::steady_clock::now();
                        if (drainMetrics(port, false, bytes) != 200)
                            ++failed;
                        times[i].push_back(millisSince(start));
                    }
                });
        }
        std::vector<double> all;
        for (const auto &t : times)
            all.insert(all.end(), t.begin(), t.end());
        std::sort(all.begin(), all.end());
        if (all.empty() || failed > 0) {
            state.SkipWithError("scrapes failed");
            return;
        }
        state.counters["scrapes"] = static_cast<double>(all.size());
        state.counters["p50_ms"] = all[all.size() / 2];
        state.counters["p99_ms"] = all[all.size() * 99 / 100];
        state.counters["max_ms"] = all.back();
    }
}
BENCHMARK(BM_ParallelScrapers)->ArgName("scrapers")->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

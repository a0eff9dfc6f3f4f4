// A whole scrape of a large simulated cluster: the built exporter against the
// stand-in daemons and batch commands on loopback. Reports the scrape's wall
// time, the exporter's CPU time per scrape, its peak resident memory, and its
// resident memory when idle after start. A first scrape runs before the timed
// ones.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "exporter/support/exporter_process.h"

namespace {

using qel::test::ClusterStandIns;
using qel::test::ConnectLoopback;
using qel::test::ExporterProcess;
using qel::test::FreePort;
using qel::test::TempDir;

constexpr int kHosts = 10000;
constexpr int kJobs = 200000;

void writeCluster(const TempDir &dir)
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
    for (int j = 0; j < kJobs; ++j)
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
    static char buf[1 << 20];
    std::string head;
    bytes = 0;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        if (head.size() < 12)
            head.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 12)));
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

// User plus system CPU seconds of a process.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14)
            utime = std::stod(f);
        if (i == 15) {
            stime = std::stod(f);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_WholeScrape(benchmark::State &state)
{
    TempDir data, envDir;
    writeCluster(data);
    envDir.Write("qel-exporter.yaml", state.range(0) ? "max_run_jobs: -1\n" : "max_run_jobs: 0\n");
    const bool gzip = state.range(1) != 0;
    ClusterStandIns daemons(data.path() + "/vnls.scenario", data.path() + "/vnsched.scenario");
    if (!daemons.ready()) {
        state.SkipWithError("stand-ins did not start");
        return;
    }
    auto env = daemons.Environment(envDir);
    env["SIM_SCENARIO"] = data.path();
    const int port = FreePort();
    ExporterProcess exporter({"-l", "127.0.0.1:" + std::to_string(port)}, env);
    if (!exporter.WaitListening(port)) {
        state.SkipWithError("exporter did not start");
        return;
    }
    state.counters["idle_rss_MB"] = statusKb(exporter.pid(), "VmRSS") / 1024;
    // The first scrape also opens the library's connections and fills its
    // caches; it is reported on its own and the timed scrapes follow it.
    const auto firstStart = std::chrono::steady_clock::now();
    size_t bytes = 0;
    if (drainMetrics(port, gzip, bytes) != 200) {
        state.SkipWithError("first scrape failed");
        return;
    }
    state.counters["first_scrape_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(exporter.pid());
        const int status = drainMetrics(port, gzip, bytes);
        cpu += cpuSeconds(exporter.pid()) - before;
        if (status != 200) {
            state.SkipWithError("scrape failed");
            return;
        }
    }
    state.counters["cpu_s_per_scrape"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = statusKb(exporter.pid(), "VmHWM") / 1024;
    state.counters["response_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WholeScrape)
    ->ArgNames({"per_job", "gzip"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

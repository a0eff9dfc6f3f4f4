// Job-process control at scale: a job's usage summed from a
// process-information file of up to 10,000 processes (the whole call: the
// refresh request to the daemon's stand-in, the file read and parsed, the
// sums; and the parse alone), and one cgroup sweep over up to 1,000 job
// directories. Both should grow linearly with the count.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/params.h"
#include "exec/psfile.h"
#include "vnps/fake_vnps.h"
#include "vorn/cgroup.h"
#include "vorn/params.h"
#include "vorn/psinfo.h"

namespace {

std::string base;

std::string path(const std::string &rel)
{
    return base + "/" + rel;
}

int benchHost(char *buf, std::size_t size)
{
    std::snprintf(buf, size, "%s", "benchhost");
    return 0;
}

// A job of n processes: its top process 100 in group 100 and 99 other
// groups started by it, each holding its share of the processes, with one
// GPU each. Every process is summed.
std::string jobFile(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        const int pid = 100 + i;
        const int group = i < 100 ? pid : 100 + i % 100;
        const int ppid = i == 0 ? 1 : i < 100 ? 100 : group;
        text += std::to_string(pid) + " " + std::to_string(ppid) + " " + std::to_string(group) +
                " 7 12 3 0 0 40960 20480 128 1 4 100 200 1 " + std::to_string(i % 8) +
                " 512 30 40 1024 worker-process\n";
    }
    return text;
}

void BM_ParseProcessFile(benchmark::State &state)
{
    const std::string text = "16330\n" + jobFile(static_cast<int>(state.range(0)));
    std::vector<vorn::lsPidInfo> procs;
    for (auto _ : state) {
        vorn::readPSBuf(text, procs);
        benchmark::DoNotOptimize(procs.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseProcessFile)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_JobUsage(benchmark::State &state)
{
    static std::unique_ptr<vorn::sim::FakeVnps> vnps;
    const std::string file = path("info/vnps.info.benchhost");
    if (!vnps)
        vnps = std::make_unique<vorn::sim::FakeVnps>(file, "");
    vnps->rewrite(jobFile(static_cast<int>(state.range(0))));
    int groups[] = {100};
    for (auto _ : state) {
        const jRusage *r = getJInfo_(1, groups, 0, 100, nullptr);
        if (r == nullptr || r->npids != state.range(0)) {
            state.SkipWithError("usage not found");
            break;
        }
        benchmark::DoNotOptimize(r->utime);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JobUsage)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// One sweep: the set-up call that finds the counter at 100, over n job
// directories each left with an empty process directory.
void BM_CgroupSweep(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string top = path("cgroup/cpu,cpuacct/vorn");
    int pid = 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (int j = 1; j <= n; ++j) {
            const std::string job = top + "/" + std::to_string(j);
            mkdir(job.c_str(), 0755);
            mkdir((job + "/" + std::to_string(j + 1000000)).c_str(), 0755);
        }
        // The hundred set-ups before the sweep.
        for (int k = 0; k < 100; ++k)
            vnConstrainCPU("vnexe", 4, 4, 1, pid++, VN_CGROUP_ACCT);
        state.ResumeTiming();
        vnConstrainCPU("vnexe", 4, 4, 1, pid++, VN_CGROUP_ACCT);
        state.PauseTiming();
        if (access((top + "/1").c_str(), F_OK) == 0)
            state.SkipWithError("no sweep");
        std::filesystem::remove_all(top + "/vnexe");
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_CgroupSweep)->Arg(125)->Arg(250)->Arg(500)->Arg(1000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // A memory file system where there is one, as the cgroup file system is.
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    tmpl += "/vorn-jobctl-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        return 1;
    base = tmpl;
    for (const char *d : {"etc", "info", "cgroup", "cgroup/cpu,cpuacct"})
        mkdir(path(d).c_str(), 0755);
    if (FILE *f = std::fopen(path("etc/hosts").c_str(), "w")) {
        std::fputs("127.0.0.2 benchhost\n", f);
        std::fclose(f);
    }
    setenv("VN_ENVDIR", path("etc").c_str(), 1);
    unsetenv("VN_CONFDIR");
    setenv("VN_PS_INFODIR", path("info").c_str(), 1);
    setenv("VN_PS_SLEEPTIME", "0", 1);
    setenv("CGROUP_ROOT", path("cgroup").c_str(), 1);
    setenv("CGROUP_CPU", "y", 1);
    vorn::ownHostName = benchHost;
    if (initenv_(nullptr, nullptr) < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(base);
    return 0;
}

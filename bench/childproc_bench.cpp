// The start of a command from a process that holds a large heap: the time to
// start /bin/true and wait for it, and the page faults the starting process
// takes for it, counted as the process writes its whole heap again after each
// start, as the exporter does between the commands of its scrapes. And the
// same start where the kernel refuses close_range, at open-file limits as
// high as the exporter raises its own to.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/childproc.h"
#include "core/support/seccomp_refusal.h"

namespace {

// Starts /bin/true as the exporter starts its commands and waits for it;
// false, with the benchmark told why, when it did not start.
bool startTrue(benchmark::State &state)
{
    static const vorn::ChildSpec spec = [] {
        vorn::ChildSpec s;
        s.program = "/bin/true";
        s.argv = {"true"};
        s.newProcessGroup = true;
        s.parentDeathSignal = SIGKILL;
        return s;
    }();
    const vorn::ChildStart started = vorn::startChild(spec);
    if (started.pid < 0) {
        state.SkipWithError("the command did not start");
        return false;
    }
    int status;
    vorn::waitChild(started.pid, &status);
    return true;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_StartCommand(benchmark::State &state)
{
    const std::size_t heapBytes = static_cast<std::size_t>(state.range(0)) << 20;
    const long page = sysconf(_SC_PAGESIZE);
    std::vector<char> heap(heapBytes, 1);
    long faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        if (!startTrue(state))
            return;
        for (std::size_t i = 0; i < heap.size(); i += static_cast<std::size_t>(page))
            ++heap[i];
        faults += minorFaults() - before;
    }
    benchmark::DoNotOptimize(heap.data());
    state.counters["minflt_per_start"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartCommand)->ArgName("heap_MB")->Arg(0)->Arg(48)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StartCommandCloseRangeRefused(benchmark::State &state)
{
    const rlim_t limit = static_cast<rlim_t>(state.range(0));
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // A limit above the hard one takes privilege; without it the case is
    // skipped.
    const rlimit raised{limit, std::max(limit, saved.rlim_max)};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        state.SkipWithError(("cannot raise the open-file limit: " + std::string(std::strerror(errno))).c_str());
        return;
    }
    // The filter holds for the thread that installs it and what it starts,
    // not for the rest of this program.
    std::thread refused([&] {
        if (!vorn::test::refuseCloseRange(ENOSYS)) {
            state.SkipWithError("cannot install the system-call filter");
            return;
        }
        for (auto _ : state) {
            if (!startTrue(state))
                return;
        }
    });
    refused.join();
    setrlimit(RLIMIT_NOFILE, &saved);
}
BENCHMARK(BM_StartCommandCloseRangeRefused)
    ->ArgName("open_files")
    ->Arg(1024)
    ->Arg(20000)
    ->Arg(1048576)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

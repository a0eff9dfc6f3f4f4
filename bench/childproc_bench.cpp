// The start of a command from a process that holds a large heap: the time to
// start /bin/true and wait for it, and the page faults the starting process
// takes for it, counted as the process writes its whole heap again after each
// start, as the exporter does between the commands of its scrapes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "core/childproc.h"

namespace {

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
    vorn::ChildSpec spec;
    spec.program = "/bin/true";
    spec.argv = {"true"};
    spec.newProcessGroup = true;
    spec.parentDeathSignal = SIGKILL;
    long faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        const vorn::ChildStart started = vorn::startChild(spec);
        if (started.pid < 0) {
            state.SkipWithError("the command did not start");
            return;
        }
        int status;
        vorn::waitChild(started.pid, &status);
        for (std::size_t i = 0; i < heap.size(); i += static_cast<std::size_t>(page))
            ++heap[i];
        faults += minorFaults() - before;
    }
    benchmark::DoNotOptimize(heap.data());
    state.counters["minflt_per_start"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartCommand)->ArgName("heap_MB")->Arg(0)->Arg(48)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

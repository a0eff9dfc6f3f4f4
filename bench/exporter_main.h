// The main of a benchmark program that measures the exporter's own code.
#ifndef QEL_BENCH_EXPORTER_MAIN_H
#define QEL_BENCH_EXPORTER_MAIN_H

#include <benchmark/benchmark.h>

#include "allocator.h"

namespace qel::bench {

// Runs the program's benchmarks with the allocator set up as the exporter
// sets it (huge pages), so the memory a scrape takes costs here what it
// costs there; GLIBC_TUNABLES given to the run stands.
inline int RunAsExporter(int argc, char **argv)
{
    PreferHugePages(argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qel::bench

#endif

// Decoding a job-information stream of jobInfoEnt records at the current
// version, as a job listing reads it: records per second and bytes per
// second for 2,000, 20,000 and 200,000 records, so that the cost per record
// shows whether it stays flat as the stream grows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "batch/support/jobinfofixture.h"
#include "core/support/ownedtext.h"
#include "core/xdr_frame.h"

using vorn::test::setText;

namespace {

// One running job with the texts of a typical batch job.
std::vector<char> encodeStream(int count)
{
    jobInfoEnt j{};
    vorn::test::fillJobInfoEnt(&j);
    setText(j.user, "jdoe");
    setText(j.cwd, "/home/jdoe/projects/climate/run42");
    setText(j.subHomeDir, "/home/jdoe");
    setText(j.fromHost, "login01.cluster.example");
    setText(j.exHosts[0], "cn0412");
    setText(j.exHosts[1], "cn0413");
    setText(j.submit.command, "mpirun -np 64 ./model --config run42.yaml");
    setText(j.submit.jobName, "climate-run42");
    setText(j.submit.queue, "normal");
    setText(j.submit.outFile, "/home/jdoe/projects/climate/run42/out.%J");
    setText(j.submit.resReq, "select[mem>4000] rusage[mem=4000] span[ptile=32]");
    setText(j.execHome, "/home/jdoe");
    setText(j.execCwd, "/home/jdoe/projects/climate/run42");
    setText(j.allocation, "cn0412:32 cn0413:32");
    VNHeader hdr;
    initVNHeader_(&hdr);
    // Typical records take well under 2 KB on the wire.
    std::vector<char> buf(static_cast<size_t>(count) * 2048);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    for (int i = 0; i < count; i++) {
        j.jobId = 1000 + i;
        if (!xdr_jobInfoEnt(&xdrs, &j, &hdr))
            abort();
    }
    buf.resize(XDR_GETPOS(&xdrs));
    xdr_destroy(&xdrs);
    xdr_vnfree(vorn::codec<xdr_jobInfoEnt>, &j, &hdr);
    return buf;
}

void BM_DecodeJobInfoStream(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<char> stream = encodeStream(count);
    VNHeader hdr;
    initVNHeader_(&hdr);
    jobInfoEnt j{};
    for (auto _ : state) {
        XDR xdrs;
        xdrmem_create(&xdrs, stream.data(), static_cast<u_int>(stream.size()), XDR_DECODE);
        // Each decode releases the record's previous job, as a reader that
        // walks the stream with one record does.
        for (int i = 0; i < count; i++) {
            if (!xdr_jobInfoEnt(&xdrs, &j, &hdr))
                state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(j.jobId);
        xdr_destroy(&xdrs);
    }
    xdr_vnfree(vorn::codec<xdr_jobInfoEnt>, &j, &hdr);
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.counters["bytes_per_record"] = static_cast<double>(stream.size()) / count;
}

BENCHMARK(BM_DecodeJobInfoStream)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Feeds arbitrary bytes to the parsers of the process-information daemon's
// files: the port line, the process file and the container file. The process
// file is parsed twice, into a fresh list and into one still holding other
// records (as after an earlier refresh); lists that differ, or a process
// holding more GPUs than its line counted or than the bound, are faults of
// the parser: the target aborts so that the fuzzer reports it.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "exec/psfile.h"
#include "vorn/psinfo.h"

namespace {

bool same(const vorn::lsPidInfo &a, const vorn::lsPidInfo &b)
{
    if (a.pid != b.pid || a.ppid != b.ppid || a.pgid != b.pgid || a.jobid != b.jobid || a.utime != b.utime ||
        a.stime != b.stime || a.cutime != b.cutime || a.cstime != b.cstime || a.proc_size != b.proc_size ||
        a.resident_size != b.resident_size || a.stack_size != b.stack_size || a.status != b.status ||
        a.nthreads != b.nthreads || a.diskread != b.diskread || a.diskwrite != b.diskwrite ||
        a.ngpus != b.ngpus || a.command != b.command || a.gpus.size() != b.gpus.size())
        return false;
    for (std::size_t i = 0; i < a.gpus.size(); ++i) {
        const vorn::PsGpu &x = a.gpus[i];
        const vorn::PsGpu &y = b.gpus[i];
        if (x.gpuid != y.gpuid || x.gmem != y.gmem || x.gut != y.gut || x.gmut != y.gmut || x.gmaxmem != y.gmaxmem)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    int port = 0;
    if (vorn::psPortOf(text, port) && (port < 1 || port > 65535))
        std::abort();

    std::vector<vorn::lsPidInfo> fresh;
    const bool ok = vorn::readPSBuf(text, fresh);
    std::vector<vorn::lsPidInfo> reused(3);
    reused[0].gpus.resize(5);
    reused[1].command = "left over from an earlier refresh";
    reused[2].ngpus = 9;
    if (vorn::readPSBuf(text, reused) != ok)
        std::abort();
    if (ok) {
        if (fresh.size() != reused.size())
            std::abort();
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const vorn::lsPidInfo &p = fresh[i];
            if (!same(p, reused[i]) || p.ngpus < 0 || p.gpus.size() > static_cast<std::size_t>(VN_PS_MAXGPUS) ||
                p.gpus.size() > static_cast<std::size_t>(p.ngpus))
                std::abort();
        }
    }

    std::vector<vorn::crusage> containers;
    if (!vorn::readCInfoBuf(text, containers) && !containers.empty())
        std::abort();
    return 0;
}

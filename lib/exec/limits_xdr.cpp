// Process resource limits in their portable form: each 64-bit value as two
// 32-bit halves, the unlimited value as a fixed pair, and the limits of a
// command request at fixed positions.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "rex_xdr.h"
#include "vorn/log.h"

namespace {

constexpr unsigned kUnlimitedLow = 0xFFFFFFFFu;
constexpr unsigned kUnlimitedHigh = 0x7FFFFFFFu;

// The portable index of the open-file limit, whose decoded values are capped
// at what this process may open.
constexpr int kOpenFilesIndex = 6;

void splitValue(rlim_t v, unsigned *low, unsigned *high)
{
    if (v == RLIM_INFINITY) {
        *low = kUnlimitedLow;
        *high = kUnlimitedHigh;
        return;
    }
    *low = static_cast<unsigned>(v & 0xFFFFFFFFu);
    *high = static_cast<unsigned>(static_cast<uint64_t>(v) >> 32);
}

rlim_t joinValue(unsigned low, unsigned high)
{
    if (low == kUnlimitedLow && high == kUnlimitedHigh)
        return RLIM_INFINITY;
    const int64_t signedHigh = static_cast<int32_t>(high);
    return static_cast<rlim_t>(static_cast<uint64_t>(signedHigh) << 32 | low);
}

void trace(const char *fn, int index, const rlimit *rlim, const vnLimit *lim)
{
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG3, "%s: index %d cur %llu max %llu halves %08x %08x %08x %08x", fn, index,
                 static_cast<unsigned long long>(rlim->rlim_cur), static_cast<unsigned long long>(rlim->rlim_max),
                 lim->rlim_curl, lim->rlim_curh, lim->rlim_maxl, lim->rlim_maxh);
}

// The host limits in the order they are read; the first failing read ends
// the collection.
struct LimitRow {
    int resource;
    int index;
};
constexpr LimitRow kReadOrder[] = {
    {RLIMIT_CPU, 0}, {RLIMIT_FSIZE, 1}, {RLIMIT_DATA, 2},   {RLIMIT_STACK, 3},
    {RLIMIT_CORE, 4}, {RLIMIT_NOFILE, kOpenFilesIndex}, {RLIMIT_RSS, 5},
};

}  // namespace

extern "C" {

void rlimitEncode_(struct vnLimit *lim, struct rlimit *rlim, int index)
{
    splitValue(rlim->rlim_cur, &lim->rlim_curl, &lim->rlim_curh);
    splitValue(rlim->rlim_max, &lim->rlim_maxl, &lim->rlim_maxh);
    trace("rlimitEncode_", index, rlim, lim);
}

void rlimitDecode_(struct vnLimit *lim, struct rlimit *rlim, int index)
{
    rlim->rlim_cur = joinValue(lim->rlim_curl, lim->rlim_curh);
    rlim->rlim_max = joinValue(lim->rlim_maxl, lim->rlim_maxh);
    if (index == kOpenFilesIndex) {
        const long openMax = sysconf(_SC_OPEN_MAX);
        if (openMax > 0) {
            const auto cap = static_cast<rlim_t>(openMax);
            if (rlim->rlim_cur > cap)
                rlim->rlim_cur = cap;
            if (rlim->rlim_max > cap)
                rlim->rlim_max = cap;
        }
    }
    trace("rlimitDecode_", index, rlim, lim);
}

int mygetLimits(struct vnLimit *limits)
{
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    for (int i = 0; i < VN_EXE_NLIMITS; i++)
        rlimitEncode_(&limits[i], &unlimited, i);
    for (const LimitRow &row : kReadOrder) {
        struct rlimit rlim;
        if (getrlimit(static_cast<__rlimit_resource>(row.resource), &rlim) != 0)
            return -1;
        rlimitEncode_(&limits[row.index], &rlim, row.index);
    }
    return 0;
}

int getLimits(struct vnLimit *limits)
{
    return mygetLimits(limits);
}

}  // extern "C"

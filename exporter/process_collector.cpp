// Metrics of the exporter process itself, read from /proc and the allocator.
#include "process_collector.h"

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator statistics.
extern "C" {
size_t __sanitizer_get_current_allocated_bytes(void);
size_t __sanitizer_get_heap_size(void);
size_t __sanitizer_get_free_bytes(void);
size_t __sanitizer_get_unmapped_bytes(void);
}
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "fd_limits.h"

namespace qel {

namespace {

// An unreadable file gives an empty string, not an error, so callers must treat empty text as a
// failed read.
std::string readFile(const char *path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Scans /proc/stat for the line whose first word is btime, the boot time in seconds since the
// epoch; gives 0 when there is none.
double bootTime()
{
    std::ifstream in("/proc/stat");
    std::string key;
    double value = 0;
    while (in >> key) {
        if (key == "btime") {
            in >> value;
            return value;
        }
        // Drops the rest of the line, so that the next word read is again the first of a line.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

double limitValue(int resource, bool hard)
{
    rlimit rl{};
    if (getrlimit(resource, &rl) != 0)
        return 0;
    const rlim_t v = hard ? rl.rlim_max : rl.rlim_cur;
    // An unlimited resource is RLIM_INFINITY, all 64 bits set on Linux, and comes out as about
    // 1.8e19 rather than as a special value.
    return static_cast<double>(v);
}

}  // namespace

HeapFigures ReadHeapFigures()
{
    HeapFigures h;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator serves every allocation; the C library's
    // statistics would describe an allocator nobody uses (and first touching
    // them from two threads at once corrupts its bookkeeping).
    h.inUse = static_cast<double>(__sanitizer_get_current_allocated_bytes());
    h.held = static_cast<double>(__sanitizer_get_heap_size());
    h.free = static_cast<double>(__sanitizer_get_free_bytes());
    h.mapped = static_cast<double>(__sanitizer_get_unmapped_bytes());
#else
    const struct mallinfo2 mi = mallinfo2();
    // The arena counts leave out blocks that malloc mapped one by one, so hblkhd is added here and
    // to the held bytes: 300 in arenas and 1000 mapped give 1300 in use.
    h.inUse = static_cast<double>(mi.uordblks + mi.hblkhd);
    h.held = static_cast<double>(mi.arena + mi.hblkhd);
    h.free = static_cast<double>(mi.fordblks);
    h.mapped = static_cast<double>(mi.hblkhd);
#endif
    return h;
}

std::optional<ProcStat> ParseProcStat(const std::string &text)
{
    const size_t close = text.rfind(')');
    // Empty text ends here too, which is how a failed read of the file turns into no result.
    if (close == std::string::npos)
        return std::nullopt;
    // Fields after the command, numbered from 3 (state) as in proc(5).
    std::vector<std::string_view> fields;
    // The views point into text, which outlives them as they are used only within this call.
    std::string_view rest(text);
    rest.remove_prefix(close + 1);
    while (!rest.empty()) {
        const size_t b = rest.find_first_not_of(" \n");
        if (b == std::string_view::npos)
            break;
        rest.remove_prefix(b);
        const size_t e = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, e));
        // The last field may have no delimiter after it; npos must not reach remove_prefix, which
        // may not take more than the view holds.
        rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
    }
    auto num = [&](size_t procField, double &out) {
        // fields[0] is field 3, so utime, field 14, is at index 11.
        const size_t i = procField - 3;
        if (i >= fields.size())
            return false;
        const auto f = fields[i];
        return std::from_chars(f.data(), f.data() + f.size(), out).ec == std::errc();
    };
    ProcStat st;
    // One missing or unreadable number discards the whole result, so a caller never sees a
    // half-filled ProcStat.
    if (!num(14, st.utimeTicks) || !num(15, st.stimeTicks) || !num(20, st.threads) || !num(22, st.startTicks) ||
        !num(23, st.vsizeBytes) || !num(24, st.rssPages))
        return std::nullopt;
    return st;
}

ProcessCollector::ProcessCollector()
    : cpu_(NewDesc("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.")),
      openFds_(NewDesc("process_open_fds", "Number of open file descriptors.")),
      maxFds_(NewDesc("process_max_fds", "Maximum number of open file descriptors.")),
      vsize_(NewDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.")),
      vmax_(NewDesc("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.")),
      rss_(NewDesc("process_resident_memory_bytes", "Resident memory size in bytes.")),
      start_(NewDesc("process_start_time_seconds", "Start time of the process since unix epoch in seconds.")),
      threads_(NewDesc("process_threads", "Number of OS threads in the process.")),
      heap_(NewDesc("process_heap_inuse_bytes", "Bytes of allocated heap memory in use."))
{
}

// Hands out the same pointers that Collect sends: Registry::Gather finds descriptors by address,
// and an equal copy would count as unregistered.
void ProcessCollector::Describe(std::vector<DescPtr> &out) const
{
    for (const auto &d : {cpu_, openFds_, maxFds_, vsize_, vmax_, rss_, start_, threads_, heap_})
        out.push_back(d);
}

void ProcessCollector::Collect(SampleSink &sink)
{
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    // When the stat text can't be parsed, these five metrics are left out of the scrape, while the
    // four below are still sent.
    if (auto st = ParseProcStat(readFile("/proc/self/stat"))) {
        sink.Counter(cpu_, (st->utimeTicks + st->stimeTicks) / ticks);
        sink.Gauge(vsize_, st->vsizeBytes);
        sink.Gauge(rss_, st->rssPages * page);
        // Start ticks count from boot: a boot time of 1000 and 250 ticks at 100 a second give
        // 1002.5.
        sink.Gauge(start_, bootTime() + st->startTicks / ticks);
        sink.Gauge(threads_, st->threads);
    }
    sink.Gauge(openFds_, static_cast<double>(OpenDescriptors()));
    // The soft limit, the one the kernel enforces.
    sink.Gauge(maxFds_, limitValue(RLIMIT_NOFILE, false));
    sink.Gauge(vmax_, limitValue(RLIMIT_AS, false));
    sink.Gauge(heap_, ReadHeapFigures().inUse);
}

}  // namespace qel

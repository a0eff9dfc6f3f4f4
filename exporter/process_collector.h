// Metrics of the exporter process itself: CPU time, memory, descriptors,
// start time, threads and heap in use.
#ifndef QEL_EXPORTER_PROCESS_COLLECTOR_H
#define QEL_EXPORTER_PROCESS_COLLECTOR_H

#include <optional>
#include <string>

#include "registry.h"

namespace qel {

// Figures read from /proc/self/stat; the pure step the collector builds on.
struct ProcStat {
    double utimeTicks = 0;
    double stimeTicks = 0;
    double startTicks = 0;  // since boot
    double vsizeBytes = 0;
    double rssPages = 0;
    double threads = 0;
};

// Parses the text of /proc/<pid>/stat. The command name may hold blanks and
// parentheses, so the fields are counted from its last ')'.
std::optional<ProcStat> ParseProcStat(const std::string &text);

class ProcessCollector : public Collector {
public:
    ProcessCollector();
    void Describe(std::vector<DescPtr> &out) const override;
    void Collect(SampleSink &sink) override;

private:
    DescPtr cpu_, openFds_, maxFds_, vsize_, vmax_, rss_, start_, threads_, heap_;
};

}  // namespace qel

#endif

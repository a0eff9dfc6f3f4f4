// The cluster collector: cluster, host and shared-file-system gauges from the
// client library's batch host view and cluster-information host records.
#ifndef QEL_EXPORTER_CLUSTER_COLLECTOR_H
#define QEL_EXPORTER_CLUSTER_COLLECTOR_H

#include <string>
#include <string_view>
#include <vector>

#include "labels.h"
#include "registry.h"

namespace qel {

// What the collector reads of one batch host record.
struct BatchHostView {
    std::string_view host;
    int hStatus = 0;
    int maxJobs = 0;
    int numRUN = 0, numSSUSP = 0, numUSUSP = 0, numRESERVE = 0;
    const float *load = nullptr;  // nIdx entries
    int nIdx = 0;
};

// What the collector reads of one cluster-information host record.
struct InfoHostView {
    std::string_view hostName;
    std::string_view hostModel;
    int maxCpus = 0;
    int maxMem = 0;   // MB
    int maxSwap = 0;  // MB
    const float *li = nullptr;  // numIndex entries
    int numIndex = 0;
};

struct HostMetrics {
    double maxslots = 0, nrun = 0, nfree = 0, nresv = 0, maxgpus = 0, freegpus = 0, usedgpus = 0, maxmemgb = 0,
           freememgb = 0, r15s = 0, r1m = 0, r15m = 0, maxswapgb = 0, freeswapgb = 0, uptime = 0, tmpgb = 0,
           cpuut = 0, iokbps = 0;
    std::string status, model;
};

struct ClusterMetrics {
    double maxslots = 0, nrun = 0, nfree = 0, nresv = 0, nunavail = 0, nclosed = 0, maxgpus = 0, usedgpus = 0,
           freegpus = 0, sfsmaxgb = 0, sfsusedgb = 0;
};

struct ClusterScrape {
    Dict<HostMetrics> hosts;
    ClusterMetrics cluster;
};

// The status word of a batch host as text.
std::string HostStatusToString(int hStatus);

// Element i of a load vector of the given length; 0 past its end.
double loadElement(const float *vector, int length, int i);

// Steps of one scrape on records already read from the library.
void AddBatchHosts(const std::vector<BatchHostView> &hosts, ClusterScrape &scrape);
void AddInfoHosts(const std::vector<InfoHostView> &hosts, ClusterScrape &scrape);
// sizes and frees of the shared file systems, in GB.
void AddSharedFS(const std::vector<std::pair<float, float>> &sizeAndFree, ClusterScrape &scrape);

class ClusterCollector : public Collector {
public:
    ClusterCollector();
    void Describe(std::vector<DescPtr> &out) const override;
    void Collect(SampleSink &sink) override;
    // Sends the samples of a finished scrape.
    void Emit(const ClusterScrape &scrape, SampleSink &sink) const;

private:
    std::vector<DescPtr> descs_;
};

std::shared_ptr<ClusterCollector> NewClusterCollector();

}  // namespace qel

#endif

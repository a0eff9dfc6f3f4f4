// The cluster collector: cluster, host and shared-file-system gauges from the
// client library's batch host view and cluster-information host records.
#ifndef QEL_EXPORTER_CLUSTER_COLLECTOR_H
#define QEL_EXPORTER_CLUSTER_COLLECTOR_H

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "labels.h"
#include "position_index.h"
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
    std::string_view status;  // one of the words of HostStatusToString
    std::string model;
};

// The hosts of one scrape by name: a flat table with an index by name. It
// keeps its storage when emptied, so a table kept from one scrape to the
// next refills the same memory instead of allocating every host afresh.
class HostTable {
public:
    // Empties the table; its storage stays for the next hosts.
    void clear();
    // Room for n hosts in all, so that a scrape's hosts are placed once.
    void reserve(size_t n);
    // The host of that name with no figures and no model, added when new.
    HostMetrics &assign(std::string_view name);
    HostMetrics *find(std::string_view name);
    // The host of that name; throws std::out_of_range when there is none.
    const HostMetrics &at(std::string_view name) const;
    size_t count(std::string_view name) const { return position(name) == kNone ? 0 : 1; }
    size_t size() const { return size_; }
    std::string_view name(uint32_t i) const { return entries_[i].name; }
    const HostMetrics &metrics(uint32_t i) const { return entries_[i].metrics; }
    // The positions of the hosts in name order (by bytes). The order found
    // for the scrape before is checked first and kept when the hosts still
    // come as they did, which spares the sort.
    const std::vector<uint32_t> &sortByName();

private:
    static constexpr uint32_t kNone = PositionIndex::kNone;
    struct Entry {
        std::string name;
        HostMetrics metrics;
    };
    static uint64_t hashOf(std::string_view name);
    uint32_t position(std::string_view name) const;
    // Room in the index for n hosts in all.
    void indexRoom(size_t n);

    // The hosts are entries_[0, size_); the entries past them are storage
    // left from a larger scrape.
    std::vector<Entry> entries_;
    size_t size_ = 0;
    PositionIndex index_;  // positions in entries_ by name
    std::vector<uint32_t> order_;
};

struct ClusterMetrics {
    double maxslots = 0, nrun = 0, nfree = 0, nresv = 0, nunavail = 0, nclosed = 0, maxgpus = 0, usedgpus = 0,
           freegpus = 0, sfsmaxgb = 0, sfsusedgb = 0;
};

struct ClusterScrape {
    HostTable hosts;
    ClusterMetrics cluster;

    // Empties the scrape for the next one; the host table keeps its storage.
    void clear()
    {
        hosts.clear();
        cluster = ClusterMetrics{};
    }
};

// The status word of a batch host; the text is static.
std::string_view HostStatusToString(int hStatus);

// Element i of a load vector of the given length; 0 past its end.
double loadElement(const float *vector, int length, int i);

// Whether a library call that failed with these error numbers (vnerrno,
// vnserrno and errno as the call left them) failed for want of the
// process's own descriptors or memory rather than for the daemons.
bool LibraryLackedOwnResources(int vnerr, int vnserr, int error);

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
    // Sends the samples of a finished scrape (putting its hosts in name
    // order).
    void Emit(ClusterScrape &scrape, SampleSink &sink) const;

private:
    // What a scrape fills: kept from one scrape to the next by the scrape
    // that holds keptMutex_; a scrape that finds it in use has its own.
    // The views hold a chunk of records at a time.
    struct Storage {
        ClusterScrape scrape;
        std::vector<BatchHostView> batchHosts;
        std::vector<InfoHostView> infoHosts;
        std::vector<std::pair<float, float>> sharedFS;
    };

    std::vector<DescPtr> descs_;
    std::mutex keptMutex_;
    Storage kept_;
};

std::shared_ptr<ClusterCollector> NewClusterCollector();

}  // namespace qel

#endif

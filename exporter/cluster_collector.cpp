// The cluster collector: joins the batch host view and the cluster-information
// host records by host name and sends cluster, host and shared-file-system
// gauges. The joining steps are pure; Collect reads the library.
#include "cluster_collector.h"

namespace qel {

namespace {

// Load vector positions read by the collector.
enum : int { R15S = 0, R1M = 1, R15M = 2, UT = 3, IO = 5, LS = 6, TMP = 8, SWP = 9, MEM = 10, GPU = 11 };

constexpr int kInfinitInt = 2147483647;


}  // namespace

std::string HostStatusToString(int hStatus)
{
    const unsigned s = static_cast<unsigned>(hStatus);
    if (s == 0)
        return "ok";
    if ((s & 0xC40) == 0x40)
        return "unavail";
    if ((s & 0x7020) == 0x20)
        return "unreach";
    if (s & (0x104 | 0x208 | 0x82 | 0x11))
        return "closed";
    if (s & 0x1000)
        return "resuming";
    if (s & 0x2000)
        return "suspending";
    if (s & 0x4000)
        return "restarting";
    if (s & 0x400)
        return "ok";
    if (s & 0x800)
        return "closed";
    return "unknown";
}

double loadElement(const float *vector, int length, int i)
{
    if (vector == nullptr || i < 0 || i >= length)
        return 0;
    return vector[i];
}

void AddBatchHosts(const std::vector<BatchHostView> &hosts, ClusterScrape &scrape)
{
    ClusterMetrics &c = scrape.cluster;
    for (const BatchHostView &h : hosts) {
        HostMetrics m;
        m.maxslots = h.maxJobs == kInfinitInt ? -1 : h.maxJobs;
        m.nrun = h.numRUN;
        const double freeGpus = loadElement(h.load, h.nIdx, GPU);
        // The unlimited marker (INFINIT_INT as a float) means no figure.
        m.freegpus = freeGpus == static_cast<double>(static_cast<float>(kInfinitInt)) ? 0 : freeGpus;
        m.status = HostStatusToString(h.hStatus);
        m.nresv = h.numRESERVE;
        if (m.status == "ok")
            m.nfree = m.maxslots - h.numRUN - h.numSSUSP - h.numUSUSP - h.numRESERVE;

        c.maxslots += m.maxslots;
        c.nrun += m.nrun;
        c.nfree += m.nfree;
        c.freegpus += m.freegpus;
        c.nresv += h.numRESERVE;
        if (m.status.find("closed") != std::string::npos)
            c.nclosed += m.maxslots;
        else if (m.status != "ok")
            c.nunavail += m.maxslots;

        scrape.hosts.insert_or_assign(std::string(h.host), std::move(m));
    }
}

void AddInfoHosts(const std::vector<InfoHostView> &hosts, ClusterScrape &scrape)
{
    for (const InfoHostView &h : hosts) {
        if (h.maxCpus <= 0)
            continue;
        auto it = scrape.hosts.find(h.hostName);
        if (it == scrape.hosts.end())
            continue;
        HostMetrics &m = it->second;
        auto li = [&](int i) { return loadElement(h.li, h.numIndex, i); };
        m.model = std::string(h.hostModel);
        m.freememgb = li(MEM) / 1024;
        m.tmpgb = li(TMP) / 1024;
        m.freeswapgb = li(SWP) / 1024;
        m.maxmemgb = static_cast<double>(h.maxMem) / 1024;
        m.maxswapgb = static_cast<double>(h.maxSwap) / 1024;
        m.maxgpus = li(GPU) > 1000 ? 0 : li(GPU);
        scrape.cluster.maxgpus += m.maxgpus;
        m.cpuut = li(UT) * 100;
        m.r15s = li(R15S);
        m.r1m = li(R1M);
        m.r15m = li(R15M);
        m.iokbps = li(IO);
        m.uptime = li(LS);
        m.usedgpus = m.maxgpus - m.freegpus;
    }
    scrape.cluster.usedgpus = scrape.cluster.maxgpus - scrape.cluster.freegpus;
}

void AddSharedFS(const std::vector<std::pair<float, float>> &sizeAndFree, ClusterScrape &scrape)
{
    double size = 0, free = 0;
    for (const auto &[s, f] : sizeAndFree) {
        size += s;
        free += f;
    }
    scrape.cluster.sfsmaxgb = size;
    scrape.cluster.sfsusedgb = size - free;
}

}  // namespace qel

// The cluster collector: joins the batch host view and the cluster-information
// host records by host name and sends cluster, host and shared-file-system
// gauges. The joining steps are pure; Collect reads the library.
#include "cluster_collector.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/callnote.h"
#include "core/channel.h"
#include "core/hostcache.h"
#include "core/timeout.h"
#include "logging.h"
#include "vorn/vnsched.h"

namespace qel {

namespace {

// Descriptor positions, in the order they are built and described.
enum : size_t {
    kClusterMaxslots, kClusterNrun, kClusterNfree, kClusterNresv, kClusterNunavail, kClusterNclosed,
    kClusterMaxgpus, kClusterUsedgpus, kSharedfsMaxgb, kSharedfsUsedgb,
    kHostMaxslots, kHostNrun, kHostNfree, kHostNresv, kHostMaxgpus, kHostUsedgpus, kHostFreegpus, kHostMaxmemgb,
    kHostFreememgb, kHostCpuut, kHostTmpgb, kHostIokbps, kHostMaxswapgb, kHostFreeswapgb, kHostR15s, kHostR1m,
    kHostR15m, kHostUptime, kDescCount
};

// Keeps two scrapes out of the client library at once: it keeps process-wide
// state and results that its next call overwrites. Gathers run one at a
// time, so the lock is never waited for in the exporter itself.
std::mutex libraryMutex;

// Clears the error numbers before a library call, so that what they hold
// after it is that call's.
void clearErrors()
{
    vnerrno = 0;
    vnserrno = 0;
    errno = 0;
    vorn::forgetUnresolvedHost();
    vorn::clearCallNote();
}

// A call that failed for what the exporter chose itself: its scrape's
// deadline ended a wait, the resolver's threads were all taken, or a reply
// was larger than the library takes. Each fails this scrape alone, with
// words that say what was awaited; the next scrape asks afresh.
void failedByOwnBound()
{
    const vorn::CallNote &note = vorn::callNote();
    switch (note.end) {
    case vorn::CallEnd::None:
        return;
    case vorn::CallEnd::DeadlineCut:
        throw ScrapeUnavailable("Cluster Collector: the scrape's deadline passed while waiting for " +
                                std::string(note.awaited));
    case vorn::CallEnd::ResolverBusy:
        throw ScrapeUnavailable("Cluster Collector: " + std::string(note.awaited) +
                                " was not asked for: every resolver thread waits for an earlier question");
    case vorn::CallEnd::ReplyTooLarge:
        throw ScrapeUnavailable("Cluster Collector: " + std::string(note.awaited) + " announced a reply of " +
                                std::to_string(note.announced) + " bytes, more than the " +
                                std::to_string(CHAN_MAX_BODY) + " bytes the library takes");
    }
}

// A failed library call. A batch call's cause lives in the batch error
// number when it set one; otherwise in the base error number. A call that
// failed for a bound of the exporter's own (its deadline, the library's
// bounds) or for want of its own descriptors or memory (a socket, the user
// database's file, a buffer) fails this scrape alone; any other failure is
// the scheduler's, and fatal.
[[noreturn]] void cannotTalk()
{
    const int error = errno;
    failedByOwnBound();
    const bool own = LibraryLackedOwnResources(vnerrno, vnserrno, error);
    errno = error;
    std::string line = std::string("Cluster Collector cannot talk to QEL: ") +
                       (vnserrno != 0 ? vnSSysMsg() : vnSysMsg());
    // The batch error's text may not show the cause (a user not found
    // because the user database could not be opened).
    if (own && error != 0 && line.find(std::strerror(error)) == std::string::npos)
        line += std::string(": ") + std::strerror(error);
    if (own)
        throw ScrapeUnavailable(line);
    // The scheduler's words say neither which user nor which name; the line
    // before them does.
    const vorn::UnresolvedHost &host = vorn::lastUnresolvedHost();
    if (vnserrno == SE_NO_USER)
        PlainLog("No password entry for user id " + std::to_string(::getuid()));
    else if (!host.name.empty() && host.timedOut && vnerrno == VNERR_TIME_OUT)
        PlainLog("Host name lookup timed out: " + host.name);
    else if (!host.name.empty() && !host.timedOut && (vnserrno == SE_BAD_HOST || vnerrno == VNERR_BAD_HOST))
        PlainLog("Host name cannot be resolved: " + host.name);
    SampleSink::Fatal(line);
}

// Hands count records to step as views, a chunk at a time through one small
// buffer: a view of a whole reply would be nearly as large as the reply.
// Step runs at least once, on no views when there are no records.
template <typename Record, typename View, typename ToView, typename Step>
void inChunks(const Record *records, int count, std::vector<View> &views, ToView toView, Step step)
{
    constexpr size_t kChunk = 256;
    int i = 0;
    do {
        views.clear();
        for (; i < count && views.size() < kChunk; ++i)
            views.push_back(toView(records[i]));
        step(views);
    } while (i < count);
}

}  // namespace

bool LibraryLackedOwnResources(int vnerr, int vnserr, int error)
{
    if (vnserr == SE_NO_MEM || vnerr == VNERR_MALLOC || vnerr == VNERR_CANNOT_ALLOC)
        return true;
    // EAGAIN is not among them: the library's non-blocking reads leave it
    // behind on the way to any failure.
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

std::string_view HostStatusToString(int hStatus)
{
    const unsigned s = static_cast<unsigned>(hStatus);
    if (s == HOST_STAT_OK)
        return "ok";
    if ((s & (HOST_STAT_UNAVAIL | HOST_STAT_AVAIL | HOST_STAT_CLOSED)) == HOST_STAT_UNAVAIL)
        return "unavail";
    if ((s & (HOST_STAT_UNREACH | HOST_STAT_RESUMING | HOST_STAT_SUSPENDING | HOST_STAT_RESTARTING)) ==
        HOST_STAT_UNREACH)
        return "unreach";
    if (s & HOST_STAT_CLOSED_BITS)
        return "closed";
    if (s & HOST_STAT_RESUMING)
        return "resuming";
    if (s & HOST_STAT_SUSPENDING)
        return "suspending";
    if (s & HOST_STAT_RESTARTING)
        return "restarting";
    if (s & HOST_STAT_AVAIL)
        return "ok";
    if (s & HOST_STAT_CLOSED)
        return "closed";
    return "unknown";
}

double loadElement(const float *vector, int length, int i)
{
    if (vector == nullptr || i < 0 || i >= length)
        return 0;
    return vector[i];
}

void HostTable::clear()
{
    size_ = 0;
    index_.clear();
}

uint64_t HostTable::hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

uint32_t HostTable::position(std::string_view name) const
{
    return index_.find(hashOf(name), [&](uint32_t i) { return entries_[i].name == name; });
}

void HostTable::indexRoom(size_t n)
{
    index_.reserve(n, size_, [this](size_t i) { return hashOf(entries_[i].name); });
}

void HostTable::reserve(size_t n)
{
    entries_.reserve(n);
    indexRoom(n);
}

HostMetrics &HostTable::assign(std::string_view name)
{
    // Room for one more host first, so that the slot found is the one to
    // fill when the name is new.
    indexRoom(size_ + 1);
    uint32_t &slot = index_.slot(hashOf(name), [&](uint32_t i) { return entries_[i].name == name; });
    Entry *entry;
    if (slot != 0) {
        entry = &entries_[slot - 1];
    } else {
        if (size_ == entries_.size())
            entries_.emplace_back();
        entry = &entries_[size_++];
        entry->name.assign(name);
        slot = static_cast<uint32_t>(size_);
    }
    // The model's buffer stays for the model this host is given next.
    std::string model = std::move(entry->metrics.model);
    model.clear();
    entry->metrics = HostMetrics{};
    entry->metrics.model = std::move(model);
    return entry->metrics;
}

HostMetrics *HostTable::find(std::string_view name)
{
    const uint32_t i = position(name);
    return i == kNone ? nullptr : &entries_[i].metrics;
}

const HostMetrics &HostTable::at(std::string_view name) const
{
    const uint32_t i = position(name);
    if (i == kNone)
        throw std::out_of_range("no host " + std::string(name));
    return entries_[i].metrics;
}

const std::vector<uint32_t> &HostTable::sortByName()
{
    const auto byName = [this](uint32_t a, uint32_t b) { return entries_[a].name < entries_[b].name; };
    // The same hosts in the same places as last time: still sorted.
    if (order_.size() != size_ || !std::is_sorted(order_.begin(), order_.end(), byName)) {
        order_.resize(size_);
        std::iota(order_.begin(), order_.end(), uint32_t{0});
        std::sort(order_.begin(), order_.end(), byName);
    }
    return order_;
}

void AddBatchHosts(const std::vector<BatchHostView> &hosts, ClusterScrape &scrape)
{
    ClusterMetrics &c = scrape.cluster;
    for (const BatchHostView &h : hosts) {
        // A name seen before in this scrape: the later record replaces it.
        HostMetrics &m = scrape.hosts.assign(h.host);
        m.maxslots = h.maxJobs == INFINIT_INT ? -1 : h.maxJobs;
        m.nrun = h.numRUN;
        const double freeGpus = loadElement(h.load, h.nIdx, GPU);
        // The unlimited marker (INFINIT_INT as a float) means no figure.
        m.freegpus = freeGpus == static_cast<double>(static_cast<float>(INFINIT_INT)) ? 0 : freeGpus;
        m.status = HostStatusToString(h.hStatus);
        m.nresv = h.numRESERVE;
        if (m.status == "ok")
            m.nfree = m.maxslots - h.numRUN - h.numSSUSP - h.numUSUSP - h.numRESERVE;

        c.maxslots += m.maxslots;
        c.nrun += m.nrun;
        c.nfree += m.nfree;
        c.freegpus += m.freegpus;
        c.nresv += h.numRESERVE;
        if (m.status.find("closed") != std::string_view::npos)
            c.nclosed += m.maxslots;
        else if (m.status != "ok")
            c.nunavail += m.maxslots;
    }
}

void AddInfoHosts(const std::vector<InfoHostView> &hosts, ClusterScrape &scrape)
{
    for (const InfoHostView &h : hosts) {
        if (h.maxCpus <= 0)
            continue;
        HostMetrics *found = scrape.hosts.find(h.hostName);
        if (found == nullptr)
            continue;
        HostMetrics &m = *found;
        auto li = [&](int i) { return loadElement(h.li, h.numIndex, i); };
        m.model.assign(h.hostModel);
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

ClusterCollector::ClusterCollector()
{
    const std::vector<std::string> none = {}, host = {"host", "status", "model"};
    const DescRow rows[kDescCount] = {
        {"qel_cluster_maxslots", "Cluster Total CPUs", none},
        {"qel_cluster_nrun", "Cluster Run job CPUs", none},
        {"qel_cluster_nfree", "Cluster Free CPUs", none},
        {"qel_cluster_nresv", "Cluster Reserved CPUs", none},
        {"qel_cluster_nunavail", "Cluster Unavailable CPUs", none},
        {"qel_cluster_nclosed", "Cluster Closed CPUs", none},
        {"qel_cluster_maxgpus", "Cluster Total GPUs", none},
        {"qel_cluster_usedgpus", "Cluster Used GPUs", none},
        {"qel_sharedfs_maxgb", "Shared File System Max Capacity(GB)", none},
        {"qel_sharedfs_usedgb", "Shared File System Used Capacity(GB)", none},
        {"qel_host_maxslots", "Host Total CPUs", host},
        {"qel_host_nrun", "Host Run job CPUs", host},
        {"qel_host_nfree", "Host Free CPUs", host},
        {"qel_host_nresv", "Host Reserved CPUs", host},
        {"qel_host_maxgpus", "Host Total GPUs", host},
        {"qel_host_usedgpus", "Host Used GPUs", host},
        {"qel_host_freegpus", "Host Free GPUs", host},
        {"qel_host_maxmemgb", "Host Max Memory(GB)", host},
        {"qel_host_freememgb", "Host Free Memory(GB)", host},
        {"qel_host_cpuut", "Host CPU Utilization %", host},
        {"qel_host_tmpgb", "Host /tmp free space(GB)", host},
        {"qel_host_iokbps", "Host IO KB/ps", host},
        {"qel_host_maxswapgb", "Host Max Swap(GB)", host},
        {"qel_host_freeswapgb", "Host Free Swap(GB)", host},
        {"qel_host_r15s", "Host R15s", host},
        {"qel_host_r1m", "Host R1m", host},
        {"qel_host_r15m", "Host R15m", host},
        {"qel_host_uptime", "Host Uptime", host},
    };
    descs_ = NewDescs(rows);
}

void ClusterCollector::Describe(std::vector<DescPtr> &out) const
{
    out.insert(out.end(), descs_.begin(), descs_.end());
}

void ClusterCollector::Emit(ClusterScrape &s, SampleSink &sink) const
{
    const auto &d = descs_;
    const ClusterMetrics &c = s.cluster;
    sink.Gauge(d[kClusterMaxslots], c.maxslots);
    sink.Gauge(d[kClusterNrun], c.nrun);
    sink.Gauge(d[kClusterNfree], c.nfree);
    sink.Gauge(d[kClusterNresv], c.nresv);
    sink.Gauge(d[kClusterNunavail], c.nunavail);
    sink.Gauge(d[kClusterNclosed], c.nclosed);
    sink.Gauge(d[kClusterMaxgpus], c.maxgpus);
    sink.Gauge(d[kClusterUsedgpus], c.usedgpus);
    sink.Gauge(d[kSharedfsMaxgb], c.sfsmaxgb);
    sink.Gauge(d[kSharedfsUsedgb], c.sfsusedgb);
    // Hosts go out in name order, the order the exposition wants, so the
    // registry finds every per-host family already sorted.
    const HostTable &table = s.hosts;
    const std::vector<uint32_t> &hosts = s.hosts.sortByName();
    sink.Reserve(18 * hosts.size());
    // Names or models that are not UTF-8 are mended, and two hosts can then
    // show the same labels; the exposition takes one sample per label set,
    // so the first of them in name order is shown. The cluster sums above
    // count every host.
    const bool mending = std::any_of(hosts.begin(), hosts.end(), [&](uint32_t i) {
        return !ValidUtf8(table.name(i)) || !ValidUtf8(table.metrics(i).model);
    });
    std::set<std::string> shown;
    for (const uint32_t i : hosts) {
        const HostMetrics &h = table.metrics(i);
        // Without mending every name and model is already valid.
        std::string scratchHost, scratchModel;
        const std::string_view host = mending ? SafeLabel(table.name(i), scratchHost) : table.name(i),
                               model = mending ? SafeLabel(h.model, scratchModel) : h.model;
        if (mending) {
            std::string labels(host);
            labels.append(1, '\0').append(h.status).append(1, '\0').append(model);
            if (!shown.insert(std::move(labels)).second)
                continue;
        }
        // A host's gauges share one copy of its labels.
        const SampleSink::GaugeValue values[] = {
            {d[kHostMaxslots].get(), h.maxslots},     {d[kHostNrun].get(), h.nrun},
            {d[kHostNfree].get(), h.nfree},           {d[kHostNresv].get(), h.nresv},
            {d[kHostMaxgpus].get(), h.maxgpus},       {d[kHostUsedgpus].get(), h.usedgpus},
            {d[kHostFreegpus].get(), h.freegpus},     {d[kHostFreememgb].get(), h.freememgb},
            {d[kHostMaxmemgb].get(), h.maxmemgb},     {d[kHostFreeswapgb].get(), h.freeswapgb},
            {d[kHostMaxswapgb].get(), h.maxswapgb},   {d[kHostCpuut].get(), h.cpuut},
            {d[kHostIokbps].get(), h.iokbps},         {d[kHostTmpgb].get(), h.tmpgb},
            {d[kHostR15s].get(), h.r15s},             {d[kHostR1m].get(), h.r1m},
            {d[kHostR15m].get(), h.r15m},             {d[kHostUptime].get(), h.uptime},
        };
        sink.Gauges(values, {host, h.status, model});
    }
}

std::shared_ptr<ClusterCollector> NewClusterCollector() { return std::make_shared<ClusterCollector>(); }

void ClusterCollector::Collect(SampleSink &sink)
{
    // The storage of the scrape before, unless another scrape is using it.
    std::unique_lock keptLock(keptMutex_, std::try_to_lock);
    std::optional<Storage> own;
    Storage &storage = keptLock.owns_lock() ? kept_ : own.emplace();
    ClusterScrape &scrape = storage.scrape;
    scrape.clear();
    {
        // The library section: from vnInit to the last read of the
        // library's results; everything is copied out before it ends.
        std::lock_guard lock(libraryMutex);
        // A gather whose scrapes have all gone (answered at their deadline,
        // or hung up) before the library is asked serves nobody, and asking
        // under a deadline already past could only time out.
        if (sink.gatherDeadline().passed())
            throw ScrapeUnavailable(sink.gatherDeadline().abandoned()
                                        ? "Cluster Collector: no scrape waits for the metrics any more"
                                        : "Cluster Collector: the scrape's deadline passed before the cluster "
                                          "was asked");
        // Every wait of the library ends by this scrape's deadline: a daemon
        // that answers each call just in time must not carry the gather past
        // it.
        const vorn::CallDeadline bounded(sink.deadline());
        clearErrors();
        if (vnInit("qel-exporter") != 0)
            cannotTalk();

        clearErrors();
        int numHosts = 0;
        struct hostInfoEnt *batch = vnHostInfoEx(nullptr, &numHosts, nullptr, 0);
        if (batch == nullptr)
            cannotTalk();
        scrape.hosts.reserve(static_cast<size_t>(std::max(numHosts, 0)));
        inChunks(
            batch, numHosts, storage.batchHosts,
            [](const hostInfoEnt &h) {
                return BatchHostView{h.host ? h.host : "", h.hStatus,    h.maxJobs, h.numRUN, h.numSSUSP,
                                     h.numUSUSP,          h.numRESERVE, h.load,    h.nIdx};
            },
            [&](const std::vector<BatchHostView> &views) { AddBatchHosts(views, scrape); });

        int numInfo = 0;
        struct hostInfo *info = vnGetHostInfo(nullptr, &numInfo, nullptr, 0, EXTENDED_INFO);
        inChunks(
            info, info != nullptr ? numInfo : 0, storage.infoHosts,
            [](const hostInfo &h) {
                return InfoHostView{h.hostName, h.hostModel ? h.hostModel : "", h.maxCpus, h.maxMem,
                                    h.maxSwap,  h.li,                           h.numIndex};
            },
            [&](const std::vector<InfoHostView> &views) { AddInfoHosts(views, scrape); });

        std::vector<std::pair<float, float>> &fs = storage.sharedFS;
        fs.clear();
        const sharedFSInfo *sfs = vnGetSharedFSInfo();
        for (int i = 0; sfs != nullptr && i < sfs->nFS; ++i)
            fs.emplace_back(sfs->sizeGB[i], sfs->freeGB[i]);
        AddSharedFS(fs, scrape);
    }
    Emit(scrape, sink);
}

}  // namespace qel

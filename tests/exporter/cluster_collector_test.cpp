// Joining the batch host view and the cluster-information host records.
#include "cluster_collector.h"

#include <stdlib.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/core/identity.h"
#include "support/exporter_process.h"
#include "vorn/vnsched.h"

namespace qel {
namespace {

TEST(HostStatusToString, Table)
{
    const std::pair<int, const char *> cases[] = {
        {0, "ok"},          {0x40, "unavail"},   {0x440, "ok"},        {0x20, "unreach"},  {0x1020, "resuming"},
        {0x800, "closed"},  {0x840, "closed"},   {0x8000, "unknown"},  {0x4, "closed"},    {0x100, "closed"},
        {0x208, "closed"},  {0x2, "closed"},     {0x10, "closed"},     {0x1, "closed"},    {0x2000, "suspending"},
        {0x4000, "restarting"}, {0x400, "ok"},   {0x1040, "unavail"},  {0x1022, "closed"}, {-1, "closed"}};
    for (const auto &[status, text] : cases)
        EXPECT_EQ(HostStatusToString(status), text) << std::hex << status;
}

TEST(LoadElement, ZeroPastTheEnd)
{
    const float load[] = {1.5f, 2.5f};
    EXPECT_EQ(loadElement(load, 2, 1), 2.5);
    EXPECT_EQ(loadElement(load, 2, 2), 0);
    EXPECT_EQ(loadElement(load, 2, 11), 0);
    EXPECT_EQ(loadElement(nullptr, 0, 0), 0);
    EXPECT_EQ(loadElement(load, 2, -1), 0);
}

std::vector<float> loadWithGpu(float gpu)
{
    std::vector<float> v(13, 0.0f);
    v[11] = gpu;
    return v;
}

TEST(AddBatchHosts, SlotsAndClusterSums)
{
    const auto free2 = loadWithGpu(2), unlimited = loadWithGpu(2147483648.0f);
    std::vector<BatchHostView> hosts(5);
    hosts[0] = {"ok1", 0, 8, 3, 1, 0, 2, free2.data(), 13};
    hosts[1] = {"closed1", 0x800, 16, 0, 0, 0, 0, unlimited.data(), 13};
    hosts[2] = {"down1", 0x40, 4, 0, 0, 0, 0, nullptr, 0};
    hosts[3] = {"inf", 0, 2147483647, 1, 0, 0, 0, free2.data(), 11};  // GPU position past a short vector
    hosts[4] = {"ok1", 0, 8, 3, 1, 0, 2, free2.data(), 13};           // same name again: replaces
    ClusterScrape s;
    AddBatchHosts(hosts, s);
    ASSERT_EQ(s.hosts.size(), 4u);
    const HostMetrics &ok = s.hosts.at("ok1");
    EXPECT_EQ(ok.status, "ok");
    EXPECT_EQ(ok.maxslots, 8);
    EXPECT_EQ(ok.nfree, 2);
    EXPECT_EQ(ok.nresv, 2);
    EXPECT_EQ(ok.freegpus, 2);
    EXPECT_EQ(s.hosts.at("closed1").freegpus, 0);
    EXPECT_EQ(s.hosts.at("closed1").nfree, 0);
    const HostMetrics &inf = s.hosts.at("inf");
    EXPECT_EQ(inf.maxslots, -1);
    EXPECT_EQ(inf.nfree, -2);
    EXPECT_EQ(inf.freegpus, 0);
    // The repeated host entered the sums twice, as its records did.
    EXPECT_EQ(s.cluster.maxslots, 8 + 16 + 4 - 1 + 8);
    EXPECT_EQ(s.cluster.nclosed, 16);
    EXPECT_EQ(s.cluster.nunavail, 4);
    EXPECT_EQ(s.cluster.nresv, 4);
    EXPECT_EQ(s.cluster.freegpus, 4);
}

TEST(AddInfoHosts, FiguresJoinedByName)
{
    std::vector<float> li(13, 0.0f);
    li[0] = 0.5f;
    li[1] = 1.25f;
    li[2] = 2.0f;
    li[3] = 0.25f;
    li[5] = 300;
    li[6] = 1440;
    li[8] = 4096;
    li[9] = 1024;
    li[10] = 2048;
    li[11] = 4;
    std::vector<float> tooManyGpus = li;
    tooManyGpus[11] = 2000;
    const auto free1 = loadWithGpu(1);
    ClusterScrape s;
    AddBatchHosts({{"a", 0, 8, 0, 0, 0, 0, free1.data(), 13},
                   {"b", 0, 8, 0, 0, 0, 0, nullptr, 0},
                   {"c", 0, 8, 0, 0, 0, 0, nullptr, 0},
                   {"d", 0, 8, 0, 0, 0, 0, nullptr, 0}},
                  s);
    AddInfoHosts({{"a", "x86_64", 8, 65536, 8192, li.data(), 13},
                   {"b", "arm", 0, 65536, 0, li.data(), 13},          // no CPUs: skipped
                   {"c", "x86_64", 4, 1024, 0, tooManyGpus.data(), 13},
                   {"d", "short", 4, 1024, 0, li.data(), 0},          // no load vector
                   {"only-info", "x86_64", 8, 1, 1, li.data(), 13}},
                  s);
    const HostMetrics &a = s.hosts.at("a");
    EXPECT_EQ(a.model, "x86_64");
    EXPECT_EQ(a.freememgb, 2);
    EXPECT_EQ(a.tmpgb, 4);
    EXPECT_EQ(a.freeswapgb, 1);
    EXPECT_EQ(a.maxmemgb, 64);
    EXPECT_EQ(a.maxswapgb, 8);
    EXPECT_EQ(a.maxgpus, 4);
    EXPECT_EQ(a.usedgpus, 3);
    EXPECT_EQ(a.cpuut, 25);
    EXPECT_EQ(a.r15s, 0.5);
    EXPECT_EQ(a.r1m, 1.25);
    EXPECT_EQ(a.r15m, 2);
    EXPECT_EQ(a.iokbps, 300);
    EXPECT_EQ(a.uptime, 1440);
    EXPECT_EQ(s.hosts.at("b").model, "");
    EXPECT_EQ(s.hosts.at("b").maxmemgb, 0);
    EXPECT_EQ(s.hosts.at("c").maxgpus, 0);
    EXPECT_EQ(s.hosts.at("d").model, "short");
    EXPECT_EQ(s.hosts.at("d").freememgb, 0);
    EXPECT_EQ(s.hosts.count("only-info"), 0u);
    EXPECT_EQ(s.cluster.maxgpus, 4);
    EXPECT_EQ(s.cluster.usedgpus, 3);
}

TEST(AddSharedFS, SumsInDouble)
{
    ClusterScrape s;
    AddSharedFS({{100.0f, 25.0f}, {0.1f, 0.05f}}, s);
    EXPECT_DOUBLE_EQ(s.cluster.sfsmaxgb, 100.0 + static_cast<double>(0.1f));
    EXPECT_DOUBLE_EQ(s.cluster.sfsusedgb, 100.0 + static_cast<double>(0.1f) - 25.0 - static_cast<double>(0.05f));
    ClusterScrape none;
    AddSharedFS({}, none);
    EXPECT_EQ(none.cluster.sfsmaxgb, 0);
    EXPECT_EQ(none.cluster.sfsusedgb, 0);
}

// The exposition of one scrape's hosts through the collector's Emit.
std::string emitted(const std::shared_ptr<ClusterCollector> &collector, ClusterScrape &scrape)
{
    struct Fixed : Collector {
        std::shared_ptr<ClusterCollector> c;
        ClusterScrape *s;
        void Describe(std::vector<DescPtr> &out) const override { c->Describe(out); }
        void Collect(SampleSink &sink) override { c->Emit(*s, sink); }
    };
    auto fixed = std::make_shared<Fixed>();
    fixed->c = collector;
    fixed->s = &scrape;
    Registry r;
    r.Register(fixed);
    std::string text;
    r.Gather().WriteText(text);
    return text;
}

TEST(ClusterCollectorGather, HostsThatMendToOneLabelSetAreOneSample)
{
    // Names that are not UTF-8 are mended to U+FFFD; hosts whose labels then
    // coincide (with each other or with a host already named so) are shown
    // once, the first in name order, instead of failing the scrape. Hosts
    // that still differ in a label stay apart.
    const std::vector<float> li(13, 0.0f);
    ClusterScrape s;
    AddBatchHosts({{"n\xfe", 0, 4, 0, 0, 0, 0, li.data(), 13},
                   {"n\xff", 0, 8, 0, 0, 0, 0, li.data(), 13},
                   {"n\xef\xbf\xbd", 0, 16, 0, 0, 0, 0, li.data(), 13},
                   {"m\xff", 0x800, 2, 0, 0, 0, 0, li.data(), 13},
                   {"m\xfe", 0, 1, 0, 0, 0, 0, li.data(), 13}},
                  s);
    std::string text;
    ASSERT_NO_THROW(text = emitted(std::make_shared<ClusterCollector>(), s));
    std::vector<std::string> maxslots;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("qel_host_maxslots{", 0) == 0)
            maxslots.push_back(line);
    const std::vector<std::string> want = {
        "qel_host_maxslots{host=\"m\xef\xbf\xbd\",model=\"\",status=\"closed\"} 2",
        "qel_host_maxslots{host=\"m\xef\xbf\xbd\",model=\"\",status=\"ok\"} 1",
        "qel_host_maxslots{host=\"n\xef\xbf\xbd\",model=\"\",status=\"ok\"} 16",  // first by bytes
    };
    EXPECT_EQ(maxslots, want);
    EXPECT_NE(text.find("qel_cluster_maxslots 31\n"), std::string::npos) << text;
}

TEST(ClusterScrape, KeptStorageShowsOnlyTheLatestHosts)
{
    // One scrape's storage is emptied and refilled by the next: hosts that
    // went away, were renamed or lost their information record must not
    // show what they had, and a host that changed status shows the new one.
    // Each scrape of the kept storage must give the bytes a fresh one gives.
    std::vector<float> li(13, 0.0f);
    li[GPU] = 2;
    const std::vector<std::string> many = [] {
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i)
            names.push_back("h" + std::to_string((i * 7) % 40));
        return names;
    }();
    struct Host {
        std::string name;
        int status;
        const char *model;  // no information record when null
    };
    std::vector<std::vector<Host>> scrapes = {
        {{"b", 0, "x86_64"}, {"a", 0x800, "arm"}, {"c", 0, "long model name past the short buffer"}},
        {{"c", 0x40, nullptr}, {"b", 0, "x86_64"}, {"d", 0, "ppc"}},  // a gone, c down without a record
        {{"b2", 0, "x86_64"}, {"d", 0, "x86_64"}},                    // b renamed, d's model changed
        {},
        {},
        {{"d", 0x20, "ppc"}, {"b2", 0, "x86_64"}},  // the same hosts, in another order
        {{"b2", 0, "x86_64"}, {"d", 0x20, "ppc"}},
    };
    for (const std::string &n : many)  // past the index's first size
        scrapes[4].push_back({n, n.size() % 2 ? 0 : 0x800, "m"});
    auto collector = std::make_shared<ClusterCollector>();
    ClusterScrape kept;
    for (size_t i = 0; i < scrapes.size(); ++i) {
        SCOPED_TRACE("scrape " + std::to_string(i));
        std::vector<BatchHostView> batch;
        std::vector<InfoHostView> info;
        for (const Host &h : scrapes[i]) {
            batch.push_back({h.name, h.status, 8, 1, 0, 0, 0, li.data(), 13});
            if (h.model != nullptr)
                info.push_back({h.name, h.model, 8, 4096, 0, li.data(), 13});
        }
        kept.clear();
        AddBatchHosts(batch, kept);
        AddInfoHosts(info, kept);
        ClusterScrape fresh;
        AddBatchHosts(batch, fresh);
        AddInfoHosts(info, fresh);
        const std::string text = emitted(collector, kept);
        EXPECT_EQ(text, emitted(collector, fresh));
        EXPECT_EQ(kept.hosts.size(), scrapes[i].size());
        if (i == 1) {
            EXPECT_EQ(kept.hosts.count("a"), 0u);
            EXPECT_EQ(kept.hosts.at("c").status, "unavail");
            EXPECT_EQ(kept.hosts.at("c").model, "");
            EXPECT_EQ(kept.hosts.at("c").maxmemgb, 0);
            EXPECT_NE(text.find("qel_host_maxslots{host=\"c\",model=\"\",status=\"unavail\"} 8\n"),
                      std::string::npos)
                << text;
        }
        if (i == 2) {
            EXPECT_EQ(kept.hosts.count("b"), 0u);
            EXPECT_EQ(kept.hosts.at("d").model, "x86_64");
            EXPECT_EQ(text.find("host=\"b\""), std::string::npos) << text;
        }
        if (i == 3) {
            EXPECT_EQ(text.find("qel_host_"), std::string::npos) << text;
        }
    }
}

// The user database as the library asks it before its first scheduler
// request, failing with the errno a test sets.
int lookUpError = 0;
passwd *failingLookUp(uid_t)
{
    errno = lookUpError;
    return nullptr;
}

// A user the database cannot find is fatal as the scheduler's failures are;
// one it could not look for, having no descriptor or memory for the
// database, fails the scrape alone and says why.
TEST(ClusterCollectorCollect, UserLookUpFailingForWantOfOwnResourcesFailsTheScrapeOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const test::TempDir envDir;
    ::setenv("VN_ENVDIR", envDir.path().c_str(), 1);
    vorn::pwByUid = failingLookUp;
    const auto collector = NewClusterCollector();
    struct Case {
        int error;
        const char *reason;  // the scrape's 503 line; null: the process ends
    };
    const Case cases[] = {
        {EMFILE, "Cluster Collector cannot talk to QEL: No user is defined in the system: Too many open files"},
        {ENFILE, "Cluster Collector cannot talk to QEL: No user is defined in the system: Too many open files in system"},
        {ENOMEM, "Cluster Collector cannot talk to QEL: No user is defined in the system: Cannot allocate memory"},
        {0, nullptr},
        {ENOENT, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        lookUpError = c.error;
        SampleSink sink;
        if (c.reason == nullptr) {
            EXPECT_EXIT(collector->Collect(sink), ::testing::ExitedWithCode(1),
                        "Cluster Collector cannot talk to QEL: No user is defined in the system\n");
            continue;
        }
        try {
            collector->Collect(sink);
            ADD_FAILURE() << "collected";
        } catch (const ScrapeUnavailable &e) {
            EXPECT_STREQ(e.what(), c.reason);
        }
    }
}

}  // namespace
}  // namespace qel

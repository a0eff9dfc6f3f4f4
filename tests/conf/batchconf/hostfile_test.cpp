// The hosts file: host sections with limits, windows and load thresholds,
// with and without checks against the cluster, host-group sections, and the
// copies of host records.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// The unlimited threshold, 2147483648, which appears in the logs as 2147483648.00.
constexpr float INF = INFINIT_FLOAT;
// Load indices of the test dictionary, load-vector order.
constexpr int R1M = 1;
constexpr int UT = 3;
// This is also the first decreasing index: an unset threshold is INF below it and -INF from here
// on.
constexpr int IT = 7;

// "name maxJobs userJobLimit mig affinity cpuFactor windows" of each host.
Lines hostsOf(const hostConf *conf)
{
    // A null result gives no lines, and a host without windows shows a dash, so a whole result
    // compares as plain text.
    Lines out;
    for (int i = 0; conf != nullptr && i < conf->numHosts; ++i) {
        const hostInfoEnt &h = conf->hosts[i];
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s %d %d %d %d %g %s", h.host, h.maxJobs, h.userJobLimit, h.mig, h.affinity,
                      static_cast<double>(h.cpuFactor), h.windows != nullptr ? h.windows : "-");
        out.emplace_back(buf);
    }
    return out;
}

// The member order matters. The file is loaded first, then the log sink starts, then the hosts are
// read, so the sink holds the messages of vnReadHost and none from loading the file.
struct Read {
    ConfFile file;
    LogSink log;
    // The result belongs to the store and is not freed here. A later read reuses the same
    // structure, so the pointer shows the contents of the latest read.
    hostConf *result;
    Read(const std::string &text, Cluster &cluster, int options)
        : file(text, "vn.hosts"), result(vnReadHost(file.conf(), cluster.info(), options, cluster.conf()))
    {
    }
};

Cluster &testCluster()
{
    // The three models have the CPU factors 10, 20 and 30. hC is the only AIX host and no server,
    // so that type has no server hosts.
    static Cluster cluster({{"hA", "LINUX", "m1"},
                            {"hB", "LINUX", "m2"},
                            {"hC", "AIX", "m3", false},
                            {"hD", "LINUX", "m2"},
                            {"node1", "LINUX", "m1"}});
    // hX and node3 resolve but are not in the cluster, and node2 is neither, which lets the tests
    // tell an unknown host from an invalid name.
    resolve({"hA", "hB", "hC", "hD", "hX", "node1", "node3"});
    return cluster;
}

// index is the one load index the column sets, and log holds the expected messages with <F> in
// place of the file name.
struct ThreshCase {
    const char *column;
    const char *value;
    int index;
    float sched;
    float stop;
    Lines log;
};

TEST(HostsFile, ThresholdsAreReadPerLoadIndex)
{
    // A value is sched/stop. For an increasing index stop may not be below sched, so 5/3 becomes 3
    // and 5; for a decreasing one it is the other way round, so 3/5 becomes 5 and 3. For ut,
    // numbers above 1 count as percent: 80 becomes 0.8. With /90, sched is missing and stays at
    // 2147483648, so the stop of 0.9 is lower and the two are swapped, leaving sched 0.9 and stop
    // unlimited.
    const ThreshCase cases[] = {
        {"r1m", "3.5/5.0", R1M, 3.5f, 5.0f, {}},
        {"r1m", "5/3", R1M, 3, 5,
         {"getThresh: File <F> in section Host ending at line 3: For load index <r1m>, loadStop <3.00> is lower than loadSched <5.00>; swapped"}},
        {"it", "3/5", IT, 5, 3,
         {"getThresh: File <F> in section Host ending at line 3: For load index <it>, loadStop <5.00> is higher than loadSched <3.00>; swapped"}},
        {"ut", "80/90", UT, 0.8f, 0.9f,
         {"getThresh: File <F>  in section Host ending at line 3: For load index <ut>, loadSched <80.00> is greater than 1; assumming < 80.0%>",
          "getThresh: File <F> in section Host ending at line 3: For load index <ut>, loadStop <90.00> is greater than 1; assumming < 90.0%>"}},
        {"ut", "0.5/90", UT, 0.5f, 0.9f,
         {"getThresh: File <F> in section Host ending at line 3: For load index <ut>, loadStop <90.00> is greater than 1; assumming < 90.0%>"}},
        {"ut", "/90", UT, 0.9f, INF,
         {"getThresh: File <F> in section Host ending at line 3: For load index <ut>, loadStop <90.00> is greater than 1; assumming < 90.0%>",
          "getThresh: File <F> in section Host ending at line 3: For load index <ut>, loadStop <0.90> is lower than loadSched <2147483648.00>; swapped"}},
        {"r1m", "abc", R1M, INF, INF,
         {"getThresh: File <F> in section Host ending at line 3: Value <abc> of loadSched <r1m> isn't a float number between -2147483648.0 and 2147483648.0; ignored"}},
        {"it", "abc", IT, -INF, -INF,
         {"getThresh: File <F> in section Host ending at line 3: Value <abc> of loadSched <it> isn't a float number between -2147483648.0 and 2147483648.0; ignored"}},
        {"r1m", "1/x", R1M, 1, INF,
         {"getThresh: File <F> in section Host ending at line 3: Value <x> of loadStop <r1m> isn't a float number between -2147483648.0 and 2147483648.0; ignored"}},
        {"r1m", "-1", R1M, -1, INF,
         {"getThresh: File <F> in section Host ending at line 3: Warning: Value <-1> of loadSched <r1m> is not a non-negative number"}},
        {"r1m", "2/", R1M, 2, INF, {}},
    };
    for (const ThreshCase &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.value);
        Cluster &cluster = testCluster();
        Read read(std::string("Begin Host\nHOST_NAME MXJ ") + c.column + "\nhostA 4 " + c.value + "\nEnd Host\n",
                  cluster, 0);
        ASSERT_NE(read.result, nullptr);
        ASSERT_EQ(read.result->numHosts, 1);
        const hostInfoEnt &h = read.result->hosts[0];
        // The vectors have one slot for each load index. The gpu resource, which comes first in
        // the dictionary, gets none.
        EXPECT_EQ(h.nIdx, 11);
        for (int i = 0; i < h.nIdx; ++i) {
            SCOPED_TRACE(i);
            // The slots the column does not name must hold the unset value for their direction, so
            // a threshold written to the wrong index fails here.
            const float none = i < IT ? INF : -INF;
            EXPECT_EQ(h.loadSched[i], i == c.index ? c.sched : none);
            EXPECT_EQ(h.loadStop[i], i == c.index ? c.stop : none);
        }
        EXPECT_EQ(read.log.texts(), read.file.lines(c.log));
    }
}

TEST(HostsFile, ColumnValuesAndTheirRefusals)
{
    Cluster &cluster = testCluster();
    // The columns try the edges. An exclamation mark gives -1 jobs, while a written -1 is refused.
    // MIG takes 35791393 but not 35791394, since its upper bound is excluded. AFFINITY accepts a
    // small n in parentheses. The name of 64 letters is refused, and the second h1 is ignored.
    Read read("Begin Host\n"
              "HOST_NAME MXJ JL/U MIG AFFINITY RUN_WINDOW DISPATCH_WINDOW\n"
              "h1 ! 3 35791393 Y 8:00-18:00 -\n"
              "h2 -1 x 35791394 maybe (bad 1:8:0-1:18:0) (9:0-10:0)\n"
              "h3 - - - (n) - -\n"
              + std::string(64, 'l') + " 1 - - - - -\n"
              "h1 5 - - - - -\n"
              "End Host\n",
              cluster, 0);
    ASSERT_NE(read.result, nullptr);
    // h2 has text in both window columns, and its record shows the DISPATCH_WINDOW text. The
    // factor is unlimited on these lines because an unchecked read does not take it from the
    // cluster.
    EXPECT_EQ(hostsOf(read.result), (Lines{"h1 -1 3 35791393 1 2.14748e+09 8:00-18:00",
                                          "h2 2147483647 2147483647 2147483647 0 2.14748e+09 9:0-10:0",
                                          "h3 2147483647 2147483647 2147483647 0 2.14748e+09 -"}));
    // The load vectors have their full length even when the section has no threshold column.
    EXPECT_EQ(read.result->hosts[2].nIdx, 11);
    EXPECT_EQ(read.log.texts(),
              read.file.lines({
                  "do_Hosts: File <F> at line 4: Invalid value <-1> for key <MXJ>; 2147483647 is assumed",
                  "do_Hosts: File <F> at line 4: Invalid value <x> for key <JL/U>; 2147483647 is assumed",
                  "Invalid time expression in Host",
                  "File <F> section Host at line 4: Invalid time expression <bad>; ignored.",
                  "do_Hosts: File <F> at line 4: Invalid value <35791394> for key <MIG>; no MIG threshold is assumed",
                  "do_Hosts: File <F> at line 4: Invalid value <maybe> for key <AFFINITY>; (Y) or (N) is assumed",
                  "do_Hosts: File <F> at line 6: Invalid host/type/model name <" + std::string(64, 'l') +
                      ">; ignoring line",
                  "do_Hosts: File <F> at line 7: Host name <h1> multiply specified; ignoring line",
              }));
    // Ignored lines and replaced values still give a result; this code is how the caller learns of
    // them.
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

TEST(HostsFile, CheckedHostsComeFromTheCluster)
{
    // These two lines are written in both orders, while the others stay in place, so the line
    // numbers in the messages do not change between the rounds.
    const char *lines[] = {"default 10 -\n", "hA 2 -\n"};
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        Cluster &cluster = testCluster();
        Read read(std::string("Begin Host\nHOST_NAME MXJ r1m\n") + lines[order] + lines[1 - order] +
                      "m2 5 -\n"
                      "hB 1 -\n"
                      "zz 1 -\n"
                      "AIX 1 -\n"
                      "hX 1 -\n"
                      "hC 1 -\n"
                      "End Host\n",
                  cluster, READ_CHECK);
        ASSERT_NE(read.result, nullptr);
        // Whatever the order: a host named alone wins over its model's line
        // and over "default"; "default" never replaces an entry.
        const Lines expected{"hA 2 2147483647 2147483647 0 10 -", "hB 1 2147483647 2147483647 0 20 -",
                             "hD 5 2147483647 2147483647 0 20 -", "node1 10 2147483647 2147483647 0 10 -"};
        EXPECT_EQ(hostsOf(read.result), expected);
        // The type AIX is known, but its only host is hC, so the line matches no server. hX
        // resolves without being in the cluster, and hC is in it but is no server, so each gets
        // its own message.
        EXPECT_EQ(read.log.texts(),
                  read.file.lines({
                      "vnReadHost: default user will be used.",
                      "do_Hosts: File <F> at line 7: Invalid host/type/model name <zz>; ignoring line",
                      "do_Hosts: File <F> at line 8: no server hosts of type/model AIX are known by QEL; ignoring line",
                      "do_Hosts: File <F> at line 9: Can't find the information of host <hX>",
                      "do_Hosts: File <F> at line 10: Host <hC> is not a server;ignoring",
                  }));
        // The first round left a default user in the store. It is removed here so that the second
        // round starts without users and logs the default user line again. freeUConf leaves the
        // structure itself, which is why it is freed separately and the pointer cleared.
        freeWorkUser(1);
        freeUConf(conf::uConf, 1);
        std::free(conf::uConf);
        conf::uConf = nullptr;
    }
}

TEST(HostsFile, RangesGiveOneEntryPerName)
{
    Cluster &cluster = testCluster();
    {
        // The block ends this read, and with it its log sink, before the checked read starts a
        // sink of its own.
        Read read("Begin Host\nHOST_NAME MXJ\nnode[1-3] 7\nEnd Host\n", cluster, 0);
        EXPECT_EQ(hostsOf(read.result), (Lines{"node1 7 2147483647 2147483647 0 2.14748e+09 -",
                                              "node2 7 2147483647 2147483647 0 2.14748e+09 -",
                                              "node3 7 2147483647 2147483647 0 2.14748e+09 -"}));
        EXPECT_TRUE(read.log.texts().empty());
    }
    // Checked, node2 is no host, type or model: the line ends there.
    Read read("Begin Host\nHOST_NAME MXJ\nnode[1-3] 7\nEnd Host\n", cluster, READ_CHECK);
    // The names before the bad one are kept, so node1 stays with factor 10 from its model. node3
    // is not reached.
    EXPECT_EQ(hostsOf(read.result), (Lines{"node1 7 2147483647 2147483647 0 10 -"}));
    EXPECT_EQ(read.log.texts(), read.file.lines({"vnReadHost: default user will be used.",
                                                 "do_Hosts: File <F> at line 3: Invalid host/type/model name <node2>; ignoring line"}));
}

TEST(HostsFile, ALaterSectionReplacesAHost)
{
    Cluster &cluster = testCluster();
    // Within one section a repeated host is ignored, but here the second section wins: hA goes
    // from 1 to 3 and keeps its place in front of hB.
    Read read("Begin Host\nHOST_NAME MXJ\nhA 1\nhB 2\nEnd Host\n"
              "Begin Host\nHOST_NAME MXJ\nhA 3\nEnd Host\n",
              cluster, 0);
    EXPECT_EQ(hostsOf(read.result), (Lines{"hA 3 2147483647 2147483647 0 2.14748e+09 -",
                                          "hB 2 2147483647 2147483647 0 2.14748e+09 -"}));
}

TEST(HostsFile, HostGroupsAloneAndTheirChecks)
{
    Cluster &cluster = testCluster();
    // hg2 becomes the cluster's hosts without hA, that is hB hC hD node1, and then loses hC, which
    // is no server. In hg3 the nested hg1 stays as a name and is not expanded. node[1-1] gives
    // just node1. hg5 excludes each host it includes, so the group is dropped and four remain.
    Read read("Begin HostGroup\n"
              "GROUP_NAME GROUP_MEMBER GROUP_SLOT MAX_SLOTS\n"
              "hg1 (hA hB) 4 8\n"
              "hg2 (all ~hA) - -\n"
              "hg3 (hC hX nowhere hg1) - -\n"
              "hg4 (node[1-1] hD) - 0\n"
              "hg5 (all ~all) - -\n"
              "End HostGroup\n",
              cluster, READ_CHECK);
    ASSERT_NE(read.result, nullptr);
    // Without a host section the read still gives a result, with no hosts but with the groups.
    EXPECT_EQ(read.result->numHosts, 0);
    EXPECT_EQ(groupsOf(read.result->hgroups, read.result->numHgroups),
              (Lines{"hg1: hA hB", "hg2: hB hD node1", "hg3: hg1", "hg4: node1 hD"}));
    EXPECT_STREQ(read.result->hgroups[0].group_slots, "4");
    EXPECT_EQ(read.result->hgroups[0].max_slots, 8);
    // The 0 in MAX_SLOTS is refused with a message, and the group is kept without a maximum.
    EXPECT_EQ(read.result->hgroups[3].max_slots, INFINIT_INT);
    EXPECT_EQ(read.log.texts(),
              read.file.lines({
                  "vnReadHost: default user will be used.",
                  "resolveBatchNegHosts in do_Groups 'hg2':the string is 'all ~hA'",
                  "resolveBatchNegHosts in do_Groups 'hg2' the string is replaced with 'hB hC hD node1'",
                  "addMember: File <F> at line 4: Host <hC> is not a server; ignored",
                  "addMember: File <F> at line 5: Host <hC> is not a server; ignored",
                  "addMember: File <F> at line 5: Host <hX> is not a server; ignored",
                  "addMember: File <F> at line 5: Invalid host/group name <nowhere> in group <hg3>; ignored",
                  "set_group_max_slots: invalid max_group_slot 0 assuming INT32_MAX",
                  "resolveBatchNegHosts in do_Groups 'hg5':the string is 'all ~all'",
                  "do_Groups: 'hg5': 'all ~all' The result is that all the hosts are to be excluded.",
                  "do_Groups: File <F> at line 7: No valid member in group <hg5>; ignoring line",
                  "vnReadHost: Host section missing or invalid.",
              }));
}

TEST(HostsFile, ReadingAgainGivesTheSameRecords)
{
    Cluster &cluster = testCluster();
    const std::string text =
        "Begin Host\nHOST_NAME MXJ r1m RUN_WINDOW\nhA 1 1/2 8:00-18:00\nhB 2 - -\nEnd Host\n"
        "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (hA hB)\nEnd HostGroup\n";
    ConfFile file(text, "vn.hosts");
    hostConf *first = vnReadHost(file.conf(), cluster.info(), 0, cluster.conf());
    ASSERT_NE(first, nullptr);
    // The hosts are turned into text before the second read, because that read fills the same
    // structure and first would then show the new records.
    const Lines hosts = hostsOf(first);
    hostConf *second = vnReadHost(file.conf(), cluster.info(), 0, cluster.conf());
    EXPECT_EQ(second, first);
    EXPECT_EQ(hostsOf(second), hosts);
    EXPECT_EQ(groupsOf(second->hgroups, second->numHgroups), (Lines{"hg1: hA hB"}));
    EXPECT_EQ(second->hosts[0].loadSched[R1M], 1.0f);
    // The work table and the result share the name pointer after a second read too, so the table
    // was not left pointing at strings of the first read.
    EXPECT_EQ(getHostData("hB")->host, second->hosts[1].host);

    // The sink starts after the two good reads, so it holds only the three refusals.
    LogSink log;
    // The dictionary is always needed, but the cluster only with READ_CHECK: the last call also
    // passes a null cluster, and the message is about the configuration alone.
    EXPECT_EQ(vnReadHost(file.conf(), nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(vnReadHost(file.conf(), cluster.info(), READ_CHECK, nullptr), nullptr);
    EXPECT_EQ(vnReadHost(nullptr, cluster.info(), 0, nullptr), nullptr);
    EXPECT_EQ(vnserrno, SE_CONF_FATAL);
    EXPECT_EQ(log.texts(), (Lines{"vnReadHost: vnInfo is Null", "vnReadHost: clusterConf is Null",
                                  "vnReadHost: conf is Null"}));
}

TEST(HostRecords, ACopyOwnsOnlyWhatItDuplicates)
{
    hostInfoEnt source;
    initHostInfo(&source);
    source.host = strdup("hA");
    source.windows = strdup("8:00-18:00");
    source.nIdx = 2;
    source.loadSched = static_cast<float *>(std::calloc(2, sizeof(float)));
    // nIdx is 2 while this vector is missing, so the copy has to cope with a null source.
    source.loadStop = nullptr;
    source.load = static_cast<float *>(std::calloc(2, sizeof(float)));
    source.busySched = static_cast<int *>(std::calloc(2, sizeof(int)));
    source.loadSched[1] = 7;
    hostInfoEnt target;
    initHostInfo(&target);
    ASSERT_EQ(copyHostInfo(&target, &source), 0);
    EXPECT_NE(target.host, source.host);
    EXPECT_STREQ(target.host, "hA");
    EXPECT_STREQ(target.windows, "8:00-18:00");
    EXPECT_EQ(target.loadSched[1], 7.0f);
    // For the missing vector the copy gets one of its own with nIdx zeros, so reading the target
    // needs no null check.
    EXPECT_EQ(target.loadStop[1], 0.0f);
    // The current loads and busy flags are not copied, so the target has null where the source has
    // arrays.
    EXPECT_EQ(target.load, nullptr);
    EXPECT_EQ(target.busySched, nullptr);
    // Each record releases what it owns once (sanitizer build).
    freeHostInfo(&target);
    // freeHostInfo does not release busySched, so it is freed by hand. The load vector is released
    // by freeHostInfo, which also clears the pointer, as the last check shows.
    std::free(source.busySched);
    freeHostInfo(&source);
    EXPECT_EQ(source.load, nullptr);
}

}  // namespace
}  // namespace vorn::test

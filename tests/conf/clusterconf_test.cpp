// The cluster file reader: administrators sections and how they merge,
// hosts with their thresholds and attributes, the resource map with its
// locations and negations, and what a failed section or a failed read does
// to the result.
#include "vorn/clusterconf.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "conf/support/fixtures.h"
#include "conf/support/logsink.h"
#include "conf/userdb.h"
#include "core/hostcache.h"
#include "core/identity.h"
#include "core/support/fakeresolver.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"
#include "vorn/batchutil.h"
#include "vorn/hostcache.h"
#include "vorn/log.h"

namespace vorn::test {
namespace {

// Copies the names into strings of its own, because a later read refills the same record and the
// pointers in it would then show other data. With nAdmins at 0 the begin and end pointers are
// equal and the result is an empty vector.
std::vector<std::string> adminNames(const clusterConf *c)
{
    return std::vector<std::string>(c->clinfo->admins, c->clinfo->admins + c->clinfo->nAdmins);
}

// Runs parallel to adminNames(): nAdmins counts both arrays, and index i in one belongs to index i
// in the other. A name that was not resolved to a user shows up here as -1.
std::vector<int> adminIds(const clusterConf *c)
{
    return std::vector<int>(c->clinfo->adminIds, c->clinfo->adminIds + c->clinfo->nAdmins);
}

// Gives a pointer into the record's own host array, so it is good until the next read. A null
// result means the host line was dropped or never there, and callers assert on that before they
// look at a field.
const hostInfo *findHost(const clusterConf *c, const std::string &name)
{
    for (int i = 0; i < c->numHosts; ++i) {
        // The left side is a std::string, so this compares the characters and not two pointers.
        if (name == c->hosts[i].hostName)
            return &c->hosts[i];
    }
    return nullptr;
}

// "name=value:host,host;value:host" for every shared resource.
std::vector<std::string> sharedResources(const clusterConf *c)
{
    std::vector<std::string> out;
    // Entries come out in the order of the record. Two map lines for one resource stay two
    // strings, as with licA in the resource map test.
    for (int i = 0; i < c->numShareRes; ++i) {
        const vnSharedResourceInfo &sr = c->shareRes[i];
        std::string s = std::string(sr.resourceName) + "=";
        // Separators go in front of every item but the first, so none trails. One instance of
        // value 2 on hostC and hostB gives "licA=2:hostC,hostB"; a second instance would follow
        // after a semicolon.
        for (int j = 0; j < sr.nInstances; ++j) {
            if (j > 0)
                s += ";";
            s += std::string(sr.instances[j].value) + ":";
            for (int k = 0; k < sr.instances[j].nHosts; ++k)
                s += (k > 0 ? "," : "") + std::string(sr.instances[j].hostList[k]);
        }
        out.push_back(s);
    }
    return out;
}

// The resources whose names start with "lic" are there to be placed by a resource map. Of the
// numeric ones just gpuload has an interval, which makes it a load index with a threshold of its
// own; its N under INCREASING decides the sign of its default threshold.
const char *const SHARED =
    "Begin Resource\n"
    "RESOURCENAME TYPE INTERVAL INCREASING DESCRIPTION\n"
    "licA Numeric - N -\nlicB Numeric - N -\nlicC Numeric - N -\nlicE Boolean - - -\n"
    "licF Boolean - - -\nlicG Boolean - - -\nlicH Boolean - - -\n"
    "gpuload Numeric 60 N (GPU load)\n"
    "End Resource\n";

const char *const THREE_HOSTS =
    "Begin Host\nHOSTNAME MODEL TYPE RESOURCES\n"
    "hostA xeon LINUX -\nhostB xeon LINUX -\nhostC xeon LINUX -\nEnd Host\n";

// Gives each test a directory of its own, fake name look-ups and a freshly read shared file. The
// last matters because a resource map changes flags in the dictionary that the shared file
// produced.
class Cluster : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the first library call that loads parameters, since this is what
        // points the library at the vn.conf written on the next line.
        setenv("VN_ENVDIR", dir_.path().c_str(), 1);
        writeFile(dir_.file("vn.conf"), "VN_SHAREDIR=" + dir_.path() + "\n");
        writeFile(dir_.file("hosts"), "");
        vnDnsSetMaster(1);
        for (const char *h : {"hostA", "hostB", "hostC"})
            resolver_.add(h, h, std::string("10.0.0.") + std::to_string(h[4] - 'A' + 1));
        // The first name resolved loads the library's parameters, which
        // logs the lack of a YAML configuration; that is not the reader's.
        Gethostbyname_("hostA");
        // Both hooks must be in place before a read that looks up administrators. The ids from
        // 1001 to 1004 and the members of admgrp that the tests expect come from these fakes, not
        // from the accounts of the machine.
        vorn::pwByName = fakeUser;
        vorn::conf::grByName = fakeGroup;
        writeFile(dir_.file("vn.shared"), SHARED);
        shared_ = vnReadShared(dir_.file("vn.shared").c_str());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use shared_
        // without a check.
        ASSERT_NE(shared_, nullptr);
    }

    // Overwrites one and the same file on each call and leaves its path in path_. Expected
    // messages are therefore built with withFile() after the read, not before it. Callers do not
    // free the result: it is a record that the reader keeps and refills.
    clusterConf *read(const std::string &text, int lookupAdmins = 1)
    {
        path_ = dir_.file("vn.cluster.qel");
        writeFile(path_, text);
        return vnReadCluster_ex(path_.c_str(), shared_->vnInfo, lookupAdmins);
    }

    TempDir dir_;
    FakeResolver resolver_;
    sharedConf *shared_ = nullptr;
    std::string path_;
};

// One administrators section, appended to THREE_HOSTS. An empty admins list also tells the loop
// that the read must fail, with one exception made by name there. The log texts carry <F> where
// the path of the file belongs.
struct AdminCase {
    const char *name;
    const char *text;
    int lookupAdmins;
    std::vector<std::string> admins;
    // Matches admins index by index; -1 stands for a name without a known user.
    std::vector<int> ids;
    std::vector<std::string> log;
};

TEST_F(Cluster, AdministratorsSectionsAndHowTheyMerge)
{
    // The manager ends up first whichever section comes first, and section names match in any
    // case. Naming the manager again among the administrators is silent, while a repeat within one
    // section is logged: admgrp brings in u1 and u2, so the later u1 is dropped. Parentheses make
    // one value of several words, so "(alice bob) carol" is two values for the single key MANAGER
    // and does not fit.
    const AdminCase cases[] = {
        {"manager then admins",
         "Begin ClusterManager\nMANAGER\nalice\nEnd ClusterManager\n"
         "Begin ClusterAdmins\nADMINISTRATORS\n(bob alice)\nEnd ClusterAdmins\n",
         1, {"alice", "bob"}, {1001, 1002}, {}},
        {"admins then manager",
         "Begin clusteradmins\nADMINISTRATORS = bob alice\nEnd clusteradmins\n"
         "Begin clustermanager\nMANAGER = alice\nEnd clustermanager\n",
         1, {"alice", "bob"}, {1001, 1002}, {}},
        {"second manager section",
         "Begin ClusterManager\nMANAGER\nalice\nEnd ClusterManager\n"
         "Begin ClusterManager\nMANAGER\nbob\nEnd ClusterManager\n",
         1, {"alice"}, {1001},
         {"vnReadCluster: <F>(11): More than one ClusterManager section defined; ignored."}},
        {"group stands for its members",
         "Begin ClusterAdmins\nADMINISTRATORS = admgrp alice u1\nEnd ClusterAdmins\n", 1,
         {"u1", "u2", "alice"}, {1003, 1004, 1001},
         {"putInLists: Duplicate user name <u1> for QEL administrator; ignored"}},
        {"group kept as a name without look-up",
         "Begin ClusterAdmins\nADMINISTRATORS = admgrp\nEnd ClusterAdmins\n", 0, {"admgrp"}, {-1},
         {}},
        {"group without members",
         "Begin ClusterAdmins\nADMINISTRATORS = emptygrp\nEnd ClusterAdmins\n", 1, {}, {},
         {"getClusAdmins: <F>(9): No valid user for section ClusterAdmins: emptygrp"}},
        {"unknown user kept",
         "Begin ClusterAdmins\nADMINISTRATORS = nobody_here\nEnd ClusterAdmins\n", 1,
         {"nobody_here"}, {-1}, {}},
        {"heading mismatch",
         "Begin ClusterManager\nADMINISTRATORS\nalice\nEnd ClusterManager\n", 1, {}, {},
         {"do_Manager: <F>(8): keyword line format error for section ClusterManager, ignoring section"}},
        {"values mismatch",
         "Begin ClusterManager\nMANAGER\n(alice bob) carol\nEnd ClusterManager\n", 1, {}, {},
         {"do_Manager: <F>(9): values do not match keys for section ClusterManager, ignoring section"}},
        {"lines after the value line are passed over",
         "Begin ClusterManager\nMANAGER\nalice\nbob\nEnd ClusterManager\n", 1, {"alice"}, {1001}, {}},
        {"file ends after the heading",
         "Begin ClusterManager\nMANAGER\n", 1, {}, {}, {}},
        {"keyword form without the key",
         "Begin ClusterManager\nADMINS = alice\nEnd ClusterManager\n", 1, {}, {},
         {"readHvalues: <F>(8): invalid keyword ADMINS in section ClusterManager, ignoring the line",
          "readHvalues: <F>(9): required keyword MANAGER is missing in section ClusterManager, "
          "ignoring the section"}},
        {"premature end", "Begin ClusterManager\n", 1, {}, {},
         {"do_Manager: <F>(7): Premature EOF in section ClusterManager"}},
    };
    for (const AdminCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that messages of an earlier case cannot turn up in the
        // comparison below.
        LogSink log;
        const clusterConf *conf = read(std::string(THREE_HOSTS) + c.text, c.lookupAdmins);
        // A file that stops right after the heading is the odd one out: it yields no
        // administrators, yet the read succeeds and logs nothing. It is picked out by its text, so
        // renaming that case means changing this line too.
        const bool failed = c.admins.empty() && std::string(c.name) != "file ends after the heading";
        if (failed) {
            // A failed administrators section fails a read that configured hosts.
            EXPECT_EQ(conf, nullptr);
        } else {
            // Stops the whole test on a null result, since the two helpers below would read
            // through it.
            ASSERT_NE(conf, nullptr);
            EXPECT_EQ(adminNames(conf), c.admins);
            EXPECT_EQ(adminIds(conf), c.ids);
        }
        EXPECT_EQ(log.texts(), withFile(c.log, path_));
    }
}

TEST_F(Cluster, HostLinesGiveHostRecords)
{
    // A name of 64 characters is already too long for the reader.
    const std::string longName(64, 'h');
    LogSink log;
    // The heading has 13 columns, and a parenthesised list counts as one value. The hostA and
    // hostB rows fit; the four rows after them are each refused for a different reason: too few
    // values, a second definition of hostA under a longer name, an unresolvable name and an
    // overlong one. A refused row costs just that host, so two remain and the read succeeds.
    const clusterConf *conf = read(
        "Begin Host\n"
        "HOSTNAME MODEL TYPE SERVER r1m ut mem gpuload RESOURCES RUNWINDOW ND REXPRI S\n"
        "hostA xeon LINUX 1 3.5 80 - 7 (fs bigmem fs) (8:00-18:00 bad) 2 5 x\n"
        "hostB arm LINUX 0 - 0.8 100 - - - - - -\n"
        "hostC too few values\n"
        "hostA.example xeon LINUX 1 - - - - - - - - -\n"
        "ghost xeon LINUX 1 - - - - - - - - -\n" +
        longName + " xeon LINUX 1 - - - - - - - - -\n"
        "End Host\n");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(log.texts(),
              withFile({"do_Hosts: <F>(3): value for threshold ut <80.00> is greater than 1, assumming < 80.0%>",
                        "do_Hosts: <F>(3): Resource <fs> multiply specified for host hostA in section host. Ignored.",
                        "Invalid time expression in Host",
                        "File <F> section Host at line 3: Invalid time expression <bad>; ignored.",
                        "do_Hosts: <F>(5): values do not match keys for section host, ignoring line",
                        "addHost: <F>(6): host <hostA.example> redefined, using previous definition",
                        "do_Hosts: <F>(7): Invalid hostname ghost in section host. Ignoring host",
                        "do_Hosts: <F>(8): too long host name, ignored."},
                       path_));
    // Indexes follow the order of the messages above: 0 is the ut threshold taken as a percentage,
    // 5 is the redefined host. The first is merely informative because the value is still used,
    // the second a warning because the line is not.
    EXPECT_EQ(log.lines()[0].level, LOG_INFO);
    EXPECT_EQ(log.lines()[5].level, LOG_WARNING);
    ASSERT_EQ(conf->numHosts, 2);

    const hostInfo *a = findHost(conf, "hostA");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->hostModel, "xeon");
    EXPECT_STREQ(a->hostType, "LINUX");
    EXPECT_EQ(a->isServer, 1);
    EXPECT_EQ(a->nDisks, 2);
    EXPECT_EQ(a->rexPriority, 5);
    // The expression "bad" was dropped from the window list, and the valid one next to it was
    // kept.
    EXPECT_STREQ(a->windows, "8:00-18:00");
    // The row names fs twice; the repeat is left out and the order of first mention stays.
    ASSERT_EQ(a->nRes, 2);
    EXPECT_STREQ(a->resources[0], "fs");
    EXPECT_STREQ(a->resources[1], "bigmem");
    // The shared file's added index follows the built-in ones.
    ASSERT_EQ(a->numIndx, 12);
    // Index 1 is r1m, 3 is ut and 11 is gpuload. The 80 given for ut is above 1, so it is read as
    // a percentage and stored as 0.8. A dash or an absent column leaves the default: plus infinity
    // for an index that grows with load, minus infinity for one that shrinks, so that neither
    // limit can be reached.
    const std::vector<float> expectA = {INFINIT_LOAD,  3.5f,          INFINIT_LOAD,  0.8f,
                                        INFINIT_LOAD,  INFINIT_LOAD,  INFINIT_LOAD,  -INFINIT_LOAD,
                                        -INFINIT_LOAD, -INFINIT_LOAD, -INFINIT_LOAD, 7.0f};
    EXPECT_EQ(std::vector<float>(a->busyThreshold, a->busyThreshold + 12), expectA);

    const hostInfo *b = findHost(conf, "hostB");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->isServer, 0);
    // Here 0.8 was written as a fraction, is not above 1 and stays as it is, ending up equal to
    // the 80 of hostA.
    EXPECT_FLOAT_EQ(b->busyThreshold[3], 0.8f);
    EXPECT_FLOAT_EQ(b->busyThreshold[10], 100.0f);
    // An added index that shrinks with load has the negative default.
    EXPECT_FLOAT_EQ(b->busyThreshold[11], -INFINIT_LOAD);
    EXPECT_EQ(b->nRes, 0);
    // A dash for the window leaves a null pointer, not an empty string, so code that prints or
    // copies windows has to test it first.
    EXPECT_EQ(b->windows, nullptr);
}

struct ServerCase {
    const char *heading;
    const char *row;
    int isServer;
    std::vector<std::string> log;
};

TEST_F(Cluster, ServerFlagFromTheRAndServerColumns)
{
    const ServerCase cases[] = {
        {"HOSTNAME MODEL TYPE RESOURCES", "hostA m t -", 1, {}},
        {"HOSTNAME MODEL TYPE RESOURCES R", "hostA m t - 0", 0, {}},
        {"HOSTNAME MODEL TYPE RESOURCES SERVER", "hostA m t - 0", 0, {}},
        {"HOSTNAME MODEL TYPE RESOURCES R SERVER", "hostA m t - 0 1", 1,
         {"do_Hosts: <F>(2): keyword line: conflicting keyword definition: you cannot define both "
          "'R' and 'SERVER'. 'R' ignored"}},
    };
    for (const ServerCase &c : cases) {
        SCOPED_TRACE(c.heading);
        LogSink log;
        const clusterConf *conf =
            read(std::string("Begin Host\n") + c.heading + "\n" + c.row + "\nEnd Host\n");
        ASSERT_NE(conf, nullptr);
        ASSERT_EQ(conf->numHosts, 1);
        EXPECT_EQ(conf->hosts[0].isServer, c.isServer);
        // These headings have no ND column, and the field then holds INFINIT_INT as the mark for
        // "not given", not 0.
        EXPECT_EQ(conf->hosts[0].nDisks, INFINIT_INT);
        EXPECT_EQ(log.texts(), withFile(c.log, path_));
    }
}

// Its text follows THREE_HOSTS, so hosts are configured in each case and the null result can be
// put down to the bad section alone.
struct SectionFailCase {
    const char *name;
    const char *text;
    std::vector<std::string> log;
};

TEST_F(Cluster, FailedSectionsFailAReadThatHasHosts)
{
    const SectionFailCase cases[] = {
        {"host heading lacks a column", "Begin Host\nHOSTNAME MODEL TYPE\nh m t\nEnd Host\n",
         {"do_Hosts: <F>(8): keyword line: key RESOURCES is missing in section host, ignoring section"}},
        {"host heading unknown column", "Begin Host\nHOSTNAME COLOUR\nEnd Host\n",
         {"do_Hosts: <F>(8): keyword line format error for section host, ignoring section"}},
        {"empty host section", "Begin Host\nEnd Host\n",
         {"do_Hosts: <F>(8): empty host section"}},
        {"host keywords", "Begin Host\nHOSTNAME = x\nEnd Host\n",
         {"do_Hosts: File <F> at line 8: Horizontal host section not implemented yet; use vertical "
          "format; section ignored"}},
        {"parameters as a table", "Begin Parameters\nEXINTERVAL\n15\nEnd Parameters\n",
         {"do_Clparams: <F>(8): vertical section not supported, ignoring section"}},
        {"parameters at the end", "Begin Parameters\n",
         {"do_Clparams: <F>(7): Premature EOF in section parameters"}},
        {"empty resource map", "Begin ResourceMap\nEnd ResourceMap\n",
         {"doResourceMap: <F>(8): Empty resourceMap, no keywords or resources defined."}},
        {"resource map heading", "Begin ResourceMap\nRESOURCENAME\nEnd ResourceMap\n",
         {"doResourceMap: <F>(8): keyword line format error for section resource, ignoring section"}},
    };
    for (const SectionFailCase &c : cases) {
        SCOPED_TRACE(c.name);
        LogSink log;
        EXPECT_EQ(read(std::string(THREE_HOSTS) + c.text), nullptr);
        EXPECT_EQ(log.texts(), withFile(c.log, path_));
    }
}

TEST_F(Cluster, SectionsThatDoNotFailTheRead)
{
    LogSink log;
    const clusterConf *conf = read(std::string(THREE_HOSTS) +
                                   "Begin Parameters\nEXINTERVAL = 15\nBOGUS = 1\nEnd Parameters\n"
                                   "Begin Parameters\nEnd Parameters\n"
                                   "Begin Mystery\nx\nEnd Mystery\n"
                                   "Begin\nEnd\n");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->numHosts, 3);
    EXPECT_EQ(log.texts(),
              withFile({"readHvalues: <F>(9): invalid keyword BOGUS in section parameters, ignoring the line",
                        "vnReadCluster <F>(13): Invalid section name Mystery, ignoring section",
                        "vnReadClusterfname: <F>(16): Keyword expected after Begin. Ignoring section",
                        "<F>(17): Section ended without section name, ignored"},
                       path_));
}

TEST_F(Cluster, AFileWithoutHostsStillGivesItsResult)
{
    LogSink log;
    // The same kind of parameters table fails the read when hosts are present. Without hosts the
    // record is handed back all the same, and the lack of hosts is logged at the last line of the
    // file.
    const clusterConf *conf = read("Begin Parameters\nEXINTERVAL\nEnd Parameters\n");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->numHosts, 0);
    EXPECT_EQ(log.texts(), withFile({"do_Clparams: <F>(2): vertical section not supported, ignoring section",
                                     "vnReadCluster: <F>(3): No hosts configured."},
                                    path_));
}

TEST_F(Cluster, TheResourceMapPlacesSharedResources)
{
    LogSink log;
    const clusterConf *conf = read(std::string(THREE_HOSTS) +
                                   "Begin ResourceMap\n"
                                   "RESOURCENAME LOCATION\n"
                                   "licA ([all ~hostA])\n"
                                   "licB ([all ~hostA ~hostB ~hostC])\n"
                                   "licC (5@[hostA] 6%[hostB])\n"
                                   "nosuch [hostA]\n"
                                   "licE !\n"
                                   "licF (all ~hostA)\n"
                                   "licG [hostA\n"
                                   "licH -\n"
                                   "licA (2 @ [hostC hostB])\n"
                                   "licA\n"
                                   "End ResourceMap\n");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(sharedResources(conf),
              (std::vector<std::string>{"licA=:hostB,hostC", "licC=5:hostA", "licE=:!",
                                        "licA=2:hostC,hostB"}));
    EXPECT_EQ(log.texts(),
              withFile({"doResourceMap: <F>(10): convertNegNotation_: all the hosts are to be excluded "
                        "[all ~hostA ~hostB ~hostC] !",
                        "addResourceMap: <F>(10): parseHostList() failed; ignoring the instance <[]>",
                        "doResourceMap: <F>(10): addResourceMap() failed for resource <licB>; ignoring line",
                        "addResourceMap: <F>(11): Invalid format for instance <6%[hostB]>; ignoringthe instance",
                        "doResourceMap: <F>(12): Resource name <nosuch> is  not defined; ignoring line",
                        "doResourceMap: <F>(14): convertNegNotation_: Wrong syntax 'all ~hostA'",
                        "addResourceMap: <F>(14): Invalid character <h> in instance; ignoring",
                        "addResourceMap: <F>(14): No <[>  for instance in <all ~hostA>; ignoring",
                        "doResourceMap: <F>(14): addResourceMap() failed for resource <licF>; ignoring line",
                        "addResourceMap: <F>(15): number of '[' is not match that of ']' in <[hostA> "
                        "for resource <licG>; ignoring",
                        "doResourceMap: <F>(15): addResourceMap() failed for resource <licG>; ignoring line",
                        "doResourceMap: <F>(16): No LOCATION specified for resource <licH>; ignoring the line",
                        "doResourceMap: <F>(18): values do not match keys for resourceMap section, ignoring line"},
                       path_));
    // Placed resources are shared ones now, in the caller's dictionary.
    const vnInfo *info = shared_->vnInfo;
    // The reader writes to the dictionary it was given. A resource with at least one accepted
    // instance has RESF_SHARED in place of RESF_HOST; those whose rows failed, such as licB, keep
    // the flag they came with.
    for (int i = 0; i < info->nRes; ++i) {
        const std::string name = info->resTable[i].name;
        const bool placed = name == "licA" || name == "licC" || name == "licE";
        // True only for names that begin with "lic", which passes over the built-in resources and
        // gpuload.
        if (name.rfind("lic", 0) == 0) {
            SCOPED_TRACE(name);
            EXPECT_EQ(info->resTable[i].flags & (RESF_HOST | RESF_SHARED),
                      placed ? RESF_SHARED : RESF_HOST);
        }
    }
}

// The result is the number of hosts left after the negations, or -1 for a syntax error, in which
// case the text must come back unchanged.
struct NegCase {
    const char *location;
    int result;
    const char *rewritten;
};

TEST(ConvertNegNotation, LeavesOutTheNegatedHosts)
{
    // Matching ignores case and a domain, so ~HA.dom removes hA. In that case hC alone is left:
    // the extra word "other" vanishes with the rewritten brackets, while the text outside them
    // stays. Zero hosts is not an error here; it yields "[]", and the resource map reader rejects
    // that later.
    const NegCase cases[] = {
        {"[all ~hA]", 2, "[hB hC]"},
        {"x [ all ~HA.dom ~hB other] y", 1, "x [hC] y"},
        {"[all ~hA ~hB ~hC]", 0, "[]"},
        {"all ~hA", -1, "all ~hA"},
        {"[all ~-x]", -1, "[all ~-x]"},
        {"[some all ~hA]", -1, "[some all ~hA]"},
        {"[all ~hA", -1, "[all ~hA"},
    };
    // Writable arrays are needed because the host list takes char pointers, to which string
    // literals do not convert.
    char hA[] = "hA", hB[] = "hB", hC[] = "hC";
    char *names[] = {hA, hB, hC};
    HostsArray hosts{3, names};
    for (const NegCase &c : cases) {
        SCOPED_TRACE(c.location);
        // The function may point location at a new block and does not free the old one. The start
        // of the copy is kept so that both can be freed, and the comparison below avoids freeing
        // one block twice when nothing was rewritten.
        char *original = strdup(c.location);
        char *location = original;
        EXPECT_EQ(convertNegNotation_(&location, &hosts), c.result);
        EXPECT_STREQ(location, c.rewritten);
        if (location != original)
            std::free(location);
        std::free(original);
    }
}

TEST_F(Cluster, ArgumentsAndFilesThatCannotBeRead)
{
    LogSink log;
    // Null arguments are logged as errors, a file that cannot be opened merely as information,
    // though vnerrno is the same for the three. The call with "x" logs just the null dictionary,
    // so the arguments are checked before an open is tried.
    EXPECT_EQ(vnReadCluster(nullptr, shared_->vnInfo), nullptr);
    EXPECT_EQ(vnerrno, VNERR_NO_FILE);
    EXPECT_EQ(vnReadCluster("x", nullptr), nullptr);
    EXPECT_EQ(vnerrno, VNERR_NO_FILE);
    const std::string missing = dir_.file("absent");
    EXPECT_EQ(vnReadCluster(missing.c_str(), shared_->vnInfo), nullptr);
    EXPECT_EQ(vnerrno, VNERR_NO_FILE);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{LOG_ERR, "vnReadCluster: filename is NULL"},
                                                 {LOG_ERR, "vnReadCluster: QEL information is NULL"},
                                                 {LOG_INFO, "vnReadCluster: fopen(" + missing + ") failed."}}));
}

TEST_F(Cluster, EveryReadStartsAfresh)
{
    const std::string good = "Begin ClusterAdmins\nADMINISTRATORS = alice\nEnd ClusterAdmins\n" +
                             std::string(THREE_HOSTS) +
                             "Begin ResourceMap\nRESOURCENAME LOCATION\nlicA [hostA]\nEnd ResourceMap\n";
    // The second round begins with a record that is already full and a dictionary in which licA is
    // already shared, and must give the same result as the first.
    for (int round = 0; round < 2; ++round) {
        clusterConf *first = read(good);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->numHosts, 3);
        // Fails on the empty second host section, after the three hosts were read. Its text has no
        // administrators and no map, so counts above 0 for those would be left over from the good
        // read.
        EXPECT_EQ(read(std::string(THREE_HOSTS) + "Begin Host\nEnd Host\n"), nullptr);
        // The failed read's record holds what it read, and nothing older.
        EXPECT_EQ(first->numHosts, 3);
        EXPECT_EQ(first->numShareRes, 0);
        EXPECT_EQ(first->clinfo->nAdmins, 0);
        clusterConf *again = read(good);
        // The reader hands out the same record each time, so an earlier result changes under its
        // holder at the next read, even at one that returns null. Whoever needs values for longer
        // has to copy them.
        ASSERT_EQ(again, first);
        EXPECT_EQ(adminNames(again), std::vector<std::string>{"alice"});
        EXPECT_EQ(sharedResources(again), std::vector<std::string>{"licA=:hostA"});
    }
}

}  // namespace
}  // namespace vorn::test

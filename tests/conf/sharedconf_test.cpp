// The shared file reader: the built-in dictionary and its defaults, each
// section kind with good and bad lines and their exact messages, the table's
// bound, and reads that follow one another.
#include "vorn/clusterconf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "conf/support/fixtures.h"
#include "conf/support/logsink.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace vorn::test {
namespace {

// Writes small shared configuration files, reads them with vnReadShared and checks the resulting
// dictionary together with the exact log text. Every test starts from the same ground: built-in
// resources come first in the table, and sections of the file add to them, override them or are
// refused with a message. The fixture keeps the path of the last file written, which the expected
// messages need in place of <F>. Table-driven cases cover each section kind, and separate tests
// cover resource lines, the limits on count and name length, and repeated reads.
const std::string ILLEGAL = ".!-=+*/[]@:&|{}'`\"";

// Copies the names into strings so that a comparison looks at the text and not at the pointers,
// and takes only the first nTypes entries as filled.
std::vector<std::string> types(const vnInfo *info)
{
    return std::vector<std::string>(info->hostTypes, info->hostTypes + info->nTypes);
}

// "name/arch/factor" of every model.
std::vector<std::string> models(const vnInfo *info)
{
    std::vector<std::string> out;
    // A model with several architectures takes one entry for each of them, so nModels counts pairs
    // of model and architecture. The factor is cut to a whole number, which is enough for the
    // values used here.
    for (int i = 0; i < info->nModels; ++i)
        out.push_back(std::string(info->hostModels[i]) + "/" + info->hostArchs[i] + "/" +
                      std::to_string(static_cast<int>(info->cpuFactor[i])));
    return out;
}

// Gives a pointer into the table itself, or null when no resource has exactly this name; case
// matters.
const resItem *findRes(const vnInfo *info, const std::string &name)
{
    for (int i = 0; i < info->nRes; ++i) {
        if (name == info->resTable[i].name)
            return &info->resTable[i];
    }
    return nullptr;
}

// Gives each test its own directory. read() has to run before path_ is used in an expected
// message, because it is what sets the path.
class Shared : public ::testing::Test {
protected:
    sharedConf *read(const std::string &text)
    {
        path_ = dir_.file("vn.shared");
        // Each call replaces the previous text under the same name, so a test can read several
        // files one after the other.
        writeFile(path_, text);
        return vnReadShared(path_.c_str());
    }
    TempDir dir_;
    std::string path_;
};

// An ASSERT here ends only this helper and not the calling test; it keeps the later lines from
// using a null conf.
void expectBuiltInDefaults(const sharedConf *conf)
{
    ASSERT_NE(conf, nullptr);
    const vnInfo *info = conf->vnInfo;
    // The first resource defined by a file therefore lands at index 26, which later tests count
    // on. The 11 load indices fill entries 0 to 10, from r15s to mem.
    EXPECT_EQ(info->nRes, 26);
    EXPECT_EQ(info->numIndx, 11);
    EXPECT_EQ(info->numUsrIndx, 0);
    EXPECT_STREQ(info->resTable[0].name, "r15s");
    EXPECT_EQ(info->resTable[0].flags, 0x27);
    EXPECT_STREQ(info->resTable[10].name, "mem");
    EXPECT_EQ(info->resTable[10].orderType, DECR);
    EXPECT_STREQ(info->resTable[25].name, "maxslots");
    EXPECT_STREQ(info->resTable[25].des, "Available Maximum job slots (MXJ resource)");
    EXPECT_EQ(models(info), std::vector<std::string>{"xeon/x86_64/100"});
    EXPECT_EQ(types(info), std::vector<std::string>{"LINUX"});
    EXPECT_STREQ(conf->clusterName, "qel");
}

// Comments and blank lines alone are no error: no message is logged, and the default model, type
// and cluster name are filled in.
TEST_F(Shared, AnEmptyFileGivesTheBuiltInDictionary)
{
    LogSink log;
    const sharedConf *conf = read("# nothing here\n\n");
    expectBuiltInDefaults(conf);
    EXPECT_EQ(vnerrno, 0);
    EXPECT_TRUE(log.lines().empty());
}

// A file that cannot be opened still gives a usable configuration and logs nothing, so the caller
// learns of it only through vnerrno. A null name is treated differently: it gives no configuration
// at all, and a message.
TEST_F(Shared, AnUnreadableFileGivesTheBuiltInDictionaryAndSaysSo)
{
    LogSink log;
    const std::string missing = dir_.file("absent");
    expectBuiltInDefaults(vnReadShared(missing.c_str()));
    EXPECT_EQ(vnerrno, VNERR_NO_FILE);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(vnReadShared(nullptr), nullptr);
    EXPECT_EQ(vnerrno, VNERR_NO_FILE);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"vnReadShared: filename is NULL"});
}

// The messages are listed in the order they are logged, with <F> for the path. check may be null
// for cases where the messages are all there is to verify.
struct SectionCase {
    const char *name;
    const char *text;
    std::vector<std::string> log;
    std::function<void(const sharedConf *)> check;
};

TEST_F(Shared, EachSectionKindWithGoodAndBadLines)
{
    const SectionCase cases[] = {
        {"host types",
         "Begin HostType\nTYPENAME\nLINUX\nAIX\nLINUX\nbad.type\na b\nEnd HostType\n",
         {"addHostType: host type LINUX multiply defined",
          "do_HostTypes: <F>(6): illegal character (one of " + ILLEGAL + "), ignoring type bad.type",
          "do_HostTypes: <F>(7): values do not match keys for section cluster, ignoring line"},
         [](const sharedConf *c) {
             // The type list comes from the file once a section supplies a type: LINUX is here
             // because the section names it, not because it is the default. Its second mention is
             // dropped, and so are the name with a dot and the row with two words for one column.
             EXPECT_EQ(types(c->vnInfo), (std::vector<std::string>{"LINUX", "AIX"}));
         }},
        {"host types horizontal",
         "Begin HostType\nTYPENAME = x\nEnd HostType\n",
         {"do_HostTypes: File <F> at line 2: Horizontal HostType section not implemented yet; use "
          "vertical format; section ignored"},
         [](const sharedConf *c) { EXPECT_EQ(types(c->vnInfo), std::vector<std::string>{"LINUX"}); }},
        {"host types heading",
         "Begin HostType\nNAME\nx\nEnd HostType\n",
         {"do_HostTypes: <F>(2): keyword line format error for section HostType, ignoring section"},
         [](const sharedConf *c) { EXPECT_EQ(types(c->vnInfo), std::vector<std::string>{"LINUX"}); }},
        {"host types empty", "Begin HostType\nEnd HostType\n", {},
         [](const sharedConf *c) { EXPECT_EQ(types(c->vnInfo), std::vector<std::string>{"LINUX"}); }},
        {"host types end of file",
         "Begin HostType\nTYPENAME\nSUN\n",
         {"do_HostTypes: <F>(3): Premature EOF in section hostType"},
         [](const sharedConf *c) { EXPECT_EQ(types(c->vnInfo), std::vector<std::string>{"SUN"}); }},
        {"host models",
         "Begin HostModel\nMODELNAME CPUFACTOR ARCHITECTURE\nfast 200 (x86_64 amd64)\n"
         "slow 0 arm\nodd abc arm\nbad:m 10 arm\ncopy 50 amd64\nplain 30 -\nshort\nEnd HostModel\n",
         {"do_HostModels: <F>(4): Invalid cpuFactor for host model slow, ignoring line",
          "do_HostModels: <F>(5): Invalid cpuFactor for host model odd, ignoring line",
          "do_HostModels: <F>(6): illegal character (one of " + ILLEGAL + "), ignoring model bad:m",
          "addHostModel: Duplicate host architecture type found in section HostModel. Architecture "
          "type must be unique; host model copy ignored",
          "do_HostModels: <F>(9): values do not match keys for section hostmodel, ignoring line"},
         [](const sharedConf *c) {
             // fast has two architectures in brackets and so gives two entries with the same
             // factor. copy is refused because fast already holds amd64, a factor of 0 or "abc"
             // drops the line, and the dash leaves plain with an empty architecture.
             EXPECT_EQ(models(c->vnInfo),
                       (std::vector<std::string>{"fast/x86_64/200", "fast/amd64/200", "plain//30"}));
         }},
        {"host models without a factor column",
         "Begin HostModel\nMODELNAME ARCHITECTURE\nm a\nEnd HostModel\n",
         {"do_HostModels: <F>(2): keyword line format error for section HostModel, ignoring section"},
         [](const sharedConf *c) {
             // CPUFACTOR is a required column, so the whole section is passed over and the default
             // model is filled in as if the section were not there.
             EXPECT_EQ(models(c->vnInfo), std::vector<std::string>{"xeon/x86_64/100"});
         }},
        {"host models horizontal",
         "Begin HostModel\nMODELNAME = m\nEnd HostModel\n",
         {"do_HostModels: File <F> at line 2: Horizontal HostModel section not implemented yet; use "
          "vertical format; section ignored"},
         nullptr},
        {"host models end of file", "Begin HostModel\n",
         {"do_HostModels: <F>(1): Premature EOF in section hostmodel"}, nullptr},
        {"cluster takes its first line",
         "Begin Cluster\nCLUSTERNAME SERVERS\nfirst (h1 h2)\nsecond h3\nEnd Cluster\n", {},
         [](const sharedConf *c) {
             // Only the first good row counts. The second row is passed over without a message,
             // which is why the expected log is empty.
             EXPECT_STREQ(c->clusterName, "first");
             EXPECT_STREQ(c->servers, "h1 h2");
         }},
        {"cluster without servers column",
         "Begin Cluster\nCLUSTERNAME\nbad line\nsolo\nEnd Cluster\n",
         {"do_Cluster: <F>(3): values do not match keys for section cluster, ignoring line"},
         [](const sharedConf *c) {
             // "bad line" has two words for the single column and is refused, so the search goes
             // on and takes the next row.
             EXPECT_STREQ(c->clusterName, "solo");
             // A missing SERVERS column is allowed and gives an empty string, not a null pointer.
             EXPECT_STREQ(c->servers, "");
         }},
        {"cluster without name column",
         "Begin Cluster\nSERVERS\nh1\nEnd Cluster\n",
         {"do_Cluster: <F>(2): keyword line: key CLUSTERNAME is missing in section cluster; "
          "ignoring section"},
         [](const sharedConf *c) { EXPECT_STREQ(c->clusterName, "qel"); }},
        {"cluster unknown column",
         "Begin Cluster\nCLUSTERNAME OWNER\nx y\nEnd Cluster\n",
         {"do_Cluster: <F>(2): keyword line format error for section cluster; ignoring section"},
         [](const sharedConf *c) { EXPECT_STREQ(c->clusterName, "qel"); }},
        {"new index by keywords",
         "Begin NewIndex\nNAME = gpu_temp\nINTERVAL = 30\nINCREASING = y\n"
         "DESCRIPTION = (GPU temperature)\nEnd NewIndex\n",
         {},
         [](const sharedConf *c) {
             // The four keywords arrive as NAME = value lines, the horizontal form, which NewIndex
             // accepts while HostType, HostModel and Resource refuse it.
             const resItem *r = findRes(c->vnInfo, "gpu_temp");
             ASSERT_NE(r, nullptr);
             EXPECT_EQ(r->flags, 0x6);
             EXPECT_EQ(r->interval, 30);
             EXPECT_EQ(r->orderType, INCR);
             EXPECT_EQ(r->valueType, LS_NUMERIC);
             EXPECT_STREQ(r->des, "GPU temperature");
             // A new index raises all three counts by one: load indices from 11 to 12, user
             // indices from 0 to 1 and resources from 26 to 27.
             EXPECT_EQ(c->vnInfo->numIndx, 12);
             EXPECT_EQ(c->vnInfo->numUsrIndx, 1);
             EXPECT_EQ(c->vnInfo->nRes, 27);
         }},
        {"new index table",
         "Begin NewIndex\nNAME INTERVAL INCREASING DESCRIPTION\nmem 20 n (mine)\nncpus 20 n x\n"
         "bad.ix 5 y d\nshort\nEnd NewIndex\n",
         {"setIndex: <F>(3): Name mem reserved or previously defined; overriding previous index "
          "definition",
          "setIndex: <F>(4): Name ncpus is not a dynamic resource; ignored",
          "setIndex: <F>(5): illegal character (one of " + ILLEGAL + "), ignoring index bad.ix",
          "do_Index: <F>(6): values do not match keys for section newindex; ignoring line"},
         [](const sharedConf *c) {
             // mem exists already and is a load index, so its entry is overwritten in place with
             // the new interval and description. ncpus exists too but is not dynamic, so it is
             // left alone.
             const resItem *r = findRes(c->vnInfo, "mem");
             EXPECT_EQ(r->flags, 0x6);
             EXPECT_EQ(r->interval, 20);
             EXPECT_STREQ(r->des, "mine");
             // Both totals stay at their built-in values, which shows that the override did not
             // append a second mem.
             EXPECT_EQ(c->vnInfo->numIndx, 11);
             EXPECT_EQ(c->vnInfo->nRes, 26);
         }},
        {"new index missing keyword",
         "Begin NewIndex\nNAME = x\nEnd NewIndex\n",
         {"readHvalues: <F>(3): required keyword INTERVAL is missing in section newindex, ignoring the section",
          "readHvalues: <F>(3): required keyword INCREASING is missing in section newindex, ignoring the section",
          "readHvalues: <F>(3): required keyword DESCRIPTION is missing in section newindex, ignoring the section"},
         [](const sharedConf *c) { EXPECT_EQ(c->vnInfo->nRes, 26); }},
        {"new index heading", "Begin NewIndex\nNAME INTERVAL\nEnd NewIndex\n",
         {"do_Index: <F>(2): keyword line format error for section newindex; ignoring section"},
         nullptr},
        {"new index empty", "Begin NewIndex\nEnd NewIndex\n", {"do_Index: <F>(2): empty section"},
         nullptr},
        {"host section", "Begin Host\nHOSTNAME\nh1\nEnd Host\n",
         {"vnReadShared: <F>(1): section Host no longer needed in this version, ignored"}, nullptr},
        {"no or unknown section name",
         "Begin\nx\nEnd\nBegin Weird\nEnd Weird\n",
         {"vnReadShared: <F>(1): Section name expected after Begin; ignoring section",
          "<F>(3): Section ended without section name, ignored",
          "vnReadShared: <F>(4): Invalid section name Weird; ignoring section"},
         nullptr},
    };
    for (const SectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case keeps the messages of one section kind out of the comparison
        // for the next.
        LogSink log;
        const sharedConf *conf = read(c.text);
        ASSERT_NE(conf, nullptr);
        // This comes after read(), which sets path_; the path is put into the expected texts only
        // now.
        EXPECT_EQ(log.texts(), withFile(c.log, path_));
        if (c.check)
            c.check(conf);
    }
}

TEST_F(Shared, ResourceLinesAreCheckedKeyByKey)
{
    LogSink log;
    const sharedConf *conf = read(
        "Begin Resource\n"
        "RESOURCENAME TYPE INTERVAL INCREASING RELEASE DESCRIPTION\n"
        "gpuload Numeric 60 Y - (GPU load)\n"
        "licA Numeric - N N (licenses)\n"
        "bigmem Boolean - - - -\n"
        "mem Numeric 15 Y - -\n"
        "bad.name Boolean - - - -\n"
        "9lives Boolean - - - -\n"
        "kind Weird - - - -\n"
        "tick Numeric 0 Y - -\n"
        "noinc Numeric 30 - - -\n"
        "flag Boolean - Y - -\n"
        "badinc Numeric 30 maybe - -\n"
        "strrel String - - Y -\n"
        "relx Numeric 30 Y x -\n"
        "short x\n"
        "outside ! - - - -\n"
        "End Resource\n");
    ASSERT_NE(conf, nullptr);
    const std::string tail = " in section resource";
    EXPECT_EQ(log.texts(),
              withFile({"do_Resources: <F>(6): Resource name mem reserved or previously defined. Ignoring line",
                        "do_Resources: <F>(7): illegal character (one of " + ILLEGAL +
                            "): in resource name:bad.name, section resource, ignoring line",
                        "do_Resources: <F>(8): Resource name <9lives> begun with a digit is illegal; ignored",
                        "do_Resources: <F>(9): resource type <Weird> for resource <kind> is not valid; "
                        "ignoring resource <kind>" + tail,
                        "do_Resources: <F>(10): INTERVAL <0> for resource <tick> should be a integer "
                        "greater than 0; ignoring resource <tick>" + tail,
                        "do_Resources: <F>(11): No INCREASING specified for a numeric resource <noinc>; "
                        "ignoring resource <noinc>" + tail,
                        "do_Resources: <F>(12): INCREASING <Y> is not used by the resource <flag> with "
                        "type <BOOLEAN>; ignoring INCREASING",
                        "do_Resources: <F>(13): INCREASING <maybe> for resource <badinc> is not valid; "
                        "ignoring resource <badinc>" + tail,
                        "doresources:<F>(14): RELEASE cannot be defined for resource <strrel> which "
                        "isn't a numeric resource; ignoring resource <strrel>" + tail,
                        "doresources:<F>(15): RELEASE defined for resource <relx> should be 'Y', 'y', "
                        "'N' or 'n' not <x>; ignoring resource <relx>" + tail,
                        "do_Resources: <F>(16): values do not match keys for section resource, ignoring line"},
                       path_));
    const vnInfo *info = conf->vnInfo;
    // Five of the 15 rows are accepted: gpuload, licA, bigmem, flag and outside.
    EXPECT_EQ(info->nRes, 26 + 5);
    // Only gpuload has an interval and so becomes a load index. licA is numeric as well, but its
    // interval is a dash, and it counts as a plain resource.
    EXPECT_EQ(info->numIndx, 12);
    EXPECT_EQ(info->numUsrIndx, 1);
    struct Want {
        const char *name;
        int flags;
        valueType type;
        orderType order;
        int interval;
        const char *des;
    };
    // The rows are in file order. INCREASING Y gives INCR and N gives DECR, while resources that
    // are not numeric have NA, flag included. A dash for the interval reads as 0 and one for the
    // description as an empty string; the type "!" marks an external resource.
    const Want wants[] = {
        {"gpuload", 0x26, LS_NUMERIC, INCR, 60, "GPU load"},
        {"licA", 0x4, LS_NUMERIC, DECR, 0, "licenses"},
        {"bigmem", 0x4, LS_BOOLEAN, NA, 0, ""},
        {"flag", 0x4, LS_BOOLEAN, NA, 0, ""},
        {"outside", 0x4, LS_EXTERNAL, NA, 0, ""},
    };
    // Accepted resources are appended right after the 26 built-in ones, without gaps for the
    // refused rows, so the position can simply be counted up.
    int at = 26;
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        const resItem &r = info->resTable[at++];
        EXPECT_STREQ(r.name, w.name);
        EXPECT_EQ(r.flags, w.flags);
        EXPECT_EQ(r.valueType, w.type);
        EXPECT_EQ(r.orderType, w.order);
        EXPECT_EQ(r.interval, w.interval);
        EXPECT_STREQ(r.des, w.des);
    }
}

TEST_F(Shared, ResourceSectionHeadings)
{
    LogSink log;
    read("Begin Resource\nTYPE INTERVAL\nx y\nEnd Resource\n"
         "Begin Resource\nRESOURCENAME = x\nEnd Resource\n");
    EXPECT_EQ(log.texts(),
              withFile({"do_Resources: <F>(2): keyword line format error for section resource, ignoring section",
                        "do_Resources: TYPE INTERVAL",
                        "do_Resources: File <F> at line 6: Horizontal resource section not implemented "
                        "yet; use vertical format; section ignored"},
                       path_));
}

TEST_F(Shared, TheTableHoldsAThousandResourcesAndRefusesMore)
{
    std::string text = "Begin Resource\nRESOURCENAME TYPE\n";
    for (int i = 0; i < 975; ++i)
        text += "res" + std::to_string(i) + " Boolean\n";
    text += "End Resource\nBegin NewIndex\nNAME = extra\nINTERVAL = 1\nINCREASING = y\n"
            "DESCRIPTION = x\nEnd NewIndex\n";
    LogSink log;
    const sharedConf *conf = read(text);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->vnInfo->nRes, VN_MAXRESOURCES);
    EXPECT_STREQ(conf->vnInfo->resTable[VN_MAXRESOURCES - 1].name, "res973");
    EXPECT_EQ(log.texts(),
              withFile({"do_Resources: <F>(977): Too many resources defined (maximum is 1000); "
                        "ignoring resource res974",
                        "setIndex: <F>(984): Too many resources defined (maximum is 1000); ignoring "
                        "index extra"},
                       path_));
}

TEST_F(Shared, NamesLongerThanTheirFieldsAreRefused)
{
    // One character more than the 1023 that the messages give as the maximum, so this is the
    // shortest name that must be refused.
    const std::string longName(1024, 'a');
    LogSink log;
    const sharedConf *conf = read("Begin HostType\nTYPENAME\n" + longName + "\nok\nEnd HostType\n" +
                                  "Begin HostModel\nMODELNAME CPUFACTOR\n" + longName +
                                  " 2\nEnd HostModel\n");
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(types(conf->vnInfo), std::vector<std::string>{"ok"});
    // The default model is not filled in here: the section had a valid heading, and it is only its
    // single row that was refused. A section ignored because of its heading does bring the default
    // back.
    EXPECT_EQ(conf->vnInfo->nModels, 0);
    EXPECT_EQ(log.texts(),
              withFile({"do_HostTypes: <F>(3): Name " + longName +
                            " is too long (maximum is 1023 chars); ignoring type",
                        "do_HostModels: <F>(8): Name " + longName +
                            " is too long (maximum is 1023 chars); ignoring model"},
                       path_));
}

// Results of an earlier read must not leak into a later one. If the table were kept, the second
// round would meet gpuload as already defined and log or count it differently.
TEST_F(Shared, EveryReadStartsAfresh)
{
    const std::string text =
        "Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING\ngpuload Numeric 60 Y\n"
        "End Resource\nBegin HostType\nTYPENAME\nAIX\nEnd HostType\n"
        "Begin Cluster\nCLUSTERNAME\nc1\nEnd Cluster\n";
    for (int round = 0; round < 2; ++round) {
        const sharedConf *conf = read(text);
        ASSERT_NE(conf, nullptr);
        EXPECT_EQ(conf->vnInfo->nRes, 27);
        EXPECT_EQ(conf->vnInfo->numIndx, 12);
        EXPECT_EQ(types(conf->vnInfo), std::vector<std::string>{"AIX"});
        EXPECT_STREQ(conf->clusterName, "c1");
        const std::string missing = dir_.file("absent");
        // Reading a missing file in between has to bring back the plain built-in state, with LINUX
        // and the cluster name qel, although AIX and c1 were read just before.
        expectBuiltInDefaults(vnReadShared(missing.c_str()));
    }
}

}  // namespace
}  // namespace vorn::test

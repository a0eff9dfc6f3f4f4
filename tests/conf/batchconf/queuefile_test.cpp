// The queues file: Queue sections key by key, the section-level refusals,
// the requeue exit values, and whole files read and read again.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"
#include "vorn/batch_params.h"
#include "vorn/batch_signals.h"
#include "vorn/clusterconf.h"
#include "vorn/log.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// Every field of a queue that differs from what a Queue section with only a
// name gives, as "field=value".
Lines describe(const queueInfoEnt &q)
{
    // The baseline comes from initQueueInfo, so a changed default there does not show up as a
    // difference in every case.
    queueInfoEnt d;
    initQueueInfo(&d);
    // A section without PRIORITY ends with 1, which initQueueInfo alone does not give. A refused
    // PRIORITY leaves 2147483647 instead and so appears in the list.
    d.priority = 1;
    Lines out;
    // Takes long long so that the integer fields of different widths can share one comparison.
    auto num = [&](const char *name, long long v, long long def) {
        if (v != def)
            out.push_back(std::string(name) + "=" + std::to_string(v));
    };
    // Text fields are null by default, so a non-null text is listed without looking at the
    // baseline. An empty text would appear as "name=<>".
    auto str = [&](const char *name, const char *v) {
        if (v != nullptr)
            out.push_back(std::string(name) + "=<" + v + ">");
    };
    // The differences are listed in the order of the statements below, and the cases compare whole
    // lists. Expected fields must follow this order, not the order of the keys in the file:
    // windows comes before rLimits0, for example.
    num("priority", q.priority, d.priority);
    num("nice", q.nice, d.nice);
    num("userJobLimit", q.userJobLimit, d.userJobLimit);
    // This limit is no integer: passing it through num would cut 1.5 down to 1. It prints with six
    // decimals, as "procJobLimit=1.500000".
    if (q.procJobLimit != d.procJobLimit)
        out.push_back("procJobLimit=" + std::to_string(q.procJobLimit));
    num("maxJobs", q.maxJobs, d.maxJobs);
    num("hostJobLimit", q.hostJobLimit, d.hostJobLimit);
    str("windows", q.windows);
    str("windowsD", q.windowsD);
    str("defaultHostSpec", q.defaultHostSpec);
    // Maximum and default of one limit stand side by side, so DATALIMIT = 10 20 gives
    // "rLimits2=20" followed by "defLimits2=10".
    for (int i = 0; i < VN_QUEUE_NLIMITS; ++i) {
        num(("rLimits" + std::to_string(i)).c_str(), q.rLimits[i], d.rLimits[i]);
        num(("defLimits" + std::to_string(i)).c_str(), q.defLimits[i], d.defLimits[i]);
    }
    str("hostSpec", q.hostSpec);
    num("procLimit", q.procLimit, d.procLimit);
    num("minProcLimit", q.minProcLimit, d.minProcLimit);
    num("defProcLimit", q.defProcLimit, d.defProcLimit);
    str("userList", q.userList);
    str("hostList", q.hostList);
    str("chkpntDir", q.chkpntDir);
    num("chkpntPeriod", q.chkpntPeriod, d.chkpntPeriod);
    // Written in hex so that single attribute bits can be read off: 0x18080 is 0x10000 + 0x8000 +
    // 0x80.
    if (q.qAttrib != 0) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "qAttrib=0x%x", static_cast<unsigned>(q.qAttrib));
        out.emplace_back(hex);
    }
    num("acceptIntvl", q.acceptIntvl, d.acceptIntvl);
    num("schedDelay", q.schedDelay, d.schedDelay);
    str("description", q.description);
    num("mig", q.mig, d.mig);
    str("admins", q.admins);
    str("preCmd", q.preCmd);
    str("postCmd", q.postCmd);
    str("prepostUsername", q.prepostUsername);
    str("requeueEValues", q.requeueEValues);
    str("resReq", q.resReq);
    str("resumeCond", q.resumeCond);
    str("stopCond", q.stopCond);
    str("jobStarter", q.jobStarter);
    num("slotHoldTime", q.slotHoldTime, d.slotHoldTime);
    str("suspendActCmd", q.suspendActCmd);
    str("resumeActCmd", q.resumeActCmd);
    str("terminateActCmd", q.terminateActCmd);
    for (int i = 0; i < VN_QUEUE_NSIGS; ++i)
        num(("sigMap" + std::to_string(i)).c_str(), q.sigMap[i], 0);
    str("fairshare", q.fairshare);
    str("preemption", q.preemption);
    str("ownership", q.ownership);
    num("loan_duration", q.loan_duration, 0);
    str("hostshare", q.hostshare);
    num("share_enforce", q.share_enforce, 0);
    // Sizes have no default to compare with, so the whole list is shown, as many entries as njsize
    // says.
    for (int i = 0; i < q.njsize; ++i)
        out.push_back("jsizes" + std::to_string(i) + "=" + std::to_string(q.jsizes[i]));
    for (int i = 0; i < q.nIdx; ++i) {
        // The test dictionary's indices from "it" on decrease.
        const float none = i < 7 ? INFINIT_FLOAT : -INFINIT_FLOAT;
        // One differing threshold is enough to print both, as scheduling value/stop value: r1m =
        // 2.5/4 gives "load1=2.500000/4.000000".
        if (q.loadSched[i] != none || q.loadStop[i] != none)
            out.push_back("load" + std::to_string(i) + "=" + std::to_string(q.loadSched[i]) + "/" +
                          std::to_string(q.loadStop[i]));
    }
    return out;
}

// The name comes first in each list because describe leaves it out. A null conf gives an empty
// result instead of a crash.
std::vector<Lines> describeAll(const queueConf *conf)
{
    std::vector<Lines> out;
    for (int i = 0; conf != nullptr && i < conf->numQueues; ++i) {
        Lines one{std::string("queue=") + conf->queues[i].queue};
        for (std::string &l : describe(conf->queues[i]))
            one.push_back(std::move(l));
        out.push_back(std::move(one));
    }
    return out;
}

// The cluster is static and built on the first call, so all tests share one; the names are
// registered on every call. The false makes hC a host that is no server, and hX resolves without
// being in the cluster, which gives the host checks two different reasons to refuse a name.
Cluster &testCluster()
{
    static Cluster cluster({{"hA", "LINUX", "m1"}, {"hB", "LINUX", "m2"}, {"hC", "LINUX", "m2", false}});
    resolve({"hA", "hB", "hC", "hX"});
    return cluster;
}

// One read of one queues file. Members are initialized in the order of their declaration, and
// result depends on it: the file must exist and the sink must be in place before vnReadQueue runs
// in the last initializer, or its messages would be missed.
struct Read {
    Cluster &cluster;
    ConfFile file;
    LogSink log;
    // Points to the queue table of the store, not to a copy. A later read replaces what it shows.
    queueConf *result;
    Read(const std::string &text, int options, sharedConf *shared = nullptr)
        : cluster(testCluster()), file(text, "vn.queues"),
          result(vnReadQueue(file.conf(), cluster.info(), options, shared))
    {
    }
};

// One row gives the keys for a single queue q1 and everything the read must produce from them.
struct KeyCase {
    std::string lines;  // between QUEUE_NAME and End
    Lines fields;       // "dropped" when the queue is not kept
    Lines log;          // "<F>" stands for the file, "<E>" for the line of End
    // vnserrno after the read; unset: a configuration warning when anything
    // above debug level was logged, else 0.
    std::optional<int> serrno = {};
};

// Reads each row as a file of its own and checks four things: whether the queue was kept, its
// fields, the exact messages and vnserrno. With READ_CHECK or other options that need the store,
// the caller has to fill the store and pass shared.
void runKeyCases(const std::vector<KeyCase> &cases, int options, sharedConf *shared = nullptr)
{
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.lines);
        // The keys are counted by their line breaks, so each key line in a row must end with one,
        // or End would be glued to the last value.
        const int lines = static_cast<int>(std::count(c.lines.begin(), c.lines.end(), '\n'));
        Read read("Begin Queue\nQUEUE_NAME = q1\n" + c.lines + "End Queue\n", options, shared);
        ASSERT_NE(read.result, nullptr);
        if (c.fields == Lines{"dropped"}) {
            EXPECT_EQ(read.result->numQueues, 0);
        } else {
            // Must stop the test when no queue was kept, since the next checks read queues[0].
            ASSERT_EQ(read.result->numQueues, 1);
            EXPECT_STREQ(read.result->queues[0].queue, "q1");
            EXPECT_EQ(describe(read.result->queues[0]), c.fields);
        }
        Lines expected = read.file.lines(c.log);
        for (std::string &l : expected)
            for (std::size_t at; (at = l.find("<E>")) != std::string::npos;)
                l.replace(at, 3, std::to_string(lines + 3));
        // The queue is the only one in the file, so dropping it leaves none, and the reader adds
        // this message at the end. It is appended here to keep it out of each row.
        if (c.fields == Lines{"dropped"})
            expected.push_back("vnReadQueue: Queue section missing or invalid.");
        EXPECT_EQ(read.log.texts(), expected);
        // A smaller level is more severe, so plain debug lines, such as those that trace the
        // replacement of a host list, do not count as a warning.
        const bool logged = std::any_of(read.log.lines().begin(), read.log.lines().end(),
                                        [](const LogLine &l) { return l.level < LOG_DEBUG; });
        EXPECT_EQ(vnserrno, c.serrno.value_or(logged ? SE_CONF_WARNING : 0));
    }
}

// Both placeholders are filled in by runKeyCases. Some messages begin with a blank of their own
// after this prefix, which gives two blanks in the log; the comparison is exact, so they have to
// stay.
const std::string AT = "do_Queues: File <F> in section Queue ending at line <E>: ";

// A requeue value of one exit value and n empty exclusions, and the text it
// gives.
std::string requeueOf(int n)
{
    // Each round adds 10 characters, so requeueOf(409) has 1 + 4090 = 4091 and stays below the
    // 4096 at which the key is refused.
    std::string value = "1";
    for (int i = 0; i < n; ++i)
        value += " EXCLUDE()";
    return value;
}

std::string requeuedOf(int n)
{
    // The words "EXCLUDE(" and ")" are each followed by a blank, so a round adds 11 characters
    // here. For n = 409 that makes 2 + 4499 = 4501, more than the value that was read.
    std::string text = "1 ";
    for (int i = 0; i < n; ++i)
        text += "EXCLUDE( ) ";
    return text;
}

// Checks the defaults by number and then through describe, which also shows that the baseline in
// describe matches what a bare section really gives. The other tests rely on that.
TEST(QueuesFile, ANameAloneGivesTheDefaults)
{
    Read read("Begin Queue\nQUEUE_NAME = normal\nEnd Queue\n", 0);
    ASSERT_NE(read.result, nullptr);
    ASSERT_EQ(read.result->numQueues, 1);
    const queueInfoEnt &q = read.result->queues[0];
    EXPECT_STREQ(q.queue, "normal");
    EXPECT_EQ(q.priority, 1);
    EXPECT_EQ(q.nice, 32767);
    for (int i = 0; i < VN_QUEUE_NLIMITS; ++i) {
        EXPECT_EQ(q.rLimits[i], INFINIT_INT) << i;
        EXPECT_EQ(q.defLimits[i], INFINIT_INT) << i;
    }
    EXPECT_EQ(q.userList, nullptr);
    EXPECT_EQ(q.hostList, nullptr);
    EXPECT_EQ(q.qAttrib, 0);
    // One entry for each load index of the test dictionary; describe walks the two threshold
    // arrays up to this count.
    EXPECT_EQ(q.nIdx, 11);
    EXPECT_EQ(describe(q), Lines{});
    EXPECT_EQ(read.result->thresholdConf, nullptr);
    EXPECT_TRUE(read.log.texts().empty());
    EXPECT_EQ(vnserrno, 0);
}

TEST(QueuesFile, CountsAndWindows)
{
    // A refused count leaves the field at its default, so most rows with a message list no field.
    // PRIORITY is the exception: 0 leaves 2147483647, not the 1 of a section without the key. Zero
    // is a real limit for UJOB_LIMIT and is kept. USER_SHARES and ENQUE_INTERACTIVE_AHEAD are
    // accepted keys that change no field and log nothing.
    runKeyCases({
        {"PRIORITY = 0\n", {"priority=2147483647"},
         {AT + "Priority value <0> isn't a positive integer between 1 and 2147483646; ignored"}},
        {"PRIORITY = 2147483646\n", {"priority=2147483646"}, {}},
        {"NICE = -20\n", {"nice=-20"}, {}},
        {"NICE = 40000\n", {}, {AT + "Nice value <40000> must be an integer; ignored"}},
        {"UJOB_LIMIT = 0\nQJOB_LIMIT = 10\nHJOB_LIMIT = 2\n", {"userJobLimit=0", "maxJobs=10", "hostJobLimit=2"}, {}},
        {"UJOB_LIMIT = -1\n", {},
         {AT + "UJOB_LIMIT value <-1> isn't a non-negative integer between 0 and 2147483646; ignored"}},
        {"QJOB_LIMIT = x\n", {},
         {AT + "QJOB_LIMIT value <x> isn't a non-negative integer between 0 and 2147483646; ignored"}},
        {"HJOB_LIMIT = 2147483647\n", {},
         {AT + "HJOB_LIMIT value <2147483647> isn't a non-negative integer between 0 and 2147483646; ignored"}},
        {"PJOB_LIMIT = 1.5\n", {"procJobLimit=1.500000"}, {}},
        {"PJOB_LIMIT = -2\n", {},
         {AT + "PJOB_LIMIT value <-2> isn't a non-negative integer between 0 and 2147483648.000000; ignored"}},
        // Whatever order the file gives, the messages come in the order of
        // the key table.
        {"QJOB_LIMIT = 2147483647\nPJOB_LIMIT = abc\n", {},
         {AT + "PJOB_LIMIT value <abc> isn't a non-negative integer between 0 and 2147483648.000000; ignored",
          AT + "QJOB_LIMIT value <2147483647> isn't a non-negative integer between 0 and 2147483646; ignored"}},
        {"HJOB_LIMIT = h\nQJOB_LIMIT = q\nPJOB_LIMIT = p\nUJOB_LIMIT = u\nNICE = n\nPRIORITY = r\n", {"priority=2147483647"},
         {AT + "Priority value <r> isn't a positive integer between 1 and 2147483646; ignored",
          AT + "Nice value <n> must be an integer; ignored",
          AT + "UJOB_LIMIT value <u> isn't a non-negative integer between 0 and 2147483646; ignored",
          AT + "PJOB_LIMIT value <p> isn't a non-negative integer between 0 and 2147483648.000000; ignored",
          AT + "QJOB_LIMIT value <q> isn't a non-negative integer between 0 and 2147483646; ignored",
          AT + "HJOB_LIMIT value <h> isn't a non-negative integer between 0 and 2147483646; ignored"}},
        {"RUN_WINDOW = 8:00-18:00\nDISPATCH_WINDOW = 1:0-2:0\n", {"windows=<8:00-18:00>", "windowsD=<1:0-2:0>"}, {}},
        {"JOB_ACCEPT_INTERVAL = 0\nNEW_JOB_SCHED_DELAY = 5\n", {"acceptIntvl=0", "schedDelay=5"}, {}},
        {"JOB_ACCEPT_INTERVAL = -1\n", {},
         {AT + "JOB_ACCEPT_INTERVAL value <-1> isn't an integer greater than -1; ignored"}},
        {"NEW_JOB_SCHED_DELAY = z\n", {},
         {AT + "NEW_JOB_SCHED_DELAY value <z> isn't an integer greater than -1; ignored"}},
        {"MIG = 35791393\n", {"mig=35791393"}, {}},
        {"MIG = 35791394\n", {}, {AT + "Invalid value <35791394> for MIG; no MIG threshold is assumed"}},
        {"USER_SHARES = [u1, 1]\nENQUE_INTERACTIVE_AHEAD = y\n", {}, {}},
        {"r1m = 2.5/4\nmem = 100/50\n", {"load1=2.500000/4.000000", "load10=100.000000/50.000000"}, {}},
    }, 0);
}

TEST(QueuesFile, Limits)
{
    // Sizes count in units of 1024: 8M gives 8192 and 1G gives 1048576, while the suffix T is
    // refused. Zero is valid for CORELIMIT but not for FILELIMIT or MEMLIMIT. Two numbers are
    // default and maximum, so PROCESSLIMIT = 5 9 gives defLimits10=5 and rLimits10=9. The three of
    // PROCLIMIT are minimum, default and maximum.
    runKeyCases({
        {"FILELIMIT = 100\nSTACKLIMIT = 8M\nSWAPLIMIT = 1G\nCORELIMIT = 0\n",
         {"rLimits1=100", "rLimits3=8192", "rLimits4=0", "rLimits8=1048576"}, {}},
        {"FILELIMIT = 0\n", {},
         {AT + "FILELIMIT value <0> isn't a positive integer between 0 and 2147483647; ignored"}},
        {"STACKLIMIT = x\n", {},
         {AT + "STACKLIMIT value <x> isn't a positive integer between 0 and 2147483647; ignored"}},
        {"CORELIMIT = -1\n", {},
         {AT + "CORELIMIT value <-1> isn't a non-negative integer between -1 and 2147483647; ignored"}},
        {"SWAPLIMIT = 2T\n", {},
         {AT + "SWAPLIMIT value <2T> isn't a positive integer between 0 and 2147483647; ignored"}},
        {"DATALIMIT = 10 20\nMEMLIMIT = 300\nPROCESSLIMIT = 5 9\n",
         {"rLimits2=20", "defLimits2=10", "rLimits5=300", "rLimits10=9", "defLimits10=5"}, {}},
        {"MEMLIMIT = 0\n", {},
         {"parseDefAndMaxLimits: File <F> in section Queue at line <E>: Maximum value <0> of MEMLIMIT isn't a positive integer between 0 and 2147483647; ignored."}},
        {"PROCLIMIT = 2 4 8\n", {"procLimit=8", "minProcLimit=2", "defProcLimit=4"}, {}},
        {"PROCLIMIT = 0\n", {},
         {"parseProcLimit: File <F> in section Queue ending at line <E>: PROCLIMIT value <0> isn't a positive integer; ignored"}},
        // Without options the time limits know no CPU factor; the
        // specification stays as written.
        {"CPULIMIT = 10/hA\nRUNLIMIT = 20\n", {"hostSpec=<hA>"}, {}},
    }, 0);
    // The rows above passed no shared record and got no time limits. The second run supplies one,
    // together with a user and a host factor in the store, so the same keys now give numbers.
    Cluster &cluster = testCluster();
    sharedConf shared{cluster.info(), nullptr, nullptr};
    putUsers({"u1"});
    // The factor 2 must not show in the results: CPULIMIT = 10/hA gives 10 * 60 = 600 seconds, the
    // same as without the host. RUNLIMIT = 5 1:0 gives a default of 300 and a maximum of 3600, as
    // 1:0 is one hour.
    putHostFactors({{"hA", 2.0f}});
    // Names kept as written: the limits stay in seconds as read.
    runKeyCases({
        {"CPULIMIT = 10/hA\nRUNLIMIT = 5 1:0\n", {"rLimits0=600", "rLimits9=3600", "defLimits9=300", "hostSpec=<hA>"}, {}},
        {"CPULIMIT = 10\nRUNLIMIT = 5 1:0\n", {"rLimits0=600", "rLimits9=3600", "defLimits9=300"}, {}},
        {"CPULIMIT = 35791394:0\n", {},
         {"parseLimitAndSpec: File <F> in section Queue at line <E>: Value <35791394:0> of CPULIMIT isn't a positive integer between 0 and 35791394; ignored."}},
    }, READ_NO_EXPAND, &shared);
}

TEST(QueuesFile, AttributesAndTexts)
{
    // Each switch sets one bit: 0x4085 is 0x4000 + 0x80 + 0x4 + 0x1. INTERACTIVE has three
    // results, 0x1000 for ONLY, 0x800 for no and no bit for yes. The length rules differ by key: a
    // command of 4095 characters is kept and one of 4096 is ignored, whereas a DESCRIPTION of
    // 40960 is kept whole and one of 40961 is cut to 40959.
    runKeyCases({
        {"EXCLUSIVE = y\nBACKFILL = YES\nIGNORE_DEADLINE = y\nROUND_ROBIN_POLICY = y\n", {"qAttrib=0x4085"}, {}},
        {"EXCLUSIVE = maybe\n", {},
         {"addBinaryAttributes: File <F> in section Queue ending at line <E>: EXCLUSIVE value <maybe> isn't one of 'Y', 'y', 'n' or 'N'; ignored"}},
        {"RERUNNABLE = Yes\n", {"qAttrib=0x10000"}, {}},
        {"RERUNNABLE = no\n", {}, {}},
        {"RERUNNABLE = 1\n", {},
         {AT + " options for RERUNNABLE of the queue <q1> is not y|yes|n|no; ignoring"}},
        {"INTERACTIVE = ONLY\n", {"qAttrib=0x1000"}, {}},
        {"INTERACTIVE = No\n", {"qAttrib=0x800"}, {}},
        {"INTERACTIVE = y\n", {}, {}},
        {"INTERACTIVE = maybe\n", {},
         {AT + "INTERACTIVE value <maybe> isn't one of 'Y', 'y', 'N', 'n' or 'ONLY'; ignored"}},
        {"POLICIES = exclusive FAIR\n", {"qAttrib=0x1"}, {AT + "POLICIES value <FAIR> unrecognizable; ignored"}},
        {"DESCRIPTION = a queue\nADMINISTRATORS = u1 nobody\nRES_REQ = select[mem>1]\n",
         {"description=<a queue>", "admins=<u1 nobody>", "resReq=<select[mem>1]>"}, {}},
        {"DESCRIPTION = " + std::string(40961, 'd') + "\n", {"description=<" + std::string(40959, 'd') + ">"},
         {AT + "Too many characters in DESCRIPTION of the queue; truncated"}},
        {"DESCRIPTION = " + std::string(40960, 'd') + "\n", {"description=<" + std::string(40960, 'd') + ">"}, {}},
        {"PRE_EXEC = /bin/pre\nPOST_EXEC = /bin/post\nPRE_POST_EXEC_USER = admin\n",
         {"preCmd=</bin/pre>", "postCmd=</bin/post>", "prepostUsername=<admin>"}, {}},
        {"PRE_EXEC = " + std::string(4096, 'p') + "\n", {},
         {AT + "PRE_EXEC of the queue <q1> is too long <" + std::string(4096, 'p') + ">; ignoring"}},
        {"POST_EXEC = " + std::string(4095, 'q') + "\n", {"postCmd=<" + std::string(4095, 'q') + ">"}, {}},
        {"POST_EXEC = " + std::string(4096, 'q') + "\n", {},
         {AT + "POST_EXEC of the queue <q1> is too long <" + std::string(4096, 'q') + ">; ignoring"}},
        {"PRE_POST_EXEC_USER = " + std::string(4096, 'u') + "\n", {},
         {"do_Queues: User name <F> in section Queue ending at line <E>: PRE_POST_EXEC_USER of the queue <q1> is too long <" +
          std::string(4096, 'u') + ">; ignoring"}},
        {"RESUME_COND = r1m<1\nSTOP_COND = r1m>5\nJOB_STARTER = /bin/start\nHOSTS_SHARES = [hA, 1]\n",
         {"resumeCond=<r1m<1>", "stopCond=<r1m>5>", "jobStarter=</bin/start>", "hostshare=<[hA, 1]>"}, {}},
    }, 0);
}

TEST(QueuesFile, CheckpointsRequeueAndReservation)
{
    // The checkpoint period is given in minutes and stored in seconds. 35791394 * 60 = 2147483640
    // still fits an int; one minute more does not. A bad period drops the whole queue, while a
    // CHKPNT text that is too long only loses the key. When both reservation keys are given, each
    // reports the conflict, hence the same message twice, and neither sets a field.
    runKeyCases({
        {"CHKPNT = /ckpt 10\n", {"chkpntDir=</ckpt>", "chkpntPeriod=600", "qAttrib=0x8000"}, {}},
        {"CHKPNT = /ckpt\n", {"chkpntDir=</ckpt>", "chkpntPeriod=0", "qAttrib=0x8000"}, {}},
        {"CHKPNT = /ckpt -5\n", {"dropped"},
         {AT + " options for CHKPNT of the queue <q1> is invalid ; ignoring", "do_Queues: invalid checkpoint period"}},
        // A period whose seconds overflow an int is refused like a negative one.
        {"CHKPNT = /ckpt 35791395\n", {"dropped"},
         {AT + " options for CHKPNT of the queue <q1> is invalid ; ignoring", "do_Queues: invalid checkpoint period"}},
        {"CHKPNT = /ckpt 99999999999999999999\n", {"dropped"},
         {AT + " options for CHKPNT of the queue <q1> is invalid ; ignoring", "do_Queues: invalid checkpoint period"}},
        {"CHKPNT = /ckpt 35791394\n", {"chkpntDir=</ckpt>", "chkpntPeriod=2147483640", "qAttrib=0x8000"}, {}},
        {"CHKPNT = " + std::string(4096, 'c') + "\n", {},
         {AT + "CHKPNT of the queue <q1> is too long <" + std::string(4096, 'c') + ">; ignoring"}},
        {"REQUEUE_EXIT_VALUES = 1 1 300 !0\n", {"requeueEValues=<1 -1 >"},
         {"checkRequeEValues: File <F> in section Queue ending at line <E>: requeue exit value <1> for queue <q1> is repeated; ignoring",
          "checkRequeEValues: File <F> in section Queue ending at line <E>: requeue exit values <300> for queue <q1> is not an interger between 0-255; ignored"}},
        // Every accepted word gains a blank: the text outgrows the value.
        {"REQUEUE_EXIT_VALUES = " + requeueOf(409) + "\n", {"requeueEValues=<" + requeuedOf(409) + ">"}, {}},
        {"REQUEUE_EXIT_VALUES = " + std::string(4096, '1') + "\n", {},
         {AT + "REQUEUE_EXIT_VALUES  of the queue <q1> is too long <" + std::string(4096, '1') + ">; ignoring"}},
        {"REQUEUE_EXIT_VALUES = x\n", {},
         {"checkRequeEValues: File <F> in section Queue ending at line <E>: requeue exit values <x> for queue <q1> is not an interger between 0-255; ignored",
          "checkRequeEValues: File <F> in section Queue ending at line <E>: No valid requeue exit values <x> for queue <q1>; ignoring"}},
        {"SLOT_RESERVE = MAX_RESERVE_TIME[ 20 ] BACKFILL\n", {"qAttrib=0x80", "slotHoldTime=20"}, {}},
        {"SLOT_MEMORY_RESERVE = MAX_RESERVE_TIME[5]\n", {"qAttrib=0x200000", "slotHoldTime=5"}, {}},
        // The bit stands whatever the reservation text gives.
        {"SLOT_MEMORY_RESERVE = BACKFILL\n", {"qAttrib=0x200000"},
         {"getReserve: File <F> in section Queue ending at line <E>: BACKFILL is specified without MAX_RESERV_TIME for SLOT_RESERVE; ignoring"}},
        {"SLOT_RESERVE = MAX_RESERVE_TIME[5]\nSLOT_MEMORY_RESERVE = MAX_RESERVE_TIME[6]\n", {},
         {" do_Queues: File <F> in section Queue ending at line <E>: SLOT_RESERVE cannot be specified with SLOT_MEMORY_RESERVE for queue <q1>;ignoring",
          " do_Queues: File <F> in section Queue ending at line <E>: SLOT_RESERVE cannot be specified with SLOT_MEMORY_RESERVE for queue <q1>;ignoring"}},
    }, 0);
}

TEST(QueuesFile, ControlsAndSharing)
{
    // Some refusals cost the queue and others only the key: an invalid RESUME action,
    // TERMINATE_WHEN without LOAD or WINDOW, FAIRSHARE = HOSTS and an unknown PREEMPTION word drop
    // it, but a bad OWNERSHIP does not. JOB_SIZE_LIST stops at the first bad word and keeps what
    // came before, so "1 2 x 8" gives 1 and 2. SHARE_ENFORCE = 4294967296 is refused instead of
    // wrapping round to 0.
    runKeyCases({
        {"JOB_CONTROLS = SUSPEND[CHKPNT] TERMINATE[cmd1]\n", {"suspendActCmd=<SIG_CHKPNT>", "terminateActCmd=<cmd1>"}, {}},
        {"JOB_CONTROLS = RESUME[CHKPNT]\n", {"dropped"},
         {"parseSigActCmd: File <F> in section Queue ending at line <E>: 'CHKPNT' is not valid in RESUME"}},
        {"TERMINATE_WHEN = LOAD WINDOW\n", {"sigMap5=-10", "sigMap6=-10"}, {}},
        {"TERMINATE_WHEN = CPU\n", {"dropped"},
         {"terminateWhen:File <F> in section Queue ending at line <E>: LOAD or WINDOW is missing"}},
        {"FAIRSHARE = USER_SHARES[[default, 1]]\n", {"fairshare=<USER_SHARES[[default, 1]]>"}, {}},
        {"FAIRSHARE = HOSTS\n", {"dropped"}, {"do_Queues: unsupported FAIRSHARE HOSTS key, ignored"}},
        {"FAIRSHARE = USER_SHARES[[default, 1]]\nOWNERSHIP = USERS[g1 5]\n", {},
         {"do_Queues: FAIRSHARE and OWNERSHIP cannot be specified together in <F> at line <E>",
          "do_Queues: FAIRSHARE and OWNERSHIP cannot be specified together in <F> at line <E>"}},
        {"PREEMPTION = PREEMPTIVE[low]\n", {"preemption=<PREEMPTIVE[low]>"}, {}},
        // The one message of the section that leaves vnserrno alone.
        {"PREEMPTION = PREEMPTABLE[low]\n", {}, {"do_Queues: unsupported legacy PREEMPTABLE key ignored in queue q1"}, 0},
        {"PREEMPTION = OTHER\n", {"dropped"}, {"do_Queues: unsupported PREEMPTION OTHER key, queue q1 ignored"}},
        {"OWNERSHIP = USERS[g1 5] LOAN_DURATION[30]\n", {"ownership=<USERS[g1 5] >", "loan_duration=30"}, {}},
        {"OWNERSHIP = USERS[g1 5] LOAN_DURATION 30\n", {},
         {"do_Queues: failed parsing USERS[g1 5] LOAN_DURATION 30 file <F> at line, ignoring the keyword"}},
        {"OWNERSHIP = HOSTS[h]\n", {}, {"do_Queues: unsupported OWNERSHIP HOSTS[h] key, file <F> at line <E> inignored"}},
        {"SHARE_ENFORCE = 3\n", {"share_enforce=3"}, {}},
        {"SHARE_ENFORCE = -1\n", {},
         {AT + "SHARE_ENFORCE value must be equal or greater than 0 for queue <q1>; ignoring"}},
        {"SHARE_ENFORCE = 4294967296\n", {},
         {AT + "SHARE_ENFORCE value must be equal or greater than 0 for queue <q1>; ignoring"}},
        {"JOB_SIZE_LIST = 1 2 x 8\n", {"jsizes0=1", "jsizes1=2"},
         {AT + "JOB_SIZE_LIST value must be space separated integers (>=1) for queue <q1>; ignoring"}},
        {"JOB_SIZE_LIST = 4 99999999999\n", {"jsizes0=4"},
         {AT + "JOB_SIZE_LIST value must be space separated integers (>=1) for queue <q1>; ignoring"}},
        {"JOB_SIZE_LIST = -\n", {},
         {AT + "JOB_SIZE_LIST value must be space separated integers (>=1) for queue <q1>; ignoring"}},
    }, 0);
}

TEST(QueuesFile, UsersAndHostsAreChecked)
{
    Cluster &cluster = testCluster();
    sharedConf shared{cluster.info(), nullptr, nullptr};
    // The host checks need the cluster's hosts in the store, so this comes before the first read.
    updateClusterConf(cluster.conf());
    // Users and host factors must be present because the messages are compared exactly: a checking
    // read without them logs that uConf and hConf are null.
    putUsers({"u1"});
    putHostFactors({{"hA", 1.0f}, {"hB", 1.0f}, {"hC", 1.0f}});
    putHostGroups({{"hg", "hA hB"}});
    // USERS = all leaves userList null, the same as no USERS key. Names that pass are joined with
    // a blank behind each, so "hA+2 hg" ends in one, and the group stays a group. "all ~hB" goes
    // through two steps: the exclusion gives "hA hC", then hC is taken out because it is no
    // server. A list left without a host drops the queue, while an exclusion that matches no host
    // is just removed from the text.
    runKeyCases({
        {"USERS = all\n", {}, {}},
        {"USERS = u1 u2\n", {"userList=<u1 u2>"}, {}},
        {"USERS = -\n", {"dropped"},
         {AT + "No valid user or user group specified in USERS for <q1>; ignoring the queue"}},
        {"HOSTS = hA+2 hg\n", {"hostList=<hA+2 hg >"}, {}},
        {"HOSTS = none\n", {"dropped"}, {"do_Queues: File <F> in section Queue at line <E>: \"none\" specified , queue ignored"}},
        {"HOSTS = none hA\n", {"hostList=<none>"},
         {"parseGroups: file <<F>> line <<E>> host names <hA > should not be specified together with \"none\", ignored"}},
        {"HOSTS = hC\n", {"dropped"},
         {"parseGroups: File <F> in section  Queue ending at line <E>: Host <hC> is not a server; ignored",
          AT + "No valid hosts or host group specified in HOSTS for <q1>; ignoring the queue"}},
        // hC is a batch host but no server.
        {"HOSTS = all ~hB\n", {"hostList=<hA >"},
         {"resolveBatchNegHosts: for do_Queues the string is 'all ~hB'",
          "resolveBatchNegHosts: for do_Queues the string is replaced with 'hA hC'",
          "parseGroups: File <F> in section  Queue ending at line <E>: Host <hC> is not a server; ignored"}},
        {"HOSTS = ~hA ~hB ~hC\n", {"dropped"},
         {"resolveBatchNegHosts: for do_Queues the string is '~hA ~hB ~hC'",
          "do_Queues: '~hA ~hB ~hC' The result is that all the hosts are to be excluded.",
          AT + "No valid hosts or host group specified in HOSTS for <q1>; ignoring the queue"}},
        {"DEFAULT_HOST_SPEC = m2\n", {"defaultHostSpec=<m2>"}, {}},
        {"HOSTS = hA ~hX\n", {"hostList=<hA >"},
         {"resolveBatchNegHosts: for do_Queues the string is 'hA ~hX'",
          "do_Queues: File <F> at line <E>: there are no hosts found to exclude, replaced with 'hA'"}},
        {"DEFAULT_HOST_SPEC = nosuch\n", {}, {AT + "Invalid value <nosuch> for DEFAULT_HOST_SPEC; ignored"}},
    }, READ_CHECK, &shared);
    // Fills the table of user groups to its limit of 10240. The store stays full afterwards, so
    // this has to come after the other rows; with it even the known user u1 is refused and the
    // queue is dropped.
    for (int i = 0; i < MAX_GROUPS; ++i)
        putUserGroups({{"g" + std::to_string(i), "u1"}});
    runKeyCases({
        {"USERS = u1\n", {"dropped"},
         {"parseGroups: File <F> in section  Queue ending at line <E>: number of user group <10240> is equal to or greater than MAX_GROUPS <10240>; ignored the group <u1>",
          AT + " Number of user group <10240> is equal to or greater than MAX_GROUPS <10240>; ignoring the queue for <q1>; ignoring the queue"}},
    }, READ_CHECK, &shared);
}

TEST(QueuesFile, SectionsThatGiveNoQueue)
{
    Read read("Begin Queue\nEnd Queue\n"
              "Begin Queue\nQUEUE_NAME PRIORITY\nq 1\nEnd Queue\n"
              "Begin Queue\nPRIORITY = 2\nEnd Queue\n"
              "Begin Queue\nQUEUE_NAME = default\nEnd Queue\n"
              "Begin Queue\nQUEUE_NAME = a\nEnd Queue\n"
              "Begin Queue\nQUEUE_NAME = a\nPRIORITY = 3\nEnd Queue\n"
              "Begin Host\nEnd Host\n"
              "Begin\nEnd\n"
              "Begin queue\nqueue_name = b\nBOGUS = 1\nEnd queue\n"
              "Begin Queue\nQUEUE_NAME = c\n",
              0);
    ASSERT_NE(read.result, nullptr);
    // Only the first "a" and "b" are left. Section and key names are read without regard to case,
    // and the unknown key BOGUS costs queue b just that one line.
    ASSERT_EQ(read.result->numQueues, 2);
    EXPECT_STREQ(read.result->queues[0].queue, "a");
    // The first section with a name wins: the PRIORITY = 3 of the second "a" is not merged into
    // it.
    EXPECT_EQ(read.result->queues[0].priority, 1);
    EXPECT_STREQ(read.result->queues[1].queue, "b");
    EXPECT_EQ(read.log.texts(),
              read.file.lines({
                  "do_Queues: File <F> at line 2: Empty queue section",
                  "do_Queues: File <F> at line 4: Vertical Queue section not implented yet; use horizontal format; ignoring section",
                  "do_Queues: File <F> in section Queue ending at line 9: Queue name is not given; ignoring section",
                  "do_Queues: File <F> in section Queue ending at line 12: Queue name <default> is a reserved word; ignoring the queue section",
                  "do_Queues: File <F> in section Queue ending at line 19: Duplicate queue name <a>; ignoring section",
                  "vnReadQueue: File <F> at line 20: Invalid section name <Host>; ignoring section",
                  "vnReadQueue: File <F> at line 22: Section name expected after Begin; ignoring section",
                  "<F>(23): Section ended without section name, ignored",
                  "readHvalues_conf: <F>(26): invalid keyword BOGUS in section Queue, ignoring the line",
                  "readHvalues_conf: <F>(29): Premature EOF in section Queue",
                  "do_Queues: File <F> at line 29: Incorrect section; ignoring this Queue section",
              }));
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

TEST(QueuesFile, RequiredArgumentsAndDefaultUsersAndHosts)
{
    Cluster &cluster = testCluster();
    ConfFile file("Begin Queue\nQUEUE_NAME = q\nEnd Queue\n", "vn.queues");
    LogSink log;
    // The cluster information is needed with any options, but the shared record only when the
    // options ask for it: reads with options 0 elsewhere pass null for it and succeed.
    EXPECT_EQ(vnReadQueue(file.conf(), nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(vnserrno, SE_CONF_FATAL);
    EXPECT_EQ(vnReadQueue(file.conf(), cluster.info(), READ_CHECK, nullptr), nullptr);
    EXPECT_EQ(vnReadQueue(nullptr, cluster.info(), 0, nullptr), nullptr);
    EXPECT_EQ(log.texts(), (Lines{"vnReadQueue: vnInfo is Null", "vnReadQueue: sharedConf is Null",
                                  "vnReadQueue: conf is Null"}));
    // The three refusals have been compared, so the next comparison covers the successful read
    // alone.
    log.clear();
    updateClusterConf(cluster.conf());
    sharedConf shared{cluster.info(), nullptr, nullptr};
    queueConf *result = vnReadQueue(file.conf(), cluster.info(), READ_CHECK, &shared);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->numQueues, 1);
    // Missing users and host factors are reported but do not stop the read, unlike a missing
    // shared record.
    EXPECT_EQ(log.texts(), (Lines{"vnReadQueue: uConf is Null", "vnReadQueue: hConf is Null"}));
    ASSERT_NE(conf::hConf, nullptr);
    // The host records were not put by the test: the read made them itself from the three hosts of
    // the cluster.
    EXPECT_EQ(conf::hConf->numHosts, 3);
    // The read leaves the cluster information it was given in the store, as the same pointer and
    // not a copy.
    EXPECT_EQ(conf::sConf.vnInfo, cluster.info());
}

TEST(QueuesFile, RequeueExitValues)
{
    // A null result means the value is refused, which must show in the return value and in an
    // empty field alike.
    struct Case {
        const char *text;
        const char *result;
        Lines log;
    };
    // The function puts the file name and line it is given into its messages, here "vn.yaml" and
    // 0.
    const std::string at = "checkRequeEValues: File vn.yaml in section Queue ending at line 0: ";
    // The YAML caller sets no bound on the length of the value.
    const std::string longValue = requeueOf(1000);
    // Has to live as long as the cases, which keep only pointers into it and into longValue. The
    // input has 10001 characters and the text 2 + 1000 * 11 = 11002.
    const std::string longText = requeuedOf(1000);
    // "!0" is stored as -1, so a -1 after it counts as repeated. Words that are no exit value are
    // skipped one by one, and the value is refused only when none is left: ") 1" still gives "1 ",
    // but "256" gives nothing.
    const Case cases[] = {
        {longValue.c_str(), longText.c_str(), {}},
        {"1 2 EXCLUDE(3)", "1 2 EXCLUDE( 3 ) ", {}},
        {"exclude( 4 5 ) 6", "exclude( 4 5 ) 6 ", {}},
        {"255 0 -1", "255 0 -1 ", {}},
        {"256", nullptr,
         {at + "requeue exit values <256> for queue <q> is not an interger between 0-255; ignored",
          at + "No valid requeue exit values <256> for queue <q>; ignoring"}},
        {"!0 -1", "-1 ", {at + "requeue exit value <-1> for queue <q> is repeated; ignoring"}},
        {") 1", "1 ", {at + "requeue exit values <)> for queue <q> is not an interger between 0-255; ignored"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        queueInfoEnt q;
        initQueueInfo(&q);
        // Allocated because freeQueueInfo releases it with the other texts; the messages take the
        // queue name from it.
        q.queue = strdup("q");
        LogSink log;
        EXPECT_EQ(checkRequeEValues(&q, c.text, "vn.yaml", 0), c.result != nullptr);
        // EXPECT_STREQ treats two null pointers as equal, so the refused case needs no branch of
        // its own.
        EXPECT_STREQ(q.requeueEValues, c.result);
        EXPECT_EQ(log.texts(), c.log);
        freeQueueInfo(&q);
    }
    // Without a file name nothing is logged, but the value is still refused.
    queueInfoEnt q;
    initQueueInfo(&q);
    LogSink log;
    // Cleared first, so the warning checked below can only come from this call.
    vnserrno = 0;
    EXPECT_FALSE(checkRequeEValues(&q, "x", nullptr, 0));
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

TEST(QueuesFile, WordsSplitAtParentheses)
{
    // A writable array, as the function takes a pointer to a non-const cursor and moves it along
    // the text.
    char text[] = "EXCLUDE(3 4)) x(y)z (";
    char *cursor = text;
    Lines words;
    // Each word is copied into a string before the next call, so the comparison does not depend on
    // how long the returned pointer stays valid.
    for (const char *w = a_getNextWord_(&cursor); w != nullptr; w = a_getNextWord_(&cursor))
        words.emplace_back(w);
    // A "(" ends the word it belongs to, and a ")" ends the word before it and starts a new one.
    // That is why "x(y)z" gives "x(", "y" and ")z", and "))" gives two words.
    EXPECT_EQ(words, (Lines{"EXCLUDE(", "3", "4", ")", ")", "x(", "y", ")z", "("}));
}

// A queues file that uses every kind of value, with the users, hosts and
// parameters read before it in the store.
const char *const FULL_FILE =
    "Begin Queue\n"
    "QUEUE_NAME = normal\nPRIORITY = 30\nNICE = 10\nUSERS = u1 u2\nHOSTS = hA+2 hB\n"
    "CPULIMIT = 10 1:00/m1\nRUNLIMIT = 30\nMEMLIMIT = 100 200\nPROCLIMIT = 1 2 4\n"
    "RUN_WINDOW = 8:00-18:00\nr1m = 0.5/2\nut = 80/90\n"
    "REQUEUE_EXIT_VALUES = 1 2 EXCLUDE(3)\nJOB_CONTROLS = SUSPEND[CHKPNT]\nTERMINATE_WHEN = LOAD\n"
    "CHKPNT = /ckpt 5\nRERUNNABLE = y\nSLOT_RESERVE = MAX_RESERVE_TIME[10] BACKFILL\n"
    "DESCRIPTION = the normal queue\nJOB_SIZE_LIST = 1 2 4\nFAIRSHARE = USER_SHARES[[default,1]]\n"
    "End Queue\n"
    "Begin Queue\n"
    "QUEUE_NAME = short\nPRIORITY = 40\nRUNLIMIT = 5/hA\nHOSTS = all ~hB\nINTERACTIVE = only\n"
    "End Queue\n"
    "Begin Queue\n"
    "QUEUE_NAME = bad\nHOSTS = hX\n"
    "End Queue\n";

TEST(QueuesFile, AFullFileReadTwiceGivesTheSameRecords)
{
    Cluster &cluster = testCluster();
    sharedConf shared{cluster.info(), nullptr, nullptr};
    updateClusterConf(cluster.conf());
    putUsers({"u1"});
    // The factor 2 of hA must not reach the run limit of queue short: RUNLIMIT = 5/hA gives 300
    // seconds.
    putHostFactors({{"hA", 2.0f}, {"hB", 1.0f}, {"hC", 1.0f}});
    // Makes run limits absolute, so only CPU limits are multiplied by a CPU factor. It has to be
    // set before the read that converts them.
    putParams()->run_abs_limit = 1;
    const int options = READ_CHECK | READ_HOSTSPEC;
    ConfFile file(FULL_FILE, "vn.queues");
    std::vector<Lines> first;
    Lines firstLog;
    // The second pass reads into a store that already holds the queues of the first. Old records
    // that were kept would show up as duplicate names or as a higher count.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        LogSink log;
        queueConf *result = vnReadQueue(file.conf(), cluster.info(), options, &shared);
        // The returned table is the one in the store, so nothing is freed here.
        ASSERT_EQ(result, conf::qConf);
        // Copied into strings at once, because the second read replaces the records they come
        // from.
        const std::vector<Lines> records = describeAll(result);
        if (pass == 0) {
            first = records;
            firstLog = log.texts();
            continue;
        }
        EXPECT_EQ(records, first);
        EXPECT_EQ(log.texts(), firstLog);
        // The queue "bad" does not count: hX resolves but is no batch host, which leaves its host
        // list empty and drops it.
        EXPECT_EQ(conf::numofqueues, 2);
    }
    // m1 is the first model of the test dictionary: CPU factor 10.
    const std::vector<Lines> expected{
        {"queue=normal", "priority=30", "nice=10", "windows=<8:00-18:00>", "rLimits0=36000", "defLimits0=6000",
         "rLimits5=200", "defLimits5=100", "rLimits9=1800", "hostSpec=<m1>", "procLimit=4",
         "minProcLimit=1", "defProcLimit=2", "userList=<u1 u2>", "hostList=<hA+2 hB >", "chkpntDir=</ckpt>",
         "chkpntPeriod=300", "qAttrib=0x18080", "description=<the normal queue>",
         "requeueEValues=<1 2 EXCLUDE( 3 ) >", "slotHoldTime=10", "suspendActCmd=<SIG_CHKPNT>", "sigMap5=-10",
         "fairshare=<USER_SHARES[[default,1]]>", "jsizes0=1", "jsizes1=2", "jsizes2=4",
         "load1=0.500000/2.000000", "load3=0.800000/0.900000"},
        {"queue=short", "priority=40", "rLimits9=300", "hostSpec=<hA>", "hostList=<hA >", "qAttrib=0x1000"},
    };
    // The CPU limits of queue normal are minutes times 60 times the factor 10 of m1: the default
    // 10 gives 6000 and the maximum 1:00 gives 36000, while RUNLIMIT = 30 stays at 1800. The index
    // ut is a share of 1, so 80/90 is taken as percent and stored as 0.8/0.9.
    EXPECT_EQ(first, expected);
    // Only the log of the first pass is compared with this list; the loop has already shown that
    // the second pass logged the same.
    EXPECT_EQ(firstLog,
              file.lines({
                  "getThresh: File <F>  in section Queue ending at line 23: For load index <ut>, loadSched <80.00> is greater than 1; assumming < 80.0%>",
                  "getThresh: File <F> in section Queue ending at line 23: For load index <ut>, loadStop <90.00> is greater than 1; assumming < 90.0%>",
                  "resolveBatchNegHosts: for do_Queues the string is 'all ~hB'",
                  "resolveBatchNegHosts: for do_Queues the string is replaced with 'hA hC'",
                  "parseGroups: File <F> in section  Queue ending at line 30: Host <hC> is not a server; ignored",
                  "parseGroups: File <F> in section  Queue ending at line 34: Host <hX> is not used by the batch system; ignored",
                  "do_Queues: File <F> in section Queue ending at line 34: No valid hosts or host group specified in HOSTS for <bad>; ignoring the queue",
              }));
}

}  // namespace
}  // namespace vorn::test

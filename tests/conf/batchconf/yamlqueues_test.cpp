// The queues of the YAML configuration as batch queues: each key's rule and
// message, repeated names, the run limit pair, windowed thresholds by batch
// queue, converting twice, and the conversions' order.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/yamlcaller.h"
#include "conf/support/batchrecords.h"
#include "conf/support/logsink.h"
#include "vorn/batch_params.h"
#include "vorn/cgroup.h"
#include "vorn/clusterconf.h"
#include "vorn/thresholds.h"
#include "vorn/yamlconf.h"

namespace vorn::test {
namespace {

// Splices the pieces in as they stand: general must be complete lines indented by two spaces, and
// queues must be list items at the same depth, each ending in a newline. The default queue is q0
// whether or not the list has one.
std::string withQueues(const std::string &queues, const std::string &general = "")
{
    return "cluster:\n  name: c1\n  administrators: [vadmin]\n  hosts:\n    - name: hA\n"
           "general:\n  default_queue: q0\n" +
           general + "queues:\n" + queues;
}

// The resource dictionary without a shared file: the built-in load indices
// first.
vnInfo *loadIndices()
{
    // The static makes the read happen once per process, so later calls hand out the same vnInfo
    // and a test can convert repeatedly against one set of indices. The tests below rely on r15s
    // being index 0, r1m index 1 and ut index 3.
    static sharedConf *shared = vnReadShared("/nonexistent/vn.shared");
    return shared->vnInfo;
}

// One row of the key table. The getter is a plain function pointer, so its lambda can capture
// nothing and must turn what it reads into text; that lets one loop compare numbers, bit masks and
// strings alike.
struct KeyCase {
    const char *keys;  // the queue's keys after its name and priority
    std::string (*get)(const queueInfoEnt &);
    const char *expected;
    // The messages this row adds, in order; an empty list claims that the conversion stays silent
    // about the row.
    Lines log;
};

// Every case is a queue of its own, q<n>, in one conversion: the log is the
// cases' messages in order.
TEST(YamlQueues, KeysFollowTheirRules)
{
    // With the 11 characters of the opening word and bracket and the closing bracket, 243
    // characters make a text of 255, or 256 with its terminating zero.
    const std::string longestName(243, 'p');
    const std::string longestPreemption = "    preemption: " + longestName + "\n";
    const std::string longestText = "PREEMPTIVE[" + longestName + "]";
    // One character more than fits: the key is dropped whole rather than cut, and the field stays
    // null.
    const std::string longName(244, 'p');
    const std::string longPreemption = "    preemption: " + longName + "\n";
    // A row's position is its queue's number and priority, and some expected messages name the
    // queue, such as q13, q19 and q50. A row inserted before those shifts the numbers, so new rows
    // belong at the end. The rows hold pointers into the long strings above, which must outlive
    // the table.
    const KeyCase cases[] = {
        {"    maxslots: '10'\n", [](const queueInfoEnt &q) { return number(q.maxJobs); }, "10", {}},
        {"    maxslots: ten\n", [](const queueInfoEnt &q) { return number(q.maxJobs); }, "INF",
         {"processQueueConf: queue <q1> maxslots <ten> invalid"}},
        {"    users: ALL\n", [](const queueInfoEnt &q) { return text(q.userList); }, "(null)", {}},
        {"    users: u1 u2\n", [](const queueInfoEnt &q) { return text(q.userList); }, "u1 u2", {}},
        {"    hosts: hA\n    resspec: mem>10\n    fairshare: USER_SHARES[[default,1]]\n",
         [](const queueInfoEnt &q) { return text(q.hostList) + " " + text(q.resReq) + " " + text(q.fairshare); },
         "hA mem>10 USER_SHARES[[default,1]]", {}},
        {"    usermaxslots: '4'\n    hostmaxslots: '0'\n",
         [](const queueInfoEnt &q) { return number(q.userJobLimit) + " " + number(q.hostJobLimit); }, "4 0", {}},
        {"    usermaxslots: '-1'\n    hostmaxslots: 2x\n",
         [](const queueInfoEnt &q) { return number(q.userJobLimit) + " " + number(q.hostJobLimit); }, "INF INF", {}},
        {"    rerunonhostfail: Yes\n", [](const queueInfoEnt &q) { return bits(q.qAttrib, Q_ATTRIB_RERUNNABLE); },
         "0x10000", {}},
        // The parameters give a scheduling interval of 4 seconds.
        {"    slotreservetime: '10'\n",
         [](const queueInfoEnt &q) {
             // The key is in minutes and the field counts scheduling intervals: 10 minutes are 600
             // seconds, and 600 / 4 gives 150. The attribute bit is set together with the count.
             // In the row with 2147483646 the seconds are clamped to 2147483647, and dividing by 4
             // gives 536870911.
             return number(q.slotHoldTime) + " " + bits(q.qAttrib, Q_ATTRIB_SLOT_MEMORY_RESERVE);
         },
         "150 0x200000", {}},
        {"    slotreservetime: '2147483647'\n", [](const queueInfoEnt &q) { return number(q.slotHoldTime); }, "INF",
         {}},
        // Past the 32-bit range in seconds: the time is clamped first.
        {"    slotreservetime: '2147483646'\n", [](const queueInfoEnt &q) { return number(q.slotHoldTime); },
         "536870911", {}},
        {"    job_idle: '0.5'\n    pre_exec: /bin/true\n",
         [](const queueInfoEnt &q) {
             // A factor alone leaves the detection time at 20 and the action null, so of the two
             // bits asked for only the job idle one, 0x400000, is set. The second key shows that
             // the keys after it still apply.
             return std::to_string(q.job_idle) + " " + std::to_string(q.detect_idle_after) + " " +
                    text(q.idle_action) + " " + bits(q.qAttrib, Q_ATTRIB_JOB_IDLE | Q_ATTRIB_IDLE_ACTION) + " " +
                    text(q.preCmd);
         },
         "0.500000 20 (null) 0x400000 /bin/true", {}},
        {"    job_idle: 0.25 5 kill\n",
         [](const queueInfoEnt &q) {
             // All three words are given, so the action bit joins the idle bit: 0x400000 and
             // 0x800000 make 0xc00000.
             return std::to_string(q.job_idle) + " " + std::to_string(q.detect_idle_after) + " " +
                    text(q.idle_action) + " " + bits(q.qAttrib, Q_ATTRIB_JOB_IDLE | Q_ATTRIB_IDLE_ACTION);
         },
         "0.250000 5 kill 0xc00000", {}},
        {"    job_idle: '1.5'\n    post_exec: /bin/false\n",
         [](const queueInfoEnt &q) {
             // A factor of 1.5 is refused with a message and its bit stays clear, but the rest of
             // the queue is still converted.
             return bits(q.qAttrib, Q_ATTRIB_JOB_IDLE) + " " + text(q.postCmd);
         },
         "0 /bin/false", {"processQueueConf: In correct job idle parameter for queue <q13>. Ignored"}},
        {"    exclusive: y\n", [](const queueInfoEnt &q) { return bits(q.qAttrib, 0x201); }, "0x1", {}},
        {"    exclusive: ENFORCE\n", [](const queueInfoEnt &q) { return bits(q.qAttrib, 0x201); }, "0x201", {}},
        {"    preemption: q0\n", [](const queueInfoEnt &q) { return text(q.preemption); }, "PREEMPTIVE[q0]", {}},
        {"    preemption: ''\n", [](const queueInfoEnt &q) { return text(q.preemption); }, "(null)", {}},
        // The longest value that fits the text's buffer.
        {longestPreemption.c_str(), [](const queueInfoEnt &q) { return text(q.preemption); }, longestText.c_str(), {}},
        {longPreemption.c_str(), [](const queueInfoEnt &q) { return text(q.preemption); }, "(null)",
         {"processQueueConf: queue <q19> preemption value is longer than 243 characters; ignored"}},
        {"    runlimit: 10 60\n",
         [](const queueInfoEnt &q) {
             // The pair is the default and then the maximum, both written in minutes and kept in
             // seconds: 10 and 60 become 600 and 3600.
             return number(q.defLimits[QUEUE_LIMIT_RUN]) + " " + number(q.rLimits[QUEUE_LIMIT_RUN]);
         },
         "600 3600", {}},
        {"    runlimit: 60 10\n",
         [](const queueInfoEnt &q) {
             // In the wrong order the default of 3600 seconds exceeds the maximum of 600, so the
             // maximum serves as both. The message gives the values after their conversion to
             // seconds.
             return number(q.defLimits[QUEUE_LIMIT_RUN]) + " " + number(q.rLimits[QUEUE_LIMIT_RUN]);
         },
         "600 600",
         {"parseCpuAndRunLimit2: The default RUNLIMIT 3600 should not be greater than the max RUNLIMIT 600; "
          "ignoring the default RUNLIMIT and using max RUNLIMIT also as default RUNLIMIT"}},
        {"    runlimit: '1:30'\n",
         [](const queueInfoEnt &q) {
             // Hours and minutes: 1:30 is 90 minutes, or 5400 seconds. A single value sets only
             // the maximum and leaves the default without a limit.
             return number(q.defLimits[QUEUE_LIMIT_RUN]) + " " + number(q.rLimits[QUEUE_LIMIT_RUN]);
         },
         "INF 5400", {}},
        {"    runlimit: 10 20 30  40\n",
         [](const queueInfoEnt &q) {
             // Only the first two words count. The message quotes the remainder exactly as
             // written, with both spaces between 30 and 40.
             return number(q.defLimits[QUEUE_LIMIT_RUN]) + " " + number(q.rLimits[QUEUE_LIMIT_RUN]);
         },
         "600 1200", {"parseCpuAndRunLimit2: Configured RUNLIMIT for queue has extra parameters: 30  40, ignored"}},
        {"    runlimit: 10/hA 20/hB\n",
         [](const queueInfoEnt &q) {
             // The first host specification is kept and the second is reported, yet the number in
             // front of the second still counts: 20 minutes give the maximum of 1200.
             return number(q.defLimits[QUEUE_LIMIT_RUN]) + " " + number(q.rLimits[QUEUE_LIMIT_RUN]);
         },
         "600 1200",
         {"parseLimitAndSpec: File vn.yaml in section Queue at line 0: host_spec for RUNLIMIT is multiply defined; "
          "ignoring <hB> and retaining last host_spec <hA>"}},
        {"    stop_action: chkpnt\n    kill_action: kill -9\n    resume_action: go\n",
         [](const queueInfoEnt &q) {
             // The word chkpnt becomes the name of a signal action whatever its case, while other
             // commands pass through as they were written.
             return text(q.suspendActCmd) + "," + text(q.terminateActCmd) + "," + text(q.resumeActCmd);
         },
         "SIG_CHKPNT,kill -9,go", {}},
        {"    run_window: 8:00-18:00\n    dispatch_window: 0:00-6:00\n",
         [](const queueInfoEnt &q) { return text(q.windows) + " " + text(q.windowsD); },
         "8:00-18:00 0:00-6:00", {}},
        {"    jobsizes: ['4/2', '/8', '6']\n",
         [](const queueInfoEnt &q) {
             // Each entry is a job size and a group size around a slash, and a side that is left
             // out is stored as 0: '/8' gives 0/8 and '6' gives 6/0. The loop runs to njsize, so a
             // wrong count shows in the text as well.
             std::string out = std::to_string(q.njsize) + ":";
             for (int i = 0; i < q.njsize; ++i)
                 out += " " + std::to_string(q.jsizes[i]) + "/" + std::to_string(q.gsizes[i]);
             return out;
         },
         "3: 4/2 0/8 6/0", {}},
        {"    interactive: No\n", [](const queueInfoEnt &q) { return bits(q.qAttrib, 0x1800); }, "0x800", {}},
        {"    interactive: ONLY\n", [](const queueInfoEnt &q) { return bits(q.qAttrib, 0x1800); }, "0x1000", {}},
        {"    nice: 40000\n", [](const queueInfoEnt &q) { return std::to_string(q.nice); }, "32767", {}},
        {"    nice: -32766\n", [](const queueInfoEnt &q) { return std::to_string(q.nice); }, "-32766", {}},
        {"    processlimit: 2 8\n",
         [](const queueInfoEnt &q) {
             // Process counts have no unit, so unlike the run limit the two numbers are stored
             // unchanged.
             return number(q.defLimits[QUEUE_LIMIT_PROCESS]) + " " + number(q.rLimits[QUEUE_LIMIT_PROCESS]);
         },
         "2 8", {}},
        {"    filelimit: '-5'\n    corelimit: '0'\n    swaplimit: '0'\n",
         [](const queueInfoEnt &q) {
             // Zero is a real limit for core files but is refused for swap, as is the negative
             // file limit. A refused value leaves its field without a limit. The next row reads 2M
             // as 2048, which shows that the limit is kept in kilobytes.
             return number(q.rLimits[QUEUE_LIMIT_FILE]) + " " + number(q.rLimits[QUEUE_LIMIT_CORE]) + " " +
                    number(q.rLimits[QUEUE_LIMIT_SWAP]);
         },
         "INF 0 INF",
         {"processQueueConf: FILELIMIT value <-5> cannot be negative",
          "processQueueConf: SWAPLIMIT value <0> cannot be negative"}},
        {"    filelimit: 2M\n", [](const queueInfoEnt &q) { return number(q.rLimits[QUEUE_LIMIT_FILE]); }, "2048",
         {}},
        {"    memlimit: percore\n",
         [](const queueInfoEnt &q) {
             // The word percore sets an attribute bit instead of a number, so the memory limit
             // itself stays unset.
             return bits(q.qAttrib, Q_ATTRIB_MEMLIMIT_PER_CORE) + " " + number(q.rLimits[QUEUE_LIMIT_MEM]);
         },
         "0x8000000 INF", {}},
        {"    memlimit: 100 200\n",
         [](const queueInfoEnt &q) {
             // Default and maximum without a unit are stored as written, with no scaling.
             return number(q.defLimits[QUEUE_LIMIT_MEM]) + " " + number(q.rLimits[QUEUE_LIMIT_MEM]);
         },
         "100 200", {}},
        // The general section gives 6.
        {"", [](const queueInfoEnt &q) { return number(q.acceptIntvl); }, "6", {}},
        {"    job_accept_interval: '3'\n", [](const queueInfoEnt &q) { return number(q.acceptIntvl); }, "3", {}},
        {"    job_accept_interval: '-1'\n", [](const queueInfoEnt &q) { return number(q.acceptIntvl); }, "6",
         {"processQueueConf: params: job_accept_interval -1 invalid. Ignored"}},
        // Not an integer: ignored without a message.
        {"    job_accept_interval: 2x\n", [](const queueInfoEnt &q) { return number(q.acceptIntvl); }, "6", {}},
        {"    administrators: u1 u2\n", [](const queueInfoEnt &q) { return text(q.admins); }, "u1 u2 ", {}},
        {"    pre_post_exec_user: u1\n    resume_cond: r1m<1\n    stop_cond: r1m>4\n    ownership_hosts: hA\n",
         [](const queueInfoEnt &q) {
             // These four texts are only copied. They are read in one row so that a value stored
             // in a neighbour's field would show.
             return text(q.prepostUsername) + " " + text(q.resumeCond) + " " + text(q.stopCond) + " " +
                    text(q.ownership_hosts);
         },
         "u1 r1m<1 r1m>4 hA", {}},
        {"    terminate_when: LOAD WINDOW\n",
         [](const queueInfoEnt &q) {
             // The two words put -10 in slots 5 and 6 of the signal map, and slot 4, which neither
             // word touches, keeps its 0.
             return std::to_string(q.sigMap[4]) + " " + std::to_string(q.sigMap[5]) + " " +
                    std::to_string(q.sigMap[6]);
         },
         "0 -10 -10", {}},
        {"    dedicated: yes\n    vgpu: Y\n    gpu_enforce: yes\n",
         [](const queueInfoEnt &q) {
             // The three bits together make 0x1000410. The letter case matters for dedicated: the
             // row after this one writes Yes with a capital and gets no bit.
             return bits(q.qAttrib, Q_ATTRIB_DEDICATED | Q_ATTRIB_VGPU | Q_ATTRIB_GPU_ENFORCE);
         },
         "0x1000410", {}},
        {"    dedicated: Yes\n", [](const queueInfoEnt &q) { return bits(q.qAttrib, Q_ATTRIB_DEDICATED); }, "0", {}},
        // The general section gives cpu.
        {"", [](const queueInfoEnt &q) { return std::to_string(q.cgroup); }, "1", {}},
        {"    cgroup: mem gpu\n", [](const queueInfoEnt &q) { return std::to_string(q.cgroup); }, "6", {}},
        {"    cgroup: remove\n", [](const queueInfoEnt &q) { return std::to_string(q.cgroup); }, "0", {}},
        {"    ptime_limit: '10'\n", [](const queueInfoEnt &q) { return number(q.rLimits[QUEUE_LIMIT_PTIME]); },
         "600", {}},
        {"    ptime_limit: '0'\n", [](const queueInfoEnt &q) { return number(q.rLimits[QUEUE_LIMIT_PTIME]); }, "INF",
         {"processQueueConf: queue <q50> ptime_limit value <0> invalid; ignored"}},
        {"    ptime_limit: '35791395'\n",
         [](const queueInfoEnt &q) { return number(q.rLimits[QUEUE_LIMIT_PTIME]); }, "INF",
         {"processQueueConf: queue <q51> ptime_limit value <35791395> invalid; ignored"}},
        {"    description: first\n", [](const queueInfoEnt &q) { return text(q.description); }, "first", {}},
        {"    rerunonexitcode: 1 2 1\n", [](const queueInfoEnt &q) { return text(q.requeueEValues); }, "1 2 ",
         {"checkRequeEValues: File vn.yaml in section Queue ending at line 0: requeue exit value <1> for queue <q53> "
          "is repeated; ignoring"}},
        {"    memlimit: 0 200\n",
         [](const queueInfoEnt &q) {
             // A default of 0 is refused and stays unset, but the maximum next to it is still
             // taken, so one bad half does not spoil the pair.
             return number(q.defLimits[QUEUE_LIMIT_MEM]) + " " + number(q.rLimits[QUEUE_LIMIT_MEM]);
         },
         "INF 200",
         {"parseDefAndMaxLimits: File vn.yaml in section Queue at line 0: Default value <0> of MEMLIMIT isn't a "
          "positive integer between 0 and 2147483647; ignored."}},
    };
    // All rows go into one document, which also proves that a key given for one queue does not
    // leak into the next.
    std::string queues;
    Lines expectedLog;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The priority repeats the row number, so a queue stored at the wrong place is caught by
        // its priority as well as by its name.
        queues += "  - name: q" + std::to_string(i) + "\n    priority: " + std::to_string(i) + "\n" + cases[i].keys;
        expectedLog.insert(expectedLog.end(), cases[i].log.begin(), cases[i].log.end());
    }
    resolve({"hA", "hB"});
    // These general values are what a queue falls back on when it lacks the key: 6 for the accept
    // interval, cpu as the control group mask 1, and 4 seconds to divide reservation times by.
    YamlFile yaml(withQueues(queues, "  sched_interval: 4\n  job_accept_interval: 6\n  cgroup: cpu\n"));
    ASSERT_NE(yaml.conf, nullptr);
    // The parameters must be converted before the queues, because the queue conversion reads the
    // scheduling interval and the general defaults from them.
    ASSERT_NE(processParamConf(yaml.conf), nullptr);
    // Opened after the parameter conversion, so that only messages of the queue conversion are
    // compared.
    LogSink log;
    queueConf *result = processQueueConf(yaml.conf, loadIndices());
    ASSERT_NE(result, nullptr);
    // Fatal on a mismatch, since the loop below indexes the queues by row number and would read
    // past a shorter array.
    ASSERT_EQ(result->numQueues, static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Names the failing row by its keys, as the expectations in the loop are the same for
        // every row.
        SCOPED_TRACE(cases[i].keys);
        const queueInfoEnt &q = result->queues[i];
        EXPECT_EQ(q.queue, "q" + std::to_string(i));
        EXPECT_EQ(q.priority, static_cast<int>(i));
        EXPECT_EQ(cases[i].get(q), cases[i].expected);
    }
    // The whole list is compared at once, so an unexpected message from a row that should be
    // silent fails too, as does a change of order.
    EXPECT_EQ(log.texts(), expectedLog);
    // A usable result and an error number go together here: refused values make the conversion end
    // with a warning, not with a null result.
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

// Two list entries with one name end up in one batch queue, placed where the name first appeared.
TEST(YamlQueues, RepeatedNamesShareOneQueue)
{
    // The second q0 entry changes the priority and the description but has no pre_exec, so the
    // test can tell merging from replacing.
    YamlFile yaml(withQueues("  - name: q0\n    priority: 30\n    description: first\n    pre_exec: /bin/a\n"
                         "  - name: q1\n    priority: 10\n"
                         "  - name: q0\n    priority: 40\n    description: second\n"));
    ASSERT_NE(yaml.conf, nullptr);
    processParamConf(yaml.conf);
    LogSink log;
    queueConf *result = processQueueConf(yaml.conf, loadIndices());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->numQueues, 2);
    EXPECT_STREQ(result->queues[0].queue, "q0");
    EXPECT_STREQ(result->queues[1].queue, "q1");
    // Both entries apply their keys to the one queue, in turn.
    EXPECT_EQ(result->queues[0].priority, 40);
    EXPECT_STREQ(result->queues[0].description, "second");
    // Only the first entry gave this key. It survives because a key missing from the later entry
    // leaves the stored value alone.
    EXPECT_STREQ(result->queues[0].preCmd, "/bin/a");
    // The number in the message counts list entries from 0, so #2 is the third entry, not a batch
    // queue index.
    EXPECT_EQ(log.texts(), Lines{"processQueueConf: the queue #2 with name <q0> redefined, ignoring"});
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
    // The store's table finds the queues for the readers after.
    ASSERT_NE(getQueueData("q1"), nullptr);
    EXPECT_EQ(getQueueData("q1")->priority, 10);
    EXPECT_EQ(conf::numofqueues, 2);
}

// The repeated qa pushes the list and the batch queues out of step: qb is entry 2 in the YAML but
// queue 1 in the result. Thresholds filed by list position would land in the wrong place.
const char *const windowedQueues = "  - name: qa\n    priority: 1\n"
                                   "  - name: qa\n    priority: 2\n"
                                   "  - name: qb\n    priority: 3\n"
                                   "    thresholds: ['r1m 2/4 (1-5)8:00-18:00 1/2 default', 'ut 0.5/0.9']\n";

// Follows windowed thresholds through three conversions: the first, a repeat of the same document,
// and one with the queues in another order.
TEST(YamlQueues, WindowedThresholdsBelongToTheBatchQueue)
{
    YamlFile yaml(withQueues(windowedQueues));
    ASSERT_NE(yaml.conf, nullptr);
    processParamConf(yaml.conf);
    vnInfo *info = loadIndices();
    queueConf *result = processQueueConf(yaml.conf, info);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->numQueues, 2);
    const queueInfoEnt &qb = result->queues[1];
    // Checked before the load arrays are read, because they are indexed by load index.
    ASSERT_EQ(qb.nIdx, info->numIndx);
    // The pair marked default, 1/2, is the one stored in the queue itself. The pair 2/4 applies
    // only in its window and goes to the threshold list below.
    EXPECT_FLOAT_EQ(qb.loadSched[1], 1);
    EXPECT_FLOAT_EQ(qb.loadStop[1], 2);
    // The ut threshold has no window, so its pair goes straight to the queue and adds no entry to
    // the list.
    EXPECT_FLOAT_EQ(qb.loadSched[3], 0.5f);
    EXPECT_FLOAT_EQ(qb.loadStop[3], 0.9f);
    // The list has one slot for each batch queue, in the same order as the queues; qa has no
    // thresholds, so its slot is empty.
    EXPECT_EQ(result->thresholdConf[0].numThreshold, 0);
    ASSERT_EQ(result->thresholdConf[1].numThreshold, 1);
    EXPECT_EQ(result->thresholdConf[1].threshold[0].resIdx, 1);

    // Converting again replaces the entries rather than adding to them, and
    // a longer, reordered list reaches only the queues there are.
    EXPECT_EQ(processQueueConf(yaml.conf, info), result);
    // An entry appended by the second run would make this 2.
    EXPECT_EQ(result->thresholdConf[1].numThreshold, 1);
    // The queue qb moves from last to first and its window from r1m to r15s, while qz and qy are
    // names the first conversion never saw.
    YamlFile longer(withQueues("  - name: qb\n    priority: 5\n    thresholds: ['r15s 1/2 (1-5)8:00-18:00 3/4 default']\n"
                           "  - name: qz\n    priority: 6\n    thresholds: ['r1m 1/2 (1-5)8:00-18:00 3/4 default']\n"
                           "  - name: qy\n    priority: 7\n  - name: qa\n    priority: 8\n"));
    ASSERT_NE(longer.conf, nullptr);
    EXPECT_EQ(processQueueConf(longer.conf, info), result);
    // A conversion over an existing result updates the queues it knows by name and adds none, so
    // the four entries still leave two queues in their old order, qa and then qb.
    ASSERT_EQ(result->numQueues, 2);
    EXPECT_EQ(result->queues[0].priority, 8);
    EXPECT_EQ(result->queues[1].priority, 5);
    ASSERT_EQ(result->thresholdConf[1].numThreshold, 1);
    // Index 0 is r15s: the old r1m entry is gone, and qb's new one is filed under queue 1 although
    // qb is now the first entry of the list.
    EXPECT_EQ(result->thresholdConf[1].threshold[0].resIdx, 0);
    // The unknown queue has not slipped into the lookup table either, although its entry carries a
    // windowed threshold.
    EXPECT_EQ(getQueueData("qz"), nullptr);
}

// A reservation time is divided by the scheduling interval, so without a positive interval the key
// is ignored with a message and the rest of the queue still converts.
TEST(YamlQueues, SlotReservationNeedsASchedulingInterval)
{
    YamlFile yaml(withQueues("  - name: q0\n    priority: 1\n    slotreservetime: '10'\n    description: d\n"));
    ASSERT_NE(yaml.conf, nullptr);
    // No parameters at all, then parameters whose interval the caller set to
    // one that cannot divide.
    const std::optional<int> intervals[] = {std::nullopt, 0, -4};
    // The round without parameters must come first: once a later round has converted them, the
    // store keeps them for the rounds that follow.
    for (const std::optional<int> &interval : intervals) {
        SCOPED_TRACE(interval ? "interval " + std::to_string(*interval) : "no parameters");
        if (interval) {
            paramConf *params = processParamConf(yaml.conf);
            ASSERT_NE(params, nullptr);
            // Written straight into the record because the YAML key cannot bring it about: a
            // sched_interval of 0 is not stored.
            params->param->schedInterval = *interval;
        }
        LogSink log;
        // Cleared in each round, so that the warning checked at the end comes from this conversion
        // and not from the one before.
        vnserrno = 0;
        queueConf *result = processQueueConf(yaml.conf, loadIndices());
        ASSERT_NE(result, nullptr);
        // An ignored time leaves the field unlimited and the reservation bit clear, so no half of
        // the setting remains.
        EXPECT_EQ(result->queues[0].slotHoldTime, INFINIT_INT);
        EXPECT_EQ(result->queues[0].qAttrib & Q_ATTRIB_SLOT_MEMORY_RESERVE, 0);
        EXPECT_STREQ(result->queues[0].description, "d");
        EXPECT_EQ(log.texts(), Lines{"processQueueConf: queue <q0> slotreservetime <10> ignored; no scheduling "
                                     "interval is configured"});
        EXPECT_EQ(vnserrno, SE_CONF_WARNING);
    }
}

// Parameters read from a text file: 10 minutes of reservation in their
// scheduling interval, or in the YAML default of 4 seconds when they leave it
// unset.
TEST(YamlQueues, SlotReservationCountsTheTextParametersInterval)
{
    struct Case {
        const char *parameters;
        int holdTime;
    };
    // Ten minutes are 600 seconds: 600 / 4 gives 150 with the default interval and 600 / 20 gives
    // 30 with the interval set in the text.
    const Case cases[] = {
        {"", 150},
        {"SCHED_SLEEP_TIME = 20\n", 30},
    };
    YamlFile yaml(withQueues("  - name: q0\n    priority: 1\n    slotreservetime: '10'\n"));
    ASSERT_NE(yaml.conf, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters);
        // The case's text is placed inside the section as it stands, so a parameter needs its own
        // newline or it would run into the End line.
        ConfFile file(std::string("Begin Parameters\nDEFAULT_QUEUE = q0\n") + c.parameters + "End Parameters\n",
                      "vn.params");
        // Read before the conversion, which takes the interval from whatever parameters the store
        // holds at that moment.
        ASSERT_NE(vnReadParam(file.conf()), nullptr);
        LogSink log;
        queueConf *result = processQueueConf(yaml.conf, loadIndices());
        ASSERT_NE(result, nullptr);
        // The second round converts over the first round's queue, so 30 must replace the 150
        // already stored there.
        EXPECT_EQ(result->queues[0].slotHoldTime, c.holdTime);
        EXPECT_EQ(result->queues[0].qAttrib & Q_ATTRIB_SLOT_MEMORY_RESERVE, Q_ATTRIB_SLOT_MEMORY_RESERVE);
        EXPECT_TRUE(log.texts().empty());
    }
}

// A repeated conversion works on the same record, so lists must be rebuilt and texts replaced
// instead of being added to.
TEST(YamlQueues, ConvertingTwiceGivesTheSameQueues)
{
    // The keys of q0 are mostly those that fill lists or build texts: sizes, administrators, the
    // preemption text and windowed thresholds. These are the ones a second run could double.
    YamlFile yaml(withQueues("  - name: q0\n    priority: 1\n    jobsizes: ['4/2']\n    preemption: q1\n"
                         "    runlimit: 10 60\n    job_idle: 0.5 3 stop\n    administrators: u1\n"
                         "    thresholds: ['r1m 2/4 (1-5)8:00-18:00 1/2 default']\n"
                         "  - name: q1\n    priority: 2\n    description: other\n",
                         "  sched_interval: 4\n"));
    ASSERT_NE(yaml.conf, nullptr);
    processParamConf(yaml.conf);
    vnInfo *info = loadIndices();
    queueConf *result = processQueueConf(yaml.conf, info);
    ASSERT_NE(result, nullptr);
    // Turns the fields into text at the time of the call. It reads through result by reference,
    // and since both conversions use one record, the first state has to be copied out before the
    // second run overwrites it.
    auto describe = [&] {
        Lines out;
        for (int i = 0; i < result->numQueues; ++i) {
            const queueInfoEnt &q = result->queues[i];
            out.push_back(text(q.queue) + " " + std::to_string(q.priority) + " " + text(q.preemption) + " " +
                          text(q.idle_action) + " " + text(q.admins) + " " + std::to_string(q.njsize) + " " +
                          number(q.rLimits[QUEUE_LIMIT_RUN]) + " " + text(q.description) + " " +
                          std::to_string(result->thresholdConf[i].numThreshold));
        }
        return out;
    };
    const Lines once = describe();
    EXPECT_EQ(processQueueConf(yaml.conf, info), result);
    EXPECT_EQ(describe(), once);
    // The literal values guard against two runs that agree on a wrong answer. The two spaces after
    // u1 are the trailing space of the administrator list followed by the separator; 3600 is the
    // maximum of 60 minutes in seconds.
    EXPECT_EQ(once, (Lines{"q0 1 PREEMPTIVE[q1] stop u1  1 3600 (null) 1", "q1 2 (null) (null) (null) 0 INF other 0"}));
    EXPECT_EQ(conf::numofqueues, 2);
    EXPECT_STREQ(getQueueData("q0")->preemption, "PREEMPTIVE[q1]");
}

// The text half of a pair with the YAML below. A value changed in one must be changed in the
// other. Here JOB_CONTROLS holds in one line what the YAML splits into three action keys, and load
// thresholds are keys of their own.
const char *const queuesText = R"(Begin Queue
QUEUE_NAME = q0
PRIORITY = 30
NICE = 5
DESCRIPTION = the first queue
USERS = u1 u2
HOSTS = hA
QJOB_LIMIT = 10
UJOB_LIMIT = 4
HJOB_LIMIT = 2
RUNLIMIT = 10 60
PROCESSLIMIT = 2 8
MEMLIMIT = 100 200
FILELIMIT = 100
CORELIMIT = 0
SWAPLIMIT = 2000
PRE_EXEC = /bin/true
POST_EXEC = /bin/false
RUN_WINDOW = 8:00-18:00
DISPATCH_WINDOW = 0:00-6:00
EXCLUSIVE = y
INTERACTIVE = n
RERUNNABLE = y
JOB_CONTROLS = SUSPEND[CHKPNT] RESUME[go] TERMINATE[kill -9]
TERMINATE_WHEN = LOAD WINDOW
REQUEUE_EXIT_VALUES = 1 2
ADMINISTRATORS = u1
JOB_ACCEPT_INTERVAL = 3
RESUME_COND = r1m<1
STOP_COND = r1m>4
JOB_STARTER = /bin/env
PRE_POST_EXEC_USER = u2
FAIRSHARE = USER_SHARES[[default,1]]
RES_REQ = mem>10
r1m = 1/2
ut = 0.5/0.9
End Queue
Begin Queue
QUEUE_NAME = q1
PRIORITY = 10
INTERACTIVE = only
JOB_ACCEPT_INTERVAL = 0
End Queue
)";

// Indented as list items, since withQueues puts it directly under the queues key. The second queue
// has no accept interval of its own, unlike its text counterpart.
const char *const queuesYaml = R"(  - name: q0
    priority: 30
    nice: 5
    description: the first queue
    users: u1 u2
    hosts: hA
    maxslots: '10'
    usermaxslots: '4'
    hostmaxslots: '2'
    runlimit: 10 60
    processlimit: 2 8
    memlimit: 100 200
    filelimit: '100'
    corelimit: '0'
    swaplimit: '2000'
    pre_exec: /bin/true
    post_exec: /bin/false
    run_window: 8:00-18:00
    dispatch_window: 0:00-6:00
    exclusive: y
    interactive: n
    rerunonhostfail: y
    stop_action: CHKPNT
    resume_action: go
    kill_action: kill -9
    terminate_when: LOAD WINDOW
    rerunonexitcode: 1 2
    administrators: u1
    job_accept_interval: '3'
    resume_cond: r1m<1
    stop_cond: r1m>4
    job_starter: /bin/env
    pre_post_exec_user: u2
    fairshare: USER_SHARES[[default,1]]
    resspec: mem>10
    thresholds: ['r1m 1/2', 'ut 0.5/0.9']
  - name: q1
    priority: 10
    interactive: only
)";

// Converts the YAML, copies the queue fields out as text, then reads the text file into the same
// store and compares line by line.
TEST(YamlQueues, YamlAndTextFileGiveTheSameQueues)
{
    resolve({"hA"});
    vnInfo *info = loadIndices();
    // Only the load indices are filled in; the text reader receives them both here and as a
    // separate argument.
    sharedConf shared{info, nullptr, nullptr};
    // Every YAML queue takes the general job accept interval, 0 here; the
    // text file's q1 names it.
    YamlFile yaml(withQueues(queuesYaml));
    ASSERT_NE(yaml.conf, nullptr);
    // In the store's order: the text reader checks the queues' hosts against
    // the hosts converted before.
    Cluster cluster({{"hA", "LINUX", "m1"}});
    // This also converts the parameters, so they are in place before the queues on the next line.
    convertYaml(yaml.conf, cluster.conf());
    queueConf *fromYaml = processQueueConf(yaml.conf, info);
    ASSERT_NE(fromYaml, nullptr);
    // Must be taken before the text read: that call returns the very same record, and afterwards
    // the YAML values are gone.
    const Lines yamlQueues = queueFields(fromYaml);

    ConfFile file(queuesText, "vn.queues");
    // Limits are kept as written, in seconds, as the YAML conversion keeps
    // them.
    LogSink log;
    queueConf *fromText = vnReadQueue(file.conf(), info, READ_NO_EXPAND, &shared);
    ASSERT_NE(fromText, nullptr);
    // The text must be accepted without a complaint; a skipped line would otherwise show up only
    // as a puzzling field difference.
    EXPECT_EQ(log.texts(), Lines{});
    EXPECT_EQ(fromText, fromYaml);
    const Lines textQueues = queueFields(fromText);
    // Fatal, so that the index in the loop stays valid for both lists.
    ASSERT_EQ(textQueues.size(), yamlQueues.size());
    for (std::size_t i = 0; i < textQueues.size(); ++i)
        EXPECT_EQ(textQueues[i], yamlQueues[i]);
}

}  // namespace
}  // namespace vorn::test

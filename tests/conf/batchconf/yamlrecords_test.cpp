// The YAML configuration as batch records: each parameter key's rule and
// warning, the user and group limits, host-group members, the store's tables
// after a conversion, converting twice, and the same cluster written as YAML
// and as text files.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/yamlcaller.h"
#include "conf/support/batchrecords.h"
#include "conf/support/logsink.h"
#include "core/support/memory_limit.h"
#include "vorn/batch_params.h"
#include "vorn/cgroup.h"
#include "vorn/yamlconf.h"

namespace vorn::test {
namespace {

// The smallest configuration around a few general keys and other sections.
std::string vnYaml(const std::string &general, const std::string &rest = "", const std::string &cluster = "")
{
    // The three pieces go to different depths: cluster is set inside the cluster section before
    // its hosts, general closes the general section, and rest adds sections of its own. As general
    // comes just before rest, a case may also carry a whole section at the end of its general
    // text.
    return "cluster:\n  name: c1\n  administrators: [vadmin]\n" + cluster + "  hosts:\n    - name: h1\n    - name: h2\n" +
           "queues:\n  - name: normal\n    priority: 30\n" + "general:\n  default_queue: normal\n" + general + rest;
}

// The parameters as the text reader leaves them for a file that sets none:
// the state each case below starts from.
parameterInfo *textDefaults()
{
    // Only the default queue is set, so every other field gets what the text reader stores for an
    // absent key.
    ConfFile file("Begin Parameters\nDEFAULT_QUEUE = normal\nEnd Parameters\n", "vn.params");
    paramConf *result = vnReadParam(file.conf());
    // Null passes a failed read on to the caller. The record belongs to the store and outlives the
    // file object, which is gone when this returns.
    return result != nullptr ? result->param : nullptr;
}

// One row of the integer table: the text to add, the field it should reach, the value expected
// there, and the messages.
struct IntKeyCase {
    const char *yaml;  // general keys, then other sections
    // A pointer to a member lets one loop read any integer field, without a getter for each row.
    int parameterInfo::*field;
    int expected;
    Lines log;
};

// Each case starts from a fresh text default, converts one small configuration over it and checks
// a single field, so a refused value can be recognised by the default still standing.
TEST(YamlParams, IntegerKeysFollowTheirRules)
{
    // Both ends of the range are accepted; the cases try each end and its neighbour outside,
    // 999998 and 2147483647.
    const char *const jobid = "processParamConf: max_jobid must be between 999999 and 2147483646";
    // Some keys are refused silently and others with a message, and the empty list in a row is the
    // claim of silence. INFINIT_INT stands where a refused value left the text default unchanged,
    // as for a sched_interval of 0.
    const IntKeyCase cases[] = {
        {"  sched_interval: 7\n", &parameterInfo::schedInterval, 7, {}},
        {"  sched_interval: 0\n", &parameterInfo::schedInterval, INFINIT_INT, {}},
        {"  jm_interval: -2\n", &parameterInfo::jmInterval, INFINIT_INT, {}},
        {"  max_array_size: 1\n", &parameterInfo::maxJobArraySize, INFINIT_INT, {}},
        {"  max_array_size: 2\n", &parameterInfo::maxJobArraySize, 2, {}},
        {"  max_array_size: 2147483647\n", &parameterInfo::maxJobArraySize, INFINIT_INT, {}},
        {"  memperiod: 1800\n", &parameterInfo::cleanPeriod, 1800, {}},
        {"  idle_action_trigger_duration: '15'\n", &parameterInfo::idle_action_trigger_duration, 15, {}},
        {"  idle_action_trigger_duration: '0'\n", &parameterInfo::idle_action_trigger_duration, 1,
         {"processParamConf: idle_action_trigger_duration is incorrect. Ignored"}},
        {"  idle_action_trigger_duration: 15m\n", &parameterInfo::idle_action_trigger_duration, 1,
         {"processParamConf: idle_action_trigger_duration is incorrect. Ignored"}},
        // The lower-case tests and the either-case tests keep their letters.
        {"  elastic_job: Yes\n", &parameterInfo::elastic_job, 0, {}},
        {"  elastic_job: yes\n", &parameterInfo::elastic_job, 1, {}},
        {"  gpu_share_spread: Y\n", &parameterInfo::gpu_share_spread, 0, {}},
        {"  gpu_share_spread: y\n", &parameterInfo::gpu_share_spread, 1, {}},
        {"  mailonmaster: Yes\n", &parameterInfo::mailonmaster, 0, {}},
        {"  mailonmaster: yes\n", &parameterInfo::mailonmaster, 1, {}},
        {"  preemption_suspend: Yes\n", &parameterInfo::preempt_slot_suspend, 1, {}},
        {"  preemption_suspend: no\n", &parameterInfo::preempt_slot_suspend, 0, {}},
        {"  preemptable_resources: licA\n  preemption_suspend: yes\n", &parameterInfo::preempt_slot_suspend, 0,
         {"processParamConf: When preemtable resources are defined, preemption_suspend is turned off"}},
        {"  user_view_alljobs: Yes\n", &parameterInfo::user_view_alljobs, 1, {}},
        {"  dedicated_queue_include_unavail: Y\n", &parameterInfo::dedicated_queue_include_unavail, 1, {}},
        {"  estream_interval: 5\n", &parameterInfo::estream_interval, 30,
         {"processParamConf: the minim value of estream_interval is 10; ignored"}},
        {"  estream_interval: 10\n", &parameterInfo::estream_interval, 10, {}},
        {"  estream_interval: -1\n", &parameterInfo::estream_interval, 30, {}},
        {"  max_periodic_task_interval: 29\n", &parameterInfo::max_periodic_task_interval, 600,
         {"processParamConf: the minim value of max_periodic_task_interval is 30; ignored"}},
        {"  max_periodic_task_interval: 30\n", &parameterInfo::max_periodic_task_interval, 30, {}},
        {"  max_jobid: '999998'\n", &parameterInfo::maxJobId, INFINIT_INT, {jobid}},
        {"  max_jobid: '999999'\n", &parameterInfo::maxJobId, 999999, {}},
        {"  max_jobid: '2147483646'\n", &parameterInfo::maxJobId, 2147483646, {}},
        {"  max_jobid: '2147483647'\n", &parameterInfo::maxJobId, INFINIT_INT, {jobid}},
        {"  max_jobid: 1000000x\n", &parameterInfo::maxJobId, INFINIT_INT, {jobid}},
        {"  max_jobclean: 9\n", &parameterInfo::max_jobclean, 2000, {}},
        {"  max_jobclean: 10\n", &parameterInfo::max_jobclean, 10, {}},
        {"", &parameterInfo::max_jobclean, 2000, {}},
        // Always applied: an absent key stores 0.
        {"", &parameterInfo::jobAcceptInterval, 0, {}},
        {"  job_accept_interval: 6\n", &parameterInfo::jobAcceptInterval, 6, {}},
        {"  egroup_update_interval: 9\n", &parameterInfo::egroup_update_interval, 9, {}},
        {"  job_terminate_interval: 0\n", &parameterInfo::jobTerminateInterval, INFINIT_INT, {}},
        {"  mailsize_limit: 0\n", &parameterInfo::mailsize_limit, 0, {}},
        {"  max_vndata_num: 4\n", &parameterInfo::maxEventFileNum, 4, {}},
        {"  max_vnacct_num: 0\n", &parameterInfo::maxAcctArchiveNum, -1, {}},
        {"  max_stream_records: 77\n", &parameterInfo::maxStreamRecords, 77, {}},
        {"  max_vndata_job_num: 500\n", &parameterInfo::maxNumJobs, 500, {}},
        {"  cgroup: cpu mem\n", &parameterInfo::cgroup, VN_CGROUP_CPU | VN_CGROUP_MEM, {}},
        {"", &parameterInfo::cgroup, 0, {}},
        {"", &parameterInfo::job_rusage_override, 0, {}},
        // The scale section applies only with a positive pending time.
        {"scale:\n  scale_idle_time: 9\n", &parameterInfo::scale_idle_time, 5, {}},
        {"scale:\n  scale_pend_time: 3\n  scale_idle_time: 9\n", &parameterInfo::scale_idle_time, 9, {}},
        {"scale:\n  scale_pend_time: 3\n", &parameterInfo::scale_max_hosts, 0, {}},
        {"scale:\n  scale_pend_time: 3\n  scale_max_slots: 4\n", &parameterInfo::scale_max_hosts, 4, {}},
        {"scale:\n  scale_pend_time: 3\n  scale_sched_interval: 0\n", &parameterInfo::scale_sched_interval, 5, {}},
    };
    for (const IntKeyCase &c : cases) {
        SCOPED_TRACE(c.yaml);
        // Resets the record before every case; without it a value set by one case would pass for
        // the default of the next.
        parameterInfo *before = textDefaults();
        ASSERT_NE(before, nullptr);
        YamlFile yaml(vnYaml(c.yaml));
        ASSERT_NE(yaml.conf, nullptr);
        // Opened after the reset, so messages of the text read stay out of the comparison.
        LogSink log;
        paramConf *result = processParamConf(yaml.conf);
        ASSERT_NE(result, nullptr);
        // The conversion changes the existing record in place and does not build another one,
        // which is why the defaults from the text read can show through.
        EXPECT_EQ(result->param, before);
        EXPECT_EQ(result->param->*c.field, c.expected);
        EXPECT_EQ(log.texts(), c.log);
    }
}

// Covers the text fields and the keys of the cluster section, which end up in the same parameter
// record as the general ones.
TEST(YamlParams, ClusterKeysAndTexts)
{
    textDefaults();
    // The three arguments are the general keys, a scale section and extra cluster keys. The
    // pending time of 3 is needed, because without a positive one the scale queues would not be
    // taken.
    YamlFile yaml(vnYaml("  preemptable_resources: licA\n  windows_mapping_account: ''\n  mailto: ops\n"
                     "  job_spool_dir: /var/spool/vn\n",
                     "scale:\n  scale_pend_time: 3\n  scale_queues: q1 q2\n",
                     "  localdir: /local\n  env_prefix: QX_\n  job_rusage_override: Yes\n"));
    ASSERT_NE(yaml.conf, nullptr);
    parameterInfo *p = processParamConf(yaml.conf)->param;
    EXPECT_STREQ(p->defaultQueues, "normal");
    EXPECT_STREQ(p->preemptableResources, "licA");
    // An empty text is stored as null, just like the mail program below, which the configuration
    // does not mention at all.
    EXPECT_EQ(p->windows_mapping_account, nullptr);
    EXPECT_STREQ(p->mailto, "ops");
    EXPECT_EQ(p->mailprog, nullptr);
    EXPECT_STREQ(p->pjobSpoolDir, "/var/spool/vn");
    EXPECT_STREQ(p->scale_queues, "q1 q2");
    EXPECT_STREQ(p->localdir, "/local");
    EXPECT_STREQ(p->env_prefix, "QX_");
    EXPECT_EQ(p->job_rusage_override, 1);
}

// No text read comes first here, so the conversion has to build the record itself and fill in its
// own defaults.
TEST(YamlParams, FirstConversionStartsFromTheYamlDefaults)
{
    YamlFile yaml(vnYaml(""));
    ASSERT_NE(yaml.conf, nullptr);
    LogSink log;
    paramConf *result = processParamConf(yaml.conf);
    ASSERT_NE(result, nullptr);
    const parameterInfo *p = result->param;
    // After a text read a refused interval leaves this field unlimited; in a record the conversion
    // built, the default is 4.
    EXPECT_EQ(p->schedInterval, 4);
    EXPECT_EQ(p->jmInterval, 3);
    EXPECT_EQ(p->jobAcceptInterval, 0);
    EXPECT_EQ(p->maxStreamRecords, 100000);
    EXPECT_STREQ(p->defaultHostSpec, "xeon");
    EXPECT_EQ(p->estream_interval, 30);
    EXPECT_EQ(p->max_periodic_task_interval, 600);
    EXPECT_EQ(p->max_jobclean, 2000);
    EXPECT_STREQ(p->estream_dir, "/tmp/.qelestream");
    // The text reader's defaults stand under the YAML ones.
    EXPECT_EQ(p->maxJobId, INFINIT_INT);
    EXPECT_EQ(p->maxUserPriority, 100);
    EXPECT_EQ(p->idle_action_trigger_duration, 1);
    EXPECT_TRUE(log.texts().empty());
    // A later call changes the same record.
    EXPECT_EQ(processParamConf(yaml.conf), result);
    EXPECT_EQ(result->param, p);
}

// A path is taken only if it names an existing directory. Anything else brings back the default
// path with a message.
TEST(YamlParams, EstreamDirMustBeAnExistingDirectory)
{
    TempDir dir;
    // A path that exists but is no directory, so the test goes beyond a mere check for existence.
    writeFile(dir.file("plain"), "x");
    YamlFile withDir(vnYaml("  estream_dir: " + dir.path() + "\n"));
    ASSERT_NE(withDir.conf, nullptr);
    parameterInfo *p = processParamConf(withDir.conf)->param;
    EXPECT_EQ(p->estream_dir, dir.path());

    YamlFile withFile(vnYaml("  estream_dir: " + dir.file("plain") + "\n"));
    ASSERT_NE(withFile.conf, nullptr);
    LogSink log;
    p = processParamConf(withFile.conf)->param;
    // The fallback is the fixed default, not the good directory that the conversion before had
    // stored in the same record.
    EXPECT_STREQ(p->estream_dir, "/tmp/.qelestream");
    EXPECT_EQ(log.texts(),
              Lines{"processParamConf: the estream_dir <" + dir.file("plain") + "> does not exist or not a directory"});
    // The default is the record's own text: a new read releases it.
    textDefaults();
    // Looked up through the store again, since the text read has reset the record; the text reader
    // itself sets no directory.
    EXPECT_EQ(conf::pConf->param->estream_dir, nullptr);
}

// The words are a failure count, a window in minutes stored as seconds, and a type. A count that
// is not positive makes the whole text void, while a bad window falls back to 300 seconds and a
// bad type to 0.
TEST(YamlParams, JobFailureWordsGiveRateWindowAndType)
{
    struct Case {
        const char *text;
        const char *expected;  // rate window type
    };
    // For example, "2 ten 1" keeps the count 2, takes 300 for the unreadable window and still
    // reads the type 1, so one bad word does not stop the words after it. At the upper end,
    // 35791394 * 60 is 2147483640, and one minute more would pass 2147483647.
    const Case cases[] = {
        {"3 10 1", "3 600 1"},
        {"3", "3 300 0"},
        {"  3   10  ", "3 600 0"},
        {"0 10", "-1 -1 -1"},
        {"-2 10", "-1 -1 -1"},
        {"x 10", "-1 -1 -1"},
        {"", "-1 -1 -1"},
        {"2 0", "2 300 0"},
        {"2 -5", "2 300 0"},
        {"2 ten 1", "2 300 1"},
        {"2 10 t", "2 600 0"},
        // Minutes past what 32 bits hold in seconds count as no window.
        {"2 35791394", "2 2147483640 0"},
        {"2 35791395", "2 300 0"},
        {"2 2147483647", "2 300 0"},
        {"2 99999999999", "2 300 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        parameterInfo p{};
        // A mark that no accepted text produces: three times -1 afterwards means that the call
        // wrote none of the fields.
        p.hc_job_fail_rate = p.hc_job_fail_duration = p.hc_job_fail_type = -1;
        getHostExceptParams(c.text, &p);
        char got[64];
        // Three integers of at most 11 characters each with two spaces fit easily in the 64 bytes.
        std::snprintf(got, sizeof got, "%d %d %d", p.hc_job_fail_rate, p.hc_job_fail_duration, p.hc_job_fail_type);
        EXPECT_STREQ(got, c.expected);
    }
}

// Mixes valid, negative, unreadable and empty limits on groups and on users, and has u1 belong to
// g1 directly, to g3 through g1, and to a line of its own.
const char *const usersYaml = R"(usergroups:
  - name: g1
    members: u1 u2
    usermaxslots: '5'
    usermaxpend: '7'
  - name: g2
    members: u3
    usermaxslots: '-1'
  - name: g3
    members: u5 g1
    usermaxslots: 'abc'
    usermaxpend: ''
users:
  - name: u1
    maxslots: '3'
  - name: u4
    maxslots: '-1'
    maxpend: '-9'
  - name: u6
    maxslots: 12x
    maxpend: '0'
)";

// Users are entered as the groups name them, then from their own lines, which gives the order u1,
// u2, u3, u5, u4, u6. A later limit replaces an earlier one.
TEST(YamlUsers, GroupAndUserLimits)
{
    YamlFile yaml(vnYaml("", usersYaml));
    ASSERT_NE(yaml.conf, nullptr);
    LogSink log;
    // The record built from the YAML is handed over for completion and becomes the store's result,
    // as the pointer check below shows.
    userConf *result = processUserConf(yaml.conf, userConfFromYaml(yaml.conf));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, conf::uConf);
    // g3 names g1 among its members: its limits, coming later, win for u1
    // and u2 until u1's own line.
    EXPECT_EQ(limitsOf(result), (Lines{"u1 3 2147483647", "u2 2147483647 2147483647", "u3 2147483647 2147483647",
                                       "u5 2147483647 2147483647", "u4 2147483646 2147483646",
                                       "u6 2147483647 0"}));
    // The member lists stay as they were written: g3 still names g1, although its members were
    // expanded to give out the limits.
    EXPECT_EQ(groupsOf(result->ugroups, result->numUgroups), (Lines{"g1: u1 u2", "g2: u3", "g3: u5 g1"}));
    EXPECT_TRUE(log.texts().empty());
    // The store's tables hold the groups and users for the readers after.
    ASSERT_NE(getUGrpData("g3"), nullptr);
    // A different address from the caller's entry, because the table holds a copy.
    EXPECT_NE(getUGrpData("g3"), &result->ugroups[2]);
    // A negative limit on a user's own line is stored as one less than the largest integer,
    // whereas an unreadable one, such as 12x for u6, leaves the largest integer itself.
    EXPECT_EQ(getUserData("u4")->maxJobs, 2147483646);
    EXPECT_EQ(conf::numofusers, 6);
}

// An empty member list must not enter a user with an empty name, nor pass the group's limit on to
// anyone.
TEST(YamlUsers, AGroupWithoutMembersEntersNoUser)
{
    YamlFile yaml(vnYaml("", "usergroups:\n  - name: g0\n    members: ''\n    usermaxslots: '5'\nusers:\n  - name: u1\n"));
    ASSERT_NE(yaml.conf, nullptr);
    userConf *result = processUserConf(yaml.conf, userConfFromYaml(yaml.conf));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(limitsOf(result), Lines{"u1 2147483647 2147483647"});
}

// Expanding ga leads to gb and back to ga, so the expansion must notice the circle in order to
// end.
TEST(YamlUsers, GroupsNamingEachOtherStillEnd)
{
    YamlFile yaml(vnYaml("", "usergroups:\n  - name: ga\n    members: u1 gb\n    usermaxslots: '4'\n"
                         "  - name: gb\n    members: u2 ga\n"));
    ASSERT_NE(yaml.conf, nullptr);
    userConf *result = processUserConf(yaml.conf, userConfFromYaml(yaml.conf));
    ASSERT_NE(result, nullptr);
    // The 4 from ga reaches its members first; gb comes later, names ga and has no limit of its
    // own, so both users end without one.
    EXPECT_EQ(limitsOf(result), (Lines{"u1 2147483647 2147483647", "u2 2147483647 2147483647"}));
}

// Handing the result back in must find the users by name and change them, not enter them again.
TEST(YamlUsers, ASecondCallUpdatesUsersInPlace)
{
    YamlFile yaml(vnYaml("", usersYaml));
    ASSERT_NE(yaml.conf, nullptr);
    userConf *result = processUserConf(yaml.conf, userConfFromYaml(yaml.conf));
    ASSERT_NE(result, nullptr);
    const Lines first = limitsOf(result);
    // The same configuration over its own result: the same record comes back with the same lines,
    // and the group table keeps its three entries.
    EXPECT_EQ(processUserConf(yaml.conf, result), result);
    EXPECT_EQ(limitsOf(result), first);
    EXPECT_EQ(conf::numofugroups, 3);

    // A changed limit reaches the entry already there.
    YamlFile changed(vnYaml("", "users:\n  - name: u2\n    maxslots: '8'\n  - name: u9\n"));
    ASSERT_NE(changed.conf, nullptr);
    processUserConf(changed.conf, result);
    // Six users were there and only u9 is new. Users the second configuration does not mention
    // remain.
    ASSERT_EQ(result->numUsers, 7);
    // The entry stays at its old position, with the new slot limit.
    EXPECT_EQ(limitsOf(result)[1], "u2 8 2147483647");
    EXPECT_EQ(limitsOf(result)[6], "u9 2147483647 2147483647");
}

// Walks one record through YAML, text, YAML and text again, so that each side has to release what
// the other left without touching what is not its own.
TEST(YamlUsers, CallerRecordsStayTheCallers)
{
    YamlFile yaml(vnYaml("", usersYaml));
    ASSERT_NE(yaml.conf, nullptr);
    // The pointer is kept so that the test can change the record after the conversion and look for
    // effects in the table.
    userConf *handed = userConfFromYaml(yaml.conf);
    processUserConf(yaml.conf, handed);
    // The table's groups are its own: changing or releasing the caller's
    // does not reach them.
    handed->ugroups[0].memberList[0] = 'X';
    EXPECT_STREQ(getUGrpData("g1")->memberList, "u1 u2");
    // A text read releases the YAML result and the tables; then a second
    // conversion over the text result releases nothing the text read owns.
    ConfFile file("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng1 (u1 u2)\ng2 (u3)\ng3 (u5 g1)\nEnd UserGroup\n"
                  "Begin User\nUSER_NAME MAX_JOBS\nu1 2\nu7 1\nEnd User\n");
    userConf *text = vnReadUser(file.conf(), 0, nullptr);
    // The text read reuses the address of the YAML result, so the old pointer stays valid but its
    // contents are now those of the text file.
    ASSERT_EQ(text, handed);
    EXPECT_EQ(usersOf(text), (Lines{"u1 2 2.14748e+09", "u7 1 2.14748e+09"}));
    // Over the text result, u1 gets the YAML limit in place, u7 is kept because the YAML does not
    // mention it, and the others are appended.
    EXPECT_EQ(processUserConf(yaml.conf, text), text);
    EXPECT_EQ(limitsOf(text), (Lines{"u1 3 2147483647", "u7 1 2147483647", "u2 2147483647 2147483647",
                                     "u3 2147483647 2147483647", "u5 2147483647 2147483647",
                                     "u4 2147483646 2147483646", "u6 2147483647 0"}));
    vnReadUser(file.conf(), 0, nullptr);
    // Back to exactly the two users of the file: everything the conversion had appended is gone.
    EXPECT_EQ(usersOf(text), (Lines{"u1 2 2.14748e+09", "u7 1 2.14748e+09"}));
}

// The heap a conversion keeps when it runs many more times, after enough runs
// to fill the allocator's per-size caches of freed blocks (7 each): a result
// that another replaces is the library's to release, so the heap must not
// grow by as much as one record a run.
template <typename Conf>
void expectReplacedResultsReleased(const std::function<Conf *()> &convert, Conf *const &storeResult)
{
    // More runs than the seven blocks kept for each size, so that the caches are already full when
    // the baseline is taken.
    constexpr int settling = 10;
    constexpr int rounds = 100;
    for (int i = 0; i < settling; ++i)
        ASSERT_NE(convert(), nullptr);
    const std::size_t before = heapInUse();
    for (int i = 0; i < rounds; ++i) {
        Conf *result = convert();
        ASSERT_NE(result, nullptr);
        // storeResult is a reference to the store's pointer, so it is read afresh in each round
        // and must follow every new result.
        ASSERT_EQ(result, storeResult);
    }
    // Subtracted as signed numbers, since the heap may also have shrunk and an unsigned difference
    // would wrap around to a huge value.
    const long grown = static_cast<long>(heapInUse()) - static_cast<long>(before);
    // Where the heap cannot be measured, the rounds still run and check the results, but no growth
    // is judged.
    if (heapInUseWorks) {
        // Losing one record a run would reach this bound by itself, while small unrelated growth
        // stays below it.
        EXPECT_LT(grown, static_cast<long>(rounds * sizeof(Conf)));
    }
}

// Repeats conversions that each put a new record in the store, once with records from the caller
// and once with none handed in.
TEST(YamlUsers, AReplacedResultIsReleased)
{
    YamlFile yaml(vnYaml("", usersYaml));
    ASSERT_NE(yaml.conf, nullptr);
    const Lines limits{"u1 3 2147483647",          "u2 2147483647 2147483647", "u3 2147483647 2147483647",
                       "u5 2147483647 2147483647", "u4 2147483646 2147483646", "u6 2147483647 0"};
    {
        // The first record registers the user groups.
        SCOPED_TRACE("a new record from the caller each time");
        // The record type is given explicitly because it cannot be deduced from a lambda through
        // std::function.
        expectReplacedResultsReleased<userConf>(
            [&] { return processUserConf(yaml.conf, userConfFromYaml(yaml.conf)); }, conf::uConf);
        EXPECT_EQ(limitsOf(conf::uConf), limits);
        EXPECT_EQ(groupsOf(conf::uConf->ugroups, conf::uConf->numUgroups), (Lines{"g1: u1 u2", "g2: u3", "g3: u5 g1"}));
    }
    {
        SCOPED_TRACE("a new record of the library's own each time");
        // With no record handed in, the conversion supplies one, which must replace the last one
        // and still arrive at the same limits.
        expectReplacedResultsReleased<userConf>([&] { return processUserConf(yaml.conf, nullptr); }, conf::uConf);
        EXPECT_EQ(limitsOf(conf::uConf), limits);
    }
    // Replacing the result of a text read leaves the work table's users whole.
    ConfFile file("Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng1 (u1 u2)\ng2 (u3)\ng3 (u5 g1)\nEnd UserGroup\n"
                  "Begin User\nUSER_NAME MAX_JOBS\nu1 2\nu7 1\nEnd User\n");
    ASSERT_NE(vnReadUser(file.conf(), 0, nullptr), nullptr);
    // The new record takes the place of the text result, but the users of the text read must carry
    // over into it.
    userConf *replacing = processUserConf(yaml.conf, nullptr);
    ASSERT_NE(replacing, nullptr);
    // The user u7 exists only in the text file, so its presence with its limit of 1 shows that the
    // work table came through; u1 has moved from 2 to the YAML's 3.
    EXPECT_EQ(limitsOf(replacing), (Lines{"u1 3 2147483647", "u7 1 2147483647", "u2 2147483647 2147483647",
                                          "u3 2147483647 2147483647", "u5 2147483647 2147483647",
                                          "u4 2147483646 2147483646", "u6 2147483647 0"}));
}

// A member list, the text it should be rewritten to, and the messages on the way.
struct MemberCase {
    const char *members;
    const char *expected;
    Lines log;
};

// The check rewrites the member list of a group: repeats go, all swallows single names, and names
// marked with ~ are taken out.
TEST(YamlHostGroups, MembersAreRebuilt)
{
    Cluster cluster({{"h1", "LINUX", "m1"}, {"h2", "LINUX", "m1"}, {"h3", "LINUX", "m1"}});
    // Fills the host table, because all with an exclusion has to be written out as names: all
    // without h2 becomes h1 h3.
    putHosts({"h1", "h2", "h3"});
    // An exclusion that leaves nothing over, like h1 ~h1, is reported and the list stays as
    // written. The empty list ends the same way, with an empty text after the message.
    const MemberCase cases[] = {
        {"h1 h2", "h1 h2", {}},
        // A repeated host is dropped and the words after it still count.
        {"h1 h2 h1 h3",
         "h1 h2 h3",
         {"addMember: File vn.yamlhostgroups at line 0: Member <h1> is multiply defined in group <hg>; ignored"}},
        {"all", "all", {}},
        {"h1 all", "all", {}},
        {"all ~h2", "h1 h3", {}},
        {"h1 h2 ~h2", "h1", {}},
        {"h1 ~h1",
         "h1 ~h1",
         {"checkHGroupMembers: hostgroup <hg> members definition error h1 ~h1"}},
        {"", "", {"checkHGroupMembers: hostgroup <hg> members definition error "}},
    };
    for (const MemberCase &c : cases) {
        SCOPED_TRACE(c.members);
        groupInfoEnt hg{};
        // Both texts are allocated, since the group is released with freeGroupInfo at the end of
        // the round, which could not free a literal.
        hg.group = strdup("hg");
        hg.memberList = strdup(c.members);
        LogSink log;
        checkHGroupMembers(&hg, nullptr, cluster.conf());
        EXPECT_STREQ(hg.memberList, c.expected);
        EXPECT_EQ(log.texts(), c.log);
        freeGroupInfo(&hg);
    }
}

// The host names of the store's host table, and "name: members" of its
// host groups.
Lines hostTable()
{
    // Copies the names out of the table, so a list taken before a later read can still be compared
    // after the table has been released.
    Lines out;
    for (int i = 0; i < conf::numofhosts; ++i)
        out.emplace_back(conf::hosts[i]->host);
    for (int i = 0; i < conf::numofhgroups; ++i)
        out.push_back(std::string(conf::hostgroups[i]->group) + ": " + conf::hostgroups[i]->memberList);
    return out;
}

// Follows the host records through conversions and text reads, with the caller keeping a pointer
// to its own record throughout.
TEST(YamlHosts, TablesTakeCopiesOfTheCallersRecords)
{
    Cluster cluster({{"h1", "LINUX", "m1"}, {"h2", "LINUX", "m1"}});
    resolve({"h1", "h2"});
    YamlFile yaml(vnYaml("", "hostgroups:\n  - name: hg1\n    members: h1 h2\n  - name: hg2\n    members: all\n"));
    ASSERT_NE(yaml.conf, nullptr);
    // Builds the record that stays in the caller's hands; the conversion returns it and also makes
    // it the store's result.
    hostConf *handed = hostConfFromYaml(yaml.conf, cluster.conf());
    EXPECT_EQ(processHostConf(yaml.conf, handed, cluster.conf()), handed);
    EXPECT_EQ(conf::hConf, handed);
    const Lines tables{"h1", "h2", "hg1: h1 h2", "hg2: all"};
    EXPECT_EQ(hostTable(), tables);
    // The table's entry is a copy, so spoiling the first letter of the caller's name on the next
    // line does not hide h1 from the lookup.
    EXPECT_NE(getHostData("h1"), &handed->hosts[0]);
    handed->hosts[0].host[0] = 'X';
    EXPECT_NE(getHostData("h1"), nullptr);

    // The same number of groups leaves the table; another number replaces it.
    EXPECT_EQ(processHostConf(yaml.conf, handed, cluster.conf()), handed);
    EXPECT_EQ(hostTable(), tables);
    // The group is released before the count drops, because afterwards nothing that goes by the
    // count would reach it.
    freeGroupInfo(&handed->hgroups[1]);
    handed->numHgroups = 1;
    processHostConf(yaml.conf, handed, cluster.conf());
    // Two groups in the table against one in the record: the numbers differ, so the table is
    // rebuilt from the record.
    EXPECT_EQ(hostTable(), (Lines{"h1", "h2", "hg1: h1 h2"}));

    // A text read releases the YAML records and the tables' copies alike.
    ConfFile file("Begin Host\nHOST_NAME MXJ\nh2 4\nEnd Host\n", "vn.hosts");
    hostConf *text = vnReadHost(file.conf(), cluster.info(), 0, cluster.conf());
    ASSERT_EQ(text, handed);
    // The file defines a single host and no groups, so everything from the YAML must have left the
    // tables.
    EXPECT_EQ(hostTable(), Lines{"h2"});
    // A conversion over the text result leaves the result's own records.
    groupInfoEnt extra{};
    // The casts only satisfy the field types; these literals must be neither written nor freed.
    extra.group = const_cast<char *>("hg9");
    extra.memberList = const_cast<char *>("h2");
    // Gives the table a group that the text result lacks, so the following conversion finds
    // unequal numbers and has to act on its tables.
    ASSERT_EQ(confAddHGroup(&extra), 0);
    EXPECT_EQ(processHostConf(yaml.conf, text, cluster.conf()), text);
    // This second read releases the record once more; if the conversion had already freed parts of
    // it, they would be released twice here.
    vnReadHost(file.conf(), cluster.info(), 0, cluster.conf());
    ASSERT_EQ(text->numHosts, 1);
    EXPECT_STREQ(text->hosts[0].host, "h2");
}

// The host counterpart of the user test, covering both a record of the library's own and one
// handed in by the caller.
TEST(YamlHosts, AReplacedResultIsReleased)
{
    Cluster cluster({{"h1", "LINUX", "m1"}, {"h2", "LINUX", "m1"}});
    resolve({"h1", "h2"});
    YamlFile yaml(vnYaml("", "hostgroups:\n  - name: hg1\n    members: h1 h2\n"));
    ASSERT_NE(yaml.conf, nullptr);
    {
        SCOPED_TRACE("a new record of the library's own each time");
        // The store's pointer is passed by reference, so each round compares against the result it
        // has just replaced.
        expectReplacedResultsReleased<hostConf>([&] { return processHostConf(yaml.conf, nullptr, cluster.conf()); },
                                                conf::hConf);
    }
    {
        // The host groups' checks already make the record being built the
        // result.
        SCOPED_TRACE("a new record from the caller each time");
        expectReplacedResultsReleased<hostConf>(
            [&] {
                // Builds a fresh record for every run; as soon as the next run replaces it, it is
                // no longer the caller's to free.
                return processHostConf(yaml.conf, hostConfFromYaml(yaml.conf, cluster.conf()), cluster.conf());
            },
            conf::hConf);
        EXPECT_EQ(conf::hConf->numHosts, 2);
        EXPECT_STREQ(conf::hConf->hgroups[0].memberList, "h1 h2");
    }
    // Replacing the result of a text read leaves the work table's hosts whole.
    ConfFile file("Begin Host\nHOST_NAME MXJ\nh2 4\nEnd Host\n", "vn.hosts");
    ASSERT_NE(vnReadHost(file.conf(), cluster.info(), 0, cluster.conf()), nullptr);
    // The YAML names h1 and h2, but the table still comes out with the text file's h2 alone and
    // its limit of 4.
    ASSERT_NE(processHostConf(yaml.conf, nullptr, cluster.conf()), nullptr);
    EXPECT_EQ(hostTable(), Lines{"h2"});
    EXPECT_EQ(getHostData("h2")->maxJobs, 4);
}

// Fills the group table to its limit and then offers one more, which must be turned away without
// disturbing the rest.
TEST(YamlHosts, HostGroupTableIsBounded)
{
    groupInfoEnt g{};
    g.memberList = const_cast<char *>("h1");
    std::string name;
    for (int i = 0; i < MAX_GROUPS; ++i) {
        name = "g" + std::to_string(i);
        // Set again in every round, because assigning to the string may move its buffer.
        g.group = name.data();
        ASSERT_EQ(confAddHGroup(&g), 0);
    }
    g.group = const_cast<char *>("late");
    LogSink log;
    // The refusal is reported in three ways: the return value, the warning number and a message
    // naming the group.
    EXPECT_EQ(confAddHGroup(&g), -1);
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
    EXPECT_EQ(log.texts(), Lines{"confAddHGroup: The number of configured groups reaches the limit <10240>; ignoring "
                                 "the group <late>"});
    EXPECT_EQ(conf::numofhgroups, MAX_GROUPS);
    EXPECT_EQ(getHGrpData("late"), nullptr);
}

// ---- Whole configurations ---------------------------------------------------

// The store's tables as the readers after the conversions see them.
Lines storeTables()
{
    // Begins with hosts and host groups and adds users and user groups, so one comparison covers
    // all four tables.
    Lines out = hostTable();
    for (int i = 0; i < conf::numofusers; ++i)
        out.push_back(std::string("user ") + conf::users[i]->user + " " + std::to_string(conf::users[i]->maxJobs));
    for (int i = 0; i < conf::numofugroups; ++i)
        out.push_back(std::string("ugroup ") + conf::usergroups[i]->group + ": " + conf::usergroups[i]->memberList);
    return out;
}

// The benchmark fails on the text this gives: a line that differs, or one
// that either side lacks, must show; equal records give none.
TEST(YamlConversion, FirstDifferenceNamesTheFirstUnequalLine)
{
    // Two lists and the text expected for them. Positions in that text count from 1.
    struct Case {
        Lines a;
        Lines b;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {{"x", "y"}, {"x", "y"}, ""},
        {{}, {}, ""},
        {{"x", "y", "z"}, {"x", "Y", "w"}, "hosts #2: y | Y"},
        {{"x"}, {"x", "y"}, "hosts #2: (none) | y"},
        {{"x", "y"}, {"x"}, "hosts #2: y | (none)"},
        // A line that reads "(none)" is still not a missing one.
        {{"(none)"}, {}, "hosts #1: (none) | (none)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(firstDifference("hosts", c.a, c.b), c.expected);
    }
    // The fields in order are parameters, users, user groups, hosts and host groups, with one line
    // in each.
    Records a{{"p"}, {"u"}, {"g: u"}, {"h"}, {"hg: h"}};
    EXPECT_EQ(firstDifference(a, a), "");
    Records b = a;
    // Two tables are made to differ at once. Users come before host groups in the comparison, so
    // they are reported first, and the host groups show only after the users have been put right.
    b.hgroups = {"hg: h2"};
    b.users = {"v"};
    EXPECT_EQ(firstDifference(a, b), "users #1: u | v");
    b.users = a.users;
    EXPECT_EQ(firstDifference(a, b), "host groups #1: hg: h | hg: h2");
}

// The configuration shared by the two tests below. The host groups hold a repeat, the word all and
// an exclusion, which reduce to hA hB, all and hB.
const char *const clusterYaml = R"(cluster:
  name: c1
  administrators: [vadmin]
  hosts:
    - name: hA
    - name: hB
    - name: hC
queues:
  - name: normal
    priority: 30
general:
  default_queue: normal
  sched_interval: 4
  jm_interval: 3
  memperiod: 1800
  max_array_size: 2000
  job_terminate_interval: 20
  max_jobid: '9999999'
  max_vndata_job_num: 500
  max_vnacct_num: 10
  preemptable_resources: licA
  gpu_share_spread: y
  job_spool_dir: /var/spool/vn
usergroups:
  - name: g1
    members: u1 u2
    usermaxslots: '5'
  - name: g2
    members: u3 g1
users:
  - name: u1
    maxslots: '3'
  - name: u3
    maxslots: '0'
hostgroups:
  - name: hg1
    members: hA hB hA
  - name: hg2
    members: all
  - name: hg3
    members: hC ~hC hB
)";

// Also spells out what the YAML side gets from its own defaults, such as the host specification,
// the accept interval of 0 and the 100000 stream records; without these lines the two records
// would differ.
const char *const paramsText =
    "Begin Parameters\nDEFAULT_QUEUE = normal\nDEFAULT_HOST_SPEC = xeon\nSCHED_SLEEP_TIME = 4\n"
    "JM_SLEEP_TIME = 3\nJOB_ACCEPT_INTERVAL = 0\nCLEAN_PERIOD = 1800\nMAX_JOB_ARRAY_SIZE = 2000\n"
    "JOB_TERMINATE_INTERVAL = 20\nMAX_JOBID = 9999999\nMAX_JOB_NUM = 500\nMAX_ACCT_ARCHIVE_FILE = 10\n"
    "MAX_STREAM_RECORDS = 100000\nPREEMPTABLE_RESOURCES = licA\nGPU_SHARE_SPREAD = y\n"
    "JOB_SPOOL_DIR = /var/spool/vn\nEnd Parameters\n";
// Members of a group named on a user line take the group's limit unless they
// have a line of their own.
const char *const usersText = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\ng1 (u1 u2)\ng2 (u3 g1)\nEnd UserGroup\n"
                              "Begin User\nUSER_NAME MAX_JOBS\ng1 5\ng2 -\nu1 3\nu3 0\nEnd User\n";
// The member lists match the YAML word for word, so both readers have the same repeat and the same
// exclusion to resolve.
const char *const hostsText = "Begin Host\nHOST_NAME MXJ\nhA -\nhB -\nhC -\nEnd Host\n"
                              "Begin HostGroup\nGROUP_NAME GROUP_MEMBER\nhg1 (hA hB hA)\nhg2 (all)\nhg3 (hC ~hC hB)\n"
                              "End HostGroup\n";

Cluster &abcCluster()
{
    // Built once and shared by both tests, while the host names on the next line are set up again
    // on every call.
    static Cluster cluster({{"hA", "LINUX", "m1"}, {"hB", "LINUX", "m1"}, {"hC", "LINUX", "m1"}});
    resolve({"hA", "hB", "hC"});
    return cluster;
}

// Runs all three conversions a second time over their own results and expects the same records at
// the same addresses, and unchanged tables.
TEST(YamlConversion, ConvertingTwiceGivesTheSameRecords)
{
    Cluster &cluster = abcCluster();
    YamlFile yaml(clusterYaml);
    ASSERT_NE(yaml.conf, nullptr);
    const Converted first = convertYaml(yaml.conf, cluster.conf());
    ASSERT_NE(first.users, nullptr);
    ASSERT_NE(first.hosts, nullptr);
    // The fields are copied into text here because the second round writes to the same records.
    const Records once = recordsOf(first.params, first.users, first.hosts);
    const Lines tables = storeTables();

    EXPECT_EQ(processParamConf(yaml.conf), first.params);
    EXPECT_EQ(processUserConf(yaml.conf, first.users), first.users);
    EXPECT_EQ(processHostConf(yaml.conf, first.hosts, cluster.conf()), first.hosts);
    EXPECT_EQ(recordsOf(first.params, first.users, first.hosts), once);
    EXPECT_EQ(storeTables(), tables);
    // g2 names g1 and has no limit of its own: it lifts u2's limit again.
    EXPECT_EQ(once.users, (Lines{"u1 3 2147483647", "u2 2147483647 2147483647", "u3 0 2147483647"}));
    // In hg3, hC is named and then excluded, which leaves only hB.
    EXPECT_EQ(once.hgroups, (Lines{"hg1: hA hB", "hg2: all", "hg3: hB"}));
}

// The strongest check of the conversions: the same cluster written for both readers must give
// equal records and equal tables.
TEST(YamlConversion, YamlAndTextFilesGiveTheSameRecords)
{
    Cluster &cluster = abcCluster();
    YamlFile yaml(clusterYaml);
    ASSERT_NE(yaml.conf, nullptr);
    const Converted converted = convertYaml(yaml.conf, cluster.conf());
    ASSERT_NE(converted.users, nullptr);
    ASSERT_NE(converted.hosts, nullptr);
    // Taken before any text read, which would release or overwrite the converted records.
    const Records fromYaml = recordsOf(converted.params, converted.users, converted.hosts);
    const Lines yamlTables = storeTables();

    ConfFile params(paramsText, "vn.params");
    ConfFile usersFile(usersText, "vn.users");
    ConfFile hostsFile(hostsText, "vn.hosts");
    // Parameters, users and hosts are read one after another and only then turned into text, so
    // all three records must stay valid together.
    paramConf *p = vnReadParam(params.conf());
    userConf *u = vnReadUser(usersFile.conf(), READ_EXPAND, cluster.conf());
    hostConf *h = vnReadHost(hostsFile.conf(), cluster.info(), 0, cluster.conf());
    ASSERT_NE(p, nullptr);
    ASSERT_NE(u, nullptr);
    ASSERT_NE(h, nullptr);
    const Records fromText = recordsOf(p, u, h);
    // Compared table by table, so that a failure says which kind of record differs.
    EXPECT_EQ(fromText.params, fromYaml.params);
    EXPECT_EQ(fromText.users, fromYaml.users);
    EXPECT_EQ(fromText.ugroups, fromYaml.ugroups);
    EXPECT_EQ(fromText.hosts, fromYaml.hosts);
    EXPECT_EQ(fromText.hgroups, fromYaml.hgroups);
    // Equal records alone would not be enough: later readers look things up in the store's tables,
    // so these must agree as well.
    EXPECT_EQ(storeTables(), yamlTables);
}

}  // namespace
}  // namespace vorn::test

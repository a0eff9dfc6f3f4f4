// The batch parameters file: each key's rule and refusal with its exact
// message, the defaults, and the sections around them.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"
#include "vorn/batch_params.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

struct IntCase {
    const char *line;
    // A pointer to member lets one loop check a different field for each row.
    int parameterInfo::*field;
    int expected;
    // The expected messages in order, with "<F>" standing for the file; file.lines fills it in
    // before the comparison.
    Lines log;
    int errorNumber;  // vnserrno after the read
};

// The section's end is at line 3: Begin, the key, End.
TEST(ParametersFile, IntegerKeysFollowTheirRules)
{
    // A refused value mostly leaves the default, but ACCT_ARCHIVE_AGE = x gives -1 where the
    // default is 30. Some odd values pass without a message: MAX_PREEMPT_JOBS = abc gives 0,
    // MAX_USER_PRIORITY = 0 gives 100, and ABS_RUNLIMIT = yes gives 0, although "yes" is accepted
    // for GPU_SHARE_SPREAD. "2M" becomes 2048, so the suffix M multiplies by 1024.
    const IntCase cases[] = {
        {"SCHED_SLEEP_TIME = 10", &parameterInfo::schedInterval, 10, {}, 0},
        {"SCHED_SLEEP_TIME = 0", &parameterInfo::schedInterval, INFINIT_INT,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <0> of SCHED_SLEEP_TIME isn't a positive  integer between 1 and 2147483646; ignored"},
         SE_CONF_WARNING},
        {"MAX_JOB_NUM = 2M", &parameterInfo::maxNumJobs, 2048, {}, 0},
        {"JOB_ACCEPT_INTERVAL = 0", &parameterInfo::jobAcceptInterval, 0, {}, 0},
        {"PG_SUSP_IT = -1", &parameterInfo::pgSuspendIt, INFINIT_INT,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <-1> of PG_SUSP_IT isn't a non-negative integer between 0 and 2147483646; ignored"},
         SE_CONF_WARNING},
        {"MAX_JOBID = 500000", &parameterInfo::maxJobId, 2147483646,
         {"do_Param: File<F> in section Parameters ending at line 3: maxJobId value 500000 not in [999999, 2147483646], use default value 2147483646;"},
         SE_CONF_WARNING},
        {"MAX_JOBID = 999999", &parameterInfo::maxJobId, 999999, {}, 0},
        {"MAX_USER_PRIORITY = 0", &parameterInfo::maxUserPriority, 100, {}, 0},
        {"MAX_USER_PRIORITY = 7", &parameterInfo::maxUserPriority, 7, {}, 0},
        {"MAX_USER_PRIORITY = -3", &parameterInfo::maxUserPriority, 100,
         {"do_Param: File <F> section Parameters line 3: invalid value <-3> of <MAX_USER_PRIORITY> : ignored"}, 0},
        {"JOB_DEP_LAST_SUB = -2", &parameterInfo::jobDepLastSub, -2, {}, 0},
        {"MAX_PREEMPT_JOBS = abc", &parameterInfo::maxPreemptJobs, 0, {}, 0},
        // A number past the 32-bit range saturates and is refused.
        {"MAX_PREEMPT_JOBS = 99999999999", &parameterInfo::maxPreemptJobs, 10000,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <99999999999> of MAX_PREEMPT_JOBS isn't a positive  integer between 1 and 2147483646; ignored"},
         SE_CONF_WARNING},
        {"ACCT_ARCHIVE_AGE = x", &parameterInfo::acctArchiveInDays, -1,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <x> of ACCT_ARCHIVE_AGE isn't a positive integer between 1 and 2147483646; ignored"},
         SE_CONF_WARNING},
        {"SHARED_RESOURCE_UPDATE_FACTOR = 0", &parameterInfo::sharedResourceUpdFactor, INFINIT_INT,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <0> of SHARED_RESOURCE_UPDATE_FACTOR isn't a positive integer between 1 and 2147483646; ignored"},
         SE_CONF_WARNING},
        {"ARRAYKILL_PER_CYCLE = -4", &parameterInfo::arraykill_per_cycle, 1000,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <-4> of ARRAYKILL_PER_CYCLE isn't a positive integer between 1 and 2147483646; ignored"},
         SE_CONF_WARNING},
        {"HIST_HOURS = 0", &parameterInfo::hist_hours, 5,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <0> of HIST_HOURS isn't a positive integer between 0 and 2147483646; ignored"},
         0},
        {"MAX_JOB_ARRAY_SIZE = 100000", &parameterInfo::maxJobArraySize, 100000, {}, 0},
        {"MAX_JOB_ARRAY_SIZE = 1073741823", &parameterInfo::maxJobArraySize, INFINIT_INT,
         {"do_Param: File <F> in section Parameters ending at line 3: Value <1073741823> of MAX_JOB_ARRAY_SIZE is out of range [1-1073741822]; ignored"},
         SE_CONF_WARNING},
        {"DISABLE_UACCT_MAP = y", &parameterInfo::disableUAcctMap, 1, {}, 0},
        {"DISABLE_UACCT_MAP = maybe", &parameterInfo::disableUAcctMap, 0,
         {"do_Param: File <F> in section Parameters ending at line 3: unrecognizable value <maybe> for the keyword DISABLE_UACCT_MAP; assume user level account mapping is allowed"},
         0},
        {"ABS_RUNLIMIT = Y", &parameterInfo::run_abs_limit, 1, {}, 0},
        {"ABS_RUNLIMIT = yes", &parameterInfo::run_abs_limit, 0, {}, 0},
        {"GPU_SHARE_SPREAD = yes", &parameterInfo::gpu_share_spread, 1, {}, 0},
        {"XQUEUE_FAIRSHARE = no", &parameterInfo::xq_fairshare, 0, {}, 0},
        {"SLOT_RESOURCE_RESERVE = y", &parameterInfo::slotResourceReserve, 1, {}, 0},
    };
    resolver();
    for (const IntCase &c : cases) {
        SCOPED_TRACE(c.line);
        ConfFile file(std::string("Begin Parameters\n") + c.line + "\nEnd Parameters\n", "vn.params");
        // A new sink for each row keeps the messages of earlier rows out of the comparison.
        LogSink log;
        // The read starts from the defaults again: the first row sets schedInterval to 10, and the
        // refused 0 of the second row must give INFINIT_INT, not the 10 left from before.
        paramConf *result = vnReadParam(file.conf());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->param->*c.field, c.expected);
        EXPECT_EQ(log.texts(), file.lines(c.log));
        // A clean read must set vnserrno back to 0, since rows without a warning follow rows that
        // left SE_CONF_WARNING. A message alone does not imply the warning: HIST_HOURS = 0 is
        // logged and still expects 0.
        EXPECT_EQ(vnserrno, c.errorNumber);
    }
}

// Two valid sections are merged key by key: a key given again replaces the earlier value, a key
// given once stays, and a refused value in the second section leaves what the first one set.
TEST(ParametersFile, TextPairAndFactorKeys)
{
    resolver();
    ConfFile file("Begin Parameters\n"
                  "DEFAULT_QUEUE = normal\n"
                  "DEFAULT_HOST_SPEC = hA\n"
                  "DEFAULT_PROJECT = -\n"
                  "JOB_SPOOL_DIR =   /var/spool/jobs\n"
                  "JOB_PRIORITY_OVER_TIME = 5/30\n"
                  "RUN_TIME_FACTOR = 0\n"
                  "RUN_JOB_FACTOR = -1\n"
                  "PREEMPTABLE_RESOURCES = (gpu mem)\n"
                  "VN_MANAGER = admin\n"
                  "SCHE_RAW_LOAD = y\n"
                  "End Parameters\n"
                  "Begin Parameters\n"
                  "DEFAULT_QUEUE = short\n"
                  "JOB_PRIORITY_OVER_TIME = 0/30\n"
                  "End Parameters\n",
                  "vn.params");
    LogSink log;
    paramConf *result = vnReadParam(file.conf());
    ASSERT_NE(result, nullptr);
    const parameterInfo &p = *result->param;
    EXPECT_STREQ(p.defaultQueues, "short");  // the second section over the first
    EXPECT_STREQ(p.defaultHostSpec, "hA");
    // A lone "-" counts as no value, so the field stays null and nothing is logged.
    EXPECT_EQ(p.defaultProject, nullptr);
    // The blanks between "=" and the path are not part of the value.
    EXPECT_STREQ(p.pjobSpoolDir, "/var/spool/jobs");
    // "5/30" is split into value and time. The later "0/30" is refused as a whole, so neither half
    // of the first pair is overwritten.
    EXPECT_EQ(p.jobPriorityValue, 5);
    EXPECT_EQ(p.jobPriorityTime, 30);
    // Zero is a valid factor and replaces the default 2.0; the -1 given for RUN_JOB_FACTOR is
    // refused, which leaves its default 1.0.
    EXPECT_EQ(p.run_time_factor, 0.0);
    EXPECT_EQ(p.run_job_factor, 1.0);
    // The parentheses around the list are stripped before it is stored.
    EXPECT_STREQ(p.preemptableResources, "gpu mem");
    // The messages name the End of the section, 12 or 16, and not the line of the key.
    // SCHE_RAW_LOAD = y is accepted, so it must add no message here.
    EXPECT_EQ(log.texts(),
              file.lines({
                  // The keys are applied in the order of the key table.
                  "do_Param: Ignore VN_MANAGER value <admin>; use MANAGERS  defined in cluster file instead",
                  "do_Param: File <F> in section Parameters ending at line 12: Value <-1> of RUN_JOB_FACTOR is not a non-negative number; ignored",
                  "do_Param: File <F> in section Parameters ending at line 16: Value <0/30> of JOB_PRIORITY_OVER_TIME isn't in format value/time (time in minutes) or value is not positive; ignored",
              }));
}

// Unlike a refused number or pair, a path that does not start with "/" also wipes the value of an
// earlier section: "/ok" is gone after "relative".
TEST(ParametersFile, ABadSpoolDirectoryEmptiesTheField)
{
    resolver();
    ConfFile file("Begin Parameters\nJOB_SPOOL_DIR = /ok\nEnd Parameters\n"
                  "Begin Parameters\nJOB_SPOOL_DIR = relative\nEnd Parameters\n",
                  "vn.params");
    LogSink log;
    paramConf *result = vnReadParam(file.conf());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->param->pjobSpoolDir, nullptr);
    // This message names no file, so it is compared directly without file.lines.
    EXPECT_EQ(log.texts(), (Lines{"do_Param: Invalid JOB_SPOOL_DIR!"}));
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

// A file without any section still gives a usable record, filled with defaults, together with a
// warning. Callers therefore cannot take a non-null result as proof that parameters were read.
TEST(ParametersFile, DefaultsWithoutAValidSection)
{
    resolver();
    ConfFile file("# nothing but comments\n\n# here\n", "vn.params");
    LogSink log;
    paramConf *result = vnReadParam(file.conf());
    ASSERT_NE(result, nullptr);
    const parameterInfo &p = *result->param;
    // INFINIT_INT stands in fields for which no number was given, while others such as
    // maxPreemptJobs start with a working number. Code that uses a field has to know which of the
    // two kinds it is.
    EXPECT_EQ(p.schedInterval, INFINIT_INT);
    EXPECT_EQ(p.maxEventFileNum, INFINIT_INT);
    EXPECT_EQ(p.maxUserPriority, 100);
    EXPECT_EQ(p.jobPriorityValue, -1);
    EXPECT_EQ(p.acctArchiveInDays, 30);
    EXPECT_EQ(p.maxPreemptJobs, 10000);
    EXPECT_EQ(p.max_num_candidates, 2);
    // The default is on, so the ABS_RUNLIMIT = yes of the integer cases, which gives 0, switches
    // it off.
    EXPECT_EQ(p.run_abs_limit, 1);
    EXPECT_EQ(p.hist_hours, 5);
    EXPECT_EQ(p.run_time_factor, 2.0);
    EXPECT_EQ(p.run_job_factor, 1.0);
    EXPECT_EQ(p.arraykill_per_cycle, 1000);
    EXPECT_EQ(p.idle_action_trigger_duration, 1);
    EXPECT_EQ(p.scale_idle_time, 5);
    EXPECT_EQ(p.scale_sched_interval, 5);
    EXPECT_EQ(p.disableUAcctMap, 0);
    EXPECT_EQ(p.defaultQueues, nullptr);
    EXPECT_EQ(log.texts(), file.lines({"vnReadParam: File <F> at line 3: No valid parameters are read"}));
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

// Five broken sections in a row, each of which must be reported without stopping the read of the
// next: an empty one, one without "=", one with a foreign name, one without a name, and one cut
// off by the end of the file.
TEST(ParametersFile, BadSectionsAreSkipped)
{
    resolver();
    ConfFile file("Begin Parameters\nEnd Parameters\n"
                  "Begin Parameters\nSCHED_SLEEP_TIME 10\nEnd Parameters\n"
                  "Begin Hosts\nEnd Hosts\n"
                  "Begin\nEnd\n"
                  "Begin Parameters\nBOGUS = 1\nJM_SLEEP_TIME\nJM_SLEEP_TIME = 4\n",
                  "vn.params");
    LogSink log;
    paramConf *result = vnReadParam(file.conf());
    ASSERT_NE(result, nullptr);
    // JM_SLEEP_TIME = 4 is well formed, but its section has no End. Keys are applied only once the
    // section is complete, so the field keeps its default.
    EXPECT_EQ(result->param->jmInterval, INFINIT_INT);
    // The foreign section Hosts is skipped up to its End with one message. After a Begin without a
    // name only that line is skipped, so its End is met on its own and gives a second message.
    EXPECT_EQ(log.texts(),
              file.lines({
                  "do_Param: File <F> at line 2: Empty parameters section",
                  "do_Param: File <F> at line 4: Vertical parameters section is not implemented yet; use horizontal format; ignoring section",
                  "vnReadParam: File <F> at line 6: Invalid section name <Hosts>; ignoring section",
                  "vnReadParam: File <F> at line 8: Section name expected after Begin; ignoring section",
                  "<F>(9): Section ended without section name, ignored",
                  "readHvalues_conf: <F>(11): invalid keyword BOGUS in section parameters, ignoring the line",
                  "readHvalues_conf: <F>(12): missing '=' after keyword JM_SLEEP_TIME, section parameters ignoring the line",
                  "readHvalues_conf: <F>(13): Premature EOF in section parameters",
                  "do_Param: File <F> at line 13: Incorrect section; ignored",
                  "vnReadParam: File <F> at line 13: No valid parameters are read",
              }));

    // No file at all is fatal and gives null, in contrast to a file without valid sections, which
    // gives the defaults and a warning.
    EXPECT_EQ(vnReadParam(nullptr), nullptr);
    EXPECT_EQ(vnserrno, SE_CONF_FATAL);
}

TEST(ParametersFile, ReadingAgainReplacesTheRecordAndItsTexts)
{
    resolver();
    ConfFile file("Begin Parameters\nDEFAULT_QUEUE = normal\nJOB_SPOOL_DIR = /s\nEnd Parameters\n", "vn.params");
    paramConf *first = vnReadParam(file.conf());
    ASSERT_NE(first, nullptr);
    // Allocated with strdup because the record owns its texts and the next read releases them. No
    // key of this file sets the field, so only a full reset can clear it.
    first->param->estream_dir = strdup("/var/estream");  // as a conversion would set it
    paramConf *second = vnReadParam(file.conf());
    // Both reads return the same record, so a pointer kept from the first read sees the new
    // values, and texts taken from it before must not be used afterwards.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(second->param->defaultQueues, "normal");
    EXPECT_EQ(second->param->estream_dir, nullptr);
    // Releases the texts and clears their pointers but leaves the record itself, which is why it
    // can still be read in the next check.
    freeParameterInfo(second->param);
    EXPECT_EQ(second->param->pjobSpoolDir, nullptr);
}

}  // namespace
}  // namespace vorn::test

// The parsers of queue values: CPU and run limits with their normalisation,
// processor limits, default-and-maximum pairs, administrators, job controls,
// the termination rule, slot reservation, yes-or-no keys and ownership.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"
#include "vorn/batch_params.h"
#include "vorn/batch_signals.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// Refused and unset limits stay at this value, so the tables below use it to mean "no limit". A
// computed limit has to stay below it, which is why the normalised cases stop at 2147483646.
constexpr int INF = INFINIT_INT;
// The expected messages spell this name out as qfile, so a change here has to be made in their
// texts too.
const char *const F = "qfile";

// A queue record with the defaults, released with the object.
struct Queue {
    queueInfoEnt q;
    Queue()
    {
        // The parsers leave a refused field as it was, so the INF, zero and null values expected
        // after bad input are the ones set here.
        initQueueInfo(&q);
        // A heap copy, as the record goes to freeQueueInfo at the end. The SLOT_RESERVE messages
        // quote this name as queue <normal>.
        q.queue = strdup("normal");
    }
    // Releasing in the destructor frees the strings a parser stored even when an expectation of
    // the case has failed.
    ~Queue() { freeQueueInfo(&q); }
    queueInfoEnt *operator->() { return &q; }
};

// A dictionary of host models and their CPU factors.
struct Models {
    // The braces zero the record, so nModels starts at 0 and the constructor can append from
    // there.
    vnInfo info{};
    Models(const std::vector<std::pair<std::string, float>> &models)
    {
        for (const auto &[name, factor] : models) {
            // strcpy checks no length, so a name has to fit one entry of hostModels.
            std::strcpy(info.hostModels[info.nModels], name.c_str());
            // Name and factor share one index; the count moves on after both are written, so the
            // two arrays stay in step.
            info.cpuFactor[info.nModels++] = factor;
        }
    }
};

// One row of the limit tables. A null cpu or run stands for a key that is missing from the
// section, and a null hostSpec means that no specification may be recorded.
struct TimeCase {
    const char *cpu;
    const char *run;
    int options;
    // Goes to run_abs_limit. With 1 the run limit is left out of the normalisation: for "60/hA"
    // and "60" it stays at 3600 seconds, with 0 it becomes 7200.
    int runAbs;
    // Seconds, while the words in the file are minutes. A single word sets the maximum and leaves
    // the default at INF.
    int defCpu, maxCpu, defRun, maxRun;
    const char *hostSpec;
    // The messages in the order they are logged; an empty list demands that the parser stays
    // silent.
    Lines log;
};

// Batch hosts hA (2.0), hB (0.5) and hC (2.0, equal to hA), models m1 (0.01),
// m2 (0.025) and one (1.0).
void timeStore()
{
    // hA and hC tie for the largest factor, so a case without a specification can show which of
    // the two is taken. The test for missing hosts leaves this call out on purpose.
    putHostFactors({{"hA", 2.0f}, {"hB", 0.5f}, {"hC", 2.0f}});
}

Models &timeModels()
{
    // One minute times 0.01 is 0.6 seconds and times 0.025 is 1.5, which reach the two rounding
    // rules. The factor 1.0 changes nothing, so what remains visible is the loss from single
    // precision.
    static Models models({{"m1", 0.01f}, {"m2", 0.025f}, {"one", 1.0f}});
    return models;
}

// Parses one row as a queue section would be parsed, then compares the four limits, the recorded
// host specification and the log. Both keys go through one call because a specification on one of
// them also applies to the other.
void runTimeCase(const TimeCase &c)
{
    SCOPED_TRACE(std::string("CPULIMIT=") + (c.cpu ? c.cpu : "-") + " RUNLIMIT=" + (c.run ? c.run : "-") +
                 " options=" + std::to_string(c.options));
    // Written for every row before the parser runs, so a 1 from an earlier row can't leak into the
    // next.
    putParams()->run_abs_limit = c.runAbs;
    // The values are heap copies because freekeyval releases the table at the end. The row with
    // the null key ends the table.
    keymap keys[] = {{"CPULIMIT", c.cpu ? strdup(c.cpu) : nullptr, 0},
                     {"RUNLIMIT", c.run ? strdup(c.run) : nullptr, 0},
                     {nullptr, nullptr, -1}};
    Queue q;
    int line = 7;
    // Opened right before the call, so the expected texts need to cover nothing but the parser.
    LogSink log;
    // The result is true for rows with refused values as well: a bad limit is logged and dropped,
    // it doesn't fail the queue.
    EXPECT_TRUE(parseCpuAndRunLimit(keys, &q.q, F, &line, "do_Queues", &timeModels().info, c.options));
    EXPECT_EQ(q->defLimits[QUEUE_LIMIT_CPU], c.defCpu);
    EXPECT_EQ(q->rLimits[QUEUE_LIMIT_CPU], c.maxCpu);
    EXPECT_EQ(q->defLimits[QUEUE_LIMIT_RUN], c.defRun);
    EXPECT_EQ(q->rLimits[QUEUE_LIMIT_RUN], c.maxRun);
    // EXPECT_STREQ accepts null pointers and treats null as equal to null alone, so an empty
    // string would not pass for a missing specification.
    EXPECT_STREQ(q->hostSpec, c.hostSpec);
    EXPECT_EQ(log.texts(), c.log);
    freekeyval(keys);
}

// With READ_NO_EXPAND no factor is applied and seconds are plain minutes times 60: "1:30" is 90
// minutes, so 5400. Of two words the first is the default and the second the maximum; a default
// above the maximum is lowered to it.
TEST(QueueTimeLimits, WordsAreMinutesOrHoursAndMinutes)
{
    timeStore();
    // The bound 35791394 comes from 35791394 x 60 = 2147483640, the last full minute in an int.
    // 596523:14 is 596523 x 60 + 14 = 35791394 minutes and passes, while 596523:15 is one minute
    // too many. A plain "0" is a real limit of 0 seconds, not "unlimited".
    const TimeCase cases[] = {
        {"30", nullptr, READ_NO_EXPAND, 0, INF, 1800, INF, INF, nullptr, {}},
        {"1:30", nullptr, READ_NO_EXPAND, 0, INF, 5400, INF, INF, nullptr, {}},
        {"10 60", "5 1:00", READ_NO_EXPAND, 0, 600, 3600, 300, 3600, nullptr, {}},
        {"60 10", nullptr, READ_NO_EXPAND, 0, 600, 600, INF, INF, nullptr,
         {"parseCpuAndRunLimit: File qfile in section Queue at line 7: The default CPULIMIT 3600 should not be greater than the max CPULIMIT 600; ignoring the default CPULIMIT and using max CPULIMIT also as default CPULIMIT"}},
        {nullptr, "20 10", READ_NO_EXPAND, 0, INF, INF, 600, 600,  nullptr,
         {"parseCpuAndRunLimit: File qfile in section Queue at line 7: The default RUNLIMIT 1200 should not be greater than the max RUNLIMIT 600; ignoring the default RUNLIMIT and using max RUNLIMIT also as default RUNLIMIT"}},
        {"10 20 30 40", nullptr, READ_NO_EXPAND, 0, 600, 1200, INF, INF, nullptr,
         {"parseCpuAndRunLimit: File qfile in section Queue ending at line 7: CPULIMIT for queue has extra parameters: 30 40; These parameters will be ignored."}},
        {"0", nullptr, READ_NO_EXPAND, 0, INF, 0, INF, INF, nullptr, {}},
        {"abc", "1:x", READ_NO_EXPAND, 0, INF, INF, INF, INF, nullptr,
         {"parseLimitAndSpec: File qfile in section Queue at line 7: Value <abc> of CPULIMIT isn't a positive integer between 0 and 35791394; ignored.",
          "parseLimitAndSpec: File qfile in section Queue at line 7: Value <x> of RUNLIMIT isn't a positive integer between 0 and 35791394; ignored."}},
        // The largest word in minutes fits; one more is refused.
        {"35791394", "35791395", READ_NO_EXPAND, 0, INF, 2147483640, INF, INF, nullptr,
         {"parseLimitAndSpec: File qfile in section Queue at line 7: Value <35791395> of RUNLIMIT isn't a positive integer between 0 and 35791394; ignored."}},
        // Hours and minutes beyond an int of seconds are refused, not wrapped.
        {"35791394:0", "596523:14", READ_NO_EXPAND, 0, INF, INF, INF, 2147483640, nullptr,
         {"parseLimitAndSpec: File qfile in section Queue at line 7: Value <35791394:0> of CPULIMIT isn't a positive integer between 0 and 35791394; ignored."}},
        {"596523:15", nullptr, READ_NO_EXPAND, 0, INF, INF, INF, INF, nullptr,
         {"parseLimitAndSpec: File qfile in section Queue at line 7: Value <596523:15> of CPULIMIT isn't a positive integer between 0 and 35791394; ignored."}},
    };
    for (const TimeCase &c : cases)
        runTimeCase(c);
}

// With READ_HOSTSPEC the seconds are multiplied by the factor of the named host or model. "60"
// with "30/hB" gives 3600 x 0.5 = 1800 for CPU and 1800 x 0.5 = 900 for run, although the name
// stands on RUNLIMIT alone.
TEST(QueueTimeLimits, NormalisedByTheFactorOfTheHostSpecification)
{
    timeStore();
    // READ_CHECK added to READ_HOSTSPEC lets the parser fall back to the largest factor when
    // nothing is named. Neither flag does so by itself.
    const int spec = READ_HOSTSPEC | READ_CHECK;
    // In "10/hA 20/hB" the first name wins for both words: 600 x 2.0 = 1200 and 1200 x 2.0 = 2400.
    // An unknown name such as nohost leaves no factor at all, so the limit becomes INF instead of
    // an unscaled 600.
    const TimeCase cases[] = {
        {"60/hA", "60", READ_HOSTSPEC, 1, INF, 7200, INF, 3600, "hA", {}},
        {"60/hA", "60", READ_HOSTSPEC, 0, INF, 7200, INF, 7200, "hA", {}},
        {"60", "30/hB", READ_HOSTSPEC, 0, INF, 1800, INF, 900, "hB", {}},
        // 0.6 seconds is at least 1; 1.5 rounds half up.
        {"1/m1", nullptr, READ_HOSTSPEC, 0, INF, 1, INF, INF, "m1", {}},
        {"1/m2", nullptr, READ_HOSTSPEC, 0, INF, 2, INF, INF, "m2", {}},
        // The product is single precision: 2147483640 becomes 2^31, which is
        // held at the largest limit rather than read as unlimited.
        {"35791394/one", nullptr, READ_HOSTSPEC, 0, INF, 2147483646, INF, INF, "one", {}},
        {"35791394/hA", "35791394", READ_HOSTSPEC, 0, INF, 2147483646, INF, 2147483646, "hA", {}},
        {"10/hA 20/hB", nullptr, READ_HOSTSPEC, 0, 1200, 2400, INF, INF, "hA",
         {"parseLimitAndSpec: File qfile in section Queue at line 7: host_spec for CPULIMIT is multiply defined; ignoring <hB> and retaining last host_spec <hA>"}},
        // Without a specification the largest factor is used, the first of
        // two equal ones.
        {"10", nullptr, spec, 0, INF, 1200, INF, INF, "hA", {}},
        {"10/nohost", nullptr, READ_HOSTSPEC, 0, INF, INF, INF, INF, nullptr,
         {"checkCpuLimit: File qfile in section Queue end at line 7: Invalid host_spec <nohost>; ignored"}},
        // Zero options know no factor: the limits are unlimited, the
        // specification is kept as written.
        {"10/hA", "10", 0, 0, INF, INF, INF, INF, "hA", {}},
        // Checking alone without READ_HOSTSPEC gives no factor either.
        {"10", nullptr, READ_CHECK, 0, INF, INF, INF, INF, nullptr, {}},
    };
    for (const TimeCase &c : cases)
        runTimeCase(c);
}

// The queue's own defaultHostSpec wins over the one in the parameters, and that one wins over the
// largest factor: hB with 0.5 is used for the second queue although hA has 2.0.
TEST(QueueTimeLimits, TheQueueSpecificationComesBeforeTheParameters)
{
    timeStore();
    putParams()->defaultHostSpec = strdup("hB");
    const int spec = READ_HOSTSPEC | READ_CHECK;
    // One table serves both calls and is freed after the second, so the parser has to leave the
    // key values intact.
    keymap keys[] = {{"CPULIMIT", strdup("10"), 0}, {"RUNLIMIT", nullptr, 0}, {nullptr, nullptr, -1}};
    int line = 3;
    Queue own;
    // Names a model, not a host; a default specification may be either.
    own->defaultHostSpec = strdup("m2");
    parseCpuAndRunLimit(keys, &own.q, F, &line, "do_Queues", &timeModels().info, spec);
    EXPECT_EQ(own->rLimits[QUEUE_LIMIT_CPU], 15);  // 600 s x 0.025
    EXPECT_STREQ(own->hostSpec, "m2");
    // Has no specification of its own, so hB from the parameters applies: 600 x 0.5 = 300.
    Queue plain;
    parseCpuAndRunLimit(keys, &plain.q, F, &line, "do_Queues", &timeModels().info, spec);
    EXPECT_EQ(plain->rLimits[QUEUE_LIMIT_CPU], 300);
    EXPECT_STREQ(plain->hostSpec, "hB");
    freekeyval(keys);
}

// The first call logs the unknown name and clears it in the store, so the second call finds
// nothing to complain about. Without this a file with many queues would repeat the message for
// each of them.
TEST(QueueTimeLimits, AnInvalidParametersSpecificationIsReportedOnceAndCleared)
{
    timeStore();
    putParams()->defaultHostSpec = strdup("bogus");
    keymap keys[] = {{"CPULIMIT", strdup("10"), 0}, {nullptr, nullptr, -1}};
    int line = 4;
    // Stands outside the loop so that it gathers the messages of both calls; inside, the single
    // expected line could not prove the "once".
    LogSink log;
    for (int i = 0; i < 2; ++i) {
        Queue q;
        // READ_CHECK is missing here, so there is no fallback to the largest factor and the limit
        // is INF in both rounds.
        parseCpuAndRunLimit(keys, &q.q, F, &line, "do_Queues", &timeModels().info, READ_HOSTSPEC);
        EXPECT_EQ(q->rLimits[QUEUE_LIMIT_CPU], INF);
    }
    EXPECT_EQ(log.texts(), Lines{"checkCpuLimit: File qfile in section Queue end at line 4: Invalid DEFAULT_HOST_SPEC <bogus>; ignored"});
    EXPECT_EQ(conf::pConf->param->defaultHostSpec, nullptr);
    freekeyval(keys);
}

// A missing factor that was taken as 0 would turn the limits into 0 seconds. They have to become
// unlimited instead, and no host specification may be recorded.
TEST(QueueTimeLimits, NoBatchHostsMeansNoFactorNotFactorZero)
{
    putParams();
    // RUNLIMIT has two words so that the default is checked along with the maximum.
    keymap keys[] = {{"CPULIMIT", strdup("10"), 0}, {"RUNLIMIT", strdup("5 20"), 0}, {nullptr, nullptr, -1}};
    int line = 1;
    Queue q;
    parseCpuAndRunLimit(keys, &q.q, F, &line, "do_Queues", &timeModels().info, READ_HOSTSPEC | READ_CHECK);
    EXPECT_EQ(q->rLimits[QUEUE_LIMIT_CPU], INF);
    EXPECT_EQ(q->defLimits[QUEUE_LIMIT_RUN], INF);
    EXPECT_EQ(q->rLimits[QUEUE_LIMIT_RUN], INF);
    EXPECT_EQ(q->hostSpec, nullptr);
    // A model whose factor is 0 counts as none as well.
    Models zero({{"zero", 0.0f}});
    keymap spec[] = {{"CPULIMIT", strdup("10/zero"), 0}, {nullptr, nullptr, -1}};
    Queue z;
    // The model is found by name this time, so the case reaches the test of the factor itself: 600
    // x 0 must not become a limit.
    parseCpuAndRunLimit(spec, &z.q, F, &line, "do_Queues", &zero.info, READ_HOSTSPEC);
    EXPECT_EQ(z->rLimits[QUEUE_LIMIT_CPU], INF);
    freekeyval(keys);
    freekeyval(spec);
}

// Both look-ups return a pointer to the factor, or null when nothing matches. The assertions guard
// the dereference that follows them. Model names are compared with their case, so M2 is not m2.
TEST(QueueTimeLimits, FactorLookUps)
{
    timeStore();
    ASSERT_NE(getModelFactor("m2", &timeModels().info), nullptr);
    EXPECT_EQ(*getModelFactor("m2", &timeModels().info), 0.025f);
    EXPECT_EQ(getModelFactor("M2", &timeModels().info), nullptr);
    ASSERT_NE(getHostFactor("hB.example"), nullptr);  // resolved to its official name
    EXPECT_EQ(*getHostFactor("hB.example"), 0.5f);
    EXPECT_EQ(getHostFactor("unknown"), nullptr);
    EXPECT_EQ(getHostFactor(nullptr), nullptr);
}

// In result, 1 means accepted, which includes an empty text, and 0 means refused. A null text
// gives -1 and is checked after the table.
struct ProcCase {
    const char *text;
    int result;
    int min, def, max;
    Lines log;
};

// One number is the maximum, with minimum and default 1. Two are minimum and maximum, the default
// taking the minimum: "2 8" gives 2, 2, 8. Text from '#' on doesn't count as a word. A refused
// line leaves all three fields at INF.
TEST(QueueValues, ProcessorLimits)
{
    const ProcCase cases[] = {
        {"4", 1, 1, 1, 4, {}},
        {"2 8", 1, 2, 2, 8, {}},
        {"2 4 8 # comment", 1, 2, 4, 8, {}},
        {"1 4 2", 0, INF, INF, INF,
         {"parseProcLimit: File qfile in section Queue ending at line 2: PROCLIMIT value <1 4 2> is not valid; ignored. PROCLIMIT values must satisfy the following condition: 1 <= minimum <= default <= maximum"}},
        {"8 2", 0, INF, INF, INF,
         {"parseProcLimit: File qfile in section Queue ending at line 2: PROCLIMIT values <8 2> are not valid; ignored. PROCLIMIT values must satisfy the following condition: 1 <= minimum <= maximum"}},
        {"1 2 3 4", 0, INF, INF, INF,
         {"parseProcLimit: File qfile in section Queue ending at line 2: PROCLIMIT has too many parameters; ignored. PROCLIMIT=[minimum [default]] maximum"}},
        {"0", 0, INF, INF, INF,
         {"parseProcLimit: File qfile in section Queue ending at line 2: PROCLIMIT value <0> isn't a positive integer; ignored"}},
        {"", 1, INF, INF, INF, {}},
    };
    for (const ProcCase &c : cases) {
        SCOPED_TRACE(c.text);
        Queue q;
        int line = 2;
        LogSink log;
        // Reset first, so the 0 expected below shows that the parser itself leaves the error code
        // alone, even for a refused line.
        vnserrno = 0;
        EXPECT_EQ(parseProcLimit(c.text, &q.q, F, &line, "do_Queues"), c.result);
        EXPECT_EQ(q->minProcLimit, c.min);
        EXPECT_EQ(q->defProcLimit, c.def);
        EXPECT_EQ(q->procLimit, c.max);
        EXPECT_EQ(log.texts(), c.log);
        EXPECT_EQ(vnserrno, 0);  // the caller decides
    }
    Queue q;
    int line = 1;
    EXPECT_EQ(parseProcLimit(nullptr, &q.q, F, &line, "do_Queues"), -1);
}

struct PairCase {
    const char *text;
    int def, max;
    Lines log;
};

// The first of two words is the default. Sizes with a unit end up in K: 4M is 4 x 1024 = 4096 and
// 1G is 1024 x 1024 = 1048576, while a bare number is kept. A bad default is dropped alone and the
// maximum still counts.
TEST(QueueValues, DefaultAndMaximumPairs)
{
    const PairCase cases[] = {
        {"100", INF, 100, {}},
        {"10 100", 10, 100, {}},
        {"4M 1G", 4096, 1048576, {}},
        {"0", INF, INF,
         {"parseDefAndMaxLimits: File qfile in section Queue at line 5: Maximum value <0> of MEMLIMIT isn't a positive integer between 0 and 2147483647; ignored."}},
        {"x 100", INF, 100,
         {"parseDefAndMaxLimits: File qfile in section Queue at line 5: Default value <x> of MEMLIMIT isn't a positive integer between 0 and 2147483647; ignored."}},
        {"200 100", 100, 100,
         {"parseDefAndMaxLimits: File qfile in section Queue at line 5: The default MEMLIMIT 200 should not be greater than the max 100; ignoring the default and using max value also as default MEMLIMIT"}},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The cast lets a literal stand in the key, which holds as long as the parser doesn't
        // write to the value. For the same reason this key is not given to freekeyval.
        keymap key{"MEMLIMIT", const_cast<char *>(c.text), 0};
        int def = INF;
        int max = INF;
        int line = 5;
        LogSink log;
        // The result is 0 for refused values too; what went wrong shows in the two numbers and the
        // log.
        EXPECT_EQ(parseDefAndMaxLimits(&key, &def, &max, F, &line, "do_Queues"), 0);
        EXPECT_EQ(def, c.def);
        EXPECT_EQ(max, c.max);
        EXPECT_EQ(log.texts(), c.log);
    }
}

struct SigCase {
    const char *text;
    int result;
    const char *suspend;
    const char *resume;
    const char *terminate;
    Lines log;
};

// Blanks after '[' are dropped and those before ']' kept, hence the trailing one in "kill -STOP
// $PID ". CHKPNT is turned into SIG_CHKPNT for SUSPEND but refused for RESUME. A repeated keyword
// replaces the earlier command, and commands stored before an error stay in the queue.
TEST(QueueValues, JobControls)
{
    // The leading blank of this text is the reason for the two blanks after qfile in the expected
    // messages.
    const char *const S = " in section Queue ending";
    const SigCase cases[] = {
        {"SUSPEND[CHKPNT] TERMINATE[cmd1]", 0, "SIG_CHKPNT", nullptr, "cmd1", {}},
        {"SUSPEND [ kill -STOP $PID ] RESUME[kill -CONT $PID]", 0, "kill -STOP $PID ", "kill -CONT $PID", nullptr, {}},
        {"SUSPEND[a] SUSPEND[b]", 0, "b", nullptr, nullptr, {}},
        {"RESUME[CHKPNT]", -7, nullptr, nullptr, nullptr,
         {"parseSigActCmd: File qfile  in section Queue ending at line 9: 'CHKPNT' is not valid in RESUME"}},
        {"SUSPEND[abc", -5, nullptr, nullptr, nullptr,
         {"parseSigActCmd:File qfile  in section Queue ending at line 9: ']' is missing"}},
        {"STOP[abc]", -2, nullptr, nullptr, nullptr,
         {"parseSigActCmd:File qfile  in section Queue ending at line 9: wrong KEYWORD"}},
        {"SUSPEND abc", -3, nullptr, nullptr, nullptr,
         {"parseSigActCmd:File qfile  in section Queue ending at line 9: '[' is missing"}},
        {"TERMINATE[x] [y]", -1, nullptr, nullptr, "x",
         {"parseSigActCmd:File qfile  in section Queue ending at line 9: SUSPEND, RESUME or TERMINATE is missing"}},
    };
    for (const SigCase &c : cases) {
        SCOPED_TRACE(c.text);
        Queue q;
        int line = 9;
        LogSink log;
        EXPECT_EQ(parseSigActCmd(&q.q, c.text, F, &line, S), c.result);
        EXPECT_STREQ(q->suspendActCmd, c.suspend);
        EXPECT_STREQ(q->resumeActCmd, c.resume);
        EXPECT_STREQ(q->terminateActCmd, c.terminate);
        EXPECT_EQ(log.texts(), c.log);
    }
    // Without a file name nothing is logged.
    Queue q;
    LogSink log;
    // The line pointer is null as well, so the parser may not touch it when there is no file name.
    // The error code is still returned.
    EXPECT_EQ(parseSigActCmd(&q.q, "SUSPEND[", nullptr, nullptr, S), -5);
    EXPECT_TRUE(log.texts().empty());
}

// Reading stops at the first unknown word but keeps the marks already made: "LOAD CPU WINDOW"
// marks LOAD, returns -1 and leaves WINDOW unmarked. The words are matched with their case, so
// "load" is refused.
TEST(QueueValues, TerminationRule)
{
    struct Case {
        const char *text;
        int result;
        // Rows of sigMap. The row of a reason is its negated SIG_SUSP_ constant.
        std::vector<int> marked;
        Lines log;
    };
    const Case cases[] = {
        {"LOAD WINDOW", 0, {-SIG_SUSP_LOAD, -SIG_SUSP_WINDOW}, {}},
        {"USER", 0, {-SIG_SUSP_USER}, {}},
        {"LOAD CPU WINDOW", -1, {-SIG_SUSP_LOAD},
         {"terminateWhen:File qfile  in section Queue ending at line 3: LOAD or WINDOW is missing"}},
        {"load", -1, {}, {"terminateWhen:File qfile  in section Queue ending at line 3: LOAD or WINDOW is missing"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Queue q;
        int line = 3;
        LogSink log;
        EXPECT_EQ(terminateWhen(&q.q, c.text, F, &line, " in section Queue ending"), c.result);
        // Goes through the whole map, so a mark in a row that no word asked for is noticed too.
        for (int row = 0; row < VN_QUEUE_NSIGS; ++row) {
            const bool marked = std::find(c.marked.begin(), c.marked.end(), row) != c.marked.end();
            EXPECT_EQ(q->sigMap[row], marked ? SIGMAP_TERMINATE : 0) << row;
        }
        // The batch client reads the marks back by reason.
        const std::pair<const char *, int> reasons[] = {
            {"USER", -SIG_SUSP_USER}, {"LOAD", -SIG_SUSP_LOAD}, {"WINDOW", -SIG_SUSP_WINDOW}};
        // All three reasons are asked for in every case, so a reason that was not given must also
        // read back as unmarked.
        for (const auto &[reason, row] : reasons)
            EXPECT_EQ(terminateWhen_(q->sigMap, reason) != 0,
                      std::find(c.marked.begin(), c.marked.end(), row) != c.marked.end())
                << reason;
        EXPECT_EQ(log.texts(), c.log);
    }
}

// BACKFILL counts only together with MAX_RESERVE_TIME and its bracketed number, which must lie
// between 1 and 2147483647. A refused text changes neither field: the hold time stays INF and no
// attribute is set.
TEST(QueueValues, SlotReservation)
{
    struct Case {
        const char *text;
        int result;
        int hold;
        int attrib;
        Lines log;
    };
    // The common start of the messages. What follows is compared letter by letter, including the
    // way a message spells the key.
    const std::string at = "getReserve: File qfile in section Queue ending at line 6: ";
    const Case cases[] = {
        {"MAX_RESERVE_TIME[ 20 ] BACKFILL", 0, 20, Q_ATTRIB_BACKFILL, {}},
        {"MAX_RESERVE_TIME[20]", 0, 20, 0, {}},
        {"BACKFILL", -1, INF, 0, {at + "BACKFILL is specified without MAX_RESERV_TIME for SLOT_RESERVE; ignoring"}},
        {"MAX_RESERVE_TIME", -1, INF, 0, {at + "MAX_RESERVE_TIME is specified without period time; ignoring SLOT_RESERVE"}},
        {"MAX_RESERVE_TIME 20", -1, INF, 0,
         {at + "MAX_RESERVE_TIME <MAX_RESERVE_TIME 20> is specified without '['; ignoring SLOT_RESERVE"}},
        {"MAX_RESERVE_TIME[20", -1, INF, 0, {at + "MAX_RESERVE_TIME is specified without ']'; ignoring SLOT_RESERVE"}},
        {"MAX_RESERVE_TIME[20 x]", -1, INF, 0, {at + "MAX_RESERV_TIME is specified without ']';ignoring SLOT_RESERVE"}},
        {"MAX_RESERVE_TIME[0]", -1, INF, 0,
         {at + "Value <0> of MAX_RESERV_TIME for queue <normal> isn't an integer between 1 and 2147483647; ignored."}},
        {"MAX_RESERVE_TIME[99999999999]", -1, INF, 0,
         {at + "Value <99999999999> of MAX_RESERV_TIME for queue <normal> isn't an integer between 1 and 2147483647; ignored."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Queue q;
        int line = 6;
        LogSink log;
        EXPECT_EQ(getReserve(c.text, &q.q, F, &line), c.result);
        EXPECT_EQ(q->slotHoldTime, c.hold);
        EXPECT_EQ(q->qAttrib, c.attrib);
        EXPECT_EQ(log.texts(), c.log);
    }
}

// "No" clears the one bit it is asked about: 0x5 becomes 0x1. An invalid value clears the bit as
// well and is logged, whereas a missing value leaves the attributes as they were.
TEST(QueueValues, YesOrNoAttributes)
{
    struct Case {
        const char *value;
        int before;
        int after;
        bool logged;
    };
    const Case cases[] = {
        {"y", 0, 0x4, false},      {"YES", 0, 0x4, false},  {"n", 0x4, 0, false}, {"No", 0x5, 0x1, false},
        {"maybe", 0x4, 0, true},   {nullptr, 0x4, 0x4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        Queue q;
        q->qAttrib = c.before;
        keymap key{"ROUND_ROBIN_POLICY", const_cast<char *>(c.value), 0};
        int line = 8;
        LogSink log;
        addBinaryAttributes(F, &line, &q.q, &key, Q_ATTRIB_ROUND_ROBIN, "ROUND_ROBIN_POLICY");
        EXPECT_EQ(q->qAttrib, c.after);
        // The text names <maybe>, so another invalid value in the table would need a message of
        // its own.
        EXPECT_EQ(log.texts(), c.logged ? Lines{"addBinaryAttributes: File qfile in section Queue ending at line 8: ROUND_ROBIN_POLICY value <maybe> isn't one of 'Y', 'y', 'n' or 'N'; ignored"}
                                        : Lines{});
    }
}

// The part in front of LOAN_DURATION is stored with its trailing blank. A missing bracket or a
// number too large for an int gives -1 and stores nothing, not even the valid USERS part. The word
// abc is accepted and leaves the duration at 0.
TEST(QueueValues, Ownership)
{
    struct Case {
        const char *text;
        int result;
        const char *ownership;
        int loan;
    };
    const Case cases[] = {
        {"USERS[g1 5] LOAN_DURATION[30]", 0, "USERS[g1 5] ", 30},
        {"USERS[g1 5]", 0, "USERS[g1 5]", 0},
        {"USERS[g1 5] LOAN_DURATION 30", -1, nullptr, 0},
        {"USERS[g1 5] LOAN_DURATION[30", -1, nullptr, 0},
        // A duration beyond an int is refused, not wrapped.
        {"USERS[g1 5] LOAN_DURATION[99999999999]", -1, nullptr, 0},
        {"USERS[g1] LOAN_DURATION[abc]", 0, "USERS[g1] ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Queue q;
        EXPECT_EQ(parse_ownership(&q.q, c.text), c.result);
        EXPECT_STREQ(q->ownership, c.ownership);
        EXPECT_EQ(q->loan_duration, c.loan);
    }
}

TEST(QueueValues, ListsKeepEachWordOnce)
{
    // "u1 " and its terminator fill the 4 bytes exactly, so the second name already forces the
    // list to grow. Both list and size are passed by address because the block may move.
    int size = 4;
    char *list = static_cast<char *>(std::calloc(1, 4));
    LogSink log;
    // A repeated word is logged and skipped but still returns non-null; a null result would mean a
    // failure.
    for (const char *w : {"u1", "u2", "u1", "averyveryverylongname"})
        ASSERT_NE(putIntoList(&list, &size, w, "in queue's administrator list"), nullptr);
    EXPECT_STREQ(list, "u1 u2 averyveryverylongname ");
    EXPECT_EQ(log.texts(), Lines{"putIntoList: u1 is repeatedly specified in queue's administrator list; ignoring"});
    // Whole words are compared: "u" and "averyvery" are beginnings of listed names and must not
    // match.
    EXPECT_TRUE(isInList(list, "u2"));
    EXPECT_FALSE(isInList(list, "u"));
    EXPECT_FALSE(isInList(list, "averyvery"));
    std::free(list);
    char *none = nullptr;
    // A null list is refused, not allocated.
    EXPECT_EQ(putIntoList(&none, &size, "u1", "x"), nullptr);
}

// With READ_EXPAND the groups are replaced by their members, nested ones too: ug1 gives u3 and,
// through ug2, alice; users then gives u1, which is already listed, and u2. The word all swallows
// the names around it, but only when expanding.
TEST(QueueValues, Administrators)
{
    // u1, u2 and u3 are users of the system; "users" (u1 u2) and "staff"
    // (u3 ghost) groups of the system; ug1 a user group of the store.
    putUserGroups({{"ug1", "u3 ug2"}, {"ug2", "alice"}});
    struct Case {
        const char *text;
        int options;
        const char *list;
        Lines log;
        int serrno;
    };
    const Case cases[] = {
        {"u1 ug1 users", 0, "u1 ug1 users ", {}, 0},
        {"u1 ug1 users", READ_EXPAND, "u1 u3 alice u2 ",
         {"putIntoList: u1 is repeatedly specified in queue's administrator list; ignoring"}, SE_CONF_WARNING},
        {"u1 all u2", 0, "u1 all u2 ", {}, 0},
        {"u1 all u2", READ_EXPAND, "all ", {}, 0},
        // The name is kept, and still counts as a configuration warning.
        {"nobody", 0, "nobody ",
         {"parseAdmins: File qfile at line 4: Unknown user or user group name <nobody>; Maybe a windows user or of another domain."},
         SE_CONF_WARNING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int line = 4;
        LogSink log;
        // Cleared before each call, since a clean row expects 0 and the parser sets the code only
        // when it has something to warn about.
        vnserrno = 0;
        // The list belongs to the caller, which frees it at the end of the case.
        char *list = parseAdmins(c.text, c.options, F, &line);
        EXPECT_STREQ(list, c.list);
        EXPECT_EQ(log.texts(), c.log);
        EXPECT_EQ(vnserrno, c.serrno);
        std::free(list);
    }
    LogSink log;
    EXPECT_EQ(parseAdmins(nullptr, 0, F, nullptr), nullptr);
    EXPECT_EQ(log.texts(), Lines{"parseAdmins: admins is Null"});
}

}  // namespace
}  // namespace vorn::test

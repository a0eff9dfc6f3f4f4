// The batch parameters file: one horizontal Parameters section read into the
// batch system's global parameters, and their defaults.
#include "conf/confstore.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/cedge.h"
#include "core/linereader.h"
#include "core/util.h"
#include "vorn/batch_error.h"
#include "vorn/batch_params.h"
#include "vorn/confsection.h"
#include "vorn/log.h"

using namespace vorn::conf;

namespace {

// The largest value a positive parameter can hold: INFINIT_INT means unset.
constexpr int MAX_POSITIVE = INFINIT_INT - 1;
// Largest job array; files may hold values above the older bound of 65534.
constexpr int MAX_JOB_ARRAY_BOUND = 1073741822;
// The least factor accepted: a factor may be 0.
constexpr float FACTOR_FLOOR = -0.001f;

// The values serve as indexes into keyNames and into the keymap array of do_Param, so a new key
// must take the same position in both lists, with NUM_PARAM_KEYS kept last as the count. The order
// here is also the order in which do_Param applies the values, whatever their order in the file.
enum ParamKey {
    VN_MANAGER, DEFAULT_QUEUE, DEFAULT_HOST_SPEC, DEFAULT_PROJECT, JOB_ACCEPT_INTERVAL, PG_SUSP_IT,
    SCHED_SLEEP_TIME, CLEAN_PERIOD, MAX_RETRY, JM_SLEEP_TIME, MAX_JOB_NUM, RETRY_INTERVAL, MAX_JM_FAIL,
    RUSAGE_UPDATE_RATE, RUSAGE_UPDATE_PERCENT, COND_CHECK_TIME, MAX_JM_CONNS, MAX_SCHED_STAY, LOAD_UPDATE_INTVL,
    MAX_JOB_ARRAY_SIZE, DISABLE_UACCT_MAP, JOB_TERMINATE_INTERVAL, JOB_RUN_TIMES, JOB_DEP_LAST_SUB, JOB_SPOOL_DIR,
    MAX_USER_PRIORITY, JOB_PRIORITY_OVER_TIME, SHARED_RESOURCE_UPDATE_FACTOR, SCHE_RAW_LOAD, PRE_EXEC_DELAY,
    SLOT_RESOURCE_RESERVE, MAX_JOBID, MAX_ACCT_ARCHIVE_FILE, ACCT_ARCHIVE_SIZE, ACCT_ARCHIVE_AGE, MAX_PREEMPT_JOBS,
    MAX_STREAM_RECORDS, MAX_NUM_CANDIDATES, ENABLE_PROXY_HOSTS, DISABLE_PEER_JOBS, HIST_HOURS, ABS_RUNLIMIT,
    PREEMPTABLE_RESOURCES, PREEMPT_SLOT_SUSPEND, RUN_TIME_FACTOR, RUN_JOB_FACTOR, ARRAYKILL_PER_CYCLE,
    MAX_PREEXEC_RETRY, GPU_SHARE_SPREAD, XQUEUE_FAIRSHARE, NUM_PARAM_KEYS
};

// The array is sized by the enum: one name too many fails to compile, but a forgotten one leaves a
// null pointer in the last slot.
const char *const keyNames[NUM_PARAM_KEYS] = {
    "VN_MANAGER", "DEFAULT_QUEUE", "DEFAULT_HOST_SPEC", "DEFAULT_PROJECT", "JOB_ACCEPT_INTERVAL", "PG_SUSP_IT",
    "SCHED_SLEEP_TIME", "CLEAN_PERIOD", "MAX_RETRY", "JM_SLEEP_TIME", "MAX_JOB_NUM", "RETRY_INTERVAL", "MAX_JM_FAIL",
    "RUSAGE_UPDATE_RATE", "RUSAGE_UPDATE_PERCENT", "COND_CHECK_TIME", "MAX_JM_CONNS", "MAX_SCHED_STAY",
    "LOAD_UPDATE_INTVL", "MAX_JOB_ARRAY_SIZE", "DISABLE_UACCT_MAP", "JOB_TERMINATE_INTERVAL", "JOB_RUN_TIMES",
    "JOB_DEP_LAST_SUB", "JOB_SPOOL_DIR", "MAX_USER_PRIORITY", "JOB_PRIORITY_OVER_TIME",
    "SHARED_RESOURCE_UPDATE_FACTOR", "SCHE_RAW_LOAD", "PRE_EXEC_DELAY", "SLOT_RESOURCE_RESERVE", "MAX_JOBID",
    "MAX_ACCT_ARCHIVE_FILE", "ACCT_ARCHIVE_SIZE", "ACCT_ARCHIVE_AGE", "MAX_PREEMPT_JOBS", "MAX_STREAM_RECORDS",
    "MAX_NUM_CANDIDATES", "ENABLE_PROXY_HOSTS", "DISABLE_PEER_JOBS", "HIST_HOURS", "ABS_RUNLIMIT",
    "PREEMPTABLE_RESOURCES", "PREEMPT_SLOT_SUSPEND", "RUN_TIME_FACTOR", "RUN_JOB_FACTOR", "ARRAYKILL_PER_CYCLE",
    "MAX_PREEXEC_RETRY", "GPU_SHARE_SPREAD", "XQUEUE_FAIRSHARE"};

// The refusals of a number value.
const char *const P1 = "%s: File %s in section Parameters ending at line %d: Value <%s> of %s isn't a positive integer between 1 and %d; ignored";
// The four formats take the same arguments in the same order (function, file, line, value, key,
// upper bound), because Applier::refuse passes them to whichever format it is given.
const char *const P2 = "%s: File %s in section Parameters ending at line %d: Value <%s> of %s isn't a non-negative integer between 0 and %d; ignored";
const char *const P3 = "%s: File %s in section Parameters ending at line %d: Value <%s> of %s isn't a positive  integer between 1 and %d; ignored";
const char *const P4 = "%s: File %s in section Parameters ending at line %d: Value <%s> of %s isn't a positive integer between 0 and %d; ignored";

// Positive accepts 1 and up, NonNegative 0 and up, both to MAX_POSITIVE. Plain has no range of its
// own; its value is refused when the conversion yields INFINIT_INT.
enum class Rule { Positive, NonNegative, Plain };

// The integer keys that follow one rule: the field, the rule, the message of
// a refusal, whether it sets the warning number, and the value a refusal
// leaves (KEEP: the field stays as it was).
constexpr int KEEP = INT_MIN;
struct IntKey {
    ParamKey key;
    // A pointer to member lets the one loop in Applier::apply write whichever field the row names.
    int parameterInfo::*field;
    Rule rule;
    const char *refusal;
    bool warns;
    // KEEP is INT_MIN so that -1 and INFINIT_INT remain usable as real values to store after a
    // refusal.
    int onRefusal;
};

// A key with a row here is finished by the loop in Applier::apply and does not reach the switch
// after it. A key without a row needs a case there, or its value is dropped without a message.
const IntKey intKeys[] = {
    {JOB_ACCEPT_INTERVAL, &parameterInfo::jobAcceptInterval, Rule::NonNegative, P2, true, KEEP},
    {PG_SUSP_IT, &parameterInfo::pgSuspendIt, Rule::NonNegative, P2, true, KEEP},
    {SCHED_SLEEP_TIME, &parameterInfo::schedInterval, Rule::Positive, P3, true, KEEP},
    {CLEAN_PERIOD, &parameterInfo::cleanPeriod, Rule::Positive, P3, true, KEEP},
    {MAX_RETRY, &parameterInfo::maxDispRetries, Rule::Positive, P3, true, KEEP},
    {JM_SLEEP_TIME, &parameterInfo::jmInterval, Rule::Positive, P3, true, KEEP},
    {MAX_JOB_NUM, &parameterInfo::maxNumJobs, Rule::Positive, P3, true, KEEP},
    {RETRY_INTERVAL, &parameterInfo::retryIntvl, Rule::Positive, P3, true, KEEP},
    {MAX_JM_FAIL, &parameterInfo::maxJmRetries, Rule::Positive, P3, true, KEEP},
    {RUSAGE_UPDATE_RATE, &parameterInfo::rusageUpdateRate, Rule::Positive, P3, true, KEEP},
    {RUSAGE_UPDATE_PERCENT, &parameterInfo::rusageUpdatePercent, Rule::Positive, P3, true, KEEP},
    {COND_CHECK_TIME, &parameterInfo::condCheckTime, Rule::Positive, P3, true, KEEP},
    {MAX_JM_CONNS, &parameterInfo::maxJmConnections, Rule::Positive, P3, true, KEEP},
    {MAX_SCHED_STAY, &parameterInfo::maxSchedStay, Rule::Positive, P3, true, KEEP},
    {LOAD_UPDATE_INTVL, &parameterInfo::freshPeriod, Rule::Positive, P3, true, KEEP},
    {JOB_TERMINATE_INTERVAL, &parameterInfo::jobTerminateInterval, Rule::Positive, P3, true, KEEP},
    {JOB_RUN_TIMES, &parameterInfo::jobRunTimes, Rule::Positive, P3, true, KEEP},
    {JOB_DEP_LAST_SUB, &parameterInfo::jobDepLastSub, Rule::Plain, P3, true, KEEP},
    {SHARED_RESOURCE_UPDATE_FACTOR, &parameterInfo::sharedResourceUpdFactor, Rule::Positive, P1, true, INFINIT_INT},
    {PRE_EXEC_DELAY, &parameterInfo::preExecDelay, Rule::Plain, P3, true, KEEP},
    {MAX_ACCT_ARCHIVE_FILE, &parameterInfo::maxAcctArchiveNum, Rule::Positive, P1, true, -1},
    {ACCT_ARCHIVE_SIZE, &parameterInfo::acctArchiveInSize, Rule::Positive, P1, true, -1},
    {ACCT_ARCHIVE_AGE, &parameterInfo::acctArchiveInDays, Rule::Positive, P1, true, -1},
    {MAX_PREEMPT_JOBS, &parameterInfo::maxPreemptJobs, Rule::Plain, P3, true, KEEP},
    {MAX_STREAM_RECORDS, &parameterInfo::maxStreamRecords, Rule::Plain, P3, true, KEEP},
    {MAX_NUM_CANDIDATES, &parameterInfo::max_num_candidates, Rule::Plain, P3, true, KEEP},
    {ENABLE_PROXY_HOSTS, &parameterInfo::enable_proxy_hosts, Rule::Plain, P3, true, KEEP},
    {DISABLE_PEER_JOBS, &parameterInfo::disable_peer_jobs, Rule::Plain, P3, true, KEEP},
    {HIST_HOURS, &parameterInfo::hist_hours, Rule::Positive, P4, false, KEEP},
    {ARRAYKILL_PER_CYCLE, &parameterInfo::arraykill_per_cycle, Rule::Positive, P1, true, 1000},
    {MAX_PREEXEC_RETRY, &parameterInfo::max_preexec_retry, Rule::Positive, P4, false, KEEP},
};

// my_atoi excludes its bounds, so a lower bound of 0 admits 1 and a lower bound of -1 admits 0.
// INFINIT_INT as the upper bound keeps the unset mark from being accepted as a value. The first
// two rules also inherit the size suffixes: "1M" for a Positive key is stored as 1024.
int convert(Rule rule, const char *text)
{
    switch (rule) {
    case Rule::Positive: return my_atoi(text, INFINIT_INT, 0);
    case Rule::NonNegative: return my_atoi(text, INFINIT_INT, -1);
    case Rule::Plain: return vorn::saturatedInt(text);
    }
    return INFINIT_INT;
}

bool sameText(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Applies the values of one section to a parameterInfo. It borrows the record and the file name,
// so both must outlive it. The line is taken once, after the section has been read, which is why
// the messages speak of a section "ending at line".
class Applier {
public:
    Applier(parameterInfo *p, const char *fname, int line) : p_(p), fname_(fname), line_(line) {}

    // Reports a refused value but leaves the field alone; what the field holds afterwards is up to
    // the caller. The format must take exactly the six arguments passed here, and bound is the
    // limit shown to the user.
    void refuse(const char *format, const char *value, const char *key, bool warns, int bound = MAX_POSITIVE)
    {
        vnSysLog(LOG_ERR, format, fn, fname_, line_, value, key, bound);
        if (warns)
            vnserrno = SE_CONF_WARNING;
    }

    // A new copy of value in *field; false when memory runs out.
    bool copy(char **field, const char *value)
    {
        // The copy is made before the old text is freed, so a failure leaves the field with its
        // earlier value. strdup allocates with malloc, which matches the std::free here and in
        // freeParameterInfo.
        char *text = strdup(value);
        if (text == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(std::strlen(value) + 1));
            vnserrno = SE_NO_MEM;
            return false;
        }
        std::free(*field);
        *field = text;
        return true;
    }

    // Returns false only when copy runs out of memory. A refused value still returns true, so one
    // bad entry does not stop the keys after it.
    bool apply(int key, const char *value);

    // The messages carry the name of the function that drives this class.
    static constexpr const char *fn = "do_Param";

private:
    parameterInfo *p_;
    const char *fname_;
    int line_;
};

bool Applier::apply(int key, const char *value)
{
    const char *name = keyNames[key];
    for (const IntKey &k : intKeys) {
        if (k.key != key)
            continue;
        const int v = convert(k.rule, value);
        // INFINIT_INT is the common refusal mark of the conversions, so one test covers the three
        // rules. Without a fallback in the row, the field keeps its default or what an earlier
        // section stored.
        if (v == INFINIT_INT) {
            refuse(k.refusal, value, name, k.warns);
            if (k.onRefusal != KEEP)
                p_->*k.field = k.onRefusal;
        } else {
            p_->*k.field = v;
        }
        return true;
    }
    switch (key) {
    // The value is reported and not stored.
    case VN_MANAGER:
        vnSysLog(LOG_WARNING, "%s: Ignore VN_MANAGER value <%s>; use MANAGERS  defined in cluster file instead", fn,
                 value);
        vnserrno = SE_CONF_WARNING;
        return true;
    case DEFAULT_QUEUE: return copy(&p_->defaultQueues, value);
    case DEFAULT_HOST_SPEC: return copy(&p_->defaultHostSpec, value);
    case DEFAULT_PROJECT: return copy(&p_->defaultProject, value);
    // Two refusals are told apart: text that gives no positive int, and a number above the array
    // bound. 1073741822 is stored, while 1073741823 is refused and the message shows the array
    // bound in place of MAX_POSITIVE. In both refusals the field keeps its value.
    case MAX_JOB_ARRAY_SIZE: {
        const int v = my_atoi(value, INFINIT_INT, 0);
        if (v == INFINIT_INT)
            refuse(P3, value, name, true);
        else if (v > MAX_JOB_ARRAY_BOUND)
            refuse("%s: File %s in section Parameters ending at line %d: Value <%s> of %s is out of range [1-%d]; ignored",
                   value, name, true, MAX_JOB_ARRAY_BOUND);
        else
            p_->maxJobArraySize = v;
        return true;
    }
    case DISABLE_UACCT_MAP:
        if (sameText(value, "Y")) {
            p_->disableUAcctMap = 1;
        } else {
            // Anything other than Y or N is logged and then treated as N; vnserrno is not changed
            // for it.
            if (!sameText(value, "N"))
                vnSysLog(LOG_ERR,
                         "%s: File %s in section Parameters ending at line %d: unrecognizable value <%s> for the keyword DISABLE_UACCT_MAP; assume user level account mapping is allowed",
                         fn, fname_, line_, value);
            p_->disableUAcctMap = 0;
        }
        return true;
    // checkSpoolDir may shift the text within its buffer, so it works on a private copy. The
    // shortened text is then taken through c_str, which stops at the new terminator, whereas
    // dir.size() still counts the old length: " /a" is stored as "/a". A refused directory also
    // clears one stored by an earlier section.
    case JOB_SPOOL_DIR: {
        std::string dir(value);
        if (checkSpoolDir(dir.data()) == 0)
            return copy(&p_->pjobSpoolDir, dir.c_str());
        vnSysLog(LOG_ERR, "%s: Invalid JOB_SPOOL_DIR!", fn);
        vnserrno = SE_CONF_WARNING;
        std::free(p_->pjobSpoolDir);
        p_->pjobSpoolDir = nullptr;
        return true;
    }
    case MAX_USER_PRIORITY: {
        if (vorn::saturatedInt(value) == INFINIT_INT) {
            refuse(P3, value, name, true);
            return true;
        }
        // The lower bound of -1 lets 0 through without a message, but 0 is not stored: the field
        // keeps its earlier value, 100 by default.
        const int v = my_atoi(value, INFINIT_INT, -1);
        if (v == INFINIT_INT)
            vnSysLog(LOG_ERR, "%s: File %s section Parameters line %d: invalid value <%s> of <%s> : ignored", fn,
                     fname_, line_, value, name);
        else if (v > 0)
            p_->maxUserPriority = v;
        return true;
    }
    // The two halves are stored together or not at all. "10/5" gives the value 10 and the time 5.
    // Text without a slash, an empty half as in "/5", or a second slash as in "10/5/2" makes at
    // least one half INFINIT_INT, and both fields stay as they were.
    case JOB_PRIORITY_OVER_TIME: {
        const std::string text(value);
        const std::size_t slash = text.find('/');
        const int v = slash == std::string::npos ? INFINIT_INT : my_atoi(text.substr(0, slash).c_str(), INFINIT_INT, 0);
        const int t = slash == std::string::npos ? INFINIT_INT : my_atoi(text.substr(slash + 1).c_str(), INFINIT_INT, 0);
        if (v == INFINIT_INT || t == INFINIT_INT) {
            vnSysLog(LOG_ERR,
                     "%s: File %s in section Parameters ending at line %d: Value <%s> of %s isn't in format value/time (time in minutes) or value is not positive; ignored",
                     fn, fname_, line_, value, name);
            vnserrno = SE_CONF_WARNING;
        } else {
            p_->jobPriorityValue = v;
            p_->jobPriorityTime = t;
        }
        return true;
    }
    case SCHE_RAW_LOAD: return true;
    // Any text other than Y, in either case, means 0 and draws no message.
    case SLOT_RESOURCE_RESERVE: p_->slotResourceReserve = sameText(value, "Y") ? 1 : 0; return true;
    // Unlike most keys, a refused value here overwrites the field: a number below MIN_MAX_JOBID,
    // or text that is no positive int, sets the largest permitted value, as the message says.
    case MAX_JOBID: {
        const int v = my_atoi(value, INFINIT_INT, 0);
        if (v == INFINIT_INT || v < MIN_MAX_JOBID) {
            vnSysLog(LOG_ERR,
                     "%s: File%s in section Parameters ending at line %d: maxJobId value %s not in [%d, %d], use default value %d;",
                     fn, fname_, line_, value, MIN_MAX_JOBID, MAX_POSITIVE, MAX_POSITIVE);
            vnserrno = SE_CONF_WARNING;
            p_->maxJobId = MAX_POSITIVE;
        } else {
            p_->maxJobId = v;
        }
        return true;
    }
    case ABS_RUNLIMIT: p_->run_abs_limit = sameText(value, "y") ? 1 : 0; return true;
    case PREEMPTABLE_RESOURCES: {
        // Without memory the field is left empty rather than failing the file.
        std::free(p_->preemptableResources);
        p_->preemptableResources = strdup(value);
        return true;
    }
    case PREEMPT_SLOT_SUSPEND: p_->preempt_slot_suspend = sameText(value, "y") ? 1 : 0; return true;
    // Both factors share the check and differ in the field written. my_atof excludes its lower
    // bound, so the floor has to lie just below zero for a factor of 0 to be accepted.
    case RUN_TIME_FACTOR:
    case RUN_JOB_FACTOR: {
        const float f = my_atof(value, INFINIT_FLOAT, FACTOR_FLOOR);
        if (f == INFINIT_FLOAT) {
            vnSysLog(LOG_ERR, "%s: File %s in section Parameters ending at line %d: Value <%s> of %s is not a non-negative number; ignored",
                     fn, fname_, line_, value, name);
            vnserrno = SE_CONF_WARNING;
        } else {
            (key == RUN_TIME_FACTOR ? p_->run_time_factor : p_->run_job_factor) = f;
        }
        return true;
    }
    // Only the first letter counts, so "yes" and "Y" both switch the field on. Any other text
    // leaves it unchanged instead of setting it to 0. Reading value[0] relies on do_Param passing
    // no empty value.
    case GPU_SHARE_SPREAD:
    case XQUEUE_FAIRSHARE:
        if (value[0] == 'y' || value[0] == 'Y')
            (key == GPU_SHARE_SPREAD ? p_->gpu_share_spread : p_->xq_fairshare) = 1;
        return true;
    default: return true;
    }
}

// Releases the values held in the key table on each way out of do_Param, exceptions included. Text
// that must last longer has to be copied into the record first.
struct KeyValues {
    keymap *keys;
    ~KeyValues() { freekeyval(keys); }
};

}  // namespace

// Overwrites the record without freeing the text it points to, so a record in use must go through
// freeParameterInfo first. vnReadParam calls this on freshly allocated memory.
extern "C" void initParameterInfo(struct parameterInfo *param)
{
    if (param == nullptr)
        return;
    *param = parameterInfo{};
    // These fields start as unset, so a reader of the record can tell that the file gave no value.
    // An int field left out of this list keeps what the reset above gave it unless it is assigned
    // below.
    for (int parameterInfo::*f :
         {&parameterInfo::schedInterval, &parameterInfo::jmInterval, &parameterInfo::jobAcceptInterval,
          &parameterInfo::maxDispRetries, &parameterInfo::maxJmRetries, &parameterInfo::cleanPeriod,
          &parameterInfo::maxNumJobs, &parameterInfo::pgSuspendIt, &parameterInfo::retryIntvl,
          &parameterInfo::rusageUpdateRate, &parameterInfo::rusageUpdatePercent, &parameterInfo::condCheckTime,
          &parameterInfo::maxJmConnections, &parameterInfo::maxSchedStay, &parameterInfo::freshPeriod,
          &parameterInfo::maxJobArraySize, &parameterInfo::jobTerminateInterval, &parameterInfo::jobRunTimes,
          &parameterInfo::sharedResourceUpdFactor, &parameterInfo::preExecDelay, &parameterInfo::maxJobId,
          &parameterInfo::maxEventFileNum})
        param->*f = INFINIT_INT;
    // From here on the fields get working defaults in place of the unset mark. They remain in
    // force when the key is absent, empty, or refused by a rule that keeps the field.
    param->maxUserPriority = 100;
    param->jobPriorityValue = -1;
    param->jobPriorityTime = -1;
    param->maxAcctArchiveNum = -1;
    param->acctArchiveInSize = -1;
    param->max_preexec_retry = -1;
    param->acctArchiveInDays = 30;
    param->maxPreemptJobs = 10000;
    param->max_num_candidates = 2;
    param->run_abs_limit = 1;
    param->hist_hours = 5;
    param->run_time_factor = 2.0;
    param->run_job_factor = 1.0;
    // The same number stands in the ARRAYKILL_PER_CYCLE row of intKeys as the value after a
    // refusal; change the two together.
    param->arraykill_per_cycle = 1000;
    param->idle_action_trigger_duration = 1;
    param->scale_idle_time = 5;
    param->scale_sched_interval = 5;
}

// Frees the text but not the record itself, which stays with the caller. Each pointer must be null
// or come from malloc, strdup or the like. The pointers are cleared afterwards, so a second call
// does nothing more.
extern "C" void freeParameterInfo(struct parameterInfo *param)
{
    if (param == nullptr)
        return;
    // estream_dir is owned like the others, its default included.
    for (char **text :
         {&param->defaultQueues, &param->defaultHostSpec, &param->defaultProject, &param->pjobSpoolDir,
          &param->preemptableResources, &param->pw_exc_hosts, &param->pw_suspend_cmd, &param->pw_resume_cmd,
          &param->pw_restart_cmd, &param->pw_resume_filter, &param->pw_suspend_filter, &param->scale_up_action,
          &param->scale_down_action, &param->scale_queues, &param->windows_mapping_account, &param->localdir,
          &param->env_prefix, &param->mailprog, &param->mailto, &param->mailserver, &param->estream_dir}) {
        std::free(*text);
        *text = nullptr;
    }
}

// Reads one section into pConf->param, which vnReadParam must have set up before. It returns false
// for a section that is empty, cut short, vertical or unreadable, and also when memory runs out;
// SE_NO_MEM in vnserrno marks the last case. Values build on those of earlier sections, so a later
// section overrides them key by key.
extern "C" bool do_Param(struct lsConf *conf, const char *fname, int *lineNum)
{
    static const char fn[] = "do_Param";
    char *line = getNextLineC_conf(conf, lineNum, 1);
    if (line != nullptr && (logclass & LC_EXEC))
        vnSysLog(LOG_DEBUG, "%s: the linep is %s, and %d \n", fn, line, static_cast<int>(std::strlen(line)));
    if (line == nullptr) {
        vnSysLog(LOG_ERR, "%s: File %s at line %d, premature EOF", fn, fname, *lineNum);
        vnserrno = SE_CONF_WARNING;
        return false;
    }
    if (isSectionEnd(line, fname, lineNum, "parameters")) {
        vnSysLog(LOG_WARNING, "%s: File %s at line %d: Empty %s section", fn, fname, *lineNum, "parameters");
        vnserrno = SE_CONF_WARNING;
        return false;
    }
    // The first line decides the format: "MAX_RETRY = 5" holds an equals sign and is horizontal,
    // while a line of bare key names is taken for the vertical form and the section is given up.
    if (std::strchr(line, '=') == nullptr) {
        vnSysLog(LOG_ERR,
                 "%s: File %s at line %d: Vertical parameters section is not implemented yet; use horizontal format; ignoring section",
                 fn, fname, *lineNum);
        vnserrno = SE_CONF_WARNING;
        doSkipSection_conf(conf, lineNum, fname, "parameters");
        return false;
    }
    // The extra entry with a null name ends the table, since readHvalues_conf is passed no length.
    keymap keys[NUM_PARAM_KEYS + 1];
    for (int i = 0; i < NUM_PARAM_KEYS; ++i)
        keys[i] = keymap{keyNames[i], nullptr, -1};
    keys[NUM_PARAM_KEYS] = keymap{nullptr, nullptr, -1};
    // Declared after the table is filled and before it is read into: the destructor then finds
    // null or real values, and a failed read is released as well.
    KeyValues release{keys};
    if (readHvalues_conf(keys, line, conf, fname, lineNum, 0, "parameters") < 0) {
        vnSysLog(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignored", fn, fname, *lineNum);
        vnserrno = SE_CONF_WARNING;
        return false;
    }
    // By now the line counter has moved through the section, so messages give its end and not the
    // line of the value concerned.
    Applier applier(pConf->param, fname, *lineNum);
    // A key that is absent or has an empty value is skipped and keeps its current setting. When
    // apply fails, the keys handled before it have already been stored and are not rolled back.
    for (int i = 0; i < NUM_PARAM_KEYS; ++i) {
        if (keys[i].val == nullptr || keys[i].val[0] == '\0')
            continue;
        if (!applier.apply(i, keys[i].val))
            return false;
    }
    return true;
}

// Fills the global pConf and returns it, or null on a fatal error. The outer structure is reused
// from call to call, but its param record is replaced, so pointers into the earlier record are
// invalid after a new call. A non-null result can still come with SE_CONF_WARNING in vnserrno, so
// callers should look at both.
extern "C" struct paramConf *vnReadParam(struct lsConf *conf)
try {
    static const char fn[] = "vnReadParam";
    vnserrno = 0;
    if (!confGiven(conf, fn))
        return nullptr;
    // The old parameters are released before the new file is read, so a failed read leaves nothing
    // to fall back on. param may be null here after an earlier failure, which both calls accept.
    if (pConf != nullptr) {
        freeParameterInfo(pConf->param);
        std::free(pConf->param);
        // No pointer to the released record may survive a failure below.
        pConf->param = nullptr;
    } else {
        // calloc leaves param null, so the structure is consistent even if the next allocation
        // fails.
        pConf = static_cast<paramConf *>(std::calloc(1, sizeof(paramConf)));
        if (pConf == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(sizeof(paramConf)));
            vnserrno = SE_CONF_FATAL;
            return nullptr;
        }
    }
    pConf->param = static_cast<parameterInfo *>(std::calloc(1, sizeof(parameterInfo)));
    if (pConf->param == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "calloc", static_cast<int>(sizeof(parameterInfo)));
        vnserrno = SE_CONF_FATAL;
        return nullptr;
    }
    initParameterInfo(pConf->param);
    const char *fname = conf->confhandle->fname;

    // Set by the first section that reads well and not reset by a bad one after it, so one good
    // section is enough.
    bool valid = false;
    int lineNum = 0;
    const bool read = forEachSection(
        conf, fn, "%s: File %s at line %d: Invalid section name <%s>; ignoring section", &lineNum,
        [&](const std::string &section, int *line) {
            // Section names are matched without regard to case.
            if (strcasecmp(section.c_str(), "parameters") != 0)
                return SectionOutcome::Unknown;
            if (do_Param(conf, fname, line))
                valid = true;
            else if (vnserrno == SE_NO_MEM)
                return SectionOutcome::OutOfMemory;
            return SectionOutcome::Read;
        });
    // The record allocated above stays in pConf with whatever was stored so far, and the next call
    // frees it.
    if (!read) {
        vnserrno = SE_CONF_FATAL;
        return nullptr;
    }
    // Having no usable section is just a warning: the caller gets a record filled with the
    // defaults.
    if (!valid) {
        vnSysLog(LOG_ERR, "%s: File %s at line %d: No valid parameters are read", fn, fname, lineNum);
        vnserrno = SE_CONF_WARNING;
    }
    return pConf;
} catch (const std::exception &) {
    // Catches what the string and section code may throw, since exceptions must not cross the C
    // interface; the error passed on is SE_CONF_FATAL, as for the failed allocations above.
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

// The queues of the YAML configuration as batch queue records: the first
// conversion makes one batch queue per distinct name, and every conversion
// applies each YAML queue's keys to the batch queue of its name, with the
// queue's time-windowed thresholds kept beside it.
#include "conf/confstore.h"
#include "core/cedge.h"
#include "conf/yamlvalues.h"

#include <strings.h>

#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorn/batch_error.h"
#include "vorn/batch_params.h"
#include "vorn/cgroup.h"
#include "vorn/log.h"
#include "vorn/thresholds.h"
#include "vorn/yamlconf.h"

using namespace vorn::conf;

namespace {

// The store's queues result; the YAML side file record of the same name is
// another type.
queueConf *&storeQueues = vorn::conf::qConf;

// Shared by the helpers, so their messages carry the entry point's name whichever helper logs
// them.
constexpr char FN[] = "processQueueConf";
// The file the messages of the shared queue parsers name on this path.
constexpr char YAML_FILE[] = "vn.yaml";
// The preemption text is "PREEMPTIVE[" value "]" in a buffer of 256 bytes.
constexpr std::size_t MAX_PREEMPTION_VALUE = 243;
// Used when the second word of a job_idle value is missing, is no number or is not positive.
constexpr int JOB_IDLE_DETECT_DEFAULT = 20;
// Keeps the accepted range of -32766 to 32766 inside the 16-bit short that applyKeys casts the
// nice value to.
constexpr int MAX_NICE = 32766;

// The attribute lets the compiler check the arguments of each call that passes a literal format.
void warn(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Logs a problem that does not stop the conversion and leaves SE_CONF_WARNING in vnserrno, so a
// caller can tell that something was ignored even though it gets a result. Text past 8191 bytes is
// cut.
void warn(int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char line[8192];
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The finished line goes through "%s", so a percent sign that came from a configuration value
    // is not read as a conversion a second time.
    vnSysLog(level, "%s", line);
    vnserrno = SE_CONF_WARNING;
}

// Replaces an owned text of a queue with a copy of value; the old text stays
// when memory runs out.
void setText(char **field, const char *value)
{
    // Copying comes before freeing, so a failed strdup loses nothing and value may even point into
    // the old text.
    char *copy = strdup(value);
    if (copy == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN, "malloc", static_cast<int>(std::strlen(value) + 1));
        vnserrno = SE_NO_MEM;
        return;
    }
    std::free(*field);
    *field = copy;
}

// The text of a stop or kill action: CHKPNT in any case is the checkpoint
// pseudo-signal.
void setAction(char **field, const char *value)
{
    // Only the whole word matches: "chkpnt" becomes "SIG_CHKPNT", while any longer command
    // containing it is stored as written.
    setText(field, strcasecmp(value, "CHKPNT") == 0 ? "SIG_CHKPNT" : value);
}

// Reads up to three words: the idle factor, the detection delay and the action. "0.25 40 notify"
// gives 0.25, 40 and "notify"; "0.25" alone gives 0.25, the default delay of 20 and no action. A
// bad factor ends the work before the other words are looked at.
void applyJobIdle(queueInfoEnt *qp, const char *text)
{
    // The old action goes first, so a new value with fewer than three words, or an invalid one,
    // does not keep the action text of an earlier conversion.
    std::free(qp->idle_action);
    qp->idle_action = nullptr;
    const std::vector<std::string> words = yamlWords(text);
    double idle = -1.0;
    bool number = false;
    if (!words.empty()) {
        const std::string &w = words[0];
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), idle);
        // The number must use up the whole word; "0.5x" stops at the x and is refused.
        number = ec == std::errc() && end == w.data() + w.size();
    }
    // The range test is written as a negated "inside" test because from_chars accepts "nan", which
    // fails both comparisons and so is refused too.
    if (!number || !(idle >= 0.0 && idle <= 1.0)) {
        warn(LOG_WARNING, "%s: In correct job idle parameter for queue <%s>. Ignored", FN, qp->queue);
        return;
    }
    qp->job_idle = static_cast<float>(idle);
    qp->qAttrib |= Q_ATTRIB_JOB_IDLE;
    int after = 0;
    // A bad delay falls back to the default without a warning, and the factor already stored stays
    // in force.
    qp->detect_idle_after =
        words.size() > 1 && yamlInt(words[1].c_str(), &after) && after > 0 ? after : JOB_IDLE_DETECT_DEFAULT;
    if (words.size() > 2) {
        setText(&qp->idle_action, words[2].c_str());
        qp->qAttrib |= Q_ATTRIB_IDLE_ACTION;
    }
}

// Minutes of a reservation as scheduling intervals. The minutes are seconds
// in 64 bits, clamped below the unlimited value, before the division.
void applySlotReserve(queueInfoEnt *qp, const char *text)
{
    int minutes = 0;
    // Unreadable, zero, negative and unlimited values leave the queue's reservation as it was,
    // without a message.
    if (!yamlInt(text, &minutes) || minutes <= 0 || minutes == INFINIT_INT)
        return;
    if (pConf == nullptr || pConf->param == nullptr || pConf->param->schedInterval <= 0) {
        warn(LOG_WARNING, "%s: queue <%s> slotreservetime <%s> ignored; no scheduling interval is configured", FN,
             qp->queue, text);
        return;
    }
    // Parameters read from a text file without SCHED_SLEEP_TIME leave the
    // interval unset; dividing by that would hold the slots for no interval.
    const int interval =
        pConf->param->schedInterval == INFINIT_INT ? YAML_SCHED_INTERVAL : pConf->param->schedInterval;
    // With an interval of 25, a value of 5 minutes becomes 300 seconds and then 12 intervals; the
    // integer division drops any remainder, so 1 minute gives 2.
    std::int64_t seconds = static_cast<std::int64_t>(minutes) * 60;
    if (seconds > INFINIT_INT - 1)
        seconds = INFINIT_INT - 1;
    qp->slotHoldTime = static_cast<int>(seconds / interval);
    qp->qAttrib |= Q_ATTRIB_SLOT_MEMORY_RESERVE;
}

// The limit follows from the buffer size: 11 bytes for "PREEMPTIVE[", 243 for the value, 1 for "]"
// and 1 for the terminator make 256. A longer value is refused whole rather than cut, and the
// queue keeps its earlier preemption text.
void applyPreemption(queueInfoEnt *qp, const char *value)
{
    if (std::strlen(value) > MAX_PREEMPTION_VALUE) {
        warn(LOG_WARNING, "%s: queue <%s> preemption value is longer than %d characters; ignored", FN, qp->queue,
             static_cast<int>(MAX_PREEMPTION_VALUE));
        return;
    }
    setText(&qp->preemption, ("PREEMPTIVE[" + std::string(value) + "]").c_str());
}

// Each entry is a pair split at its first slash into jsizes and gsizes at the same index: "4/2"
// stores 4 and 2, "4" stores 4 and 0, "/2" stores 0 and 2. The caller guarantees a positive count.
void applyJobSizes(queueInfoEnt *qp, char *const *entries, int count)
{
    // Both arrays are built aside and zeroed; if either allocation fails, the queue keeps its old
    // arrays together with the count that matches them.
    auto *jsizes = static_cast<int *>(std::calloc(static_cast<std::size_t>(count), sizeof(int)));
    auto *gsizes = static_cast<int *>(std::calloc(static_cast<std::size_t>(count), sizeof(int)));
    if (jsizes == nullptr || gsizes == nullptr) {
        std::free(jsizes);
        std::free(gsizes);
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN, "calloc", static_cast<int>(count * sizeof(int)));
        vnserrno = SE_NO_MEM;
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::string entry = entries[i] != nullptr ? entries[i] : "";
        const std::size_t slash = entry.find('/');
        int v = 0;
        // Without a slash, find returns npos, which is not 0, and substr then yields the whole
        // entry. A part that yamlInt refuses keeps the zero from calloc.
        if (slash != 0 && yamlInt(entry.substr(0, slash).c_str(), &v))
            jsizes[i] = v;
        if (slash != std::string::npos && yamlInt(entry.substr(slash + 1).c_str(), &v))
            gsizes[i] = v;
    }
    // Both arrays and njsize change together, since the one count describes the length of both.
    std::free(qp->jsizes);
    std::free(qp->gsizes);
    qp->jsizes = jsizes;
    qp->gsizes = gsizes;
    qp->njsize = count;
}

// A size limit: the bounded parser's error value is refused with message.
void applySizeLimit(int *limit, const char *text, int bot, const char *message)
{
    // INFINIT_INT serves as the upper bound and as the error result, so it can never be stored as
    // a limit here. The message needs exactly two %s, filled with FN and the text in that order.
    const int v = my_atoi(text, INFINIT_INT, bot);
    if (v == INFINIT_INT)
        warn(LOG_ERR, message, FN, text);
    else
        *limit = v;
}

void applyDefAndMax(queueInfoEnt *qp, int index, const char *key, const char *text)
{
    // The keymap entry takes a writable pointer, so the parser works on a local copy and the YAML
    // record's own text stays untouched. The same index selects the default and the maximum of one
    // limit.
    std::string value(text);
    keymap entry{key, value.data(), -1};
    int line = 0;
    parseDefAndMaxLimits(&entry, &qp->defLimits[index], &qp->rLimits[index], YAML_FILE, &line, FN);
}

// Rebuilds the queue's load thresholds from scratch: fresh arrays with one slot per load index get
// their initial values, replace the old ones, and then receive the entries one by one. Entries
// with a time window go to the record kept beside the queue.
void applyThresholds(queueInfoEnt *qp, char *const *entries, int count, thresholdConf *windowed, vnInfo *info)
{
    // Without load index information the arrays cannot be sized, so the thresholds already in the
    // queue stay.
    if (info == nullptr || info->numIndx <= 0)
        return;
    const auto n = static_cast<std::size_t>(info->numIndx);
    auto *sched = static_cast<float *>(std::calloc(n, sizeof(float)));
    auto *stop = static_cast<float *>(std::calloc(n, sizeof(float)));
    if (sched == nullptr || stop == nullptr) {
        std::free(sched);
        std::free(stop);
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN, "calloc", static_cast<int>(n * sizeof(float)));
        vnserrno = SE_NO_MEM;
        return;
    }
    // The initial values must be in place before the first addThreshold, which fills in only what
    // an entry names.
    initThresholds(info, sched, stop);
    std::free(qp->loadSched);
    std::free(qp->loadStop);
    qp->loadSched = sched;
    qp->loadStop = stop;
    // nIdx is the length of both arrays and has to change along with them.
    qp->nIdx = info->numIndx;
    // The arrays were replaced: so are the windowed entries, or every call
    // would add its entries again.
    freeThresholdConf(windowed);
    // The local pointers still name the arrays the queue now owns, so the entries land directly in
    // the queue.
    for (int i = 0; i < count; ++i)
        addThreshold(sched, stop, entries[i], windowed, info);
}

// Copies one YAML queue into its batch queue. A key that is absent mostly leaves the field as it
// was, so defaults from initQueueInfo or values from a text read survive; priority, acceptIntvl
// and cgroup are written on every call. Attribute bits are only added here, not cleared. Replaced
// texts are freed, which is why the work table must be refreshed afterwards.
void applyKeys(const vornConf &conf, const queue &yq, queueInfoEnt *qp, thresholdConf *windowed, vnInfo *info)
{
    int line = 0;
    int v = 0;
    if (yamlPresent(yq.description))
        setText(&qp->description, yq.description);
    // There is no test for presence, so the YAML record's number replaces whatever an earlier read
    // stored.
    qp->priority = yq.priority;
    if (yamlPresent(yq.mxj)) {
        if (yamlInt(yq.mxj, &v))
            qp->maxJobs = v;
        else
            warn(LOG_WARNING, "%s: queue <%s> maxslots <%s> invalid", FN, yq.name, yq.mxj);
    }
    if (yamlPresent(yq.fairshare))
        setText(&qp->fairshare, yq.fairshare);
    if (yamlPresent(yq.hosts))
        setText(&qp->hostList, yq.hosts);
    // "all" is not stored as a user list; the field keeps its present value.
    if (yamlPresent(yq.users) && strcasecmp(yq.users, "all") != 0)
        setText(&qp->userList, yq.users);
    if (yamlPresent(yq.resreq))
        setText(&qp->resReq, yq.resreq);
    // Unlike maxslots above, an unreadable or negative limit is passed over without a warning.
    if (yamlInt(yq.ujob_limit, &v) && v >= 0)
        qp->userJobLimit = v;
    if (yamlInt(yq.hjob_limit, &v) && v >= 0)
        qp->hostJobLimit = v;
    if (yamlYes(yq.rerunonhostfail))
        qp->qAttrib |= Q_ATTRIB_RERUNNABLE;
    if (yamlPresent(yq.rerunonexitcode))
        checkRequeEValues(qp, yq.rerunonexitcode, YAML_FILE, 0);
    if (yamlPresent(yq.slotreservetime))
        applySlotReserve(qp, yq.slotreservetime);
    if (yamlPresent(yq.job_starter))
        setText(&qp->jobStarter, yq.job_starter);
    if (yamlPresent(yq.job_idle))
        applyJobIdle(qp, yq.job_idle);
    if (yamlYes(yq.exclusive))
        qp->qAttrib |= Q_ATTRIB_EXCLUSIVE;
    // "enforce" sets both bits, so code that tests only for exclusive use still sees such a queue
    // as exclusive.
    if (yamlPresent(yq.exclusive) && strcasecmp(yq.exclusive, "enforce") == 0)
        qp->qAttrib |= Q_ATTRIB_EXCLUSIVE | Q_ATTRIB_EXCLUSIVE_ENFORCE;
    // Without a value the queue is not preemptive.
    if (yamlNotEmpty(yq.preemption))
        applyPreemption(qp, yq.preemption);
    if (yamlNotEmpty(yq.runlimit))
        parseCpuAndRunLimit2(qp, "RUNLIMIT", yq.runlimit);
    if (yamlNotEmpty(yq.pre_exec))
        setText(&qp->preCmd, yq.pre_exec);
    if (yamlNotEmpty(yq.post_exec))
        setText(&qp->postCmd, yq.post_exec);
    if (yamlNotEmpty(yq.stop_action))
        setAction(&qp->suspendActCmd, yq.stop_action);
    if (yamlNotEmpty(yq.kill_action))
        setAction(&qp->terminateActCmd, yq.kill_action);
    // The resume text is stored as written; the CHKPNT translation applies to the stop and kill
    // actions only.
    if (yamlNotEmpty(yq.resume_action))
        setText(&qp->resumeActCmd, yq.resume_action);
    if (yamlNotEmpty(yq.run_window))
        setText(&qp->windows, yq.run_window);
    if (yamlNotEmpty(yq.dispatch_window))
        setText(&qp->windowsD, yq.dispatch_window);
    if (yq.jobsizes_count > 0 && yq.jobsizes != nullptr)
        applyJobSizes(qp, yq.jobsizes, yq.jobsizes_count);
    // A value other than these leaves both attributes alone, so the queue takes interactive and
    // batch jobs alike unless a bit was set before.
    if (yamlPresent(yq.interactive)) {
        if (strcasecmp(yq.interactive, "no") == 0 || strcasecmp(yq.interactive, "n") == 0)
            qp->qAttrib |= Q_ATTRIB_NO_INTERACTIVE;
        else if (strcasecmp(yq.interactive, "only") == 0)
            qp->qAttrib |= Q_ATTRIB_ONLY_INTERACTIVE;
    }
    if (yamlYes(yq.gpu_enforce))
        qp->qAttrib |= Q_ATTRIB_GPU_ENFORCE;
    // Zero counts as not given, so it cannot replace a nice value the queue already has.
    if (yq.nice != 0 && yq.nice >= -MAX_NICE && yq.nice <= MAX_NICE)
        qp->nice = static_cast<short>(yq.nice);
    if (yamlNotEmpty(yq.processlimit))
        applyDefAndMax(qp, QUEUE_LIMIT_PROCESS, "PROCESSLIMIT", yq.processlimit);
    if (yamlNotEmpty(yq.filelimit))
        applySizeLimit(&qp->rLimits[QUEUE_LIMIT_FILE], yq.filelimit, 0, "%s: FILELIMIT value <%s> cannot be negative");
    // "percore", in lower case only, is a switch in place of a size: it sets the attribute and
    // leaves both memory limits alone.
    if (yamlNotEmpty(yq.memlimit)) {
        if (std::strcmp(yq.memlimit, "percore") == 0)
            qp->qAttrib |= Q_ATTRIB_MEMLIMIT_PER_CORE;
        else
            applyDefAndMax(qp, QUEUE_LIMIT_MEM, "MEMLIMIT", yq.memlimit);
    }
    if (yamlNotEmpty(yq.corelimit))
        applySizeLimit(&qp->rLimits[QUEUE_LIMIT_CORE], yq.corelimit, -1, "%s: CORELIMIT value <%s> cannot be negative");
    if (yamlNotEmpty(yq.swaplimit))
        applySizeLimit(&qp->rLimits[QUEUE_LIMIT_SWAP], yq.swaplimit, 0, "%s: SWAPLIMIT value <%s> cannot be negative");
    if (yq.ts_count > 0 && yq.ts != nullptr)
        applyThresholds(qp, yq.ts, yq.ts_count, windowed, info);
    // The cluster-wide interval goes in first and the queue's own value then overrides it. A
    // negative or unreadable queue value therefore falls back to the cluster-wide one.
    qp->acceptIntvl = conf.params.job_accept_interval;
    if (yamlNotEmpty(yq.job_accept_interval) && yamlInt(yq.job_accept_interval, &v)) {
        if (v >= 0)
            qp->acceptIntvl = v;
        else
            warn(LOG_WARNING, "%s: params: job_accept_interval %s invalid. Ignored", FN, yq.job_accept_interval);
    }
    if (yamlNotEmpty(yq.admins)) {
        // The queue takes over the returned text. The old list is freed only once the new one
        // exists, so an invalid value keeps the former administrators.
        if (char *admins = parseAdmins(yq.admins, READ_EXPAND, YAML_FILE, &line)) {
            std::free(qp->admins);
            qp->admins = admins;
        } else {
            warn(LOG_WARNING, "%s: Queue <%s> administrators invalid <%s>", FN, yq.name, yq.admins);
        }
    }
    if (yamlNotEmpty(yq.pre_post_exec_user))
        setText(&qp->prepostUsername, yq.pre_post_exec_user);
    if (yamlNotEmpty(yq.resume_cond))
        setText(&qp->resumeCond, yq.resume_cond);
    if (yamlNotEmpty(yq.stop_cond))
        setText(&qp->stopCond, yq.stop_cond);
    if (yamlNotEmpty(yq.terminate_when) && terminateWhen(qp, yq.terminate_when, YAML_FILE, &line, "") < 0)
        vnserrno = SE_CONF_WARNING;
    if (yamlNotEmpty(yq.ownership_hosts))
        setText(&qp->ownership_hosts, yq.ownership_hosts);
    if (yamlLowerYes(yq.dedicated))
        qp->qAttrib |= Q_ATTRIB_DEDICATED;
    // A queue's own cgroup text replaces the cluster-wide mask entirely; the two are not merged.
    int mask = cgroup_str2int(conf.params.cgroup);
    if (yamlNotEmpty(yq.cgroup))
        mask = cgroup_str2int(yq.cgroup);
    // The remove bit wins over every other bit in the mask and turns the setting off for the
    // queue.
    qp->cgroup = (mask & VN_CGROUP_REMOVE) != 0 ? 0 : mask;
    if (yamlYes(yq.vgpu))
        qp->qAttrib |= Q_ATTRIB_VGPU;
    if (yamlPresent(yq.ptime_limit)) {
        // Minutes become seconds in 64 bits: a limit past the 32-bit range is
        // as invalid as a text that is no number.
        const bool valid = yamlInt(yq.ptime_limit, &v) && v > 0 &&
                           static_cast<std::int64_t>(v) * 60 <= QUEUE_LIMIT_MAX_SECONDS;
        // A valid 90 is stored as 5400 seconds; the check above has already bounded the product,
        // so the plain int multiplication is enough.
        if (valid)
            qp->rLimits[QUEUE_LIMIT_PTIME] = v * 60;
        else
            warn(LOG_WARNING, "%s: queue <%s> ptime_limit value <%s> invalid; ignored", FN, yq.name, yq.ptime_limit);
    }
}

// The first conversion: one batch queue per distinct YAML name, in order.
queueConf *makeQueues(const vornConf &conf)
{
    // Allocates the store and two parallel arrays, in which the threshold record at an index
    // belongs to the queue at that index. Only names and initial values are set here;
    // processQueueConf applies the keys afterwards.
    auto *result = static_cast<queueConf *>(std::calloc(1, sizeof(queueConf)));
    // At least one element is requested, because calloc may return null for a size of zero and
    // that would look like a failure.
    const auto room = static_cast<std::size_t>(conf.queues_count > 0 ? conf.queues_count : 1);
    if (result != nullptr) {
        result->queues = static_cast<queueInfoEnt *>(std::calloc(room, sizeof(queueInfoEnt)));
        result->thresholdConf = static_cast<thresholdConf *>(std::calloc(room, sizeof(thresholdConf)));
    }
    if (result == nullptr || result->queues == nullptr || result->thresholdConf == nullptr) {
        // The store came zeroed from calloc, so an array that was not allocated is a null pointer
        // and free accepts it.
        if (result != nullptr) {
            std::free(result->queues);
            std::free(result->thresholdConf);
        }
        std::free(result);
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN, "calloc", static_cast<int>(room * sizeof(queueInfoEnt)));
        vnserrno = SE_CONF_FATAL;
        return nullptr;
    }
    std::unordered_map<std::string, int> seen;
    for (int i = 0; i < conf.queues_count; ++i) {
        const char *name = conf.queues[i].name;
        if (name == nullptr)
            continue;
        // emplace inserts only a new name, paired with the index its queue is about to get. For
        // the names a, b, a the third insert fails, and numQueues ends at 2.
        if (!seen.emplace(name, result->numQueues).second) {
            warn(LOG_WARNING, "%s: the queue #%d with name <%s> redefined, ignoring", FN, i, name);
            continue;
        }
        queueInfoEnt *qp = &result->queues[result->numQueues];
        initQueueInfo(qp);
        qp->queue = strdup(name);
        qp->schedDelay = 0;
        ++result->numQueues;
    }
    return result;
}

// The work table holds shells of the result's queues, as after a text read;
// they are refreshed after every conversion so that no shell keeps a text the
// conversion replaced.
bool mirrorQueues()
{
    // The shells are shallow copies: their text and array pointers are the store's own, so freeing
    // through a shell would break the store. An empty table is filled and marked as handed over; a
    // filled one is refreshed in place.
    if (numofqueues == 0) {
        for (int i = 0; i < storeQueues->numQueues; ++i) {
            std::size_t bytes = 0;
            if (!growTable(reinterpret_cast<void ***>(&queues), numofqueues, &queuesize, &bytes))
                return false;
            auto *shell = static_cast<queueInfoEnt *>(std::malloc(sizeof(queueInfoEnt)));
            if (shell == nullptr)
                return false;
            *shell = storeQueues->queues[i];
            queues[numofqueues++] = shell;
        }
        queuesHandedOver = true;
        tablesChanged();
        return true;
    }
    // Shells and queues are matched by index, so the refresh runs only for a table that was handed
    // over and still has the same number of entries. Any other table is left alone, which is not
    // an error.
    if (queuesHandedOver && numofqueues == storeQueues->numQueues)
        for (int i = 0; i < numofqueues; ++i)
            *queues[i] = storeQueues->queues[i];
    return true;
}

}  // namespace

// Reads "default maximum" into the run limits. With two or more words the first is the default and
// the second the maximum; a single word sets the maximum only. Null arguments change nothing.
extern "C" int parseCpuAndRunLimit2(struct queueInfoEnt *qp, const char *key, const char *value)
try {
    static const char fn[] = "parseCpuAndRunLimit2";
    if (qp == nullptr || key == nullptr || value == nullptr)
        return 0;
    int line = 0;
    const std::vector<std::string> words = yamlWords(value);
    char *spec = nullptr;
    // A negative limit means there is nothing to store, so the queue keeps its present value.
    int limit = -1;
    std::size_t next = 0;
    if (words.size() >= 2) {
        parseLimitAndSpec(words[0].c_str(), &limit, &spec, nullptr, key, qp, YAML_FILE, &line);
        if (limit >= 0)
            qp->defLimits[QUEUE_LIMIT_RUN] = limit;
        next = 1;
    }
    if (!words.empty()) {
        // The maximum keeps the default's host specification; its own would
        // replace the one given to compare with.
        char *maxSpec = nullptr;
        // next is 1 when a default was read and 0 otherwise, so this is always the maximum. The
        // default's specification, or null, is passed along for comparison.
        parseLimitAndSpec(words[next].c_str(), &limit, &maxSpec, spec, key, qp, YAML_FILE, &line);
        std::free(maxSpec);
        if (limit >= 0)
            qp->rLimits[QUEUE_LIMIT_RUN] = limit;
    }
    std::free(spec);
    if (words.size() > 2) {
        // The rest of the value as written, from the third word on.
        const char *rest = value;
        // Stepping over two words in the original text keeps its spacing for the message: "10 20
        // 30  40" leaves "30  40".
        for (int w = 0; w < 2; ++w) {
            while (isYamlBlank(*rest))
                ++rest;
            while (*rest != '\0' && !isYamlBlank(*rest))
                ++rest;
        }
        while (isYamlBlank(*rest))
            ++rest;
        warn(LOG_ERR, "%s: Configured %s for queue has extra parameters: %s, ignored", fn, key, rest);
    }
    // def is a reference, so the assignment below changes the queue itself. The pair is compared
    // only when both limits are set: a default of 50 with a maximum of 30 becomes 30, while an
    // unlimited value on either side is left alone.
    int &def = qp->defLimits[QUEUE_LIMIT_RUN];
    const int max = qp->rLimits[QUEUE_LIMIT_RUN];
    if (def != INFINIT_INT && max != INFINIT_INT && def > max) {
        vnSysLog(LOG_ERR,
                 "%s: The default %s %d should not be greater than the max %s %d; ignoring the default %s and using max %s also as default %s",
                 fn, key, def, key, max, key, key, key);
        def = max;
    }
    return 0;
} catch (const std::exception &) {
    // The string and vector work can throw, and an exception must not leave a function with C
    // linkage that C code may call.
    return vorn::memoryFailure(0, vnserrno, SE_NO_MEM);
}

// Builds the store on the first call and applies the YAML keys on every call. The returned pointer
// is the shared store, not a copy, so the caller must not free it. A null conf just returns the
// current store, which is null before any read.
extern "C" struct queueConf *processQueueConf(struct vornConf *conf, struct vnInfo *info)
try {
    if (conf == nullptr)
        return storeQueues;
    if (storeQueues == nullptr) {
        storeQueues = makeQueues(*conf);
        if (storeQueues == nullptr)
            return nullptr;
    }
    // A result of the text reader has no windowed thresholds yet.
    if (storeQueues->thresholdConf == nullptr && storeQueues->numQueues > 0) {
        storeQueues->thresholdConf =
            static_cast<thresholdConf *>(std::calloc(static_cast<std::size_t>(storeQueues->numQueues), sizeof(thresholdConf)));
        if (storeQueues->thresholdConf == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN, "calloc",
                     static_cast<int>(storeQueues->numQueues * sizeof(thresholdConf)));
            vnserrno = SE_CONF_FATAL;
            return nullptr;
        }
    }
    // The index is rebuilt on each call because the queues may have come from the text reader in
    // another order. Unnamed queues are left out, and for equal names the first position is kept.
    std::unordered_map<std::string, int> position;
    for (int i = 0; i < storeQueues->numQueues; ++i)
        if (storeQueues->queues[i].queue != nullptr)
            position.emplace(storeQueues->queues[i].queue, i);
    for (int i = 0; i < conf->queues_count; ++i) {
        const queue &yq = conf->queues[i];
        if (yq.name == nullptr)
            continue;
        const auto found = position.find(yq.name);
        // Once a store exists its set of queues is fixed here: a YAML queue whose name is not in
        // it is skipped and adds no batch queue.
        if (found == position.end())
            continue;
        // The windowed thresholds go with the batch queue, whatever the
        // position of the YAML entry.
        applyKeys(*conf, yq, &storeQueues->queues[found->second], &storeQueues->thresholdConf[found->second], info);
    }
    // This has to follow the whole loop: applyKeys frees texts and arrays that the shells still
    // point to until they are copied again.
    if (!mirrorQueues()) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", FN, "malloc");
        vnserrno = SE_CONF_FATAL;
        return nullptr;
    }
    return storeQueues;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

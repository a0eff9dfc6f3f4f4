// The batch queues file: Queue sections of KEY = value lines, the queue work
// table they fill, the requeue exit values, and the queues result.
#include "conf/confstore.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/cedge.h"
#include "conf/nameutil.h"
#include "core/linereader.h"
#include "core/util.h"
#include "vorn/batch_error.h"
#include "vorn/confsection.h"
#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/thresholds.h"

using namespace vorn::conf;

namespace {

// Shared by controls() and sharing(), which refuse one key of the pair each. The conversions after
// the first three, which warn() fills, take the queue name.
const char *const slotConflict =
    " %s: File %s in section Queue ending at line %d: SLOT_RESERVE cannot be specified with SLOT_MEMORY_RESERVE for queue <%s>;ignoring";

// Texts of commands and checkpoint values hold fewer characters than this.
constexpr std::size_t COMMAND_SIZE = 4096;
// A description keeps at most this many characters.
constexpr std::size_t DESCRIPTION_MAX = 40959;
// The highest migration threshold in minutes.
constexpr int MIG_BOUND = 35791394;
// Requeue exit values run from -1 ("!0") to 255.
constexpr int EXIT_VALUE_UP = 256;
// my_atoi is given exclusive bounds throughout, so -2 and 256 admit -1 to 255. A value outside
// them comes back as INFINIT_INT.
constexpr int EXIT_VALUE_BOT = -2;
constexpr int NICE_BOUND = 32767;

// The named keys of a Queue section, after the load indices.
enum QueueKey {
    QK_QUEUE_NAME, QK_PRIORITY, QK_NICE, QK_UJOB_LIMIT, QK_PJOB_LIMIT, QK_RUN_WINDOW, QK_CPULIMIT, QK_FILELIMIT,
    QK_DATALIMIT, QK_STACKLIMIT, QK_CORELIMIT, QK_MEMLIMIT, QK_RUNLIMIT, QK_USERS, QK_HOSTS, QK_EXCLUSIVE,
    QK_DESCRIPTION, QK_MIG, QK_QJOB_LIMIT, QK_POLICIES, QK_DISPATCH_WINDOW, QK_USER_SHARES, QK_DEFAULT_HOST_SPEC,
    QK_PROCLIMIT, QK_ADMINISTRATORS, QK_PRE_EXEC, QK_POST_EXEC, QK_REQUEUE_EXIT_VALUES, QK_HJOB_LIMIT, QK_RES_REQ,
    QK_SLOT_RESERVE, QK_RESUME_COND, QK_STOP_COND, QK_JOB_STARTER, QK_SWAPLIMIT, QK_PROCESSLIMIT, QK_JOB_CONTROLS,
    QK_TERMINATE_WHEN, QK_NEW_JOB_SCHED_DELAY, QK_INTERACTIVE, QK_JOB_ACCEPT_INTERVAL, QK_BACKFILL,
    QK_IGNORE_DEADLINE, QK_CHKPNT, QK_RERUNNABLE, QK_ENQUE_INTERACTIVE_AHEAD, QK_ROUND_ROBIN_POLICY,
    QK_PRE_POST_EXEC_USER, QK_FAIRSHARE, QK_PREEMPTION, QK_OWNERSHIP, QK_SLOT_MEMORY_RESERVE, QK_HOSTS_SHARES,
    // QUEUE_KEYS stays last so that it equals the number of named keys, 55 here. It sizes
    // queueKeyNames and the key list, so a new key belongs before it.
    QK_SHARE_ENFORCE, QK_JOB_SIZE_LIST, QUEUE_KEYS
};

// The order must match QueueKey, since one enumerator indexes both. A name added at a different
// place than its enumerator would make later keys read each other's values.
const char *const queueKeyNames[QUEUE_KEYS] = {
    "QUEUE_NAME", "PRIORITY", "NICE", "UJOB_LIMIT", "PJOB_LIMIT", "RUN_WINDOW", "CPULIMIT", "FILELIMIT",
    "DATALIMIT", "STACKLIMIT", "CORELIMIT", "MEMLIMIT", "RUNLIMIT", "USERS", "HOSTS", "EXCLUSIVE",
    "DESCRIPTION", "MIG", "QJOB_LIMIT", "POLICIES", "DISPATCH_WINDOW", "USER_SHARES", "DEFAULT_HOST_SPEC",
    "PROCLIMIT", "ADMINISTRATORS", "PRE_EXEC", "POST_EXEC", "REQUEUE_EXIT_VALUES", "HJOB_LIMIT", "RES_REQ",
    "SLOT_RESERVE", "RESUME_COND", "STOP_COND", "JOB_STARTER", "SWAPLIMIT", "PROCESSLIMIT", "JOB_CONTROLS",
    "TERMINATE_WHEN", "NEW_JOB_SCHED_DELAY", "INTERACTIVE", "JOB_ACCEPT_INTERVAL", "BACKFILL",
    "IGNORE_DEADLINE", "CHKPNT", "RERUNNABLE", "ENQUE_INTERACTIVE_AHEAD", "ROUND_ROBIN_POLICY",
    "PRE_POST_EXEC_USER", "FAIRSHARE", "PREEMPTION", "OWNERSHIP", "SLOT_MEMORY_RESERVE", "HOSTS_SHARES",
    "SHARE_ENFORCE", "JOB_SIZE_LIST"};

// The section's key list: the load indices of the reordered dictionary, then
// the named keys; rebuilt for every section and kept until the next.
std::vector<keymap> queueKeys;

// The word buffer of a_getNextWord_.
std::string parenWord;

// Matches anywhere in the text and ignores case, so a longer word that holds the searched one
// matches too.
bool containsNoCase(const char *text, const char *word) { return strcasestr(text, word) != nullptr; }

// The queue being read, released unless it went into the work table.
struct WorkQueue {
    // Owns the strings and arrays that the section's steps hang on it, so a step may simply return
    // false and leave the cleanup to the destructor.
    queueInfoEnt q;
    // Set once addQueue has taken the members over; from then on the destructor must leave them
    // alone.
    bool added = false;
    WorkQueue() { initQueueInfo(&q); }
    ~WorkQueue()
    {
        if (!added)
            freeQueueInfo(&q);
    }
    // A copy would hold the same pointers and release them a second time.
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;
};

// Releases the values read into the key list on any way out of QueueSection::read(), early returns
// and exceptions included.
struct KeyValues {
    keymap *keys;
    ~KeyValues() { freekeyval(keys); }
};

// Turns one Queue section into one queue record. read() sets up the key list and the record, and
// the private steps then move values from the one to the other. A step that returns false drops
// the whole queue; a step that only warns leaves the key out or stores INFINIT_INT and goes on.
// Steps report through vnserrno, where SE_NO_MEM must survive because vnReadQueue stops the whole
// read on it.
class QueueSection {
public:
    QueueSection(lsConf *conf, const char *fname, int *lineNum, vnInfo *info, int options)
        : conf_(conf), fname_(fname), lineNum_(lineNum), info_(info), options_(options)
    {
    }

    bool read();

private:
    static constexpr const char *fn = "do_Queues";

    // The named keys follow the load indices, so the enumerator is an offset. With 11 indices,
    // QK_NICE (2) is entry 13.
    const keymap &key(QueueKey k) const { return keys_[info_->numIndx + k]; }
    // Treats a key with an empty value like a key that is not there. present() keeps the two
    // apart, so the choice between them decides what an empty value does.
    const char *given(QueueKey k) const
    {
        const char *v = key(k).val;
        return v != nullptr && *v != '\0' ? v : nullptr;
    }
    // Null only when the key has no value at all. An empty string is returned as it is, which lets
    // an empty DESCRIPTION be stored and an empty key still count in the conflict checks.
    const char *present(QueueKey k) const { return key(k).val; }
    // Set by name_(), so messages that print it belong after that step.
    const char *name() const { return q().queue; }
    queueInfoEnt &q() const { return work_->q; }

    // The format has to begin with conversions for the function name, the file and the line, in
    // that order. The extra arguments go straight to a printf-style call, so a std::string must be
    // passed as c_str().
    template <typename... Args>
    void warn(const char *format, Args... args) const
    {
        vnSysLog(LOG_ERR, format, fn, fname_, *lineNum_, args...);
        vnserrno = SE_CONF_WARNING;
    }
    // Logs a failed copy; the queue is dropped.
    bool noMemory(std::size_t size) const
    {
        // Returns false so that a step can end with "return noMemory(...)".
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(size));
        vnserrno = SE_NO_MEM;
        return false;
    }
    // Replaces a string member with its own copy of text. The old string is freed only after the
    // copy succeeded, so a failure leaves the member valid for the destructor to release.
    bool copy(char **field, const char *text) const
    {
        char *c = strdup(text);
        if (c == nullptr)
            return noMemory(std::strlen(text) + 1);
        std::free(*field);
        *field = c;
        return true;
    }

    bool opening();
    bool name_();
    void counts();
    bool windowsAndSpec();
    void sizeLimits();
    bool lists();
    bool hosts();
    bool checkpoint();
    void flags();
    bool texts();
    bool controls();
    bool sharing();
    bool jobSizes();
    bool thresholds();

    lsConf *conf_;
    const char *fname_;
    // Shared with the caller and moved on by the section reader, which is why messages print its
    // current value, mostly the line where the section ended.
    int *lineNum_;
    vnInfo *info_;
    int options_;
    // Points into queueKeys, so that vector must not be resized while a section is being read.
    keymap *keys_ = nullptr;
    // Points to a local of read() and is valid only while read() runs.
    WorkQueue *work_ = nullptr;
};

// Reads the section body into the key list. Nothing may look at a key value before this has
// returned true.
bool QueueSection::opening()
{
    char *line = openHorizontalSection(
        conf_, fname_, lineNum_, fn, "queue",
        "%s: File %s at line %d: Vertical Queue section not implented yet; use horizontal format; ignoring section");
    // No usable opening line means there is nothing to read values from, so the queue is dropped
    // here.
    if (line == nullptr)
        return false;
    if (readHvalues_conf(keys_, line, conf_, fname_, lineNum_, 0, "Queue") < 0) {
        vnSysLog(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignoring this Queue section", fn, fname_,
                 *lineNum_);
        vnserrno = SE_CONF_WARNING;
        return false;
    }
    return true;
}

// Settles the queue's name before any other key is looked at, because the later messages print it.
// A missing, reserved or already used name drops the section.
bool QueueSection::name_()
{
    const char *queue = given(QK_QUEUE_NAME);
    if (queue == nullptr) {
        warn("%s: File %s in section Queue ending at line %d: Queue name is not given; ignoring section");
        return false;
    }
    if (std::strcmp(queue, "default") == 0) {
        warn("%s: File %s in section Queue ending at line %d: Queue name <%s> is a reserved word; ignoring the queue section",
             queue);
        return false;
    }
    // Looks among the queues already read, so when two sections share a name the earlier one stays
    // and the later one is ignored.
    if (getQueueData(queue) != nullptr) {
        warn("%s: File %s in section Queue ending at line %d: Duplicate queue name <%s>; ignoring section", queue);
        return false;
    }
    return copy(&q().queue, queue);
}

// Reads the plain numbers. None of them can drop the queue: a bad value is reported, and except
// for NICE the member is then left at INFINIT_INT.
void QueueSection::counts()
{
    if (const char *v = given(QK_PRIORITY)) {
        q().priority = my_atoi(v, INFINIT_INT, 0);
        if (q().priority == INFINIT_INT)
            warn("%s: File %s in section Queue ending at line %d: Priority value <%s> isn't a positive integer between 1 and %d; ignored",
                 v, INFINIT_INT - 1);
    } else {
        // A queue without PRIORITY gets the lowest accepted priority, 1, while an invalid PRIORITY
        // leaves INFINIT_INT in the member.
        q().priority = 1;
    }
    if (const char *v = given(QK_NICE)) {
        // The value is checked as an int before it is narrowed. Both bounds fit a short, so the
        // cast below cannot change an accepted value, and a rejected one leaves the initial nice
        // value in place.
        const int nice = my_atoi(v, NICE_BOUND, -NICE_BOUND);
        if (nice == INFINIT_INT)
            warn("%s: File %s in section Queue ending at line %d: Nice value <%s> must be an integer; ignored", v);
        else
            q().nice = static_cast<short>(nice);
    }
    // The job limits are read in the order of the key table, PJOB_LIMIT (a
    // float) between UJOB_LIMIT and QJOB_LIMIT, so that their messages keep
    // that order.
    auto jobLimit = [&](QueueKey key, int *field, const char *message) {
        // The lower bound -1 is exclusive, so 0 is a valid limit. A rejected value stays in the
        // member as INFINIT_INT, and the message names INFINIT_INT - 1 as the highest value
        // allowed.
        if (const char *v = given(key)) {
            *field = my_atoi(v, INFINIT_INT, -1);
            if (*field == INFINIT_INT)
                warn(message, v, INFINIT_INT - 1);
        }
    };
    jobLimit(QK_UJOB_LIMIT, &q().userJobLimit,
             "%s: File %s in section Queue ending at line %d: UJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %d; ignored");
    if (const char *v = given(QK_PJOB_LIMIT)) {
        // The same scheme as the integer limits, with INFINIT_FLOAT as the mark for a rejected
        // value.
        q().procJobLimit = my_atof(v, INFINIT_FLOAT, -1.0f);
        if (q().procJobLimit == INFINIT_FLOAT)
            warn("%s: File %s in section Queue ending at line %d: PJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %f; ignored",
                 v, static_cast<double>(INFINIT_FLOAT));
    }
    jobLimit(QK_QJOB_LIMIT, &q().maxJobs,
             "%s: File %s in section Queue ending at line %d: QJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %d; ignored");
    jobLimit(QK_HJOB_LIMIT, &q().hostJobLimit,
             "%s: File %s in section Queue ending at line %d: HJOB_LIMIT value <%s> isn't a non-negative integer between 0 and %d; ignored");
}

// Reads the time windows, the default host specification and the CPU and run limits. Only running
// out of memory makes it fail.
bool QueueSection::windowsAndSpec()
{
    for (auto [k, field] : {std::pair{QK_RUN_WINDOW, &q().windows}, std::pair{QK_DISPATCH_WINDOW, &q().windowsD}}) {
        const char *v = given(k);
        if (v == nullptr)
            continue;
        // parsewindow reports bad syntax through vnerrno, so an error left from earlier has to be
        // cleared first or a good window would be reported as a bad one.
        vnerrno = 0;
        std::free(*field);
        *field = parsewindow(v, fname_, lineNum_, "Queue");
        // The syntax error is turned into a warning for the whole read and cleared again, so that
        // it does not reach later code as an error of its own.
        if (vnerrno == VNERR_CONF_SYNTAX) {
            vnerrno = 0;
            vnserrno = SE_CONF_WARNING;
        }
    }
    if (const char *v = given(QK_DEFAULT_HOST_SPEC)) {
        // The value may name a host model or a host, and the model is tried first. With options 0
        // neither is looked up and the text is stored unchecked.
        if (options_ != 0 && getModelFactor(v, info_) == nullptr && getHostFactor(v) == nullptr)
            warn("%s: File %s in section Queue ending at line %d: Invalid value <%s> for %s; ignored", v,
                 "DEFAULT_HOST_SPEC");
        else if (!copy(&q().defaultHostSpec, v))
            return false;
    }
    // Runs after DEFAULT_HOST_SPEC has been stored in the record that it receives. Its result is
    // not looked at, so a memory failure is learned from vnserrno on the next line.
    parseCpuAndRunLimit(keys_, &q(), fname_, lineNum_, fn, info_, options_);
    return vnserrno != SE_NO_MEM;
}

// Reads the resource limits from a table. A rejected value is reported and the queue is kept.
void QueueSection::sizeLimits()
{
    // A null message marks a "[default] maximum" pair.
    struct Limit {
        QueueKey key;
        int slot;
        // Exclusive lower bound: CORELIMIT uses -1 and so accepts 0, while the entries with bound
        // 0 start at 1.
        int bot;
        const char *message;
    };
    const Limit limits[] = {
        {QK_FILELIMIT, QUEUE_LIMIT_FILE, 0,
         "%s: File %s in section Queue ending at line %d: FILELIMIT value <%s> isn't a positive integer between 0 and %d; ignored"},
        {QK_DATALIMIT, QUEUE_LIMIT_DATA, 0, nullptr},
        {QK_STACKLIMIT, QUEUE_LIMIT_STACK, 0,
         "%s: File %s in section Queue ending at line %d: STACKLIMIT value <%s> isn't a positive integer between 0 and %d; ignored"},
        {QK_CORELIMIT, QUEUE_LIMIT_CORE, -1,
         "%s: File %s in section Queue ending at line %d: CORELIMIT value <%s> isn't a non-negative integer between -1 and %d; ignored"},
        {QK_MEMLIMIT, QUEUE_LIMIT_MEM, 0, nullptr},
        {QK_SWAPLIMIT, QUEUE_LIMIT_SWAP, 0,
         "%s: File %s in section Queue ending at line %d: SWAPLIMIT value <%s> isn't a positive integer between 0 and %d; ignored"},
        {QK_PROCESSLIMIT, QUEUE_LIMIT_PROCESS, 0, nullptr},
    };
    for (const Limit &l : limits) {
        const char *v = given(l.key);
        if (v == nullptr)
            continue;
        if (l.message == nullptr) {
            // Passes the whole key entry, because one value may carry two numbers: the default
            // goes to defLimits and the maximum to rLimits, both in the same slot.
            parseDefAndMaxLimits(&key(l.key), &q().defLimits[l.slot], &q().rLimits[l.slot], fname_, lineNum_, fn);
            continue;
        }
        q().rLimits[l.slot] = my_atoi(v, INFINIT_INT, l.bot);
        if (q().rLimits[l.slot] == INFINIT_INT)
            warn(l.message, v, INFINIT_INT);
    }
    if (const char *v = given(QK_PROCLIMIT))
        if (parseProcLimit(v, &q(), fname_, lineNum_, fn) == 0)
            vnserrno = SE_CONF_WARNING;
}

// Fills the user list. A missing USERS or one that names all users returns early and stores no
// list, so a USERS value that yields nobody has to drop the queue; going on without a list would
// look the same as admitting everyone.
bool QueueSection::lists()
{
    static const char section[] = " in section  Queue ending";
    const char *v = present(QK_USERS);
    if (v == nullptr || searchAll(v))
        return true;
    // The returned list is handed to the queue record, which replaces and later releases it.
    char *list = parseGroups(v, fname_, *lineNum_, section, 1, options_);
    if (list != nullptr) {
        std::free(q().userList);
        q().userList = list;
        return true;
    }
    // The order of the tests matters: memory is checked first so that SE_NO_MEM is not overwritten
    // by the SE_CONF_WARNING that both other branches set.
    if (vnserrno == SE_NO_MEM)
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "parseGroups");
    else if (numofugroups >= MAX_GROUPS)
        warn("%s: File %s in section Queue ending at line %d:  Number of user group <%d> is equal to or greater than MAX_GROUPS <%d>; ignoring the queue for <%s>; ignoring the queue",
             numofugroups, MAX_GROUPS, name());
    else
        warn("%s: File %s in section Queue ending at line %d: No valid user or user group specified in USERS for <%s>; ignoring the queue",
             name());
    return false;
}

// Fills the host list in two stages: exclusions marked with '~' are first resolved to a plain
// list, then the result goes through parseGroups. A missing HOSTS stores no list and keeps the
// queue.
bool QueueSection::hosts()
{
    static const char section[] = " in section  Queue ending";
    const char *v = present(QK_HOSTS);
    if (v == nullptr)
        return true;
    if (std::strcmp(v, "none") == 0) {
        warn("%s: File %s in section Queue at line %d: \"none\" specified , queue ignored");
        return false;
    }
    // Common ending for a HOSTS value that leaves no host. The queue is dropped, since keeping it
    // without a list would look like HOSTS had not been given.
    auto noHosts = [&] {
        warn("%s: File %s in section Queue ending at line %d: No valid hosts or host group specified in HOSTS for <%s>; ignoring the queue",
             name());
        return false;
    };
    std::string value = v;
    // READ_NO_EXPAND leaves the '~' text as written, and it then goes to parseGroups unchanged.
    if (value.find('~') != std::string::npos && !(options_ & READ_NO_EXPAND)) {
        vnSysLog(LOG_DEBUG, "resolveBatchNegHosts: for do_Queues the string is '%s'", value.c_str());
        char *out = nullptr;
        // A positive result means that hosts were excluded, 0 that there was none to exclude, and
        // a negative one that no list came out. In the first two cases out holds the text to use.
        const int result = resolveBatchNegHosts(value.c_str(), &out, 1);
        if (result > 0)
            vnSysLog(LOG_DEBUG, "resolveBatchNegHosts: for do_Queues the string is replaced with '%s'", out);
        else if (result == 0) {
            vnSysLog(LOG_WARNING, "%s: File %s at line %d: there are no hosts found to exclude, replaced with '%s'", fn,
                     fname_, *lineNum_, out);
            vnserrno = SE_CONF_WARNING;
        }
        // The text is copied into value before out is freed; v still points to the original text
        // for the message below.
        if (result >= 0)
            value = out;
        std::free(out);
        // Tested before the general negative case, because noHosts() would set SE_CONF_WARNING and
        // hide the memory failure from vnReadQueue.
        if (result == LIST_NOMEM) {
            vnserrno = SE_NO_MEM;
            return false;
        }
        if (result == LIST_EMPTY)
            vnSysLog(LOG_WARNING, "%s: '%s' The result is that all the hosts are to be excluded.", fn, v);
        if (result < 0)
            return noHosts();
    }
    char *list = parseGroups(value.c_str(), fname_, *lineNum_, section, 2, options_);
    if (list == nullptr) {
        if (vnserrno != SE_NO_MEM)
            return noHosts();
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "parseGroups");
        return false;
    }
    std::free(q().hostList);
    q().hostList = list;
    return true;
}

// Reads CHKPNT as a directory and an optional period in minutes. "/ckpt 10" gives the directory
// "/ckpt" and a period of 600 seconds; without a second word the period is 0. An overlong value is
// only skipped, but an invalid period drops the queue.
bool QueueSection::checkpoint()
{
    const char *v = given(QK_CHKPNT);
    if (v == nullptr)
        return true;
    if (std::strlen(v) >= COMMAND_SIZE) {
        warn("%s: File %s in section Queue ending at line %d: CHKPNT of the queue <%s> is too long <%s>; ignoring", name(),
             v);
        return true;
    }
    const std::vector<std::string> words = splitWords(v);
    int period = 0;
    // A period beyond what its seconds can hold is as invalid as a negative one.
    const bool fits = words.size() < 2 || decimalPrefix(words[1].c_str(), &period);
    // The limit is divided by 60 instead of multiplying the period, so the check itself cannot
    // overflow and the multiplication further down stays within QUEUE_LIMIT_MAX_SECONDS.
    if (!fits || period < 0 || period > QUEUE_LIMIT_MAX_SECONDS / 60) {
        warn("%s: File %s in section Queue ending at line %d:  options for CHKPNT of the queue <%s> is invalid ; ignoring",
             name());
        vnSysLog(LOG_ERR, "%s: invalid checkpoint period", fn);
        return false;
    }
    // A value made only of blanks has no words and stores an empty directory. The copy comes
    // before the attribute, so Q_ATTRIB_CHKPNT is set only on a queue that has a directory string.
    if (!copy(&q().chkpntDir, words.empty() ? "" : words[0].c_str()))
        return false;
    q().qAttrib |= Q_ATTRIB_CHKPNT;
    q().chkpntPeriod = period * 60;
    return true;
}

// Collects the attribute bits and two intervals. Nothing here drops the queue; unknown values are
// reported and passed over.
void QueueSection::flags()
{
    if (const char *v = present(QK_RERUNNABLE)) {
        if (strcasecmp(v, "y") == 0 || strcasecmp(v, "yes") == 0) {
            q().qAttrib |= Q_ATTRIB_RERUNNABLE;
        } else {
            // An unknown word clears the bit just as "no" does, and is reported as well.
            q().qAttrib &= ~Q_ATTRIB_RERUNNABLE;
            if (strcasecmp(v, "n") != 0 && strcasecmp(v, "no") != 0)
                warn("%s: File %s in section Queue ending at line %d:  options for RERUNNABLE of the queue <%s> is not y|yes|n|no; ignoring",
                     name(), v);
        }
    }
    const std::pair<QueueKey, int> binary[] = {{QK_EXCLUSIVE, Q_ATTRIB_EXCLUSIVE},
                                               {QK_BACKFILL, Q_ATTRIB_BACKFILL},
                                               {QK_IGNORE_DEADLINE, Q_ATTRIB_IGNORE_DEADLINE},
                                               {QK_ROUND_ROBIN_POLICY, Q_ATTRIB_ROUND_ROBIN}};
    // The pairs give the attribute bit for a yes-or-no key, and the key name is passed along for
    // the parser's messages.
    for (const auto &[k, bit] : binary)
        addBinaryAttributes(fname_, lineNum_, &q(), &key(k), bit, queueKeyNames[k]);
    // Two bits describe three states: "no" and "only" set one each, and "yes" sets neither, the
    // same as leaving the key out.
    if (const char *v = present(QK_INTERACTIVE)) {
        if (strcasecmp(v, "n") == 0 || strcasecmp(v, "no") == 0)
            q().qAttrib |= Q_ATTRIB_NO_INTERACTIVE;
        else if (strcasecmp(v, "only") == 0)
            q().qAttrib |= Q_ATTRIB_ONLY_INTERACTIVE;
        else if (strcasecmp(v, "y") != 0 && strcasecmp(v, "yes") != 0)
            warn("%s: File %s in section Queue ending at line %d: INTERACTIVE value <%s> isn't one of 'Y', 'y', 'N', 'n' or 'ONLY'; ignored",
                 v);
    }
    const std::tuple<QueueKey, int *, const char *> intervals[] = {
        {QK_JOB_ACCEPT_INTERVAL, &q().acceptIntvl,
         "%s: File %s in section Queue ending at line %d: JOB_ACCEPT_INTERVAL value <%s> isn't an integer greater than -1; ignored"},
        {QK_NEW_JOB_SCHED_DELAY, &q().schedDelay,
         "%s: File %s in section Queue ending at line %d: NEW_JOB_SCHED_DELAY value <%s> isn't an integer greater than -1; ignored"}};
    // The bound -1 is exclusive, so an interval of 0 is accepted. A rejected value leaves
    // INFINIT_INT in the member.
    for (const auto &[k, field, message] : intervals) {
        if (const char *v = given(k)) {
            *field = my_atoi(v, INFINIT_INT, -1);
            if (*field == INFINIT_INT)
                warn(message, v);
        }
    }
    if (const char *v = present(QK_POLICIES)) {
        // The words are judged one by one, so an unknown word does not stop a later EXCLUSIVE from
        // counting. The bit is the one that the EXCLUSIVE key uses.
        for (const std::string &word : splitWords(v)) {
            if (strcasecmp(word.c_str(), "EXCLUSIVE") == 0)
                q().qAttrib |= Q_ATTRIB_EXCLUSIVE;
            else
                warn("%s: File %s in section Queue ending at line %d: POLICIES value <%s> unrecognizable; ignored",
                     word.c_str());
        }
    }
}

// Copies the text values into the record. Texts that are too long are cut or left out with a
// warning; only a failed allocation returns false.
bool QueueSection::texts()
{
    if (const char *v = present(QK_DESCRIPTION)) {
        std::string text = v;
        if (text.size() > DESCRIPTION_MAX + 1) {
            warn("%s: File %s in section Queue ending at line %d: Too many characters in DESCRIPTION of the queue; truncated");
            text.erase(DESCRIPTION_MAX);
        }
        if (!copy(&q().description, text.c_str()))
            return false;
    }
    if (const char *v = given(QK_MIG)) {
        q().mig = my_atoi(v, MIG_BOUND, -1);
        // INFINIT_INT stays in mig and stands for no migration threshold.
        if (q().mig == INFINIT_INT)
            warn("%s: File %s in section Queue ending at line %d: Invalid value <%s> for MIG; no MIG threshold is assumed", v);
    }
    if (const char *v = given(QK_ADMINISTRATORS); v != nullptr && !copy(&q().admins, v))
        return false;
    struct Command {
        QueueKey key;
        char **field;
        const char *tooLong;
    };
    const Command commands[] = {
        {QK_PRE_EXEC, &q().preCmd,
         "%s: File %s in section Queue ending at line %d: PRE_EXEC of the queue <%s> is too long <%s>; ignoring"},
        {QK_PRE_POST_EXEC_USER, &q().prepostUsername,
         "%s: User name %s in section Queue ending at line %d: PRE_POST_EXEC_USER of the queue <%s> is too long <%s>; ignoring"},
        {QK_POST_EXEC, &q().postCmd,
         "%s: File %s in section Queue ending at line %d: POST_EXEC of the queue <%s> is too long <%s>; ignoring"},
    };
    // The length test comes first, so an overlong value leaves the member as it was and the queue
    // stays.
    for (const Command &c : commands) {
        const char *v = given(c.key);
        if (v == nullptr)
            continue;
        if (std::strlen(v) >= COMMAND_SIZE)
            warn(c.tooLong, name(), v);
        else if (!copy(c.field, v))
            return false;
    }
    if (const char *v = given(QK_REQUEUE_EXIT_VALUES)) {
        if (std::strlen(v) >= COMMAND_SIZE) {
            warn("%s: File %s in section Queue ending at line %d: REQUEUE_EXIT_VALUES  of the queue <%s> is too long <%s>; ignoring",
                 name(), v);
        } else {
            bool outOfMemory = false;
            // checkRequeEValues returns 0 both for a list without valid values and for a failed
            // allocation. The flag tells them apart: only lack of memory drops the queue, while a
            // useless list just leaves the exit values unset.
            trackMemory([&] { return checkRequeEValues(&q(), v, fname_, *lineNum_); }, outOfMemory);
            if (outOfMemory)
                return false;
        }
    }
    const std::pair<QueueKey, char **> plain[] = {{QK_RES_REQ, &q().resReq},
                                                  {QK_RESUME_COND, &q().resumeCond},
                                                  {QK_STOP_COND, &q().stopCond},
                                                  {QK_JOB_STARTER, &q().jobStarter}};
    for (const auto &[k, field] : plain)
        if (const char *v = given(k); v != nullptr && !copy(field, v))
            return false;
    return true;
}

// Handles the slot reservation and the job control keys. A JOB_CONTROLS or TERMINATE_WHEN value
// that its parser refuses drops the queue.
bool QueueSection::controls()
{
    static const char section[] = "in section Queue ending";
    if (const char *v = given(QK_SLOT_RESERVE)) {
        // When both reserve keys are present, this check refuses SLOT_RESERVE and sharing()
        // refuses SLOT_MEMORY_RESERVE, so neither takes effect.
        if (present(QK_SLOT_MEMORY_RESERVE) != nullptr)
            warn(slotConflict, name());
        else
            getReserve(v, &q(), fname_, lineNum_);
    }
    // Both parsers have the same signature, so one loop runs them, JOB_CONTROLS first, and picks
    // the key by comparing the function pointer.
    for (auto parse : {parseSigActCmd, terminateWhen}) {
        const char *v = given(parse == parseSigActCmd ? QK_JOB_CONTROLS : QK_TERMINATE_WHEN);
        if (v == nullptr)
            continue;
        if (parse(&q(), v, fname_, lineNum_, section) < 0) {
            // SE_NO_MEM is kept because vnReadQueue ends the read on it; other failures become a
            // warning and cost only this queue.
            if (vnserrno != SE_NO_MEM)
                vnserrno = SE_CONF_WARNING;
            return false;
        }
    }
    return true;
}

// Reads the sharing and preemption keys. The outcomes differ by key: an unsupported FAIRSHARE or
// PREEMPTION drops the queue, while a bad OWNERSHIP, SLOT_MEMORY_RESERVE conflict or SHARE_ENFORCE
// loses only the key.
bool QueueSection::sharing()
{
    // Decided before either key is read, so the result does not depend on which one is handled
    // first: with both present neither is kept.
    const bool both = present(QK_FAIRSHARE) != nullptr && present(QK_OWNERSHIP) != nullptr;
    auto conflict = [&] {
        vnSysLog(LOG_ERR, "%s: FAIRSHARE and OWNERSHIP cannot be specified together in %s at line %d", fn, fname_,
                 *lineNum_);
        vnserrno = SE_CONF_WARNING;
        // The pointers are cleared after the free, because the record is released or handed on
        // later and must not hold stale ones.
        std::free(q().fairshare);
        q().fairshare = nullptr;
        std::free(q().ownership);
        q().ownership = nullptr;
    };
    if (const char *v = present(QK_FAIRSHARE)) {
        if (both) {
            conflict();
        } else if (containsNoCase(v, "USER_SHARES")) {
            if (!copy(&q().fairshare, v))
                return false;
        } else {
            vnSysLog(LOG_ERR, "%s: unsupported FAIRSHARE %s key, ignored", fn, v);
            vnserrno = SE_CONF_WARNING;
            return false;
        }
    }
    if (const char *v = present(QK_PREEMPTION)) {
        // Tested before PREEMPTABLE, so a value that names both is stored whole. PREEMPTABLE on
        // its own is logged, stores nothing and keeps the queue.
        if (containsNoCase(v, "PREEMPTIVE")) {
            if (!copy(&q().preemption, v))
                return false;
        } else if (containsNoCase(v, "PREEMPTABLE")) {
            vnSysLog(LOG_ERR, "%s: unsupported legacy PREEMPTABLE key ignored in queue %s", fn, name());
        } else {
            vnSysLog(LOG_ERR, "%s: unsupported PREEMPTION %s key, queue %s ignored", fn, v, name());
            vnserrno = SE_CONF_WARNING;
            return false;
        }
    }
    if (const char *v = present(QK_OWNERSHIP)) {
        if (both) {
            conflict();
        } else if (containsNoCase(v, "USERS")) {
            if (parse_ownership(&q(), v) < 0) {
                if (vnserrno == SE_NO_MEM)
                    return false;
                vnSysLog(LOG_ERR, "%s: failed parsing %s file %s at line, ignoring the keyword", fn, v, fname_);
                vnserrno = SE_CONF_WARNING;
                // The parser may have stored something before it failed; clearing it leaves the
                // queue as if OWNERSHIP had not been given.
                std::free(q().ownership);
                q().ownership = nullptr;
            }
        } else {
            vnSysLog(LOG_ERR, "%s: unsupported OWNERSHIP %s key, file %s at line %d inignored", fn, v, fname_,
                     *lineNum_);
            vnserrno = SE_CONF_WARNING;
        }
    }
    if (const char *v = present(QK_SLOT_MEMORY_RESERVE)) {
        if (present(QK_SLOT_RESERVE) != nullptr) {
            warn(slotConflict, name());
        } else {
            getReserve(v, &q(), fname_, lineNum_);
            // Both reserve keys go through getReserve into the same record, and this bit tells
            // afterwards which of them it was.
            q().qAttrib |= Q_ATTRIB_SLOT_MEMORY_RESERVE;
        }
    }
    if (const char *v = given(QK_HOSTS_SHARES); v != nullptr && !copy(&q().hostshare, v))
        return false;
    if (const char *v = present(QK_SHARE_ENFORCE)) {
        int value = 0;
        // A value beyond an int is as wrong as a negative one.
        if (!decimalPrefix(v, &value) || value < 0)
            warn("%s: File %s in section Queue ending at line %d: SHARE_ENFORCE value must be equal or greater than 0 for queue <%s>; ignoring",
                 name());
        else
            q().share_enforce = value;
    }
    return true;
}

// Appends the sizes to jsizes in the order written, duplicates included, and stops at the first
// bad word. "4 8 x 16" keeps 4 and 8, warns about the list and never reaches 16. The queue stays
// in any case except a failed allocation.
bool QueueSection::jobSizes()
{
    const char *v = present(QK_JOB_SIZE_LIST);
    if (v == nullptr)
        return true;
    const std::vector<std::string> words = splitWords(v);
    // Runs one step past the last word so that a list without words reaches the warning below;
    // after a list with words, that extra step just ends the loop.
    for (std::size_t i = 0; i <= words.size(); ++i) {
        int size = 0;
        if (i == words.size()) {
            if (!words.empty())
                break;
        } else if (decimalPrefix(words[i].c_str(), &size) && size > 0) {
            // The result goes into a separate pointer because realloc leaves the old block alive
            // when it fails; jsizes still owns it and the destructor releases it.
            auto *grown = static_cast<int *>(
                std::realloc(q().jsizes, (static_cast<std::size_t>(q().njsize) + 1) * sizeof(int)));
            if (grown == nullptr) {
                vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "myrealloc",
                         static_cast<int>((static_cast<std::size_t>(q().njsize) + 1) * sizeof(int)));
                vnserrno = SE_NO_MEM;
                return false;
            }
            q().jsizes = grown;
            // njsize grows only after the value has its place, so it matches the number of filled
            // entries.
            q().jsizes[q().njsize++] = size;
            continue;
        }
        warn("%s: File %s in section Queue ending at line %d: JOB_SIZE_LIST value must be space separated integers (>=1) for queue <%s>; ignoring",
             name());
        break;
    }
    return true;
}

// Gives the queue its two load threshold arrays, with one entry per load index. Without load
// indices the queue has no arrays.
bool QueueSection::thresholds()
{
    const int numIndx = info_->numIndx;
    if (numIndx <= 0)
        return true;
    // If the second allocation fails, the first array is already in the record and is released
    // with it.
    for (float **field : {&q().loadSched, &q().loadStop}) {
        *field = static_cast<float *>(std::calloc(static_cast<std::size_t>(numIndx), sizeof(float)));
        if (*field == nullptr)
            return noMemory(static_cast<std::size_t>(numIndx) * sizeof(float));
    }
    getThresh(info_, keys_, q().loadSched, q().loadStop, fname_, lineNum_, " in section Queue ending");
    // Set only once both arrays exist and are filled, since it gives their length.
    q().nIdx = numIndx;
    return true;
}

// Runs the steps in a fixed order: the values are read, the name is checked, the members are
// filled, and the queue enters the work table last. A step that returns false therefore never
// leaves a half-filled queue in the table.
bool QueueSection::read()
{
    const int numIndx = info_->numIndx;
    // Room for the load indices, the named keys and a closing entry. With 11 indices that is 11 +
    // 55 + 1 = 67 entries: QUEUE_NAME at 11 and the closing entry at 66.
    queueKeys.assign(static_cast<std::size_t>(numIndx) + QUEUE_KEYS + 1, keymap{nullptr, nullptr, -1});
    initkeylist(queueKeys.data(), numIndx + 1, numIndx + QUEUE_KEYS, info_);
    // Written after initkeylist, so the named entries hold these names whatever that call put in
    // their places.
    for (int i = 0; i < QUEUE_KEYS; ++i)
        queueKeys[static_cast<std::size_t>(numIndx + i)] = keymap{queueKeyNames[i], nullptr, 0};
    // The entry with a null key ends the list for the functions that receive only a pointer to its
    // start.
    queueKeys.back() = keymap{nullptr, nullptr, -1};
    keys_ = queueKeys.data();
    // Declared before work, so it is destroyed after it and the key values outlive the record
    // built from them.
    KeyValues release{keys_};
    WorkQueue work;
    work_ = &work;

    if (!opening() || !name_())
        return false;
    counts();
    if (!windowsAndSpec())
        return false;
    sizeLimits();
    if (!lists() || !hosts() || !checkpoint())
        return false;
    flags();
    if (!texts() || !controls() || !sharing() || !jobSizes() || !thresholds())
        return false;
    if (!addQueue(&work.q, fname_, *lineNum_))
        return false;
    // The table's record now holds the same member pointers, so the local one must not release
    // them.
    work.added = true;
    return true;
}

// The start and end of the next word of text after blanks; start == end at
// the end of the text.
void wordBounds(const char *text, const char **start, const char **end)
{
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // have for bytes above 127.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    *start = text;
    while (*text != '\0' && !std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    *end = text;
}

}  // namespace

// Takes the next word and splits it at parentheses, so that "EXCLUDE(1 2)" comes out as
// "EXCLUDE(", "1", "2" and ")". An opening parenthesis ends its word and a closing one starts the
// next. The result lies in a shared buffer and lasts only until the next call; *line moves on past
// what was taken.
extern "C" char *a_getNextWord_(char **line)
{
    const char *start = nullptr;
    const char *end = nullptr;
    wordBounds(*line, &start, &end);
    if (start == end) {
        *line = const_cast<char *>(end);
        return nullptr;
    }
    const std::string_view word(start, static_cast<std::size_t>(end - start));
    std::size_t cut = word.size();
    // The search for ')' starts at 1 because a word may begin with it. Starting at 0 would cut
    // such a word to nothing, and the cursor would never move on.
    if (const std::size_t open = word.find('('); open != std::string_view::npos)
        cut = open + 1;
    else if (const std::size_t close = word.find(')', 1); close != std::string_view::npos)
        cut = close;
    parenWord.assign(word.substr(0, cut));
    *line = const_cast<char *>(start + cut);
    return parenWord.data();
}

// Checks the requeue exit values and stores them as one normalized string, with a space after each
// accepted word. "0 !0 0 300" is stored as "0 -1 ": the second 0 is a repeat and 300 is out of
// range. It returns 1 when a list was stored and otherwise 0 with vnserrno set, leaving the old
// list untouched.
extern "C" int checkRequeEValues(struct queueInfoEnt *qp, const char *text, const char *fname, int lineNum)
try {
    static const char fn[] = "checkRequeEValues";
    const char *queue = qp->queue != nullptr ? qp->queue : "";
    auto warn = [&](const char *format, auto... args) {
        // A null file name silences the log, but vnserrno is still set, so a caller without a file
        // learns of the problem.
        if (fname != nullptr)
            vnSysLog(LOG_ERR, format, fn, fname, lineNum, args...);
        vnserrno = SE_CONF_WARNING;
    };
    std::string result;
    // One set serves the whole text, so a number counts as repeated even when one of the two
    // stands inside EXCLUDE( ).
    std::unordered_set<int> seen;
    bool excluding = false;
    // The word reader needs a pointer to writable text, so it walks a copy and text stays as the
    // caller gave it.
    std::string copy(text != nullptr ? text : "");
    char *cursor = copy.data();
    for (const char *w = a_getNextWord_(&cursor); w != nullptr; w = a_getNextWord_(&cursor)) {
        const std::string word = std::strcmp(w, "!0") == 0 ? "-1" : w;
        // A number out of range gives INFINIT_INT just like a word that is no number, so both take
        // the same path to the message below.
        const int value = isint_(word.c_str()) ? my_atoi(word.c_str(), EXIT_VALUE_UP, EXIT_VALUE_BOT) : INFINIT_INT;
        if (value != INFINIT_INT) {
            if (!seen.insert(value).second) {
                warn("%s: File %s in section Queue ending at line %d: requeue exit value <%s> for queue <%s> is repeated; ignoring",
                     w, queue);
                continue;
            }
        } else if (strncasecmp(word.c_str(), "EXCLUDE(", 8) == 0) {
            excluding = true;
        } else if (word[0] == ')' && excluding) {
            excluding = false;
        } else {
            warn("%s: File %s in section Queue ending at line %d: requeue exit values <%s> for queue <%s> is not an interger between 0-255; ignored",
                 w, queue);
            continue;
        }
        result += word;
        result += ' ';
    }
    // Tests the numbers and not the result, because "EXCLUDE( )" leaves text in the result without
    // naming an exit value.
    if (seen.empty()) {
        warn("%s: File %s in section Queue ending at line %d: No valid requeue exit values <%s> for queue <%s>; ignoring",
             text != nullptr ? text : "", queue);
        return 0;
    }
    char *owned = strdup(result.c_str());
    if (owned == nullptr) {
        if (fname != nullptr)
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(result.size() + 1));
        vnserrno = SE_NO_MEM;
        return 0;
    }
    // Replaced only now that the new string exists, so a failure above keeps the queue's former
    // list.
    std::free(qp->requeueEValues);
    qp->requeueEValues = owned;
    return 1;
} catch (const std::exception &) {
    // Exceptions from the strings and the set end here, because this function is called through a
    // C interface that cannot pass them on.
    return vorn::memoryFailure(0, vnserrno, SE_NO_MEM);
}

// Puts a queue at the end of the work table. On success the new record takes over the member
// pointers of *qp, so the caller must not release them afterwards. A null qp counts as success and
// adds nothing.
extern "C" bool addQueue(struct queueInfoEnt *qp, const char *fname, int lineNum)
{
    static const char fn[] = "addQueue";
    (void)fname;
    (void)lineNum;
    if (qp == nullptr)
        return true;
    std::size_t bytes = 0;
    // Makes room before the record is allocated, so the store at queues[numofqueues] below has its
    // place.
    if (!growTable(reinterpret_cast<void ***>(&queues), numofqueues, &queuesize, &bytes)) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "myrealloc", static_cast<int>(bytes));
        vnserrno = SE_NO_MEM;
        freeQueueInfo(qp);
        return false;
    }
    auto *record = static_cast<queueInfoEnt *>(std::malloc(sizeof(queueInfoEnt)));
    if (record == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(sizeof(queueInfoEnt)));
        vnserrno = SE_NO_MEM;
        freeQueueInfo(qp);
        return false;
    }
    initQueueInfo(record);
    *record = *qp;
    // The count rises together with the store, so entries below numofqueues are valid records.
    queues[numofqueues++] = record;
    return true;
}

// Reads one Queue section and returns true if its queue entered the work table. On false, vnserrno
// tells vnReadQueue whether to go on with the next section or to stop.
extern "C" bool do_Queues(struct lsConf *conf, const char *fname, int *lineNum, struct vnInfo *info, int options)
{
    try {
        // An allocation failure in the section's strings and vectors unwinds through read(), which
        // releases the unfinished queue and the key values before the handler runs.
        return QueueSection(conf, fname, lineNum, info, options).read();
    } catch (const std::bad_alloc &) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "do_Queues", "malloc");
        vnserrno = SE_NO_MEM;
        return false;
    }
}

// Empties a result but not the structure itself, which vnReadQueue keeps and reuses. With freeAll
// equal to 1 the members of the queues go too; with other values only the arrays do, for when the
// members are released elsewhere.
extern "C" void freeQConf(struct queueConf *conf, int freeAll)
{
    if (conf == nullptr)
        return;
    for (int i = 0; i < conf->numQueues; ++i) {
        if (freeAll == 1)
            freeQueueInfo(&conf->queues[i]);
        if (conf->thresholdConf != nullptr)
            freeThresholdConf(&conf->thresholdConf[i]);
    }
    // The arrays go after the loop that still reads them. Resetting the structure afterwards makes
    // a second call find no queues and null pointers.
    std::free(conf->queues);
    std::free(conf->thresholdConf);
    *conf = queueConf{};
}

// Reads the whole queues file and returns the shared qConf, so the result of an earlier call is
// emptied by the next one. Sections fill the work table first, and the table is copied into the
// result only after the whole file was read. Null means a fatal error; a result with vnserrno at
// SE_CONF_WARNING means that something was ignored.
extern "C" struct queueConf *vnReadQueue(struct lsConf *conf, struct vnInfo *info, int options,
                                         struct sharedConf *sharedConf)
try {
    static const char fn[] = "vnReadQueue";
    vnserrno = 0;
    // With options 0 no shared configuration is needed, and the user and host setup below is
    // skipped as well.
    if (info == nullptr || (options != 0 && sharedConf == nullptr)) {
        vnSysLog(LOG_ERR, "%s: %s is Null", fn, info == nullptr ? "vnInfo" : "sharedConf");
        vnserrno = SE_CONF_FATAL;
        return nullptr;
    }
    // A missing user configuration is logged but is not yet an error; only a failure to set up the
    // default one ends the read.
    if (options != 0 && uConf == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s is Null", fn, "uConf");
        if (setDefaultUser() != 0) {
            vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "setDefaultUser");
            vnserrno = SE_CONF_FATAL;
            return nullptr;
        }
    }
    if (options != 0 && hConf == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s is Null", fn, "hConf");
        if (setDefaultHost(info) != 0) {
            vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "setDefaultHost");
            vnserrno = SE_CONF_FATAL;
            return nullptr;
        }
    }
    // Sections are read against this reordered copy of the load indices, so key positions and
    // thresholds follow its order and not that of info.
    ReorderedInfo dictionary;
    if (!reorderInfo(info, dictionary, fn))
        return nullptr;
    if (sharedConf != nullptr)
        sConf = *sharedConf;
    if (!confGiven(conf, fn))
        return nullptr;
    if (qConf == nullptr) {
        qConf = static_cast<queueConf *>(std::calloc(1, sizeof(queueConf)));
        if (qConf == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(sizeof(queueConf)));
            vnserrno = SE_CONF_FATAL;
            return nullptr;
        }
    } else {
        // The former result is emptied with its members before the new read, while the structure
        // stays in place for reuse.
        freeQConf(qConf, 1);
    }
    // The members of a successful read went with the result just emptied.
    freeWorkQueue(1);
    maxFactor = 0;
    maxHName[0] = '\0';
    const char *fname = conf->confhandle->fname;

    // Ends a read that cannot go on. The members are released through the work table, so freeQConf
    // gets 0 and frees only the arrays.
    auto fail = [] {
        vnserrno = SE_CONF_FATAL;
        freeWorkQueue(1);
        freeQConf(qConf, 0);
        return static_cast<queueConf *>(nullptr);
    };
    bool queueRead = false;
    int lineNum = 0;
    const bool read = forEachSection(
        conf, fn, "%s: File %s at line %d: Invalid section name <%s>; ignoring section", &lineNum,
        [&](const std::string &section, int *line) {
            if (strcasecmp(section.c_str(), "queue") != 0)
                return SectionOutcome::Unknown;
            // The reordered dictionary is passed on here, not the caller's info.
            if (do_Queues(conf, fname, line, &dictionary.info, options)) {
                queueRead = true;
                return SectionOutcome::Read;
            }
            // Lack of memory stops the whole file, since later sections would probably fare no
            // better.
            if (vnserrno == SE_NO_MEM)
                return SectionOutcome::OutOfMemory;
            vnserrno = SE_CONF_WARNING;
            // A rejected section still counts as read, so one bad queue costs only itself and the
            // loop goes on.
            return SectionOutcome::Read;
        });
    if (!read)
        return fail();
    // A file without a usable queue is only a warning: the caller gets a result with no queues.
    if (!queueRead) {
        vnSysLog(LOG_ERR, "%s: Queue section missing or invalid.", fn);
        vnserrno = SE_CONF_WARNING;
    }
    if (numofqueues > 0) {
        qConf->queues = copyRecords(queues, numofqueues, initQueueInfo);
        if (qConf->queues == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc",
                     static_cast<int>(numofqueues * sizeof(queueInfoEnt)));
            return fail();
        }
        // Set after the copy succeeded, so the count never claims entries that the array does not
        // have.
        qConf->numQueues = numofqueues;
        // From here on the members belong to the result, and the next read releases them through
        // freeQConf(qConf, 1) instead of the work table.
        queuesHandedOver = true;
    }
    return qConf;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

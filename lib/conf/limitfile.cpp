// The batch limits file: horizontal Limit sections, each naming its
// consumers (queues, projects, hosts, users, together or each on its own) and
// the slots, jobs, slots per processor or named resources they may use.
#include <strings.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "conf/limittable.h"
#include "core/cedge.h"
#include "vorn/batch_error.h"
#include "vorn/confsection.h"
#include "vorn/log.h"

using namespace vorn::conf;

namespace {

// The order carries meaning: each PER_ key directly follows its plain form, consumer keys fill 1
// to 8 and resource keys 9 to 12. readSection turns these positions into type codes by
// subtraction, so a key put in the wrong place changes the types of those after it.
enum LimitKey {
    LK_NAME, LK_QUEUES, LK_PER_QUEUE, LK_PROJECTS, LK_PER_PROJECT, LK_HOSTS, LK_PER_HOST, LK_USERS, LK_PER_USER,
    LK_SLOTS, LK_JOBS, LK_SLOTS_PER_PROCESSOR, LK_RESOURCE, NUM_LIMIT_KEYS
};

// Indexed by LimitKey, so the order must be the same. The array size alone does not catch two
// names that are swapped.
const char *const keyNames[NUM_LIMIT_KEYS] = {"NAME",     "QUEUES",   "PER_QUEUE", "PROJECTS", "PER_PROJECT",
                                              "HOSTS",    "PER_HOST", "USERS",     "PER_USER", "SLOTS",
                                              "JOBS",     "SLOTS_PER_PROCESSOR",   "RESOURCE"};

// The consumer keys come in pairs, a consumer type each, in the order of
// limitConsumerType from QUEUES on; the resource keys in the order of
// limitResType from SLOTS on.
constexpr int FIRST_CONSUMER_KEY = LK_QUEUES;
// Also the end of the consumer keys: loops over consumers stop just before it.
constexpr int FIRST_RESOURCE_KEY = LK_SLOTS;

// How one kind of consumer is read. A null expand means the names are taken without an expander,
// as for projects. noneValid is the message used when fillConsumer refuses the text.
struct ConsumerPair {
    LimitKey key;  // the together form; the each-on-its-own form follows it
    ListExpander expand;
    const char *expandName;
    const char *noneValid;
};

// The order of the rows is the order in which consumers are stored in a limit, whatever order the
// file uses.
const ConsumerPair consumerPairs[] = {
    {LK_QUEUES, parseQueues, "parseQueues",
     "    %s: File %s in section Limit ending at line %d: No valid queues specified in QUEUES; ignoring the limit"},
    {LK_PROJECTS, nullptr, nullptr, nullptr},
    {LK_HOSTS, parseHosts, "parseHosts",
     "%s: File %s in section Limit ending at line %d: No valid hosts or host group specified in HOSTS; ignoring the limit"},
    {LK_USERS, parseUsers, "parseUsers",
     "%s: File %s in section Limit ending at line %d: No valid users or user group specified in USERS; ignoring the limit"},
};

// A key written with an empty value counts as absent, both in the counts and in the checks for
// conflicting keys.
const char *given(const keymap &k) { return k.val != nullptr && *k.val != '\0' ? k.val : nullptr; }

// What became of one section: its limit, none (a refusal, logged), or none
// for want of memory.
enum class Outcome { Accepted, Ignored, NoMemory };

// Reads one section into a new limit and enters it only at the very end. Every refusal before that
// returns early and lets LimitPtr drop the unfinished limit, so the limit table never sees it.
Outcome readSection(lsConf *conf, const char *fname, int *lineNum, vnInfo *info)
{
    static const char fn[] = "do_ResLimits";
    // Logs, marks the file as having a bad value and yields Ignored, so that a refusal is a single
    // return statement. Each format must begin with the three fields for function, file and line;
    // further arguments follow them.
    auto warn = [&](int level, const char *format, auto... args) {
        vnSysLog(level, format, fn, fname, *lineNum, args...);
        vnserrno = SE_CONF_WARNING;
        return Outcome::Ignored;
    };
    char *line = openHorizontalSection(
        conf, fname, lineNum, fn, "limit",
        "%s: File %s at line %d: Vertical Limit section not implented yet; use horizontal format; ignoring section");
    if (line == nullptr)
        return Outcome::Ignored;

    keymap keys[NUM_LIMIT_KEYS + 1];
    for (int i = 0; i < NUM_LIMIT_KEYS; ++i)
        keys[i] = keymap{keyNames[i], nullptr, -1};
    keys[NUM_LIMIT_KEYS] = keymap{nullptr, nullptr, -1};
    // The deleter frees the values the keys gained, not the array, which is local. Being declared
    // after the array, it runs before the array goes away.
    const std::unique_ptr<keymap, void (*)(keymap *)> release(keys, freekeyval);
    if (readHvalues_conf(keys, line, conf, fname, lineNum, 0, "limit") < 0)
        return warn(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignored");

    // Counts the consumers to size the limit's array: QUEUES with PER_HOST gives 2. Both forms of
    // one pair would count twice, but that section is refused below, so next cannot pass the end.
    int consumers = 0;
    for (int k = FIRST_CONSUMER_KEY; k < FIRST_RESOURCE_KEY; ++k)
        consumers += given(keys[k]) != nullptr ? 1 : 0;
    int resources = 0;
    for (int k = FIRST_RESOURCE_KEY; k < NUM_LIMIT_KEYS; ++k)
        resources += given(keys[k]) != nullptr ? 1 : 0;
    if (consumers == 0 || resources == 0)
        return warn(LOG_ERR, "%s: File %s at line %d: no consumer or resource in limit");

    LimitPtr limit = newLimit(fn, given(keys[LK_NAME]), nullptr, consumers);
    if (!limit)
        return Outcome::NoMemory;
    int next = 0;
    for (const ConsumerPair &pair : consumerPairs) {
        const char *together = given(keys[pair.key]);
        const char *each = given(keys[pair.key + 1]);
        // The two forms ask for opposite things, one shared limit or one for each member, so
        // neither is preferred.
        if (together != nullptr && each != nullptr)
            return warn(LOG_ERR,
                        "%s: File %s in section Limit ending at line %d: Configure %s and %s in the same Limit section; ignoring the limit",
                        keyNames[pair.key], keyNames[pair.key + 1]);
        if (together == nullptr && each == nullptr)
            continue;
        // Maps the key to its type code: HOSTS is 5 - 1 + 0 = 4 and PER_HOST is 5 - 1 + 1 = 5.
        const auto type = static_cast<limitConsumerType_t>(pair.key - FIRST_CONSUMER_KEY + (each != nullptr ? 1 : 0));
        const char *text = together != nullptr ? together : each;
        limitConsumer *consumer = &limit->consumers[next++];
        switch (fillConsumer(consumer, type, text, pair.expand, pair.expandName, fn)) {
        case Fill::Done: break;
        case Fill::Refused: return warn(LOG_ERR, pair.noneValid);
        case Fill::NoMemory:
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
            vnserrno = SE_NO_MEM;
            return Outcome::NoMemory;
        }
        if (pair.key == LK_USERS) {
            // The written text with its user groups spelt out.
            char *def = nullptr;
            // Runs for USERS and PER_USER alike. The result replaces the text fillConsumer stored,
            // which is freed first, and the consumer then owns the new string.
            expandUserDef(text, &def);
            if (def == nullptr) {
                vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
                vnserrno = SE_NO_MEM;
                return Outcome::NoMemory;
            }
            std::free(consumer->def);
            consumer->def = def;
        }
    }

    for (int k = FIRST_RESOURCE_KEY; k < NUM_LIMIT_KEYS; ++k) {
        const char *text = given(keys[k]);
        if (text == nullptr)
            continue;
        // Needs PER_HOST itself; a list under HOSTS does not satisfy it.
        if (k == LK_SLOTS_PER_PROCESSOR && given(keys[LK_PER_HOST]) == nullptr)
            return warn(LOG_ERR,
                        "%s: File %s in section Limit ending at line %d: SLOTS_PER_PROCESSOR is specified without PER_HOST; ignoring the limit");
        // A result of 0 from the parser cannot tell a bad value from lack of memory, so
        // trackMemory reports the latter in this flag. It has to be tested before parsed.
        bool outOfMemory = false;
        const int parsed = trackMemory(
            [&] {
                return parseTimeWindowRes(&limit->res, text, fname, *lineNum,
                                          static_cast<limitResType_t>(k - FIRST_RESOURCE_KEY), &limit->nRes, info);
            },
            outOfMemory);
        if (outOfMemory)
            return Outcome::NoMemory;
        if (parsed == 0) {
            // The value's own message said why; the file still has a bad value.
            vnserrno = SE_CONF_WARNING;
            return Outcome::Ignored;
        }
    }
    // Hands the finished limit over. If enterLimit does not take it, the section counts as
    // ignored.
    return enterLimit(std::move(limit), fn, fname, *lineNum) ? Outcome::Accepted : Outcome::Ignored;
}

}  // namespace

// Returns 1 only for a limit that was entered. The 0 covers both a refused section and lack of
// memory, which the caller separates by SE_NO_MEM in vnserrno.
extern "C" int do_ResLimits(struct lsConf *conf, const char *fname, int *lineNum, struct vnInfo *info)
{
    try {
        return readSection(conf, fname, lineNum, info) == Outcome::Accepted ? 1 : 0;
    } catch (const std::bad_alloc &) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "do_ResLimits", "malloc");
        vnserrno = SE_NO_MEM;
        return 0;
    }
}

// Rebuilds the shared rConf from the limits file and returns it. The same object serves every
// successful call while it exists, so contents taken from an earlier result must not be used after
// a new read.
extern "C" struct resLimitConf *vnReadRes(struct lsConf *conf, struct vnInfo *info)
try {
    static const char fn[] = "vnReadRes";
    // Cleared so that an old SE_NO_MEM cannot turn a refused section into a memory failure in the
    // loop below.
    vnserrno = 0;
    if (!confGiven(conf, fn))
        return nullptr;
    if (rConf != nullptr) {
        freeRConf(rConf);
    } else {
        rConf = static_cast<resLimitConf *>(std::calloc(1, sizeof(resLimitConf)));
        if (rConf == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(sizeof(resLimitConf)));
            vnserrno = SE_CONF_FATAL;
            return nullptr;
        }
    }
    // Removes limits left from an earlier read, so that the result holds those of this file only.
    emptyLimitTable();
    const char *fname = conf->confhandle->fname;
    // A read that gives no result leaves no limit of its own behind.
    auto fail = [] {
        vnserrno = SE_CONF_FATAL;
        emptyLimitTable();
        return static_cast<resLimitConf *>(nullptr);
    };
    int lineNum = 0;
    const bool read = forEachSection(
        conf, fn, "%s: File %s at line %d: Invalid section name <%s>; ignoring section", &lineNum,
        [&](const std::string &section, int *line) {
            if (strcasecmp(section.c_str(), "limit") != 0)
                return SectionOutcome::Unknown;
            // Only a memory failure, which ends the read, sets SE_NO_MEM.
            if (do_ResLimits(conf, fname, line, info) == 0 && vnserrno == SE_NO_MEM)
                return SectionOutcome::OutOfMemory;
            return SectionOutcome::Read;
        });
    if (!read)
        return fail();
    if (!publishLimits(fn)) {
        // After a failed publish the object is freed and the pointer nulled, so that the next call
        // allocates a new one instead of reusing it.
        if (rConf != nullptr) {
            std::free(rConf);
            rConf = nullptr;
        }
        return fail();
    }
    return rConf;
} catch (const std::exception &) {
    // Catches what the section loop and its strings may throw, since no exception may leave a
    // function called from C.
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

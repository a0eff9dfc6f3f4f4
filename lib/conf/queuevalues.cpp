// The values of a queue definition that need more than a copy: CPU and run
// limits with their host specification and CPU-factor normalisation,
// processor limits, default-and-maximum pairs, administrators, job controls,
// the termination rule, slot reservation, yes-or-no attributes and
// ownership. The queues file reader and the YAML queue conversion share them.
#include "conf/confstore.h"

#include <pwd.h>
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cedge.h"
#include "conf/nameutil.h"
#include "core/hostcache.h"
#include "core/identity.h"
#include "core/linereader.h"
#include "vorn/batch_error.h"
#include "vorn/batch_params.h"
#include "vorn/batch_signals.h"
#include "vorn/log.h"

using namespace vorn::conf;

namespace {

// A limit word counts minutes or hours: at most this many, so that minutes
// alone stay within an int once in seconds.
constexpr int TIME_PART_MAX = 35791394;
// Administrator lists start with room for this many bytes.
constexpr int ADMIN_LIST_SIZE = 4096;

// Where getModelFactor and getHostFactor leave the factor they found.
float foundFactor = 0;

void warn(const char *format, auto... args)
{
    vnSysLog(LOG_ERR, format, args...);
    vnserrno = SE_CONF_WARNING;
}

// The size is cast because the format prints it with %d.
void noMemory(const char *fn, const char *allocator, std::size_t size)
{
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, allocator, static_cast<int>(size));
    vnserrno = SE_NO_MEM;
}

const char *skipBlanks(const char *p)
{
    // isspace is undefined for negative char values, hence the cast. The terminator isn't a space,
    // so the loop ends with the string.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// A missing key, a null value and an empty value all count as not given.
const char *givenValue(const keymap *key)
{
    return key != nullptr && key->val != nullptr && *key->val != '\0' ? key->val : nullptr;
}

keymap *findKeyNamed(keymap *keyList, const char *name)
{
    // The array has no count: an entry with a null key ends it, and it must be there.
    for (keymap *k = keyList; k->key != nullptr; ++k)
        if (std::strcmp(k->key, name) == 0)
            return k;
    return nullptr;
}

// A factor of 0 or less would make every normalised limit 1 second: it counts
// as no factor at all.
bool usable(const float *factor) { return factor != nullptr && *factor > 0; }

// The factor of the batch host with the largest CPU factor, the first of equal
// ones; worked out once per queues read.
void findMaxFactor()
{
    // maxFactor and maxHName are shared state: either one being set means that the search is done.
    // Without hConf nothing is recorded, so a later call can still search.
    if (maxFactor > 0 || maxHName[0] != '\0' || hConf == nullptr)
        return;
    for (int i = 0; i < hConf->numHosts; ++i) {
        const hostInfoEnt &h = hConf->hosts[i];
        // The strict comparison keeps the first of equals: with factors 4, 6.5 and 6.5 the second
        // host is chosen. Hosts without a name are passed over.
        if (h.cpuFactor > maxFactor && h.host != nullptr) {
            maxFactor = h.cpuFactor;
            std::snprintf(maxHName, sizeof maxHName, "%s", h.host);
        }
    }
}

// v × factor in single precision, rounded half up; the conversion to an int
// is bounded, so a huge product is the longest limit, never unlimited.
int normalise(int v, float factor)
{
    const float x = static_cast<float>(v) * factor;
    // A short limit on a slow host must not shrink to 0: 60 seconds at a factor of 0.01 give 0.6,
    // which becomes 1.
    if (x < 1)
        return 1;
    // Adding one half before the cast rounds: 90 seconds at 1.25 give 112.5, then 113.0, so 113.
    const double rounded = static_cast<double>(x) + 0.5;
    if (rounded >= static_cast<double>(INFINIT_INT))
        return QUEUE_LIMIT_MAX_SECONDS;
    return static_cast<int>(rounded);
}

// One limit key ("[default] maximum") into its two slots.
void readTimeLimit(const char *value, const char *keyName, int *defSlot, int *maxSlot, std::string &chosen,
                   queueInfoEnt *qp, const char *fname, int *lineNum)
{
    static const char fn[] = "parseCpuAndRunLimit";
    // getNextWord_ moves a cursor through writable text, so it works on a copy and the key's value
    // stays whole.
    std::string copy(value);
    char *cursor = copy.data();
    std::string first;
    std::string second;
    if (const char *w = getNextWord_(&cursor))
        first = w;
    if (const char *w = getNextWord_(&cursor))
        second = w;
    char *spec = nullptr;
    // A refused word leaves limit at -1, and its slot then keeps the value it had.
    int limit = -1;
    auto parse = [&](const std::string &word, int *slot) {
        // The spec chosen so far goes along, so a different one is reported and ignored: in
        // "10/hostA 20/hostB" hostA stays, while both numbers still count.
        parseLimitAndSpec(word.c_str(), &limit, &spec, chosen.empty() ? nullptr : chosen.c_str(), keyName, qp, fname,
                          lineNum);
        if (limit >= 0)
            *slot = limit;
        if (spec != nullptr && chosen.empty())
            chosen = spec;
    };
    // Two words are default and maximum in that order. A single word is the maximum, and the
    // default slot is left alone.
    if (!second.empty()) {
        parse(first, defSlot);
        parse(second, maxSlot);
    } else if (!first.empty()) {
        parse(first, maxSlot);
    }
    // Each call of parseLimitAndSpec frees the spec of the call before, so just the last one is
    // left to free here.
    std::free(spec);
    const char *rest = skipBlanks(cursor);
    if (*rest != '\0')
        warn("%s: File %s in section Queue ending at line %d: %s for queue has extra parameters: %s; These parameters will be ignored.",
             fn, fname, *lineNum, keyName, rest);
}

}  // namespace

// The work runs in a fixed order: read both keys in seconds, hold the defaults to the maxima,
// settle on a host spec with a usable factor, then multiply. The result is true on every path;
// problems show in the log and in vnserrno.
extern "C" bool parseCpuAndRunLimit(struct keymap *keyList, struct queueInfoEnt *qp, const char *fname, int *lineNum,
                                    const char *caller, struct vnInfo *info, int options)
{
    static const char fn[] = "parseCpuAndRunLimit";
    // Shared by both keys. CPULIMIT is read first, so its host spec wins over a different one in
    // RUNLIMIT.
    std::string chosen;
    struct TimeKey {
        const char *name;
        int slot;
    };
    for (const TimeKey &k : {TimeKey{"CPULIMIT", QUEUE_LIMIT_CPU}, TimeKey{"RUNLIMIT", QUEUE_LIMIT_RUN}}) {
        const char *value = givenValue(findKeyNamed(keyList, k.name));
        if (value != nullptr)
            readTimeLimit(value, k.name, &qp->defLimits[k.slot], &qp->rLimits[k.slot], chosen, qp, fname, lineNum);
    }
    for (const TimeKey &k : {TimeKey{"CPULIMIT", QUEUE_LIMIT_CPU}, TimeKey{"RUNLIMIT", QUEUE_LIMIT_RUN}}) {
        int &def = qp->defLimits[k.slot];
        const int max = qp->rLimits[k.slot];
        // INFINIT_INT marks a limit that isn't set, so a default without a maximum is left alone.
        // With both set, a default of 7200 and a maximum of 3600 give 3600 for both.
        if (def != INFINIT_INT && max != INFINIT_INT && def > max) {
            vnSysLog(LOG_ERR,
                     "%s: File %s in section Queue at line %d: The default %s %d should not be greater than the max %s %d; ignoring the default %s and using max %s also as default %s",
                     fn, fname, *lineNum, k.name, def, k.name, max, k.name, k.name, k.name);
            def = max;
        }
    }

    // checkCpuLimit may free the spec and set it to null, so it gets an allocated copy rather than
    // the string's own buffer.
    char *spec = chosen.empty() ? nullptr : strdup(chosen.c_str());
    // Points at the shared foundFactor or at maxFactor and is never freed. A further look-up may
    // overwrite the value behind it.
    float *factor = nullptr;
    // A spec whose factor is not usable is dropped, so that the next source
    // is tried.
    auto settle = [&] {
        if (factor != nullptr && !usable(factor)) {
            factor = nullptr;
            std::free(spec);
            spec = nullptr;
        }
    };
    auto tryCopy = [&](const char *text, int sysDefault) {
        // Once a usable factor is known, the later sources are skipped; this test is what gives
        // the sources their rank.
        if (usable(factor) || text == nullptr || *text == '\0')
            return;
        std::free(spec);
        // The text belongs to the queue or to the parameters, and checkCpuLimit may free what it
        // is given, so it must get a copy.
        spec = strdup(text);
        checkCpuLimit(&spec, &factor, sysDefault, fname, lineNum, caller, info, options);
        settle();
    };
    if (spec != nullptr) {
        checkCpuLimit(&spec, &factor, 0, fname, lineNum, caller, info, options);
        settle();
    }
    if (options & READ_HOSTSPEC) {
        // The queue's own default host spec comes before the one in the parameters. The 1 passed
        // for the latter makes checkCpuLimit clear the parameter if it proves invalid.
        tryCopy(qp->defaultHostSpec, 0);
        if (pConf != nullptr && pConf->param != nullptr)
            tryCopy(pConf->param->defaultHostSpec, 1);
        // The last resort, used under READ_CHECK alone: the batch host with the largest factor. If
        // none was found, maxFactor isn't above 0 and settle drops it again.
        if (!usable(factor) && spec == nullptr && (options & READ_CHECK)) {
            findMaxFactor();
            factor = &maxFactor;
            if (maxHName[0] != '\0')
                spec = strdup(maxHName);
            settle();
        }
    }
    if (spec != nullptr) {
        // The copy is made before the old hostSpec is freed, so a lack of memory leaves the
        // queue's present value intact.
        char *copy = strdup(spec);
        if (copy == nullptr) {
            noMemory(fn, "malloc", std::strlen(spec) + 1);
            // Without a factor the limits are not scaled by a host that the queue does not name.
            factor = nullptr;
        } else {
            std::free(qp->hostSpec);
            qp->hostSpec = copy;
        }
    }
    std::free(spec);

    // Under READ_NO_EXPAND the limits stay in plain seconds, neither scaled nor reset.
    if (options & READ_NO_EXPAND)
        return true;
    // The order matters: the CPU pair comes first and the run pair starts at index 2, which is
    // what the test in the scaling loop relies on.
    int *limits[] = {&qp->rLimits[QUEUE_LIMIT_CPU], &qp->defLimits[QUEUE_LIMIT_CPU], &qp->rLimits[QUEUE_LIMIT_RUN],
                     &qp->defLimits[QUEUE_LIMIT_RUN]};
    if (!usable(factor)) {
        // With no usable factor the limits can't be normalised, so all four become unlimited, the
        // run limits included.
        for (int *l : limits)
            *l = INFINIT_INT;
        return true;
    }
    if (!(options & READ_HOSTSPEC))
        return true;
    // With run_abs_limit at 1 run limits are real elapsed time, so they are scaled by 1 instead of
    // the host's factor.
    const bool absoluteRun = pConf != nullptr && pConf->param != nullptr && pConf->param->run_abs_limit == 1;
    for (int i = 0; i < 4; ++i) {
        const float m = i >= 2 && absoluteRun ? 1.0f : *factor;
        // Zero and INFINIT_INT are left as they are. At a factor of 2.5 a limit of 3600 becomes
        // 9000, but a run limit stays 3600 when run limits are absolute.
        if (*limits[i] > 0 && *limits[i] < INFINIT_INT)
            *limits[i] = normalise(*limits[i], m);
    }
    return true;
}

// Judge the outcome by *limit: a refused word also returns 0, but with *limit at -1. The return
// value -1 is for a null word.
extern "C" int parseLimitAndSpec(const char *word, int *limit, char **spec, const char *hostSpec, const char *key,
                                 struct queueInfoEnt *qp, const char *fname, int *lineNum)
{
    static const char fn[] = "parseLimitAndSpec";
    (void)qp;
    *limit = -1;
    // The old spec is freed on entry, so the caller must pass null or an allocated string, and
    // must free the last one itself.
    std::free(*spec);
    *spec = nullptr;
    if (word == nullptr)
        return -1;
    std::string time(word);
    // "2:30/hostA" splits into the time "2:30" and the spec "hostA".
    if (const std::size_t slash = time.find('/'); slash != std::string::npos) {
        const std::string given = time.substr(slash + 1);
        time.erase(slash);
        // Naming the same spec again is no conflict. With a different one only the spec is
        // ignored, and the time before the slash is still read.
        if (hostSpec != nullptr && given != hostSpec) {
            warn("%s: File %s in section Queue at line %d: host_spec for %s is multiply defined; ignoring <%s> and retaining last host_spec <%s>",
                 fn, fname, *lineNum, key, given.c_str(), hostSpec);
        } else {
            *spec = strdup(given.c_str());
            if (*spec == nullptr)
                noMemory(fn, "malloc", given.size() + 1);
        }
    }
    auto refuse = [&](const std::string &text) {
        warn("%s: File %s in section Queue at line %d: Value <%s> of %s isn't a positive integer between 0 and %d; ignored.",
             fn, fname, *lineNum, text.c_str(), key, TIME_PART_MAX);
        *limit = -1;
        return 0;
    };
    const std::size_t colon = time.find(':');
    // Without a colon the count is npos, so first takes the whole text.
    const std::string first = time.substr(0, colon);
    // The bounds passed lie one outside the range of 0 to TIME_PART_MAX that the message names.
    // INFINIT_INT comes back for text that isn't accepted.
    const int leading = my_atoi(first.c_str(), TIME_PART_MAX + 1, -1);
    if (leading == INFINIT_INT)
        return refuse(first);
    // A number alone is minutes: "90" gives 5400 seconds. The largest allowed, 35791394, gives
    // 2147483640, which still fits an int.
    std::int64_t seconds = static_cast<std::int64_t>(leading) * 60;
    if (colon != std::string::npos) {
        const std::string minutesText = time.substr(colon + 1);
        const int minutes = my_atoi(minutesText.c_str(), TIME_PART_MAX + 1, -1);
        if (minutes == INFINIT_INT)
            return refuse(minutesText);
        // With a colon the first part is hours: "2:30" gives (2 * 60 + 30) * 60, or 9000. The
        // minutes may go past 59, so "1:90" gives 9000 too. The sum is done in 64 bits because
        // large hours would overflow an int.
        seconds = (static_cast<std::int64_t>(leading) * 60 + minutes) * 60;
        // Hours and minutes can name more seconds than an int holds.
        if (seconds > QUEUE_LIMIT_MAX_SECONDS)
            return refuse(time);
    }
    *limit = static_cast<int>(seconds);
    return 0;
}

// Success leaves *cpuFactor pointing at shared storage. Failure frees *hostSpec and sets it to
// null, which is how the caller sees that the spec was rejected.
extern "C" void checkCpuLimit(char **hostSpec, float **cpuFactor, int useSysDefault, const char *fname, int *lineNum,
                              const char *caller, struct vnInfo *info, int options)
{
    static const char fn[] = "checkCpuLimit";
    (void)caller;
    // A factor that is already set is kept, and with options at 0 the spec is not checked at all.
    if (*hostSpec == nullptr || *cpuFactor != nullptr || options == 0)
        return;
    // Models are asked before hosts, so a name that is both gets the model's factor.
    float *factor = getModelFactor(*hostSpec, info);
    if (factor == nullptr)
        factor = getHostFactor(*hostSpec);
    if (factor != nullptr) {
        *cpuFactor = factor;
        return;
    }
    if (useSysDefault) {
        char **sysSpec = pConf != nullptr && pConf->param != nullptr ? &pConf->param->defaultHostSpec : nullptr;
        warn("%s: File %s in section Queue end at line %d: Invalid DEFAULT_HOST_SPEC <%s>; ignored", fn, fname,
             *lineNum, sysSpec != nullptr && *sysSpec != nullptr ? *sysSpec : *hostSpec);
        // Later queues need not try it again.
        if (sysSpec != nullptr) {
            // This frees the parameter itself, and *hostSpec is freed separately below. The caller
            // must therefore pass a copy, never the parameter's own pointer.
            std::free(*sysSpec);
            *sysSpec = nullptr;
        }
    } else {
        warn("%s: File %s in section Queue end at line %d: Invalid host_spec <%s>; ignored", fn, fname, *lineNum,
             *hostSpec);
    }
    std::free(*hostSpec);
    *hostSpec = nullptr;
}

// The result points at foundFactor, which getHostFactor also uses: don't free it, and copy the
// value if it must outlive the next look-up.
extern "C" float *getModelFactor(const char *name, struct vnInfo *info)
{
    if (name == nullptr || info == nullptr)
        return nullptr;
    // hostModels and cpuFactor run in parallel: the same index gives a model's name and its
    // factor.
    for (int i = 0; i < info->nModels; ++i) {
        if (std::strcmp(info->hostModels[i], name) == 0) {
            foundFactor = info->cpuFactor[i];
            return &foundFactor;
        }
    }
    return nullptr;
}

extern "C" float *getHostFactor(const char *name)
{
    if (name == nullptr || hConf == nullptr || hConf->numHosts <= 0)
        return nullptr;
    // The name is resolved first and the host table asked for the official name, so another name
    // of the same host leads to the same entry.
    const hostent *hp = Gethostbyname_(name);
    if (hp == nullptr)
        return nullptr;
    const hostInfoEnt *host = getHostData(hp->h_name);
    if (host == nullptr)
        return nullptr;
    foundFactor = host->cpuFactor;
    return &foundFactor;
}

// Returns -1 for null text, 0 for a refused value and 1 otherwise. The queue's fields are written
// after the checks, so a refused value leaves them as they were.
extern "C" int parseProcLimit(const char *text, struct queueInfoEnt *qp, const char *fname, int *lineNum,
                              const char *caller)
{
    static const char fn[] = "parseProcLimit";
    (void)caller;
    if (text == nullptr)
        return -1;
    std::string copy(text);
    // Cuts a trailing '#' comment. Without one find returns npos, which erase would reject by
    // throwing; the smaller of the two turns it into the end of the string, where nothing is
    // erased.
    copy.erase(std::min(copy.find('#'), copy.size()));
    const std::vector<std::string> words = splitWords(copy.c_str());
    int values[3];
    int count = 0;
    for (const std::string &w : words) {
        // Tested before the word is stored, so values is never written past its third element.
        if (count == 3) {
            vnSysLog(LOG_ERR,
                     "%s: File %s in section Queue ending at line %d: PROCLIMIT has too many parameters; ignored. PROCLIMIT=[minimum [default]] maximum",
                     fn, fname, *lineNum);
            return 0;
        }
        values[count] = my_atoi(w.c_str(), INFINIT_INT, 0);
        if (values[count] == INFINIT_INT) {
            vnSysLog(LOG_ERR, "%s: File %s in section Queue ending at line %d: PROCLIMIT value <%s> isn't a positive integer; ignored",
                     fn, fname, *lineNum, w.c_str());
            return 0;
        }
        ++count;
    }
    switch (count) {
    case 1:
        qp->procLimit = values[0];
        // A single number is the maximum: "8" gives minimum 1, default 1 and maximum 8.
        qp->minProcLimit = qp->defProcLimit = 1;
        break;
    case 2:
        if (values[0] > values[1]) {
            vnSysLog(LOG_ERR,
                     "%s: File %s in section Queue ending at line %d: PROCLIMIT values <%d %d> are not valid; ignored. PROCLIMIT values must satisfy the following condition: 1 <= minimum <= maximum",
                     fn, fname, *lineNum, values[0], values[1]);
            return 0;
        }
        // With two numbers the first is both minimum and default: "2 8" gives 2, 2 and 8.
        qp->minProcLimit = qp->defProcLimit = values[0];
        qp->procLimit = values[1];
        break;
    case 3:
        if (values[0] > values[1] || values[1] > values[2]) {
            vnSysLog(LOG_ERR,
                     "%s: File %s in section Queue ending at line %d: PROCLIMIT value <%d %d %d> is not valid; ignored. PROCLIMIT values must satisfy the following condition: 1 <= minimum <= default <= maximum",
                     fn, fname, *lineNum, values[0], values[1], values[2]);
            return 0;
        }
        qp->minProcLimit = values[0];
        qp->defProcLimit = values[1];
        qp->procLimit = values[2];
        break;
    // Text without words, such as a comment alone, changes nothing and still returns 1.
    default: break;
    }
    return 1;
}

extern "C" int parseDefAndMaxLimits(const struct keymap *key, int *defaultLimit, int *maxLimit, const char *fname,
                                    int *lineNum, const char *caller)
{
    static const char fn[] = "parseDefAndMaxLimits";
    (void)caller;
    // A null value is read as an empty one, and both leave the two limits untouched.
    const std::vector<std::string> words = splitWords(key->val != nullptr ? key->val : "");
    if (words.empty())
        return 0;
    // "10 20" is default 10 and maximum 20. Words after the second are not looked at.
    if (words.size() >= 2) {
        *defaultLimit = my_atoi(words[0].c_str(), INFINIT_INT, 0);
        if (*defaultLimit == INFINIT_INT)
            warn("%s: File %s in section Queue at line %d: Default value <%s> of %s isn't a positive integer between 0 and %d; ignored.",
                 fn, fname, *lineNum, words[0].c_str(), key->key, INFINIT_INT);
    }
    // A single word is the maximum. The default slot is then not written but is still compared
    // below, so the caller must have set it beforehand.
    const std::string &max = words.size() >= 2 ? words[1] : words[0];
    *maxLimit = my_atoi(max.c_str(), INFINIT_INT, 0);
    if (*maxLimit == INFINIT_INT)
        warn("%s: File %s in section Queue at line %d: Maximum value <%s> of %s isn't a positive integer between 0 and %d; ignored.",
             fn, fname, *lineNum, max.c_str(), key->key, INFINIT_INT);
    // A refused value is left as INFINIT_INT and takes no part in the comparison. With "30 20" the
    // default becomes 20.
    if (*defaultLimit != INFINIT_INT && *maxLimit != INFINIT_INT && *defaultLimit > *maxLimit) {
        vnSysLog(LOG_ERR,
                 "%s: File %s in section Queue at line %d: The default %s %d should not be greater than the max %d; ignoring the default and using max value also as default %s",
                 fn, fname, *lineNum, key->key, *defaultLimit, *maxLimit, key->key);
        *defaultLimit = *maxLimit;
    }
    return 0;
}

extern "C" int isInList(const char *list, const char *word)
{
    if (list == nullptr || word == nullptr)
        return 0;
    // An empty word is never found, because the words cut from the list have at least one
    // character.
    const std::size_t len = std::strlen(word);
    for (const char *p = list;;) {
        p = skipBlanks(p);
        if (*p == '\0')
            return 0;
        const char *start = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        // Comparing lengths first makes this a match of whole words: "hostA" is not found in
        // "hostA1 hostB".
        if (static_cast<std::size_t>(p - start) == len && std::strncmp(start, word, len) == 0)
            return 1;
    }
}

// *list must come from malloc, and *size must be the number of bytes allocated for it. The call
// may move the list, so callers must go on with the updated *list. Null means failure.
extern "C" char *putIntoList(char **list, int *size, const char *word, const char *listName)
{
    static const char fn[] = "putIntoList";
    if (word == nullptr)
        return *list;
    if (*list == nullptr)
        return nullptr;
    // A repeated word is no failure: it is reported and the unchanged list returned.
    if (isInList(*list, word)) {
        warn("%s: %s is repeatedly specified %s; ignoring", fn, word, listName);
        return *list;
    }
    const std::size_t used = std::strlen(*list);
    // Two bytes more than the text: one for the blank after the word and one for the terminator.
    const std::size_t need = used + std::strlen(word) + 2;
    // Doubling has to start from at least 1, as 0 would never grow. From 4096 bytes, a need of
    // 4102 leads to 8192.
    std::size_t capacity = *size > 0 ? static_cast<std::size_t>(*size) : 1;
    while (capacity < need)
        capacity *= 2;
    if (capacity != static_cast<std::size_t>(*size)) {
        char *grown = static_cast<char *>(std::realloc(*list, capacity));
        if (grown == nullptr) {
            noMemory(fn, "myrealloc", capacity);
            // The list is given up on failure. Setting it to null lets the caller free its pointer
            // without freeing twice.
            std::free(*list);
            *list = nullptr;
            return nullptr;
        }
        *list = grown;
        *size = static_cast<int>(capacity);
    }
    std::strcat(*list, word);
    // The blank follows each added word, so a finished list ends in one, as in "hostA hostB ".
    std::strcat(*list, " ");
    return *list;
}

// The caller owns the returned list. Text without words gives an empty string, not null; null
// means null text or a lack of memory.
extern "C" char *parseAdmins(const char *text, int options, const char *fname, int *lineNum)
{
    static const char fn[] = "parseAdmins";
    static const char listName[] = "in queue's administrator list";
    if (text == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s is Null", fn, "admins");
        return nullptr;
    }
    int size = ADMIN_LIST_SIZE;
    char *list = static_cast<char *>(std::calloc(1, ADMIN_LIST_SIZE));
    if (list == nullptr) {
        noMemory(fn, "malloc", ADMIN_LIST_SIZE);
        return nullptr;
    }
    auto fail = [&] {
        vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "expandGrp");
        // After a failed put the list is already freed and null, which free accepts. After a
        // failed expandGrp it is still there and is freed here.
        std::free(list);
        vnserrno = SE_NO_MEM;
        return static_cast<char *>(nullptr);
    };
    auto put = [&](const char *word) { return putIntoList(&list, &size, word, listName) != nullptr; };
    for (const std::string &word : splitWords(text)) {
        if (word == "all") {
            if (options & READ_EXPAND) {
                // When expanding, "all" covers everyone: the names so far are dropped and the rest
                // is not read, so "ann all bob" ends as "all ". Without READ_EXPAND it is kept
                // like any other word.
                list[0] = '\0';
                return put("all") ? list : fail();
            }
            if (!put("all"))
                return fail();
            continue;
        }
        // User accounts are tried before groups, so a name that is both counts as the user.
        if (const passwd *pw = vorn::pwByName(word.c_str())) {
            if (!put(pw->pw_name))
                return fail();
            continue;
        }
        if (getUGrpData(word.c_str()) != nullptr) {
            if (!(options & READ_EXPAND)) {
                if (!put(word.c_str()))
                    return fail();
                continue;
            }
            int count = 0;
            char **names = expandGrp(word.c_str(), &count, 1);
            if (names == nullptr)
                return fail();
            bool ok = true;
            for (int i = 0; ok && i < count; ++i)
                ok = put(names[i]);
            // The names are freed before ok is tested, so that the failure path doesn't leak them.
            freeNames(names, count);
            if (!ok)
                return fail();
            continue;
        }
        if (const struct group *grp = mygetgrnam(word.c_str())) {
            bool ok = true;
            if (options & READ_EXPAND) {
                // The members are copied first: the look-ups of putIntoList
                // never reach the group database, but keep them apart anyway.
                std::vector<std::string> members;
                for (char **m = grp->gr_mem; m != nullptr && *m != nullptr; ++m)
                    members.emplace_back(*m);
                // Once a put has failed the short circuit skips the remaining members, as there is
                // no list left to add to.
                for (const std::string &m : members)
                    ok = ok && put(m.c_str());
            } else {
                ok = put(word.c_str());
            }
            if (!ok)
                return fail();
            continue;
        }
        // A name unknown here is still added after the warning.
        vnSysLog(LOG_WARNING,
                 "%s: File %s at line %d: Unknown user or user group name <%s>; Maybe a windows user or of another domain.",
                 fn, fname, lineNum != nullptr ? *lineNum : 0, word.c_str());
        vnserrno = SE_CONF_WARNING;
        if (!put(word.c_str()))
            return fail();
    }
    return list;
}

// Reads pairs such as "SUSPEND[CHKPNT] RESUME[cmd]" one by one. A pair is stored as soon as it is
// read, so those before a faulty one stay in the queue when a negative code is returned.
extern "C" int parseSigActCmd(struct queueInfoEnt *qp, const char *text, const char *fname, int *lineNum,
                              const char *section)
try {
    static const char fn[] = "parseSigActCmd";
    if (qp == nullptr || text == nullptr)
        return -1;
    const int line = lineNum != nullptr ? *lineNum : 0;
    auto refuse = [&](const char *what, int code) {
        // A null fname silences the message but still sets vnserrno and returns the code.
        if (fname != nullptr)
            vnSysLog(LOG_ERR, "%s:File %s %s at line %d: %s", fn, fname, section, line, what);
        vnserrno = SE_CONF_WARNING;
        return code;
    };
    std::string copy(text);
    char *cursor = copy.data();
    for (;;) {
        cursor = const_cast<char *>(skipBlanks(cursor));
        if (*cursor == '\0')
            return 0;
        const char *w = getNextWord1_(&cursor);
        if (w == nullptr)
            return refuse("SUSPEND, RESUME or TERMINATE is missing", -1);
        const std::string keyword(w);
        // Pointing at the queue's field lets the three keywords share the code below, and it also
        // serves to recognise RESUME there.
        char **slot = nullptr;
        if (keyword == "SUSPEND")
            slot = &qp->suspendActCmd;
        else if (keyword == "RESUME")
            slot = &qp->resumeActCmd;
        else if (keyword == "TERMINATE")
            slot = &qp->terminateActCmd;
        else
            return refuse("wrong KEYWORD", -2);
        cursor = const_cast<char *>(skipBlanks(cursor));
        if (*cursor != '[')
            return refuse("'[' is missing", -3);
        cursor = const_cast<char *>(skipBlanks(cursor + 1));
        // The action ends at the first ']', so a command can't contain one. Blanks after '[' are
        // skipped, but those before ']' stay part of the action.
        char *close = std::strchr(cursor, ']');
        if (close == nullptr)
            return refuse("']' is missing", -5);
        const std::string action(cursor, close);
        cursor = close + 1;
        if (action == "CHKPNT" && slot == &qp->resumeActCmd) {
            if (fname != nullptr)
                vnSysLog(LOG_ERR, "%s: File %s %s at line %d: 'CHKPNT' is not valid in RESUME", fn, fname, section,
                         line);
            return -7;
        }
        // CHKPNT is stored under the name SIG_CHKPNT; any other action is stored as written.
        char *value = strdup(action == "CHKPNT" ? "SIG_CHKPNT" : action.c_str());
        if (value == nullptr) {
            vnserrno = SE_NO_MEM;
            return -1;
        }
        // A repeated keyword replaces the earlier action. The old one is freed after the new copy
        // exists, so a lack of memory leaves it in place.
        std::free(*slot);
        *slot = value;
    }
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

extern "C" int terminateWhen(struct queueInfoEnt *qp, const char *text, const char *fname, int *lineNum,
                             const char *section)
try {
    static const char fn[] = "terminateWhen";
    if (qp == nullptr || text == nullptr)
        return -1;
    for (const std::string &word : splitWords(text)) {
        int row;
        if (word == "USER") {
            // The negated signal constant is the index of its row in sigMap.
            row = -SIG_SUSP_USER;
        } else if (word == "LOAD") {
            row = -SIG_SUSP_LOAD;
        } else if (word == "WINDOW") {
            row = -SIG_SUSP_WINDOW;
        } else {
            if (fname != nullptr)
                vnSysLog(LOG_ERR, "%s:File %s %s at line %d: LOAD or WINDOW is missing", fn, fname, section,
                         lineNum != nullptr ? *lineNum : 0);
            vnserrno = SE_CONF_WARNING;
            return -1;
        }
        // Set word by word, so rows named before an unknown word stay changed although the call
        // returns -1.
        qp->sigMap[row] = SIGMAP_TERMINATE;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

extern "C" int getReserve(const char *text, struct queueInfoEnt *qp, const char *fname, int *lineNum)
{
    static const char fn[] = "getReserve";
    auto refuse = [&](const char *format, auto... args) {
        warn(format, fn, fname, *lineNum, args...);
        return -1;
    };
    // Handled before BACKFILL, which depends on the hold time, so the two may stand in either
    // order in the text.
    if (const char *at = std::strstr(text, "MAX_RESERVE_TIME")) {
        const char *p = skipBlanks(at + std::strlen("MAX_RESERVE_TIME"));
        if (*p == '\0')
            return refuse("%s: File %s in section Queue ending at line %d: MAX_RESERVE_TIME is specified without period time; ignoring SLOT_RESERVE");
        if (*p != '[')
            return refuse("%s: File %s in section Queue ending at line %d: MAX_RESERVE_TIME <%s> is specified without '['; ignoring SLOT_RESERVE",
                          text);
        p = skipBlanks(p + 1);
        const char *digits = p;
        // In "MAX_RESERVE_TIME[ 10 ]" the blanks on both sides of the number are skipped and "10"
        // is kept. A second number before the ']' is refused.
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        const std::string number(digits, p);
        if (std::isspace(static_cast<unsigned char>(*p))) {
            p = skipBlanks(p);
            if (*p != ']')
                return refuse("%s: File %s in section Queue ending at line %d: MAX_RESERV_TIME is specified without ']';ignoring SLOT_RESERVE");
        } else if (*p != ']') {
            return refuse("%s: File %s in section Queue ending at line %d: MAX_RESERVE_TIME is specified without ']'; ignoring SLOT_RESERVE");
        }
        // Written before it is tested, so a refused number leaves slotHoldTime at INFINIT_INT, the
        // same value that stands for "not given" below.
        qp->slotHoldTime = my_atoi(number.c_str(), INFINIT_INT, 0);
        if (qp->slotHoldTime == INFINIT_INT)
            return refuse("%s: File %s in section Queue ending at line %d: Value <%s> of MAX_RESERV_TIME for queue <%s> isn't an integer between 1 and %d; ignored.",
                          number.c_str(), qp->queue != nullptr ? qp->queue : "", INFINIT_INT);
    }
    if (std::strstr(text, "BACKFILL") != nullptr) {
        // The hold time may come from this text or have been in the queue before the call.
        if (qp->slotHoldTime == INFINIT_INT)
            return refuse("%s: File %s in section Queue ending at line %d: BACKFILL is specified without MAX_RESERV_TIME for SLOT_RESERVE; ignoring");
        qp->qAttrib |= Q_ATTRIB_BACKFILL;
    }
    return 0;
}

extern "C" void addBinaryAttributes(const char *fname, int *lineNum, struct queueInfoEnt *qp, const struct keymap *key,
                                    int bit, const char *keyName)
{
    // An attribute that isn't given leaves the bit as it was.
    if (key == nullptr || key->val == nullptr)
        return;
    // Cleared first, so that "n" and an invalid value both end with the bit off.
    qp->qAttrib &= ~bit;
    const char *value = key->val;
    if (strcasecmp(value, "y") == 0 || strcasecmp(value, "yes") == 0)
        qp->qAttrib |= bit;
    else if (strcasecmp(value, "n") != 0 && strcasecmp(value, "no") != 0)
        warn("%s: File %s in section Queue ending at line %d: %s value <%s> isn't one of 'Y', 'y', 'n' or 'N'; ignored",
             "addBinaryAttributes", fname, *lineNum, keyName, value);
}

extern "C" int parse_ownership(struct queueInfoEnt *qp, const char *text)
{
    std::string owned(text);
    // Starts from the present duration, which therefore survives text that names none.
    int loan = qp->loan_duration;
    if (const std::size_t at = owned.find("LOAN_DURATION"); at != std::string::npos) {
        // "abc LOAN_DURATION[30]" leaves "abc " as the ownership and "[30]" to parse: the brackets
        // stand at 0 and 3, and the text between them is "30". Anything after the ']' is dropped.
        const std::string rest = owned.substr(at + std::strlen("LOAN_DURATION"));
        owned.erase(at);
        const std::size_t open = rest.find('[');
        // The search for ']' starts at the '[', so a stray ']' before it isn't taken as the end.
        const std::size_t close = open == std::string::npos ? open : rest.find(']', open);
        if (close == std::string::npos)
            return -1;
        // A duration beyond an int is refused like a missing one.
        if (!decimalPrefix(rest.substr(open + 1, close - open - 1).c_str(), &loan))
            return -1;
    }
    // The queue is changed only once the duration is parsed and the copy made, so a return of -1
    // leaves both fields as they were.
    char *copy = strdup(owned.c_str());
    if (copy == nullptr) {
        vnserrno = SE_NO_MEM;
        return -1;
    }
    std::free(qp->ownership);
    qp->ownership = copy;
    qp->loan_duration = loan;
    return 0;
}

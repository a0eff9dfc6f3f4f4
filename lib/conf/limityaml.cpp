// The limits of the YAML configuration turned into the same limit records as
// the limits file gives. Unlike the file, a YAML limit may name a consumer
// together with its per_ form, also names application profiles, keeps the
// user text as written and has an administrator.
#include <cstdlib>
#include <new>
#include <utility>

#include "conf/limittable.h"
#include "core/cedge.h"
#include "vorn/batch_error.h"
#include "vorn/log.h"
#include "vorn/yamlconf.h"

using namespace vorn::conf;

namespace {

// The YAML limits file reports its values under this name, at line 1.
constexpr const char *FN = "processLimitConf";
constexpr int LINE = 1;

// Ties one text field of the YAML limit to its consumer type. A null expander means the text is
// used unchanged as the value.
struct ConsumerField {
    char *limit::*text;
    limitConsumerType_t type;
    ListExpander expand;
};

// The order here is the order of the consumers in the finished record, since convert walks this
// table both to count and to fill.
const ConsumerField consumerFields[] = {
    {&limit::queues, LIMIT_CONSUMER_QUEUES, parseQueues},
    {&limit::per_queue, LIMIT_CONSUMER_PER_QUEUE, parseQueues},
    {&limit::projects, LIMIT_CONSUMER_PROJECTS, nullptr},
    {&limit::per_project, LIMIT_CONSUMER_PER_PROJECT, nullptr},
    {&limit::apps, LIMIT_CONSUMER_APPS, nullptr},
    {&limit::per_app, LIMIT_CONSUMER_PER_APP, nullptr},
    {&limit::hosts, LIMIT_CONSUMER_HOSTS, parseHosts},
    {&limit::per_host, LIMIT_CONSUMER_PER_HOST, parseHosts},
    {&limit::users, LIMIT_CONSUMER_USERS, parseUsers},
    {&limit::per_user, LIMIT_CONSUMER_PER_USER, parseUsers},
};

struct ResourceField {
    char *limit::*text;
    limitResType_t type;
};

const ResourceField resourceFields[] = {
    {&limit::slots, LIMIT_RESOURCE_SLOTS},
    {&limit::jobs, LIMIT_RESOURCE_JOBS},
    {&limit::resources, LIMIT_RESOURCE_RESOURCE},
};

// Refused leads to a warning in processLimitConf, Ignored means enterLimit has already logged a
// full table, and NoMemory ends the whole conversion.
enum class Outcome { Accepted, Refused, Ignored, NoMemory };

// Builds one limit and enters it into the work table. Until enterLimit takes it, made owns
// everything, so each early return releases the partly built limit.
Outcome convert(const limit &entry, vnInfo *info)
{
    // Any non-null text counts, even an empty one. The fill loop uses the same test, so next stays
    // within the slots: with queues and per_user set, two slots are made and indexes 0 and 1 are
    // filled.
    int consumers = 0;
    for (const ConsumerField &f : consumerFields)
        consumers += entry.*f.text != nullptr ? 1 : 0;
    int resources = 0;
    for (const ResourceField &f : resourceFields)
        resources += entry.*f.text != nullptr ? 1 : 0;
    if (consumers == 0 || resources == 0)
        return Outcome::Refused;

    LimitPtr made = newLimit(FN, entry.name, entry.admin, consumers);
    if (!made)
        return Outcome::NoMemory;
    int next = 0;
    for (const ConsumerField &f : consumerFields) {
        const char *text = entry.*f.text;
        if (text == nullptr)
            continue;
        switch (fillConsumer(&made->consumers[next++], f.type, text, f.expand, nullptr, nullptr)) {
        case Fill::Done: break;
        case Fill::Refused: return Outcome::Refused;
        case Fill::NoMemory: return Outcome::NoMemory;
        }
    }
    for (const ResourceField &f : resourceFields) {
        const char *text = entry.*f.text;
        if (text == nullptr)
            continue;
        // parseTimeWindowRes answers 0 both for a bad value and for lack of memory, so the flag is
        // tested before the answer.
        bool outOfMemory = false;
        const int parsed = trackMemory(
            [&] { return parseTimeWindowRes(&made->res, text, FN, LINE, f.type, &made->nRes, info); }, outOfMemory);
        if (outOfMemory)
            return Outcome::NoMemory;
        if (parsed == 0)
            return Outcome::Refused;
    }
    return enterLimit(std::move(made), FN, FN, LINE) ? Outcome::Accepted : Outcome::Ignored;
}

}  // namespace

// Returns rConf, which the store keeps owning, or null when nothing was published. A refused or
// ignored limit does not stop the ones after it.
extern "C" struct resLimitConf *processLimitConf(struct vornConf *conf, struct vnInfo *info)
try {
    // Runs before the null check, so the table is cleared of an earlier read even when there is no
    // configuration.
    emptyLimitTable();
    if (conf == nullptr)
        return nullptr;
    for (int i = 0; i < conf->limits_count; ++i) {
        const limit &entry = conf->limits[i];
        switch (convert(entry, info)) {
        case Outcome::Accepted:
        case Outcome::Ignored: break;
        case Outcome::Refused:
            vnSysLog(LOG_WARNING, "%s: Bad limit definition <%s>. Missing fields. Ignored", FN,
                     entry.name != nullptr ? entry.name : "");
            break;
        case Outcome::NoMemory:
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", FN, "malloc");
            // The limits accepted so far are dropped too; rConf has not been touched, as
            // publishing comes after the loop.
            emptyLimitTable();
            return nullptr;
        }
    }
    if (numofreslimits == 0)
        return nullptr;
    if (!publishLimits(FN)) {
        emptyLimitTable();
        return nullptr;
    }
    return rConf;
} catch (const std::exception &) {
    // The strings and vectors used on the way can throw, and an exception must not leave a
    // function with C linkage.
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", FN, "malloc");
    emptyLimitTable();
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

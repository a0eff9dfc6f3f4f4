// The limits part of the batch configuration store: the result and work
// table, their teardown, and the building of a limit's consumers and of its
// time-windowed resource values, which the limits file and the YAML limits
// share.
#include "conf/limittable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "conf/nameutil.h"
#include "vorn/batchutil.h"
#include "vorn/confsection.h"
#include "vorn/log.h"
#include "vorn/windows.h"

namespace vorn::conf {

// Builds limits one at a time in a table of pointers and then copies them as one block into rConf.
// newLimit makes a record, fillConsumer and parseTimeWindowRes fill it, enterLimit moves it into
// the table, and publishLimits copies the table into the result. The copied records share their
// texts and arrays with the table, so limitsHandedOver tells which side owns those members.
// emptyLimitTable goes by that flag and must run between a publish and the next fill, or new
// limits would be released as mere shells.
resLimitConf *rConf = nullptr;
resLimit *limits[MAX_RES_LIMITS];
int numofreslimits = 0;
bool limitsHandedOver = false;

namespace {

void freeNull(char *&text)
{
    std::free(text);
    text = nullptr;
}

// Frees what the entry points to but not the entry, which is an element of an array. It also runs
// on entries whose parsing stopped halfway, so it relies on their having been zeroed first.
void releaseEntry(limitRes *entry)
{
    freeNull(entry->windows);
    freeWeek(entry->week);
}

// What one limit owns, leaving the record empty.
void releaseMembers(resLimit *limit)
{
    freeNull(limit->name);
    freeNull(limit->admin);
    // Both texts are released for each consumer because fillConsumer gives def and value separate
    // allocations.
    for (int i = 0; limit->consumers != nullptr && i < limit->nConsumer; ++i) {
        freeNull(limit->consumers[i].def);
        freeNull(limit->consumers[i].value);
    }
    std::free(limit->consumers);
    limit->consumers = nullptr;
    limit->nConsumer = 0;
    for (int i = 0; limit->res != nullptr && i < limit->nRes; ++i)
        releaseEntry(&limit->res[i]);
    std::free(limit->res);
    limit->res = nullptr;
    limit->nRes = 0;
}

}  // namespace

LimitPtr newLimit(const char *fn, const char *name, const char *admin, int nConsumer)
{
    // The zeroed record can be released at any stage: if a later allocation fails, LimitPtr runs
    // freeLimitInfo, which then meets null pointers and zero counts.
    LimitPtr limit(static_cast<resLimit *>(std::calloc(1, sizeof(resLimit))));
    bool ok = limit != nullptr;
    if (ok) {
        limit->name = strdup(name != nullptr ? name : "");
        ok = limit->name != nullptr;
    }
    if (ok && admin != nullptr && *admin != '\0') {
        limit->admin = strdup(admin);
        ok = limit->admin != nullptr;
    }
    if (ok && nConsumer > 0) {
        limit->consumers =
            static_cast<limitConsumer *>(std::calloc(static_cast<std::size_t>(nConsumer), sizeof(limitConsumer)));
        ok = limit->consumers != nullptr;
        // The count is set after the array exists, so it never promises consumers that were not
        // allocated.
        if (ok)
            limit->nConsumer = nConsumer;
    }
    if (!ok) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        vnserrno = SE_NO_MEM;
        return nullptr;
    }
    return limit;
}

// The consumer must be empty on entry, since its pointers are overwritten without being freed.
// After a failure def may already be set; it stays with the consumer and goes when the limit is
// released.
Fill fillConsumer(limitConsumer *consumer, limitConsumerType_t type, const char *text, ListExpander expand,
                  const char *expandName, const char *debugFor)
{
    consumer->consumer = type;
    consumer->def = strdup(text);
    if (consumer->def == nullptr)
        return Fill::NoMemory;
    if (expand == nullptr) {
        consumer->value = strdup(text);
        return consumer->value != nullptr ? Fill::Done : Fill::NoMemory;
    }
    if (debugFor != nullptr)
        vnSysLog(LOG_DEBUG, "%s: for %s the string is '%s'", expandName, debugFor, text);
    char *expanded = nullptr;
    // Zero and positive answers both count as success; for parseHosts, parseUsers and parseQueues
    // they are the number of names taken off the list. The free below covers an expander that
    // allocated a text and still failed.
    if (expand(text, &expanded) < 0 || expanded == nullptr) {
        std::free(expanded);
        return Fill::Refused;
    }
    if (debugFor != nullptr)
        vnSysLog(LOG_DEBUG, "%s: for %s the string is replaced with '%s'", expandName, debugFor, expanded);
    // The expander's allocation passes to the consumer without a copy, so it must come from the
    // malloc family.
    consumer->value = expanded;
    return Fill::Done;
}

void emptyLimitTable()
{
    for (int i = 0; i < numofreslimits; ++i) {
        // After a publish the members belong to rConf; releasing them here would leave the result
        // with dangling pointers, so just the record itself is freed.
        if (limitsHandedOver)
            std::free(limits[i]);
        else
            freeLimitInfo(limits[i]);
        limits[i] = nullptr;
    }
    numofreslimits = 0;
    // Limits entered from here on own their members again.
    limitsHandedOver = false;
}

bool enterLimit(LimitPtr limit, const char *fn, const char *fname, int lineNum)
{
    if (numofreslimits >= MAX_RES_LIMITS) {
        vnSysLog(LOG_ERR, "%s: File %s at line %d: The number of limits reaches the limit <%d>; ignoring the limit", fn,
                 fname, lineNum, MAX_RES_LIMITS);
        vnserrno = SE_CONF_WARNING;
        return false;
    }
    // release() gives up the smart pointer's ownership, so the table entry is not freed on return.
    // On the full-table path above, the parameter's destructor releases the limit instead.
    limits[numofreslimits++] = limit.release();
    return true;
}

// The table must have been emptied and refilled since the last successful publish. Otherwise
// freeRConf would release members that the fresh copy still points to.
bool publishLimits(const char *fn)
{
    if (rConf == nullptr) {
        rConf = static_cast<resLimitConf *>(std::calloc(1, sizeof(resLimitConf)));
        if (rConf == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(sizeof(resLimitConf)));
            return false;
        }
    }
    // With no limits the array stays null and the result becomes an empty one, which is not a
    // failure.
    resLimit *array = nullptr;
    if (numofreslimits > 0) {
        // The new array is made before the old contents are released, so running out of memory
        // here leaves the previous result intact.
        array = copyRecords<resLimit>(limits, numofreslimits, nullptr);
        if (array == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc",
                     static_cast<int>(static_cast<std::size_t>(numofreslimits) * sizeof(resLimit)));
            return false;
        }
    }
    // This empties rConf but keeps its allocation, so pointers to rConf stay valid while pointers
    // to its former limits do not.
    freeRConf(rConf);
    rConf->limits = array;
    rConf->nLimit = numofreslimits;
    limitsHandedOver = true;
    return true;
}

}  // namespace vorn::conf

using namespace vorn::conf;

// Leaves conf itself allocated and resets it to an empty result, so it can be refilled or passed
// here again.
extern "C" void freeRConf(struct resLimitConf *conf)
{
    if (conf == nullptr)
        return;
    for (int i = 0; conf->limits != nullptr && i < conf->nLimit; ++i)
        releaseMembers(&conf->limits[i]);
    std::free(conf->limits);
    conf->limits = nullptr;
    conf->nLimit = 0;
}

// Frees the record as well as its members, so it suits a separately allocated limit and not an
// element of a result's array.
extern "C" void freeLimitInfo(struct resLimit *limit)
{
    if (limit == nullptr)
        return;
    releaseMembers(limit);
    std::free(limit);
}

namespace {

const char *const MISMATCH =
    "%s: File %s in section Limit ending at line %d: number of '[' is not match that of ']'; ignored";
const char *const BAD_COUNT =
    "%s: File %s in section Limit ending at line %d: SLOTS or JOBS value <%s> isn't a non-negative integer between -1 and %d; ignored";
const char *const BAD_FLOAT =
    "%s: File %s in section Limit ending at line %d: SLOTS_PER_PROCESSOR value <%s> isn't a float number between 0 and %1.1f; ignored";
const char *const BAD_RESOURCE = "%s: File %s in section Limit ending at line %d: RESOURCE value isn't valid; ignored";
const char *const BAD_WINDOW = "%s: File %s in section Limit ending at line %d: invalid time window <%s>; ignored";
const char *const BAD_EXPRESSION =
    "%s: File %s in section Limit ending at line %d: invalid time expression <%s>; ignored";

// Why one segment was refused: Refused after its message, NoMemory after
// vnserrno SE_NO_MEM.
enum class Segment { Done, Refused, NoMemory };

// Turns one segment into one entry: the value comes first, then an optional window word. It keeps
// the file name pointer and the resource information without copying them, so both must outlive
// the parser.
class ResourceParser {
public:
    ResourceParser(const char *fname, int lineNum, limitResType_t type, const vnInfo *info)
        : fname_(fname), lineNum_(lineNum), type_(type), info_(info)
    {
    }

    // The entry must arrive zeroed. On failure it may be partly filled, and the caller releases
    // it.
    Segment parse(const std::string &segment, limitRes *entry) const
    {
        entry->res = type_;
        const std::vector<std::string> words = splitWords(segment.c_str());
        // A value normally takes one word, which puts the window at index 1; resource() moves this
        // to 2 when name and amount are separate words.
        std::size_t next = 1;
        if (!value(words, entry, &next))
            return Segment::Refused;
        if (next < words.size())
            return window(words[next], entry);
        // An accepted entry without a window gets an empty text, so windows is not null in any
        // accepted entry.
        entry->windows = strdup("");
        return entry->windows != nullptr ? Segment::Done : noMemory();
    }

private:
    // Reads the entry's value from the first words; *next becomes the index
    // of the window word.
    bool value(const std::vector<std::string> &words, limitRes *entry, std::size_t *next) const
    {
        const std::string first = words.empty() ? std::string() : words[0];
        switch (type_) {
        case LIMIT_RESOURCE_SLOTS:
        case LIMIT_RESOURCE_JOBS: {
            // The float of every accepted count stays exact up to 2^24; the
            // counts near the top round to 2^31 and are refused with it.
            const float count = static_cast<float>(my_atoi(first.c_str(), INFINIT_INT, -1));
            if (count == INFINIT_FLOAT) {
                vnSysLog(LOG_ERR, BAD_COUNT, FN, fname_, lineNum_, first.c_str(), INFINIT_INT);
                return false;
            }
            entry->value = count;
            return true;
        }
        case LIMIT_RESOURCE_SLOTS_PER_PROCESSOR: {
            const float amount = my_atof(first.c_str(), INFINIT_FLOAT, -1.0f);
            if (amount == INFINIT_FLOAT) {
                vnSysLog(LOG_ERR, BAD_FLOAT, FN, fname_, lineNum_, first.c_str(), static_cast<double>(INFINIT_FLOAT));
                return false;
            }
            entry->value = amount;
            return true;
        }
        // All remaining types are read as a named resource.
        default: return resource(words, entry, next);
        }
    }

    // "name,amount" or "name amount".
    bool resource(const std::vector<std::string> &words, limitRes *entry, std::size_t *next) const
    {
        std::string name;
        std::string amountText;
        if (!words.empty()) {
            // For "lic,5 W" the name is "lic", the amount "5" and the window word stays at index
            // 1. For "lic 5 W" the result is the same, but the window word is at index 2. A single
            // word without a comma leaves both texts empty and is refused below.
            const std::size_t comma = words[0].find(',');
            if (comma != std::string::npos) {
                name = words[0].substr(0, comma);
                amountText = words[0].substr(comma + 1);
            } else if (words.size() > 1) {
                name = words[0];
                amountText = words[1];
                *next = 2;
            }
        }
        // An empty amount is mapped straight to the refusal value, so it fails the check below
        // without being converted.
        const float amount = amountText.empty() ? INFINIT_FLOAT : my_atof(amountText.c_str(), INFINIT_FLOAT, -1.0f);
        // A name that does not fit the record is no resource of any cluster.
        if (name.empty() || name.size() >= VN_LIMIT_RESNAME_LEN || info_ == nullptr ||
            resNameDefined(info_, name.c_str()) < 0 || amount == INFINIT_FLOAT) {
            vnSysLog(LOG_ERR, BAD_RESOURCE, FN, fname_, lineNum_);
            return false;
        }
        // The length check above leaves room for the terminator that the extra byte copies.
        std::memcpy(entry->resName, name.c_str(), name.size() + 1);
        entry->value = amount;
        return true;
    }

    Segment window(const std::string &word, limitRes *entry) const
    {
        // parsewindow takes the line number by pointer, so it gets a local copy and lineNum_ stays
        // as it was.
        int lineNum = lineNum_;
        entry->windows = parsewindow(word.c_str(), fname_, &lineNum, "Limit");
        if (entry->windows == nullptr) {
            vnSysLog(LOG_ERR, BAD_WINDOW, FN, fname_, lineNum_, word.c_str());
            return Segment::Refused;
        }
        // The text that parsewindow returned is split, not the original word. One bad window
        // refuses the entry, and windows already added to week are released with it.
        for (const std::string &w : splitWords(entry->windows)) {
            if (addWindow(w.c_str(), entry->week, "Limit") != 0) {
                vnSysLog(LOG_ERR, BAD_EXPRESSION, FN, fname_, lineNum_, entry->windows);
                return Segment::Refused;
            }
        }
        // Set for entries with a window; the others keep the zero they started with.
        entry->windEdge = std::time(nullptr);
        return Segment::Done;
    }

    static Segment noMemory()
    {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", FN, "malloc");
        vnserrno = SE_NO_MEM;
        return Segment::NoMemory;
    }

    static constexpr const char *FN = "parseTimeWindowRes";
    const char *fname_;
    int lineNum_;
    limitResType_t type_;
    const vnInfo *info_;
};

// The texts of the entries: each bracketed segment when the text holds a
// "[", else the whole text. False for a "[" without its "]".
bool segmentsOf(const std::string &text, std::vector<std::string> *segments)
{
    // Even an empty text yields one segment, so the caller has at least one entry to allocate and
    // parse.
    if (text.find('[') == std::string::npos) {
        segments->push_back(text);
        return true;
    }
    // One pass is made per "[". For "[a] [b]" the segments are "a" and "b". For "[1 [2]" the first
    // pass takes "1 [2" up to the only "]", the second finds no further "[" and the text is
    // reported as unbalanced.
    const std::size_t count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '['));
    std::size_t from = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t open = text.find('[', from);
        const std::size_t close = open == std::string::npos ? open : text.find(']', open + 1);
        if (close == std::string::npos)
            return false;
        segments->push_back(text.substr(open + 1, close - open - 1));
        from = close + 1;
    }
    return true;
}

}  // namespace

extern "C" int parseTimeWindowRes(struct limitRes **res, const char *text, const char *fname, int lineNum,
                                  limitResType_t type, int *nres, struct vnInfo *info)
{
    static const char fn[] = "parseTimeWindowRes";
    std::vector<std::string> segments;
    if (!segmentsOf(text != nullptr ? text : "", &segments)) {
        vnSysLog(LOG_ERR, MISMATCH, fn, fname, lineNum);
        return 0;
    }
    const int before = *nres;
    const std::size_t total = static_cast<std::size_t>(before) + segments.size();
    // realloc leaves the old block valid when it fails, so *res is not touched until the result
    // has been checked.
    auto *grown = static_cast<limitRes *>(std::realloc(*res, total * sizeof(limitRes)));
    if (grown == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "realloc", static_cast<int>(total * sizeof(limitRes)));
        vnserrno = SE_NO_MEM;
        return 0;
    }
    *res = grown;
    // Zeroing the new tail lets releaseEntry work on an entry that was only partly filled.
    std::memset(static_cast<void *>(grown + before), 0, segments.size() * sizeof(limitRes));

    const ResourceParser parser(fname, lineNum, type, info);
    std::size_t done = 0;
    Segment outcome = Segment::Done;
    // done is incremented before the outcome is tested, so it includes the entry that failed. With
    // three segments and the second refused, done is 2: both touched entries are released and the
    // third, still zeroed, needs nothing.
    for (; done < segments.size() && outcome == Segment::Done; ++done)
        outcome = parser.parse(segments[done], &grown[before + static_cast<int>(done)]);
    if (outcome == Segment::Done) {
        *nres = static_cast<int>(total);
        return 1;
    }
    for (std::size_t i = 0; i < done; ++i)
        releaseEntry(&grown[before + static_cast<int>(i)]);
    // Without earlier entries the block is freed outright, which avoids a realloc to size zero. If
    // shrinking fails, *res still points to the larger block, and *nres keeps the old count.
    if (before == 0) {
        std::free(grown);
        *res = nullptr;
    } else if (auto *shrunk = static_cast<limitRes *>(
                   std::realloc(grown, static_cast<std::size_t>(before) * sizeof(limitRes)))) {
        *res = shrunk;
    }
    return 0;
}

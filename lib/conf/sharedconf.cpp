// The shared file reader: fills the cluster's dictionary (resources, load
// indices, host types, host models) from the built-in resources and the
// file's HostType, HostModel, Resource, NewIndex and Cluster sections.
#include "vorn/clusterconf.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "conf/nameutil.h"
#include "conf/sectionread.h"
#include "conf/sharedres.h"
#include "core/boundedfile.h"
#include "core/cedge.h"
#include "core/linereader.h"
#include "core/util.h"
#include "vorn/confsection.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace vorn::conf {

// Names of host types, host models, resources and load indices are refused when they contain one
// of these characters. The same string is printed in the error messages, so the list the user sees
// is the list applied.
const char *const ILLEGAL_NAME_CHARS = ".!-=+*/[]@:&|{}'`\"";

// One hit anywhere is enough: "a-b" is refused and "a_b" passes, as does an empty name.
bool hasIllegalChar(const char *name)
{
    return std::strpbrk(name, ILLEGAL_NAME_CHARS) != nullptr;
}

// The number must take up the whole text, so "1.5x" is refused because *end is 'x'. The tests run
// in this order because end and *out are only meaningful once leadingNumber has succeeded.
bool readFloat(const char *text, float *out)
{
    const char *end = nullptr;
    return leadingNumber(text, out, &end) && *end == '\0' && std::isfinite(*out);
}

// Takes whole-text integers only, so "30s" is refused. Sign and range are left to the caller:
// resourceOfRow also demands a value above 0.
bool readInt(const char *text, int *out)
{
    const char *end = nullptr;
    return leadingNumber(text, out, &end) && *end == '\0';
}

// Unlike readInt, this ignores whatever follows the digits: "12abc" gives 12. Text with no digits
// at all gives 0 and still returns true; false means only that the number does not fit an int, and
// *out is then left alone.
bool decimalPrefix(const char *text, int *out)
{
    long long value = 0;
    const char *p = text;
    // The cast matters because isspace and isdigit are undefined for negative values, which a
    // plain char above 127 can have.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    // The sign is stepped over by hand since from_chars does not accept a leading '+'.
    if (*p == '-' || *p == '+')
        ++p;
    const char *digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (p != digits) {
        // Digits beyond what a long long holds are out of range anyway.
        if (std::from_chars(digits, p, value).ec != std::errc())
            return false;
        // Cannot overflow: value was parsed from bare digits, so it lies between 0 and the largest
        // long long.
        if (negative)
            value = -value;
    }
    // Tested after the sign is applied, so that "-2147483648" is accepted while "2147483648" is
    // refused.
    if (value < INT_MIN || value > INT_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

// Copies the words out and leaves text untouched: "  a  b " gives "a" and "b", and a blank text
// gives an empty vector.
std::vector<std::string> splitWords(const char *text)
{
    std::vector<std::string> words;
    for (const char *p = text;;) {
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        // The end is tested after the blanks are skipped; otherwise trailing blanks would add an
        // empty word.
        if (*p == '\0')
            return words;
        const char *start = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        words.emplace_back(start, static_cast<std::size_t>(p - start));
    }
}

// Returns -1 for null and for an unknown word, so the result must be tested for being negative
// before it is cast to valueType, as resourceOfRow does.
int validType(const char *type)
{
    if (type == nullptr)
        return -1;
    if (strcasecmp(type, "Boolean") == 0)
        return LS_BOOLEAN;
    if (strcasecmp(type, "Numeric") == 0)
        return LS_NUMERIC;
    if (strcasecmp(type, "String") == 0)
        return LS_STRING;
    if (std::strcmp(type, "!") == 0)
        return LS_EXTERNAL;
    return -1;
}

// A case-sensitive linear search that works on whichever vnInfo is passed in. Within this reader
// definedAt answers the same question for sharedInfo through the hash index.
int resNameDefined(const vnInfo *info, const char *name)
{
    for (int i = 0; i < info->nRes; ++i) {
        if (std::strcmp(info->resTable[i].name, name) == 0)
            return i;
    }
    return -1;
}

}  // namespace vorn::conf

namespace {

using namespace vorn::conf;

// Longest type, model, architecture or resource name the records hold.
constexpr std::size_t NAME_MAX_LEN = VN_MAXLSFNAMELEN - 1;
// Longer descriptions are cut to this length, whereas names that are too long are refused, because
// a cut name could collide with another one.
constexpr std::size_t DES_MAX_LEN = VN_MAXRESDESLEN - 1;
// Used only for the built-in model that vnReadShared adds when no HostModel section was read.
constexpr float DEFAULT_CPU_FACTOR = 100.0f;

// Callers get a pointer to this object through sharedResult->vnInfo. Each vnReadShared call that
// is given a file name frees its table and fills it again, so pointers into the old table do not
// outlast such a call.
vnInfo sharedInfo;
// Allocated by the first call that needs it and reused afterwards; later calls replace its strings
// and hand back the same pointer.
sharedConf *sharedResult;
// The dictionary's resource names and their places, so that a file of many
// resources is not searched name by name.
std::unordered_map<std::string, int> resourceAt;

// Gives the place in sharedInfo.resTable, or -1. The comparison is case-sensitive, so "MEM" does
// not find "mem". The key is built as a std::string, hence name must not be null.
int definedAt(const char *name)
{
    const auto it = resourceAt.find(name);
    return it == resourceAt.end() ? -1 : it->second;
}

// Does no checks of its own: the caller must have seen that the table has room and that the name
// is new.
void appendResource(const resItem &res)
{
    // The place is recorded before nRes grows, so index and table agree. With the 26 built-in
    // resources loaded, the first resource from the file gets place 26.
    resourceAt.emplace(res.name, sharedInfo.nRes);
    sharedInfo.resTable[sharedInfo.nRes++] = res;
}

// One line holding a value that matters: true for "given".
bool given(const keymap &k)
{
    return k.position != -1 && k.val != nullptr && k.val[0] != '\0';
}

// Cuts at size - 1 characters and terminates the result. Names read from the file are measured
// before they get here, so for them the cut does not come into play.
void copyName(char *to, std::size_t size, const char *from)
{
    std::snprintf(to, size, "%s", from);
}

// The file being read, its line count and its stream.
struct SharedFile {
    // Borrowed: vnReadShared owns the stream and keeps it open until readSections returns.
    std::FILE *fp;
    const char *fname;
    // Passed by address to the line readers, which advance it, so each message names the line
    // reached so far.
    int lineNum;
};

// Mind the argument order: eofWord comes before section here but after it in the function called.
// Both are plain strings, so the compiler would not notice a swap. The section name also serves as
// horizontalWord.
Heading readHeading(SharedFile &f, keymap *keys, int exact, const char *who, const char *eofWord,
                    const char *section, std::string *heading = nullptr)
{
    return vorn::conf::readHeading(f.fp, f.fname, &f.lineNum, keys, exact, who, section, eofWord,
                                   section, heading);
}

// The first definition wins. Names are compared with case, so "linux" and "LINUX" count as two
// types.
void addHostType(const char *type)
{
    // Comes before the duplicate search, so once the table is full even a repeated name is
    // reported as one too many.
    if (sharedInfo.nTypes >= VN_MAXTYPES) {
        vnSysLog(LOG_ERR,
                 "%s: Too many host types defined in section HostType. You can only define up to "
                 "%d host types; host type %s ignored",
                 "addHostType", VN_MAXTYPES, type);
        return;
    }
    for (int i = 0; i < sharedInfo.nTypes; ++i) {
        if (std::strcmp(sharedInfo.hostTypes[i], type) == 0) {
            vnSysLog(LOG_ERR, "%s: host type %s multiply defined", "addHostType", type);
            return;
        }
    }
    copyName(sharedInfo.hostTypes[sharedInfo.nTypes++], VN_MAXLSFNAMELEN, type);
}

// Makes one entry per pair of model and architecture. Uniqueness is demanded of the architecture,
// not of the model, so one model may fill several entries.
void addHostModel(const char *model, const char *arch, float factor)
{
    if (sharedInfo.nModels >= VN_MAXMODELS) {
        vnSysLog(LOG_ERR,
                 "%s: Too many host models defined in section HostModel. You can only define up "
                 "to %d host models; host model %s ignored",
                 "addHostModel", VN_MAXMODELS, model);
        return;
    }
    // An empty architecture is exempt from the uniqueness test; otherwise only one model without
    // an architecture could be entered.
    if (arch[0] != '\0') {
        for (int i = 0; i < sharedInfo.nModels; ++i) {
            if (std::strcmp(sharedInfo.hostArchs[i], arch) == 0) {
                vnSysLog(LOG_ERR,
                         "%s: Duplicate host architecture type found in section HostModel. "
                         "Architecture type must be unique; host model %s ignored",
                         "addHostModel", model);
                return;
            }
        }
    }
    // The three arrays are parallel: one index must be used for the name, the architecture and the
    // factor of an entry.
    const int n = sharedInfo.nModels++;
    copyName(sharedInfo.hostModels[n], VN_MAXLSFNAMELEN, model);
    copyName(sharedInfo.hostArchs[n], VN_MAXLSFNAMELEN, arch);
    sharedInfo.cpuFactor[n] = factor;
}

// A name that does not fit the dictionary's fixed fields is refused whole
// instead of being cut into another name.
bool nameTooLong(SharedFile &f, const char *who, const char *name, const char *what)
{
    // A name of exactly NAME_MAX_LEN characters still fits, as the field has one more place for
    // the terminator.
    if (std::strlen(name) <= NAME_MAX_LEN)
        return false;
    vnSysLog(LOG_ERR, "%s: %s(%d): Name %s is too long (maximum is %d chars); ignoring %s", who,
             f.fname, f.lineNum, name, static_cast<int>(NAME_MAX_LEN), what);
    return true;
}

// Returns true once the heading has matched, even if no row was accepted or the file ended early.
// vnReadShared then leaves out its default type.
bool do_HostTypes(SharedFile &f)
{
    static const char *const WHO = "do_HostTypes";
    keymap keys[] = {{"TYPENAME", nullptr, -1}, {nullptr, nullptr, -1}};
    const Heading h = readHeading(f, keys, 1, WHO, "hostType", "HostType", nullptr);
    // Only a mismatch needs skipping here. At Eof nothing is left, End has already closed the
    // section, and readHeading has itself skipped a horizontal one.
    if (h == Heading::Mismatch) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section HostType, ignoring section",
                 WHO, f.fname, f.lineNum);
        doSkipSection(f.fp, &f.lineNum, f.fname, "HostType");
    }
    if (h != Heading::Matched)
        return false;
    while (char *line = getNextLineC_(f.fp, &f.lineNum, 1)) {
        if (isSectionEnd(line, f.fname, &f.lineNum, "HostType"))
            return true;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section cluster, ignoring line",
                     WHO, f.fname, f.lineNum);
            continue;
        }
        const char *type = keys[0].val;
        if (hasIllegalChar(type))
            vnSysLog(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring type %s", WHO,
                     f.fname, f.lineNum, ILLEGAL_NAME_CHARS, type);
        else if (!nameTooLong(f, WHO, type, "type"))
            addHostType(type);
        // addHostType has copied the name into the table, so the row's values can be released
        // before the next row fills them again.
        freekeyval(keys);
    }
    // Reached only when the lines run out before the End line. The types added so far stay in the
    // dictionary.
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", WHO, f.fname, f.lineNum,
             "hostType");
    return true;
}

// Follows the same course as do_HostTypes, including a true result once the heading is accepted,
// but one row can add several entries.
bool do_HostModels(SharedFile &f)
{
    static const char *const WHO = "do_HostModels";
    keymap keys[] = {{"MODELNAME", nullptr, -1}, {"CPUFACTOR", nullptr, -1},
                     {"ARCHITECTURE", nullptr, -1}, {nullptr, nullptr, -1}};
    Heading h = readHeading(f, keys, 0, WHO, "hostmodel", "HostModel", nullptr);
    // With exact 0 a heading may match although columns are absent, which leaves their position at
    // -1. ARCHITECTURE may be absent; the other two may not, and turning the case into a mismatch
    // sends it through the same message and skip.
    if (h == Heading::Matched && (keys[0].position == -1 || keys[1].position == -1))
        h = Heading::Mismatch;
    if (h == Heading::Mismatch) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section HostModel, ignoring section",
                 WHO, f.fname, f.lineNum);
        doSkipSection(f.fp, &f.lineNum, f.fname, "HostModel");
    }
    if (h != Heading::Matched)
        return false;
    while (char *line = getNextLineC_(f.fp, &f.lineNum, 1)) {
        if (isSectionEnd(line, f.fname, &f.lineNum, "HostModel"))
            return true;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section hostmodel, ignoring line",
                     WHO, f.fname, f.lineNum);
            continue;
        }
        const char *model = keys[0].val;
        float factor = 0;
        // The factor must be a finite number above 0: "0", "-1" and "2x" each lose the row. It is
        // compared only after readFloat has accepted the text.
        if (!readFloat(keys[1].val, &factor) || factor <= 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Invalid cpuFactor for host model %s, ignoring line", WHO,
                     f.fname, f.lineNum, model);
        } else if (hasIllegalChar(model)) {
            vnSysLog(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring model %s", WHO,
                     f.fname, f.lineNum, ILLEGAL_NAME_CHARS, model);
        } else if (!nameTooLong(f, WHO, model, "model")) {
            // An absent architecture becomes an empty string. With "a b" the loop below enters the
            // model twice, once for each word, with the same factor.
            std::string archs = keys[2].val != nullptr ? keys[2].val : "";
            char *p = archs.data();
            // Set for each word found, even one that is too long. A model whose only architecture
            // was refused is therefore not entered as a model without architecture.
            bool any = false;
            while (char *arch = getNextWord_(&p)) {
                any = true;
                if (!nameTooLong(f, WHO, arch, "architecture"))
                    addHostModel(model, arch, factor);
            }
            if (!any)
                addHostModel(model, "", factor);
        }
        freekeyval(keys);
    }
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", WHO, f.fname, f.lineNum,
             "hostmodel");
    return true;
}

// Reads one Resource row into res; false (logged) when the row is refused.
bool resourceOfRow(SharedFile &f, keymap *keys, resItem *res)
{
    static const char *const WHO = "do_Resources";
    // These are places in the keys array of do_Resources; the two must be kept in the same order.
    enum { NAME, TYPE, INTERVAL, INCREASING, RELEASE, DESCRIPTION };
    const char *name = keys[NAME].val;
    // One character stricter than nameTooLong: a name of exactly NAME_MAX_LEN characters is
    // refused here.
    if (std::strlen(name) >= NAME_MAX_LEN) {
        vnSysLog(LOG_ERR,
                 "%s: %s(%d): Resource name %s too long in section resource. Should be less than "
                 "%d characters,  ignoring line",
                 WHO, f.fname, f.lineNum, name, static_cast<int>(NAME_MAX_LEN));
        return false;
    }
    // Catches built-in names as well as earlier rows, since vnReadShared indexes the built-in
    // table before any section is read.
    if (definedAt(name) >= 0) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Resource name %s reserved or previously defined. Ignoring line",
                 WHO, f.fname, f.lineNum, name);
        return false;
    }
    if (hasIllegalChar(name)) {
        vnSysLog(LOG_ERR,
                 "%s: %s(%d): illegal character (one of %s): in resource name:%s, section resource, "
                 "ignoring line",
                 WHO, f.fname, f.lineNum, ILLEGAL_NAME_CHARS, name);
        return false;
    }
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Resource name <%s> begun with a digit is illegal; ignored",
                 WHO, f.fname, f.lineNum, name);
        return false;
    }
    *res = resItem{};
    // What follows are the defaults for absent or empty columns. A row that gives only a name
    // becomes a Boolean host resource with no order.
    copyName(res->name, sizeof res->name, name);
    res->valueType = LS_BOOLEAN;
    res->orderType = NA;
    res->flags = RESF_HOST;

    if (given(keys[TYPE])) {
        const int type = validType(keys[TYPE].val);
        // Must come before the cast below, because -1 stands for a word that names no type.
        if (type < 0) {
            vnSysLog(LOG_ERR,
                     "%s: %s(%d): resource type <%s> for resource <%s> is not valid; ignoring "
                     "resource <%s> in section resource",
                     WHO, f.fname, f.lineNum, keys[TYPE].val, name, name);
            return false;
        }
        res->valueType = static_cast<valueType>(type);
    }
    const bool numeric = res->valueType == LS_NUMERIC;
    if (given(keys[INTERVAL])) {
        int interval = 0;
        if (!readInt(keys[INTERVAL].val, &interval) || interval <= 0) {
            vnSysLog(LOG_ERR,
                     "%s: %s(%d): INTERVAL <%s> for resource <%s> should be a integer greater "
                     "than 0; ignoring resource <%s> in section resource",
                     WHO, f.fname, f.lineNum, keys[INTERVAL].val, name, name);
            return false;
        }
        res->interval = interval;
        // A numeric resource becomes a load index by having an interval. For other types the
        // interval is stored but the flag stays off, so do_Resources does not count them as
        // indices.
        if (numeric)
            res->flags |= RESF_LOAD_INDEX;
    }
    if (given(keys[INCREASING])) {
        const char *inc = keys[INCREASING].val;
        // An INCREASING that does not apply is merely dropped and the row goes on, whereas a
        // RELEASE on a non-numeric resource below refuses the whole row.
        if (!numeric) {
            vnSysLog(LOG_ERR,
                     "%s: %s(%d): INCREASING <%s> is not used by the resource <%s> with type "
                     "<%s>; ignoring INCREASING",
                     WHO, f.fname, f.lineNum, inc, name,
                     res->valueType == LS_BOOLEAN ? "BOOLEAN" : "STRING");
        } else if (strcasecmp(inc, "N") == 0) {
            res->orderType = DECR;
        } else if (strcasecmp(inc, "Y") == 0) {
            res->orderType = INCR;
        } else {
            vnSysLog(LOG_ERR,
                     "%s: %s(%d): INCREASING <%s> for resource <%s> is not valid; ignoring "
                     "resource <%s> in section resource",
                     WHO, f.fname, f.lineNum, inc, name, name);
            return false;
        }
    } else if (numeric) {
        // A numeric resource has no default order, so the column is required for it.
        vnSysLog(LOG_ERR,
                 "%s: %s(%d): No INCREASING specified for a numeric resource <%s>; ignoring "
                 "resource <%s> in section resource",
                 WHO, f.fname, f.lineNum, name, name);
        return false;
    }
    if (given(keys[RELEASE])) {
        const char *rel = keys[RELEASE].val;
        // Both valid answers, "N" included, are accepted for numeric resources only.
        if (!numeric) {
            vnSysLog(LOG_ERR,
                     "doresources:%s(%d): RELEASE cannot be defined for resource <%s> which "
                     "isn't a numeric resource; ignoring resource <%s> in section resource",
                     f.fname, f.lineNum, name, name);
            return false;
        }
        if (strcasecmp(rel, "Y") == 0) {
            res->flags |= RESF_RELEASE;
        } else if (strcasecmp(rel, "N") != 0) {
            vnSysLog(LOG_ERR,
                     "doresources:%s(%d): RELEASE defined for resource <%s> should be 'Y', 'y', "
                     "'N' or 'n' not <%s>; ignoring resource <%s> in section resource",
                     f.fname, f.lineNum, name, rel, name);
            return false;
        }
    } else if (numeric) {
        // Numeric resources are released unless the row says "N"; that answer passes the tests
        // above without setting the flag.
        res->flags |= RESF_RELEASE;
    }
    if (given(keys[DESCRIPTION]))
        std::snprintf(res->des, DES_MAX_LEN + 1, "%s", keys[DESCRIPTION].val);
    // For example TYPE Numeric, INTERVAL 30 and INCREASING Y, with no RELEASE, end here with
    // interval 30, order INCR and the flags RESF_HOST, RESF_LOAD_INDEX and RESF_RELEASE.
    return true;
}

// A full table refuses what would go past its end.
bool tableFull(SharedFile &f, const char *who, const char *name, const char *what)
{
    // vnInitResTable allocates VN_MAXRESOURCES entries and the table does not grow, so this must
    // be asked before each appendResource.
    if (sharedInfo.nRes < VN_MAXRESOURCES)
        return false;
    vnSysLog(LOG_ERR, "%s: %s(%d): Too many resources defined (maximum is %d); ignoring %s %s",
             who, f.fname, f.lineNum, VN_MAXRESOURCES, what, name);
    return true;
}

// The result is not used by readSections: the built-in resources are present either way, so there
// is no default to hold back.
bool do_Resources(SharedFile &f)
{
    static const char *const WHO = "do_Resources";
    keymap keys[] = {{"RESOURCENAME", nullptr, -1}, {"TYPE", nullptr, -1},
                     {"INTERVAL", nullptr, -1},     {"INCREASING", nullptr, -1},
                     {"RELEASE", nullptr, -1},      {"DESCRIPTION", nullptr, -1},
                     {nullptr, nullptr, -1}};
    // Kept so that a heading that does not match can be printed in the log beside the error.
    std::string heading;
    Heading h = readHeading(f, keys, 0, WHO, "resource", "resource", &heading);
    if (h == Heading::Matched && keys[0].position == -1)
        h = Heading::Mismatch;
    if (h == Heading::Mismatch) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section resource, ignoring section",
                 WHO, f.fname, f.lineNum);
        vnSysLog(LOG_ERR, "do_Resources: %s", heading.c_str());
        doSkipSection(f.fp, &f.lineNum, f.fname, "resource");
    }
    if (h != Heading::Matched)
        return false;
    while (char *line = getNextLineC_(f.fp, &f.lineNum, 1)) {
        if (isSectionEnd(line, f.fname, &f.lineNum, "resource"))
            return true;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section resource, ignoring line",
                     WHO, f.fname, f.lineNum);
            continue;
        }
        // Built aside and appended only when the whole row is good.
        resItem res;
        // The row is checked first because tableFull prints res.name, which resourceOfRow fills
        // in.
        if (resourceOfRow(f, keys, &res) && !tableFull(f, WHO, res.name, "resource")) {
            if (res.flags & RESF_LOAD_INDEX) {
                // The counters move only together with the append, so a refused row leaves them
                // unchanged. numIndx covers built-in and added indices, numUsrIndx only the added
                // ones.
                ++sharedInfo.numIndx;
                ++sharedInfo.numUsrIndx;
            }
            appendResource(res);
        }
        freekeyval(keys);
    }
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", WHO, f.fname, f.lineNum,
             "resource");
    return true;
}

// Either redefines an existing load index in place or appends a new one; both ways meet at the
// fill-in code at the end.
void setIndex(SharedFile &f, keymap *keys)
{
    static const char *const WHO = "setIndex";
    // Must follow the order of the keys array in do_Index, where NAME comes last.
    enum { INTERVAL, INCREASING, DESCRIPTION, NAME };
    const char *name = keys[NAME].val;
    if (std::strlen(name) > NAME_MAX_LEN) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Name %s is too long (maximum is %d chars); ignoring index",
                 WHO, f.fname, f.lineNum, name, static_cast<int>(NAME_MAX_LEN));
        return;
    }
    if (hasIllegalChar(name)) {
        vnSysLog(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring index %s", WHO,
                 f.fname, f.lineNum, ILLEGAL_NAME_CHARS, name);
        return;
    }
    int at = definedAt(name);
    if (at >= 0) {
        // Only a load index may be redefined. A name held by a resource of another kind is refused
        // and its entry stays as it was.
        if (!(sharedInfo.resTable[at].flags & RESF_LOAD_INDEX)) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Name %s is not a dynamic resource; ignored", WHO,
                     f.fname, f.lineNum, name);
            return;
        }
        vnSysLog(LOG_ERR,
                 "%s: %s(%d): Name %s reserved or previously defined; overriding previous index "
                 "definition",
                 WHO, f.fname, f.lineNum, name);
    } else {
        if (tableFull(f, WHO, name, "index"))
            return;
        // The place is taken before appendResource raises nRes. The entry appended here carries
        // only the name, which the index needs; the rest is set below.
        at = sharedInfo.nRes;
        resItem entry{};
        copyName(entry.name, sizeof entry.name, name);
        appendResource(entry);
        // Counted for new names only, because redefining an index does not change how many there
        // are.
        ++sharedInfo.numIndx;
        ++sharedInfo.numUsrIndx;
    }
    resItem &res = sharedInfo.resTable[at];
    // Clears the old definition, its flags included, before the new one is written. The name
    // survives because it points into the row's values, not into the table.
    res = resItem{};
    int interval = 0;
    // Text that is not a whole integer does not refuse the index but gives interval 0: "30" gives
    // 30, "30s" gives 0.
    res.interval = readInt(keys[INTERVAL].val, &interval) ? interval : 0;
    // Anything but "y" or "Y" means decreasing; there is no error for other words, unlike in
    // resourceOfRow.
    res.orderType = strcasecmp(keys[INCREASING].val, "y") == 0 ? INCR : DECR;
    std::snprintf(res.des, DES_MAX_LEN + 1, "%s", keys[DESCRIPTION].val);
    copyName(res.name, sizeof res.name, name);
    res.valueType = LS_NUMERIC;
    res.flags = RESF_LOAD_INDEX | RESF_HOST;
}

// Accepts both forms of the section, which is why it reads the first line itself: readHeading
// would refuse the horizontal one.
void do_Index(SharedFile &f)
{
    static const char *const WHO = "do_Index";
    keymap keys[] = {{"INTERVAL", nullptr, -1}, {"INCREASING", nullptr, -1},
                     {"DESCRIPTION", nullptr, -1}, {"NAME", nullptr, -1}, {nullptr, nullptr, -1}};
    char *line = getNextLineC_(f.fp, &f.lineNum, 1);
    if (line == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", WHO, f.fname, f.lineNum,
                 "newindex");
        return;
    }
    if (isSectionEnd(line, f.fname, &f.lineNum, "newindex")) {
        vnSysLog(LOG_WARNING, "%s: %s(%d): empty section", WHO, f.fname, f.lineNum);
        return;
    }
    // An equals sign in the first line marks the KEY = value form, which describes a single index.
    // Without one the line is a heading, and each row below it defines an index.
    if (std::strchr(line, '=') != nullptr) {
        if (readHvalues(keys, line, f.fp, f.fname, &f.lineNum, 1, "newindex") == 0)
            setIndex(f, keys);
        // Runs whether or not readHvalues succeeded, so values read before an error are released
        // too.
        freekeyval(keys);
        return;
    }
    if (!keyMatch(keys, line, 1)) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section newindex; ignoring section",
                 WHO, f.fname, f.lineNum);
        doSkipSection(f.fp, &f.lineNum, f.fname, "newindex");
        return;
    }
    while ((line = getNextLineC_(f.fp, &f.lineNum, 1)) != nullptr) {
        if (isSectionEnd(line, f.fname, &f.lineNum, "newindex"))
            return;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section newindex; ignoring line",
                     WHO, f.fname, f.lineNum);
            continue;
        }
        setIndex(f, keys);
        freekeyval(keys);
    }
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", WHO, f.fname, f.lineNum,
             "newindex");
}

// Returns true only when a cluster name has been stored, not merely when the heading matched as
// for host types. An empty section thus still leads to the default name.
bool do_Cluster(SharedFile &f)
{
    static const char *const WHO = "do_Cluster";
    keymap keys[] = {{"CLUSTERNAME", nullptr, -1}, {"SERVERS", nullptr, -1},
                     {nullptr, nullptr, -1}};
    Heading h = readHeading(f, keys, 0, WHO, "cluster", "cluster", nullptr);
    if (h == Heading::Mismatch) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section cluster; ignoring section",
                 WHO, f.fname, f.lineNum);
        doSkipSection(f.fp, &f.lineNum, f.fname, "cluster");
        return false;
    }
    // Kept apart from the mismatch above so that the message can name the absent key.
    if (h == Heading::Matched && keys[0].position == -1) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line: key %s is missing in section cluster; ignoring section",
                 WHO, f.fname, f.lineNum, "CLUSTERNAME");
        doSkipSection(f.fp, &f.lineNum, f.fname, "cluster");
        return false;
    }
    if (h != Heading::Matched)
        return false;
    while (char *line = getNextLineC_(f.fp, &f.lineNum, 1)) {
        if (isSectionEnd(line, f.fname, &f.lineNum, "cluster"))
            return false;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section cluster, ignoring line",
                     WHO, f.fname, f.lineNum);
            continue;
        }
        // The copies are needed because freekeyval releases the row's values. They come from
        // strdup since the strings in sharedResult are released with free.
        char *name = strdup(keys[0].val);
        char *servers = strdup(keys[1].val != nullptr ? keys[1].val : "");
        freekeyval(keys);
        // Either copy may have failed alone, so both are freed; free ignores a null pointer.
        if (name == nullptr || servers == nullptr) {
            std::free(name);
            std::free(servers);
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", WHO, "malloc");
            doSkipSection(f.fp, &f.lineNum, f.fname, "cluster");
            return false;
        }
        // Frees the strings of an earlier Cluster section, so the last good one wins. The new
        // copies already exist here, so a failed allocation leaves the old strings in place.
        std::free(sharedResult->clusterName);
        std::free(sharedResult->servers);
        sharedResult->clusterName = name;
        sharedResult->servers = servers;
        // Only the first usable row counts. The remaining rows are passed over up to the end of
        // the section, where readSections looks for the next Begin.
        doSkipSection(f.fp, &f.lineNum, f.fname, "cluster");
        return true;
    }
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", WHO, f.fname, f.lineNum,
             "cluster");
    return false;
}

// Reads the sections of an open shared file. Which of the sections with
// defaults were taken comes back in the flags.
void readSections(SharedFile &f, bool *types, bool *models, bool *cluster)
{
    static const char *const WHO = "vnReadShared";
    // Below, the section readers stand to the left of ||, so a repeated section is still read
    // after its flag is set; with the operands swapped it would not be consumed.
    while (char *rest = getBeginLine(f.fp, &f.lineNum)) {
        const char *word = getNextWord_(&rest);
        if (word == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Section name expected after Begin; ignoring section", WHO,
                     f.fname, f.lineNum);
            doSkipSection(f.fp, &f.lineNum, f.fname, "unknown");
            continue;
        }
        const std::string name(word);
        if (strcasecmp(word, "host") == 0) {
            vnSysLog(LOG_INFO, "%s: %s(%d): section %s no longer needed in this version, ignored",
                     WHO, f.fname, f.lineNum, name.c_str());
            doSkipSection(f.fp, &f.lineNum, f.fname, name.c_str());
        } else if (strcasecmp(word, "hosttype") == 0) {
            *types = do_HostTypes(f) || *types;
        } else if (strcasecmp(word, "hostmodel") == 0) {
            *models = do_HostModels(f) || *models;
        } else if (strcasecmp(word, "resource") == 0) {
            do_Resources(f);
        } else if (strcasecmp(word, "cluster") == 0) {
            *cluster = do_Cluster(f) || *cluster;
        } else if (strcasecmp(word, "newindex") == 0) {
            do_Index(f);
        } else {
            vnSysLog(LOG_ERR, "%s: %s(%d): Invalid section name %s; ignoring section", WHO, f.fname,
                     f.lineNum, name.c_str());
            doSkipSection(f.fp, &f.lineNum, f.fname, name.c_str());
        }
    }
}

}  // namespace

extern "C" {

// Overwrites info->resTable without freeing it, so the caller must release an old table first.
// When the allocation fails, info is left unchanged.
int vnInitResTable(vnInfo *info)
{
    auto *table = static_cast<resItem *>(std::calloc(VN_MAXRESOURCES, sizeof(resItem)));
    if (table == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "vnInitResTable", "malloc");
        return -1;
    }
    info->resTable = table;
    info->nRes = 0;
    info->numIndx = 0;
    info->numUsrIndx = 0;
    // Copies in table order up to the entry with the null name, so a built-in resource's row
    // number is also its place in resTable.
    for (const builtIn *b = builtInRes; b->name != nullptr; ++b) {
        resItem &r = table[info->nRes++];
        copyName(r.name, sizeof r.name, b->name);
        copyName(r.des, sizeof r.des, b->des);
        r.valueType = b->valueType;
        r.orderType = b->orderType;
        r.flags = b->flags;
        r.interval = b->interval;
        // numUsrIndx stays 0 here, as it counts only what the file adds.
        if (b->flags & RESF_LOAD_INDEX)
            ++info->numIndx;
    }
    return 0;
}

// The function try block turns exceptions, such as a failed allocation in a string or the index,
// into a null result, so that none leaves through the C interface.
sharedConf *vnReadShared(const char *fname)
try {
    vnerrno = 0;
    if (fname == nullptr) {
        vnSysLog(LOG_ERR, "%s: filename is NULL", "vnReadShared");
        vnerrno = VNERR_NO_FILE;
        return nullptr;
    }
    // Must precede the reset below, which would lose the only pointer to the old table.
    std::free(sharedInfo.resTable);
    sharedInfo = vnInfo{};
    if (sharedResult != nullptr) {
        std::free(sharedResult->clusterName);
        std::free(sharedResult->servers);
        sharedResult->clusterName = nullptr;
        sharedResult->servers = nullptr;
    } else {
        sharedResult = static_cast<sharedConf *>(std::calloc(1, sizeof(sharedConf)));
        if (sharedResult == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "vnReadShared", "malloc");
            vnerrno = VNERR_MALLOC;
            return nullptr;
        }
    }
    sharedResult->vnInfo = &sharedInfo;
    if (vnInitResTable(&sharedInfo) < 0) {
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    // The index has to be rebuilt with the table, or names from the previous file would still
    // count as defined.
    resourceAt.clear();
    for (int i = 0; i < sharedInfo.nRes; ++i)
        resourceAt.emplace(sharedInfo.resTable[i].name, i);

    bool types = false, models = false, cluster = false;
    // A file that does not open gives the built-in dictionary; one that opens
    // but is no regular file, is too large or fails a read gives nothing
    // (readConfText has said why), never the sections of its first part.
    std::string text;
    const vorn::FileRead got = vorn::readConfText(fname, text);
    if (got == vorn::FileRead::Unreadable) {
        vnerrno = VNERR_NO_FILE;
        return nullptr;
    }
    if (got == vorn::FileRead::Ok) {
        vorn::FilePtr fp = vorn::textStream(text);
        if (!fp) {
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "vnReadShared", "fmemopen");
            vnerrno = VNERR_MALLOC;
            return nullptr;
        }
        // fp, and the text it reads from, both outlive f, which only borrows the stream.
        SharedFile f{fp.get(), fname, 0};
        readSections(f, &types, &models, &cluster);
    }
    // The defaults are decided only after the whole file has been read, because a section anywhere
    // in it holds them back.
    if (!models)
        addHostModel("xeon", "x86_64", DEFAULT_CPU_FACTOR);
    if (!types)
        addHostType("LINUX");
    // Only the name gets a default. servers stays null here, whereas a Cluster row without SERVERS
    // stores an empty string.
    if (!cluster) {
        sharedResult->clusterName = strdup("qel");
        if (sharedResult->clusterName == nullptr) {
            vnerrno = VNERR_MALLOC;
            return nullptr;
        }
    }
    // A file that does not open still gives the built-in dictionary; the
    // error number lets a caller tell that this is all it got.
    if (got != vorn::FileRead::Ok)
        vnerrno = VNERR_NO_FILE;
    return sharedResult;
} catch (const std::exception &) {
    // The shared objects may be partly filled at this point; the next call frees and resets them
    // before use.
    return vorn::memoryFailure(nullptr);
}

}  // extern "C"

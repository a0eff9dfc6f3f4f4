// The batch hosts file: host sections with job limits, windows and load
// thresholds, host-group sections, and the batch host table they fill.
#include "conf/confstore.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/linereader.h"
#include "core/mallocptr.h"
#include "vorn/batch_error.h"
#include "vorn/clusterinfo.h"
#include "vorn/confsection.h"
#include "vorn/error.h"
#include "vorn/log.h"

using namespace vorn::conf;

namespace {

// Host names are kept in fields of this size: longer ones are refused.
constexpr std::size_t HOST_NAME_SIZE = VN_MAXHOSTNAMELEN;
// The highest migration threshold in minutes.
constexpr int MIG_BOUND = 35791394;

// Holds buffers from the malloc family, so the early returns and breaks below release them without
// cleanup code of their own.
template <typename T>
using Owned = vorn::MallocPtr<T>;

// Finds the factor by exact, case-sensitive model name. INFINIT_FLOAT, the value initHostInfo also
// gives cpuFactor, means that no factor is known: no dictionary, no model, or a model the
// dictionary lacks.
float modelFactor(const vnInfo *info, const char *model)
{
    if (info == nullptr || model == nullptr)
        return INFINIT_FLOAT;
    for (int m = 0; m < info->nModels; ++m)
        if (std::strcmp(info->hostModels[m], model) == 0)
            return info->cpuFactor[m];
    return INFINIT_FLOAT;
}

// Compares whole names and case, so a type or model must be written just as the dictionary spells
// it.
bool inNames(const char (*names)[VN_MAXLSFNAMELEN], int count, const std::string &name)
{
    for (int i = 0; i < count; ++i)
        if (name == names[i])
            return true;
    return false;
}

// Lowercases the name and cuts it at the first dot, so "HostA.dom" and "hosta" both give "hosta".
// Hosts that differ only in their domain therefore count as one within a section.
std::string hostSetKey(const char *name)
{
    std::string key;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    for (const char *p = name; *p != '\0' && *p != '.'; ++p)
        key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    return key;
}

// The values of one Host line, read once for all its names.
struct LineValues {
    // The defaults equal those of initHostInfo, so a blank column leaves the entry as if nothing
    // had been configured.
    int maxJobs = INFINIT_INT;
    int userJobLimit = INFINIT_INT;
    // The line keeps ownership of this text and of both threshold arrays; each entry made from the
    // line gets its own copies through copyHostInfo.
    Owned<char> windows;
    int mig = INFINIT_INT;
    int affinity = 0;
    Owned<float> loadSched;
    Owned<float> loadStop;
    // Stays 0 until both arrays are allocated and filled, because copyHostInfo takes the array
    // length from it.
    int nIdx = 0;
};

// Offsets of the named columns behind the load index columns. The order must match the named array
// in hostSection, and HOST_KEYS must match their count.
enum HostKey { HK_HOST_NAME, HK_MXJ, HK_RUN_WINDOW, HK_MIG, HK_JL_U, HK_DISPATCH_WINDOW, HK_AFFINITY };
constexpr int HOST_KEYS = 7;

// A position still at -1 means the keyword line lacks the column. A missing column, a null value
// and an empty one are all treated as not given, so the default stays.
const char *valueOf(const keymap &k) { return k.position >= 0 && k.val != nullptr && *k.val != '\0' ? k.val : nullptr; }

// False only when memory runs out.
bool readLineValues(keymap *keys, int numIndx, vnInfo *info, const char *fname, int *lineNum, LineValues &v)
{
    static const char fn[] = "do_Hosts";
    // The load indices take the first numIndx slots. With 11 indices, named[HK_MXJ] is keys[12].
    const keymap *named = keys + numIndx;
    // Converts a job limit. INFINIT_INT from my_atoi is taken as a refusal, and since it is also
    // the default, a bad value leaves the host unlimited with a warning instead of dropping the
    // line.
    auto limit = [&](const char *value, const char *key, int *field) {
        *field = my_atoi(value, INFINIT_INT, -1);
        if (*field == INFINIT_INT) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; %d is assumed", fn, fname,
                     *lineNum, value, key, INFINIT_INT);
            vnserrno = SE_CONF_WARNING;
        }
    };
    if (const char *value = valueOf(named[HK_MXJ])) {
        // The value "!" bypasses the number conversion and is stored as -1, which keeps it apart
        // from both a converted limit and INFINIT_INT.
        if (std::strcmp(value, "!") == 0)
            v.maxJobs = -1;
        else
            limit(value, "MXJ", &v.maxJobs);
    }
    if (const char *value = valueOf(named[HK_JL_U]))
        limit(value, "JL/U", &v.userJobLimit);
    // Both columns fill the one windows field. DISPATCH_WINDOW comes second, so when both are
    // given its result replaces that of RUN_WINDOW, and reset frees the first text.
    for (HostKey key : {HK_RUN_WINDOW, HK_DISPATCH_WINDOW}) {
        const char *value = valueOf(named[key]);
        if (value == nullptr)
            continue;
        v.windows.reset(parsewindow(value, fname, lineNum, "Host"));
        // The syntax error arrives in vnerrno, not in vnserrno. It is cleared here so that the
        // next pass of the loop, or a later line, does not take it for an error of its own.
        if (vnerrno == VNERR_CONF_SYNTAX) {
            vnerrno = 0;
            vnserrno = SE_CONF_WARNING;
        }
    }
    if (const char *value = valueOf(named[HK_MIG])) {
        // The bound keeps the threshold convertible to seconds: 35791394 * 60 is 2147483640, which
        // still fits a 32-bit int, while one minute more would not.
        v.mig = my_atoi(value, MIG_BOUND, -1);
        if (v.mig == INFINIT_INT) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; no MIG threshold is assumed", fn,
                     fname, *lineNum, value, "MIG");
            vnserrno = SE_CONF_WARNING;
        }
    }
    if (const char *value = valueOf(named[HK_AFFINITY])) {
        // Either spelling of yes sets the flag. The spellings of no need no action because 0 is
        // the default, and anything else is reported and also leaves 0.
        if (strcasecmp(value, "Y") == 0 || strcasecmp(value, "(Y)") == 0) {
            v.affinity = 1;
        } else if (strcasecmp(value, "N") != 0 && strcasecmp(value, "(N)") != 0) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; %s is assumed", fn, fname,
                     *lineNum, value, "AFFINITY", "(Y) or (N)");
            vnserrno = SE_CONF_WARNING;
        }
    }
    // Without load indices there is nothing to allocate: both pointers stay null and nIdx stays 0,
    // which copyHostInfo accepts.
    if (numIndx > 0) {
        const int bytes = numIndx * static_cast<int>(sizeof(float));
        v.loadSched.reset(static_cast<float *>(std::calloc(static_cast<std::size_t>(numIndx), sizeof(float))));
        if (!v.loadSched) {
            vnSysLog(LOG_ERR, "%s: loadSched calloc() %dbytes failed %m", fn, bytes);
            vnserrno = SE_NO_MEM;
            // Bad values above only warn and keep the defaults; running out of memory is what
            // makes the caller give up the whole section.
            return false;
        }
        v.loadStop.reset(static_cast<float *>(std::calloc(static_cast<std::size_t>(numIndx), sizeof(float))));
        if (!v.loadStop) {
            vnSysLog(LOG_ERR, "%s: loadStop calloc() %dbytes failed %m", fn, bytes);
            vnserrno = SE_NO_MEM;
            return false;
        }
        // The key list is passed from its start because getThresh expects entry i to be load index
        // i. It fills each slot, so the zeros from calloc never remain as thresholds.
        getThresh(info, keys, v.loadSched.get(), v.loadStop.get(), fname, lineNum, " in section Host ending");
        v.nIdx = numIndx;
    }
    return true;
}

// Builds a temporary record that borrows the name and the line's buffers, then lets addHost copy
// them. The record must not go to freeHostInfo, since it owns nothing; the const_cast holds
// because the name is only read and duplicated.
bool addEntry(const LineValues &v, const char *name, hostInfo *clusterHost, float cpuFactor, int replace)
{
    hostInfoEnt record;
    initHostInfo(&record);
    record.host = const_cast<char *>(name);
    record.cpuFactor = cpuFactor;
    record.maxJobs = v.maxJobs;
    record.userJobLimit = v.userJobLimit;
    record.windows = v.windows.get();
    record.mig = v.mig;
    record.affinity = v.affinity;
    record.nIdx = v.nIdx;
    record.loadSched = v.loadSched.get();
    record.loadStop = v.loadStop.get();
    return addHost(&record, clusterHost, replace);
}

// Releases the column values on every way out of hostSection. The key array itself belongs to
// hostKeys and outlives this guard.
struct KeyValues {
    keymap *keys;
    ~KeyValues() { freekeyval(keys); }
};

// The section's key list: the load indices of the reordered dictionary, then
// the named columns; rebuilt for every section and kept until the next.
std::vector<keymap> hostKeys;

// Reads one Host section line by line into the batch host table. With options 0, names are entered
// as they come; otherwise they are matched against the cluster hosts in cConf. False means that
// the opening was refused or memory ran out, and vnserrno tells which; bad lines and a missing end
// still give true.
bool hostSection(lsConf *conf, const char *fname, int *lineNum, vnInfo *info, int options)
{
    static const char fn[] = "do_Hosts";
    const int numIndx = info->numIndx;
    static const char *const named[HOST_KEYS] = {"HOST_NAME", "MXJ", "RUN_WINDOW", "MIG", "JL/U", "DISPATCH_WINDOW",
                                                 "AFFINITY"};
    // One slot more than the columns, for the terminator: 11 load indices and 7 named columns make
    // 19 entries, the last with a null key.
    hostKeys.assign(static_cast<std::size_t>(numIndx) + HOST_KEYS + 1, keymap{nullptr, nullptr, -1});
    initkeylist(hostKeys.data(), numIndx + 1, numIndx + HOST_KEYS, info);
    // Written after initkeylist, as is the terminator below, so these slots end up right whatever
    // that call put there.
    for (int i = 0; i < HOST_KEYS; ++i)
        hostKeys[static_cast<std::size_t>(numIndx + i)] = keymap{named[i], nullptr, -1};
    hostKeys.back() = keymap{nullptr, nullptr, -1};
    // This pointer, also held by the guard, is good only while hostKeys is not resized, so nothing
    // may be added to the vector before the function returns.
    keymap *keys = hostKeys.data();
    KeyValues release{keys};

    // HOST_NAME is the one column listed as required, by its index in the combined key list. The
    // rest may be left out and then read as not given.
    const VerticalSection opening{fn, "host",
                                  "%s: File %s at line %d: Keyword line format error for Host section; ignoring section",
                                  "%s: File %s at line %d: Hostname required for Host section; ignoring section",
                                  {numIndx + HK_HOST_NAME}, LOG_ERR};
    if (!openVerticalSection(conf, fname, lineNum, keys, opening))
        return false;

    // Keys of the names already used in this section, including "default" and type or model names.
    // It starts empty for each section, so a later section may name a host again and replace its
    // entry.
    std::unordered_set<std::string> seen;
    // Hosts that had a line by name. A type or model line must not override them: after a line for
    // hostA, a line for its type changes the other hosts of that type only.
    std::unordered_set<std::string> explicitHosts;
    for (;;) {
        char *line = getNextLineC_conf(conf, lineNum, 1);
        if (line == nullptr) {
            // Entries made before the end of the file are kept, and the section still counts as
            // read.
            vnSysLog(LOG_ERR, "%s: File %s at line %d, premature EOF", fn, fname, *lineNum);
            vnserrno = SE_CONF_WARNING;
            return true;
        }
        if (isSectionEnd(line, fname, lineNum, "host"))
            return true;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: File %s at line %d: Values do not match keys in Host section; ignoring line", fn,
                     fname, *lineNum);
            vnserrno = SE_CONF_WARNING;
            continue;
        }
        const std::string value = keys[numIndx + HK_HOST_NAME].val;
        std::vector<std::string> names;
        // The reserved word is kept out of the name expansion and stands for itself.
        if (value == "default") {
            names.push_back(value);
        } else if (slist *expanded = host_base_name(value.c_str())) {
            // One written name can expand to several hosts. Their names are copied into the vector
            // first, so the list and its strings can be freed before any of them is used.
            slist_tr walk;
            slist_start_walk(expanded, &walk);
            for (void *n = slist_walk(&walk); n != nullptr; n = slist_walk(&walk))
                names.emplace_back(static_cast<const char *>(n));
            slist_destroy_free(expanded, std::free);
        } else {
            // Without an expansion the name is taken as written.
            names.push_back(value);
        }

        // The values are read when the first name has passed its checks. A line refused at its
        // first name thus reports no value errors, and a line that expands to three hosts reports
        // each bad value once, not three times.
        LineValues values;
        bool valuesRead = false;
        for (const std::string &name : names) {
            std::string entryName = name;
            bool typeOrModel = false;
            std::vector<hostInfo *> collected;
            if (name != "default") {
                // The resolved name replaces the written one, so two aliases of one host give the
                // same key below and the second is refused as a duplicate.
                const hostent *hp = Gethostbyname_(name.c_str());
                if (hp != nullptr) {
                    entryName = hp->h_name;
                } else if (options != 0) {
                    // Only an unresolved name is tried as a model or type, so a host name wins
                    // over an equal type name. The break ends the work on this line; entries
                    // already made from its earlier names stay.
                    if (!inNames(info->hostModels, info->nModels, name) && !inNames(info->hostTypes, info->nTypes, name)) {
                        vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid host/type/model name <%s>; ignoring line", fn,
                                 fname, *lineNum, name.c_str());
                        vnserrno = SE_CONF_WARNING;
                        break;
                    }
                    typeOrModel = true;
                    for (int i = 0; i < cConf.numHosts; ++i) {
                        hostInfo *h = &cConf.hosts[i];
                        // Only server hosts get batch entries. The pointers lead into cConf.hosts,
                        // which addEntry reads but does not change, so they stay usable for the
                        // loop further down.
                        if (h->isServer == 1 && ((h->hostType != nullptr && name == h->hostType) ||
                                                 (h->hostModel != nullptr && name == h->hostModel)))
                            collected.push_back(h);
                    }
                    if (collected.empty()) {
                        vnSysLog(LOG_ERR, "%s: File %s at line %d: no server hosts of type/model %s are known by QEL; ignoring line",
                                 fn, fname, *lineNum, name.c_str());
                        vnserrno = SE_CONF_WARNING;
                        break;
                    }
                }
                // A host name field holds 63 characters: a longer name is
                // refused rather than cut into another host's name.
                if (entryName.size() >= HOST_NAME_SIZE) {
                    vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid host/type/model name <%s>; ignoring line", fn,
                             fname, *lineNum, name.c_str());
                    vnserrno = SE_CONF_WARNING;
                    break;
                }
            }
            // insert reports false when the key was there already, so this one call both tests and
            // records the name. The first line for a name wins.
            if (!seen.insert(hostSetKey(entryName.c_str())).second) {
                vnSysLog(LOG_ERR, "%s: File %s at line %d: Host name <%s> multiply specified; ignoring line", fn, fname,
                         *lineNum, name.c_str());
                vnserrno = SE_CONF_WARNING;
                break;
            }
            if (!valuesRead) {
                if (!readLineValues(keys, numIndx, info, fname, lineNum, values))
                    return false;
                valuesRead = true;
            }

            bool ok = true;
            // Without cluster data there is no host to match and no factor to look up. Even
            // "default" is entered here as a record of that name instead of being spread over the
            // hosts.
            if (options == 0) {
                explicitHosts.insert(hostSetKey(entryName.c_str()));
                ok = addEntry(values, entryName.c_str(), nullptr, INFINIT_FLOAT, 1);
            } else if (name == "default") {
                // The 0 for replace keeps entries that exist already, so a default line fills gaps
                // only. A later line for a single host still replaces what it set.
                for (int i = 0; ok && i < cConf.numHosts; ++i) {
                    hostInfo *h = &cConf.hosts[i];
                    if (h->isServer == 1)
                        ok = addEntry(values, h->hostName, h, modelFactor(info, h->hostModel), 0);
                }
            } else if (typeOrModel) {
                // Replaces entries that came from a default line or from another type or model
                // line, but passes over hosts that had a line by name.
                for (hostInfo *h : collected)
                    if (ok && explicitHosts.count(hostSetKey(h->hostName)) == 0)
                        ok = addEntry(values, h->hostName, h, modelFactor(info, h->hostModel), 1);
            } else {
                // A name can resolve and still be unknown to the cluster, or belong to a host that
                // is no server. Both cases warn and go on with the next name of the line.
                hostInfo *h = findClusterHost(entryName.c_str());
                if (h == nullptr) {
                    vnSysLog(LOG_ERR, "%s: File %s at line %d: Can't find the information of host <%s>", fn, fname,
                             *lineNum, entryName.c_str());
                    vnserrno = SE_CONF_WARNING;
                } else if (h->isServer != 1) {
                    vnSysLog(LOG_ERR, "%s: File %s at line %d: Host <%s> is not a server;ignoring", fn, fname, *lineNum,
                             entryName.c_str());
                    vnserrno = SE_CONF_WARNING;
                } else {
                    // The key comes from the cluster's own spelling because the type and model
                    // branch looks hosts up by h->hostName.
                    explicitHosts.insert(hostSetKey(h->hostName));
                    ok = addEntry(values, h->hostName, h, modelFactor(info, h->hostModel), 1);
                }
            }
            if (!ok)
                return false;
        }
    }
}

}  // namespace

// Sets a record to its empty state: pointers null and counts zero, with INFINIT values where 0
// would be a real setting. It frees nothing, so a record that owns buffers must go through
// freeHostInfo first.
extern "C" void initHostInfo(struct hostInfoEnt *host)
{
    if (host == nullptr)
        return;
    *host = hostInfoEnt{};
    host->cpuFactor = INFINIT_FLOAT;
    host->hStatus = INFINIT_INT;
    host->userJobLimit = INFINIT_INT;
    host->maxJobs = INFINIT_INT;
    host->numJobs = INFINIT_INT;
    host->numRUN = INFINIT_INT;
    host->numSSUSP = INFINIT_INT;
    host->numUSUSP = INFINIT_INT;
    host->mig = INFINIT_INT;
    host->attr = INFINIT_INT;
    host->chkSig = INFINIT_INT;
}

// Frees the buffers a record owns, but not the record itself. Each pointer is nulled, so a second
// call does no harm.
extern "C" void freeHostInfo(struct hostInfoEnt *host)
{
    if (host == nullptr)
        return;
    for (void **p : {reinterpret_cast<void **>(&host->host), reinterpret_cast<void **>(&host->loadSched),
                     reinterpret_cast<void **>(&host->loadStop), reinterpret_cast<void **>(&host->windows),
                     reinterpret_cast<void **>(&host->load)}) {
        std::free(*p);
        *p = nullptr;
    }
}

// Makes a copy that owns its name, window and thresholds. What target pointed to before is
// overwritten without being freed, so the caller must release it first. On -1 the target owns
// nothing, and the caller has only the record itself to dispose of.
extern "C" int copyHostInfo(struct hostInfoEnt *target, const struct hostInfoEnt *source)
{
    static const char fn[] = "copyHostInfo";
    *target = *source;
    // Only the name, window and thresholds are duplicated; every other
    // pointer would be shared with the source and released twice.
    target->host = nullptr;
    // Nulling comes before the first allocation so that a failure halfway can hand the target to
    // freeHostInfo without touching the source's buffers.
    target->windows = nullptr;
    target->loadSched = nullptr;
    target->loadStop = nullptr;
    target->busySched = nullptr;
    target->busyStop = nullptr;
    target->load = nullptr;
    target->realLoad = nullptr;
    target->hCtrlMsg = nullptr;
    target->njobs = 0;
    target->jobs = nullptr;
    target->proxy = nullptr;
    target->umap = nullptr;
    target->hgroups = nullptr;
    target->queues = nullptr;
    if (source->host != nullptr) {
        target->host = strdup(source->host);
        if (target->host == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(std::strlen(source->host) + 1));
            vnserrno = SE_NO_MEM;
            return -1;
        }
    }
    bool ok = true;
    if (source->windows != nullptr) {
        target->windows = strdup(source->windows);
        ok = target->windows != nullptr;
    }
    // Both arrays are allocated whenever nIdx is positive. If the source lacks one of them, the
    // copy holds zeros there instead of a null pointer.
    if (ok && source->nIdx > 0) {
        const std::size_t n = static_cast<std::size_t>(source->nIdx);
        target->loadSched = static_cast<float *>(std::calloc(n, sizeof(float)));
        target->loadStop = static_cast<float *>(std::calloc(n, sizeof(float)));
        ok = target->loadSched != nullptr && target->loadStop != nullptr;
        if (ok && source->loadSched != nullptr)
            std::memcpy(target->loadSched, source->loadSched, n * sizeof(float));
        if (ok && source->loadStop != nullptr)
            std::memcpy(target->loadStop, source->loadStop, n * sizeof(float));
    }
    if (!ok) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
        vnserrno = SE_NO_MEM;
        freeHostInfo(target);
        return -1;
    }
    return 0;
}

// Enters a copy of host in the batch host table, keyed by its name; the caller keeps its own
// record. clusterHost only supplies a name when the record has none. An existing entry is left
// alone when replace is 0, and that counts as success.
extern "C" bool addHost(struct hostInfoEnt *host, struct hostInfo *clusterHost, int replace)
{
    static const char fn[] = "addHost";
    if (host == nullptr)
        return false;
    const char *name = host->host != nullptr ? host->host : (clusterHost != nullptr ? clusterHost->hostName : nullptr);
    if (hostInfoEnt *existing = getHostData(name)) {
        if (!replace)
            return true;
        // The old buffers go before the new ones are copied, so host must not be this entry or
        // borrow pointers from it.
        freeHostInfo(existing);
        initHostInfo(existing);
        // The entry may change its spelling: the name index is rebuilt.
        tablesChanged();
        if (copyHostInfo(existing, host) != 0) {
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "copyHostInfo");
            return false;
        }
        return true;
    }
    std::size_t bytes = 0;
    // Room is made before the record is built, so storing the pointer at the end cannot fail.
    // numofhosts rises only there, and each failure in between leaves the table's contents as they
    // were.
    if (!growTable(reinterpret_cast<void ***>(&hosts), numofhosts, &hostsize, &bytes)) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "realloc", static_cast<int>(bytes));
        vnserrno = SE_NO_MEM;
        return false;
    }
    auto *record = static_cast<hostInfoEnt *>(std::malloc(sizeof(hostInfoEnt)));
    if (record == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(sizeof(hostInfoEnt)));
        vnserrno = SE_NO_MEM;
        return false;
    }
    initHostInfo(record);
    if (copyHostInfo(record, host) != 0) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "copyHostInfo");
        // copyHostInfo has already released what it had duplicated, so only the bare record is
        // left to free.
        std::free(record);
        return false;
    }
    // The name came from the cluster host. It is duplicated because freeHostInfo will free it
    // together with the entry.
    if (record->host == nullptr && name != nullptr) {
        record->host = strdup(name);
        if (record->host == nullptr) {
            vnserrno = SE_NO_MEM;
            freeHostInfo(record);
            std::free(record);
            return false;
        }
    }
    // From here on the table owns the record and its buffers.
    hosts[numofhosts++] = record;
    return true;
}

// Gives each index a threshold that its load cannot cross: INFINIT_FLOAT where higher means
// busier, and the negative value for any other order. Both arrays must hold info->numIndx floats.
extern "C" void initThresholds(struct vnInfo *info, float *loadSched, float *loadStop)
{
    for (int i = 0; i < info->numIndx; ++i) {
        const float none = info->resTable[i].orderType == INCR ? INFINIT_FLOAT : -INFINIT_FLOAT;
        loadSched[i] = none;
        loadStop[i] = none;
    }
}

// Parses values of the form sched/stop, such as "0.7/2.0", into the two arrays. Entry i of keyList
// must be the index at resTable[i]. Bad values warn and leave that threshold unset; nothing here
// stops the caller.
extern "C" void getThresh(struct vnInfo *info, struct keymap *keyList, float *loadSched, float *loadStop,
                          const char *fname, int *lineNum, const char *section)
{
    static const char fn[] = "getThresh";
    // Comes first, so an index without a value, or with only one half given, keeps "no threshold"
    // for the rest.
    initThresholds(info, loadSched, loadStop);
    for (int i = 0; i < info->numIndx; ++i) {
        const char *value = valueOf(keyList[i]);
        if (value == nullptr)
            continue;
        const char *index = keyList[i].key;
        const bool decreasing = info->resTable[i].orderType == DECR;
        const std::string text = value;
        const std::size_t slash = text.find('/');
        // Without a slash, find gives npos and substr takes the whole text, so "3" sets loadSched
        // alone. "3/" does the same, since nothing follows the slash, and "/5" sets loadStop
        // alone.
        const std::string schedText = text.substr(0, slash);
        const bool hasStop = slash != std::string::npos && slash + 1 < text.size();
        const std::string stopText = hasStop ? text.substr(slash + 1) : std::string();

        // Converts one threshold; false when it was refused.
        auto convert = [&](const std::string &t, const char *which, float *slot) {
            // INFINIT_FLOAT from my_atof is taken as a refusal, and the slot then gets the same
            // unset value as in initThresholds.
            const float v = my_atof(t.c_str(), INFINIT_FLOAT, -INFINIT_FLOAT);
            if (v == INFINIT_FLOAT) {
                vnSysLog(LOG_ERR,
                         "%s: File %s%s at line %d: Value <%s> of %s <%s> isn't a float number between %1.1f and %1.1f; ignored",
                         fn, fname, section, *lineNum, t.c_str(), which, index, -static_cast<double>(INFINIT_FLOAT),
                         static_cast<double>(INFINIT_FLOAT));
                vnserrno = SE_CONF_WARNING;
                *slot = decreasing ? -INFINIT_FLOAT : INFINIT_FLOAT;
                return false;
            }
            // A negative number draws a warning but is still stored.
            if (v < 0) {
                vnSysLog(LOG_WARNING, "%s: File %s%s at line %d: Warning: Value <%s> of %s <%s> is not a non-negative number",
                         fn, fname, section, *lineNum, t.c_str(), which, index);
                vnserrno = SE_CONF_WARNING;
            }
            *slot = v;
            return true;
        };

        // The result can be ignored because a refused value leaves the slot unset, and the work on
        // loadStop goes on either way.
        if (!schedText.empty())
            convert(schedText, "loadSched", &loadSched[i]);
        // CPU utilisation thresholds above 1 are percentages.
        if (i == UT && loadSched[i] > 1 && loadSched[i] < INFINIT_FLOAT) {
            vnSysLog(LOG_INFO,
                     "%s: File %s %s at line %d: For load index <%s>, loadSched <%2.2f> is greater than 1; assumming <%5.1f%%>",
                     fn, fname, section, *lineNum, index, static_cast<double>(loadSched[i]),
                     static_cast<double>(loadSched[i]));
            // A written 80 becomes 0.8, while a written 1 stays 1, the full load. The test's upper
            // limit keeps the unset value from being divided.
            loadSched[i] /= 100;
        }
        if (!hasStop || !convert(stopText, "loadStop", &loadStop[i]))
            continue;
        // Each half is scaled on its own, so "70/0.9" gives 0.7 and 0.9. This must precede the
        // comparison below, which needs both on one scale.
        if (i == UT && loadStop[i] > 1 && loadStop[i] < INFINIT_FLOAT) {
            vnSysLog(LOG_INFO,
                     "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is greater than 1; assumming <%5.1f%%>",
                     fn, fname, section, *lineNum, index, static_cast<double>(loadStop[i]),
                     static_cast<double>(loadStop[i]));
            loadStop[i] /= 100;
        }
        // For a rising index loadSched may not exceed loadStop; for a falling one it is the
        // reverse. A written "5/2" on a rising index thus ends as loadSched 2 and loadStop 5.
        const char *swapped = nullptr;
        if (info->resTable[i].orderType == INCR && loadSched[i] > loadStop[i])
            swapped = "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is lower than loadSched <%2.2f>; swapped";
        else if (decreasing && loadStop[i] > loadSched[i])
            swapped = "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is higher than loadSched <%2.2f>; swapped";
        if (swapped != nullptr) {
            // Both messages take the same arguments in the same order. The call precedes the swap,
            // so the log shows the values in the places they were written in, after any percentage
            // scaling.
            vnSysLog(LOG_ERR, swapped, fn, fname, section, *lineNum, index, static_cast<double>(loadStop[i]),
                     static_cast<double>(loadSched[i]));
            vnserrno = SE_CONF_WARNING;
            std::swap(loadSched[i], loadStop[i]);
        }
    }
}

// Keeps memory exceptions from crossing the C interface. They become false with SE_NO_MEM, the
// pair of signs by which vnReadHost knows to stop reading.
extern "C" bool do_Hosts(struct lsConf *conf, const char *fname, int *lineNum, struct vnInfo *info, int options)
{
    try {
        return hostSection(conf, fname, lineNum, info, options);
    } catch (const std::bad_alloc &) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "do_Hosts", "malloc");
        vnserrno = SE_NO_MEM;
        return false;
    }
}

// Reads the whole hosts file into the batch tables and returns their copy in the shared hConf, so
// the caller gets no object of its own. Null means a fatal failure. A result can still come with
// SE_CONF_WARNING in vnserrno when parts of the file were ignored.
extern "C" struct hostConf *vnReadHost(struct lsConf *conf, struct vnInfo *info, int options,
                                       struct clusterConf *clusterConf)
try {
    static const char fn[] = "vnReadHost";
    // Must start clean: a leftover SE_NO_MEM would make a merely refused section look like a
    // memory failure in the loop below.
    vnserrno = 0;
    if (info == nullptr || (options != 0 && clusterConf == nullptr)) {
        vnSysLog(LOG_ERR, "%s: %s is Null", fn, info == nullptr ? "vnInfo" : "clusterConf");
        vnserrno = SE_CONF_FATAL;
        return nullptr;
    }
    if (options != 0 && uConf == nullptr) {
        vnSysLog(LOG_INFO, "%s: default user will be used.", fn);
        if (setDefaultUser() != 0) {
            vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "setDefaultUser");
            return nullptr;
        }
    }
    // Host sections are read with this reordered dictionary, not the caller's info, so that key
    // slots and resTable entries line up. It has to live until the last section is read.
    ReorderedInfo dictionary;
    if (!reorderInfo(info, dictionary, fn))
        return nullptr;
    // Has to precede the sections, because they look up hosts, types and models in cConf.
    if (clusterConf != nullptr)
        updateClusterConf(clusterConf);
    if (!confGiven(conf, fn))
        return nullptr;
    if (handleHostMem() != 0) {
        vnserrno = SE_CONF_FATAL;
        return nullptr;
    }
    const char *fname = conf->confhandle->fname;

    // Drops the half-filled tables and what hConf holds. The more exact code set earlier, such as
    // SE_NO_MEM, gives way to SE_CONF_FATAL.
    auto fail = [] {
        vnserrno = SE_CONF_FATAL;
        freeWorkHost(1);
        freeHConf(hConf, 0);
        return static_cast<hostConf *>(nullptr);
    };
    // One Host section that was read is enough; a later one that is refused does not reset this.
    bool hostRead = false;
    int lineNum = 0;
    const bool read = forEachSection(
        conf, fn, "%s: File %s at line %d: Invalid section name <%s>; ignoring section", &lineNum,
        [&](const std::string &section, int *line) {
            bool ok;
            if (strcasecmp(section.c_str(), "host") == 0) {
                ok = do_Hosts(conf, fname, line, &dictionary.info, options);
                hostRead = hostRead || ok;
            } else if (strcasecmp(section.c_str(), "hostgroup") == 0) {
                ok = do_Groups(hostgroups, conf, fname, line, &numofhgroups, options);
            } else {
                return SectionOutcome::Unknown;
            }
            // Only lack of memory ends the read. A section refused for another reason counts as
            // read, so the sections after it still get their turn.
            return !ok && vnserrno == SE_NO_MEM ? SectionOutcome::OutOfMemory : SectionOutcome::Read;
        });
    if (!read)
        return fail();
    // A file without a usable Host section only warns, and its host groups are still returned.
    if (!hostRead) {
        vnSysLog(LOG_ERR, "%s: Host section missing or invalid.", fn);
        vnserrno = SE_CONF_WARNING;
    }
    if (numofhosts > 0) {
        hConf->hosts = copyRecords(hosts, numofhosts, initHostInfo);
        if (hConf->hosts == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", static_cast<int>(numofhosts * sizeof(hostInfoEnt)));
            return fail();
        }
        // The count is set only once the array exists, so numHosts does not promise records that
        // failed to be copied.
        hConf->numHosts = numofhosts;
    }
    if (numofhgroups > 0) {
        hConf->hgroups = copyRecords<groupInfoEnt>(hostgroups, numofhgroups, nullptr);
        if (hConf->hgroups == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc",
                     static_cast<int>(numofhgroups * sizeof(groupInfoEnt)));
            return fail();
        }
        hConf->numHgroups = numofhgroups;
    }
    // Set only on the success path, after both copies, since a failure before this point releases
    // the tables through fail.
    hostsHandedOver = true;
    return hConf;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr, vnserrno, SE_CONF_FATAL);
}

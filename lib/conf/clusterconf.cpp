// The cluster file reader: the cluster's administrators, its hosts with their
// static attributes and load thresholds, and the resource map that places
// shared resources on hosts, read against the shared file's dictionary.
#include "vorn/clusterconf.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conf/nameutil.h"
#include "conf/sectionread.h"
#include "conf/userdb.h"
#include "core/boundedfile.h"
#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/identity.h"
#include "core/linereader.h"
#include "core/mallocptr.h"
#include "vorn/batchutil.h"
#include "vorn/confsection.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace vorn::conf {

// Group lookups of the reader go through this pointer, so that another function can take the place
// of getgrnam. It must behave the same way: null for an unknown name, and a member list that ends
// in null.
struct group *(*grByName)(const char *name) = getgrnam;

}  // namespace vorn::conf

namespace {

using namespace vorn::conf;

const char *const WHO = "vnReadCluster";

// Declared ahead because the stores below take these functions as template arguments.
void freeHostInfo(hostInfo *h);
void freeSA_(vnSharedResourceInfo *sr);

// The storage behind a result's array, whose records own what they point
// to. A new read reuses the room of the last one.
template <typename Record, void (*release)(Record *)>
struct RecordStore : std::vector<Record> {
    // Hides the vector's own clear so that the records' storage is released first. The capacity
    // stays, which ClusterReader::read uses as its size estimate. Other ways of removing records,
    // such as pop_back or erase, would not release what they own.
    void clear()
    {
        for (Record &r : *this)
            release(&r);
        std::vector<Record>::clear();
    }
    ~RecordStore() { clear(); }
};

// The library-owned results and the storage behind their arrays.
clusterConf *clusterResult;
// Filled by setAdmins while a file is read, and handed out through the clinfo pointer of the
// result.
clusterInfo clusterSummary;
RecordStore<hostInfo, freeHostInfo> hostStore;
RecordStore<vnSharedResourceInfo, freeSA_> sharedStore;

// Positions of the load vector whose thresholds grow with load; the
// built-in indices after them shrink with it.
constexpr int LAST_INCREASING_BUILTIN = LS;
constexpr int LAST_BUILTIN_INDEX = MEM;

// A ut threshold above this and below INFINIT_LOAD is read as a percentage.
constexpr float UT_FRACTION_MAX = 1.0f;

// The number at the start of text, as a C conversion reads it; 0 when there
// is none.
template <typename T>
T decimal(const char *text)
{
    T v = 0;
    return leadingNumber(text, &v) ? v : T(0);
}

// Takes its argument by value and changes that copy. The cast to unsigned char is needed because
// tolower is undefined for negative char values.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A hash of the host part of a name, without regard to case: hosts that
// equalHost_ calls the same share it.
std::size_t shortNameHash(const char *name)
{
    char part[VN_MAXHOSTNAMELEN];
    std::size_t n = 0;
    for (; name[n] != '\0' && name[n] != '.' && n < sizeof part; ++n)
        part[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
    return std::hash<std::string_view>()(std::string_view(part, n));
}

// Also resets the record, so a second call on it frees nothing. The loop trusts nRes, which
// hostOfRow raises after a resource name has been stored.
void freeHostInfo(hostInfo *h)
{
    std::free(h->hostType);
    std::free(h->hostModel);
    for (int i = 0; i < h->nRes; ++i)
        std::free(h->resources[i]);
    std::free(h->resources);
    std::free(h->windows);
    std::free(h->busyThreshold);
    std::free(h->gpuInfo.gpus);
    *h = hostInfo{};
}

// Frees the members but not the instance itself, which lies inside the array that freeSA_ frees
// afterwards.
void freeInstance(lsSharedResourceInstance *inst)
{
    std::free(inst->value);
    for (int i = 0; i < inst->nHosts; ++i)
        std::free(inst->hostList[i]);
    std::free(inst->hostList);
}

void freeSA_(vnSharedResourceInfo *sr)
{
    std::free(sr->resourceName);
    for (int i = 0; i < sr->nInstances; ++i)
        freeInstance(&sr->instances[i]);
    std::free(sr->instances);
    *sr = vnSharedResourceInfo{};
}

// Leaves the freed pointers in the record, so initClusterInfo must follow before it is used again,
// as in vnReadCluster_ex.
void freeClusterInfo(clusterInfo *ci)
{
    for (int i = 0; i < ci->nAdmins; ++i)
        std::free(ci->admins[i]);
    std::free(ci->admins);
    std::free(ci->adminIds);
    for (int i = 0; i < ci->nRes; ++i)
        std::free(ci->resources[i]);
    std::free(ci->resources);
    for (int i = 0; i < ci->nTypes; ++i)
        std::free(ci->hostTypes[i]);
    std::free(ci->hostTypes);
    for (int i = 0; i < ci->nModels; ++i)
        std::free(ci->hostModels[i]);
    std::free(ci->hostModels);
}

void initClusterInfo(clusterInfo *ci)
{
    *ci = clusterInfo{};
}

// One read of a cluster file.
class ClusterReader {
public:
    ClusterReader(std::FILE *fp, const char *fname, vnInfo *info, int lookupAdmins)
        : fp_(fp), fname_(fname), info_(info), lookupAdmins_(lookupAdmins)
    {
    }

    // Reads every section; false when the read counts as failed.
    bool read();
    int lineNum() const { return lineNum_; }

private:
    bool do_Manager(const std::string &section, const char *key);
    bool getAdmins(const char *list, AdminList &admins);
    bool setAdmins(const std::string &section, const AdminList &admins);
    bool do_Clparams();
    bool do_Hosts();
    bool hostOfRow(std::vector<keymap> &keys, int numIndx, bool useR, bool useServer,
                   hostInfo *h);
    void addHost(hostInfo &h);
    bool doResourceMap();
    bool addResourceMap(const char *resName, const char *location);
    bool addInstance(const char *resName, const std::string &value,
                     const std::vector<std::string> &hosts, bool first);
    // Reads on to the end of the current section and keeps lineNum_ in step. Call it while still
    // inside the section; once the end line has been read it would swallow the section that
    // follows.
    void skip(const char *section) { doSkipSection(fp_, &lineNum_, fname_, section); }
    char *nextLine() { return getNextLineC_(fp_, &lineNum_, 1); }

    std::FILE *fp_;
    const char *fname_;
    vnInfo *info_;
    int lookupAdmins_;
    int lineNum_ = 0;
    // The dictionary's resources with the load indices first, in their order:
    // the order of a host's thresholds.
    std::vector<resItem> order_;
    // The lower-case name of the last administrator section that setAdmins stored, empty until
    // then. It decides the merge order, and in read() whether a failing section counts.
    std::string lastAdminSection_;
    bool seenManager_ = false;
    bool seenAdmins_ = false;
    // Hosts by the hash of their host part, where equal names meet.
    std::unordered_multimap<std::size_t, std::size_t> hostsByName_;
    // Points at the names inside hostStore's records, so it goes stale when the store grows;
    // doResourceMap refills it before use.
    std::vector<char *> hostNames_;
};

// Goes through the sections in file order, passing each to its reader, and carries on after a
// failure so that later sections are still read and their errors logged. Unknown, unnamed and
// repeated administrator sections are skipped without making the read fail.
bool ClusterReader::read()
{
    // The last read's room is a good guess of this one's.
    hostsByName_.reserve(hostStore.capacity());
    // Two passes keep the dictionary's order within both groups: entries a, B, c, D with B and D
    // as load indices give B, D, a, c.
    for (int i = 0; i < info_->nRes; ++i) {
        if (info_->resTable[i].flags & RESF_LOAD_INDEX)
            order_.push_back(info_->resTable[i]);
    }
    for (int i = 0; i < info_->nRes; ++i) {
        if (!(info_->resTable[i].flags & RESF_LOAD_INDEX))
            order_.push_back(info_->resTable[i]);
    }
    bool failed = false;
    while (char *rest = getBeginLine(fp_, &lineNum_)) {
        const char *word = getNextWord_(&rest);
        if (word == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Keyword expected after Begin. Ignoring section",
                     "vnReadClusterfname", fname_, lineNum_);
            skip("unknown");
            continue;
        }
        const std::string name(word);
        const std::string lname = lower(name);
        if (lname == "clustermanager" || lname == "clusteradmins") {
            // A section counts as seen even if it then fails, so a second one of the same name is
            // skipped either way.
            bool &seen = lname == "clustermanager" ? seenManager_ : seenAdmins_;
            if (seen) {
                vnSysLog(LOG_ERR, "%s: %s(%d): More than one %s section defined; ignored.", WHO,
                         fname_, lineNum_, name.c_str());
                skip(name.c_str());
                continue;
            }
            seen = true;
            // Must be taken before do_Manager, which sets lastAdminSection_ when it succeeds. A
            // bad administrator section makes the read fail just when no earlier one supplied
            // administrators.
            const bool anyBefore = !lastAdminSection_.empty();
            const char *key = lname == "clustermanager" ? "MANAGER" : "ADMINISTRATORS";
            if (!do_Manager(name, key) && !anyBefore)
                failed = true;
        } else if (lname == "parameters") {
            // The call stands on the left of || so that it runs even after an earlier failure; the
            // other way round, the section would stay unread and its lines would be taken for
            // something else.
            failed = !do_Clparams() || failed;
        } else if (lname == "host") {
            failed = !do_Hosts() || failed;
        } else if (lname == "resourcemap") {
            failed = !doResourceMap() || failed;
        } else {
            vnSysLog(LOG_ERR, "%s %s(%d): Invalid section name %s, ignoring section", WHO, fname_,
                     lineNum_, name.c_str());
            skip(name.c_str());
        }
    }
    return !failed;
}

// Accepts both layouts: "key = value" lines, or a header line followed by one row of values. Both
// leave the list of names in keys[0].val, from which the administrators are looked up and merged.
bool ClusterReader::do_Manager(const std::string &section, const char *key)
{
    const char *sec = section.c_str();
    keymap keys[] = {{key, nullptr, -1}, {nullptr, nullptr, -1}};
    // Frees the value strings on every return path. It is declared after keys, so it is destroyed
    // while keys still exists.
    struct Values {
        keymap *k;
        ~Values() { freekeyval(k); }
    } release{keys};

    char *line = nextLine();
    if (line == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", "do_Manager", fname_,
                 lineNum_, sec);
        return false;
    }
    if (isSectionEnd(line, fname_, &lineNum_, sec))
        return false;
    if (std::strchr(line, '=') != nullptr) {
        if (readHvalues(keys, line, fp_, fname_, &lineNum_, 1, sec) < 0)
            return false;
    } else {
        if (!keyMatch(keys, line, 1)) {
            vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section %s, ignoring section",
                     "do_Manager", fname_, lineNum_, sec);
            skip(sec);
            return false;
        }
        line = nextLine();
        if (line == nullptr)
            return true;
        if (isSectionEnd(line, fname_, &lineNum_, sec))
            return false;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section %s, ignoring section",
                     "do_Manager", fname_, lineNum_, sec);
            skip(sec);
            return false;
        }
        // One row is all that is used; whatever follows it is passed over up to the end of the
        // section.
        skip(sec);
    }

    AdminList admins;
    if (!getAdmins(keys[0].val, admins))
        return false;
    if (admins.list.nAdmins == 0) {
        vnSysLog(LOG_ERR, "%s: %s(%d): No valid user for section %s: %s", "getClusAdmins", fname_,
                 lineNum_, sec, keys[0].val);
        return false;
    }
    return setAdmins(lower(section), admins);
}

// With lookupAdmins_ set, a name that is no user but is a group stands for the group's members.
// With it 0 the names go to putInLists as written, and no group is expanded. False means that
// putInLists failed.
bool ClusterReader::getAdmins(const char *list, AdminList &admins)
{
    static const char *const FOR_WHAT = "for QEL administrator";
    std::string words(list);
    char *p = words.data();
    std::vector<std::string> names;
    // Every word is copied before the user and group databases are asked.
    while (const char *word = getNextWord_(&p))
        names.emplace_back(word);
    for (const std::string &name : names) {
        if (lookupAdmins_ && vorn::pwByName(name.c_str()) == nullptr) {
            if (const struct group *g = grByName(name.c_str())) {
                // Copied first, because the group entry may sit in storage that a later database
                // lookup overwrites.
                std::vector<std::string> members;
                for (char **m = g->gr_mem; m != nullptr && *m != nullptr; ++m)
                    members.emplace_back(*m);
                for (const std::string &m : members) {
                    if (putInLists(m.c_str(), &admins.list, &admins.capacity, FOR_WHAT) < 0)
                        return false;
                }
                continue;
            }
        }
        if (putInLists(name.c_str(), &admins.list, &admins.capacity, FOR_WHAT) < 0)
            return false;
    }
    return true;
}

// Merges the section's administrators with those already stored. With a, b from ClusterAdmins and
// then b, c from ClusterManager, the result is b, c, a: managers first, and b once, with the id
// from the manager section. On failure clusterSummary keeps its earlier list.
bool ClusterReader::setAdmins(const std::string &section, const AdminList &admins)
{
    struct Admin {
        std::string name;
        int id;
    };
    std::vector<Admin> fresh, summary, merged;
    for (int i = 0; i < admins.list.nAdmins; ++i)
        fresh.push_back({admins.list.adminNames[i], admins.list.adminIds[i]});
    for (int i = 0; i < clusterSummary.nAdmins; ++i)
        summary.push_back({clusterSummary.admins[i], clusterSummary.adminIds[i]});
    auto appendMissing = [&merged](const std::vector<Admin> &from) {
        for (const Admin &a : from) {
            if (std::none_of(merged.begin(), merged.end(),
                             [&a](const Admin &m) { return m.name == a.name; }))
                merged.push_back(a);
        }
    };
    // Managers come first, whichever section is read first.
    if (section == "clusteradmins" && lastAdminSection_ == "clustermanager") {
        merged = summary;
        appendMissing(fresh);
    } else if (section == "clustermanager" && lastAdminSection_ == "clusteradmins") {
        merged = fresh;
        appendMissing(summary);
    } else {
        // Reached for the first administrator section, as read() lets through at most one of each
        // name.
        merged = fresh;
    }

    // At least 1, since do_Manager turns away an empty list; calloc of 0 elements may return null,
    // which would be taken for a failure here.
    const std::size_t n = merged.size();
    auto *ids = static_cast<int *>(std::calloc(n, sizeof(int)));
    auto *names = static_cast<char **>(std::calloc(n, sizeof(char *)));
    bool ok = ids != nullptr && names != nullptr;
    for (std::size_t i = 0; ok && i < n; ++i) {
        ids[i] = merged[i].id;
        names[i] = strdup(merged[i].name.c_str());
        ok = names[i] != nullptr;
    }
    if (!ok) {
        // calloc left the names not yet copied null, so the whole array can be walked.
        for (std::size_t i = 0; names != nullptr && i < n; ++i)
            std::free(names[i]);
        std::free(names);
        std::free(ids);
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "setAdmins", "malloc");
        vnerrno = VNERR_MALLOC;
        return false;
    }
    // The old list is freed after the new one is complete, so that a failure above leaves it
    // usable.
    for (int i = 0; i < clusterSummary.nAdmins; ++i)
        std::free(clusterSummary.admins[i]);
    std::free(clusterSummary.admins);
    std::free(clusterSummary.adminIds);
    clusterSummary.nAdmins = static_cast<int>(n);
    clusterSummary.adminIds = ids;
    clusterSummary.admins = names;
    lastAdminSection_ = section;
    return true;
}

// Reads the section for its syntax and discards the values. An empty section is fine; a
// header-and-rows layout is refused, and that makes the whole read fail.
bool ClusterReader::do_Clparams()
{
    static const char *const SECTION = "parameters";
    // Values for the cluster-information daemon; this library keeps none.
    keymap keys[] = {{"EXINTERVAL", nullptr, -1},
                     {"ELSARGS", nullptr, -1},
                     {"PROBE_TIMEOUT", nullptr, -1},
                     {"ELS_POLL_INTERVAL", nullptr, -1},
                     {"HOST_INACTIVITY_LIMIT", nullptr, -1},
                     {"MASTER_INACTIVITY_LIMIT", nullptr, -1},
                     {"RETRY_LIMIT", nullptr, -1},
                     {"ADJUST_DURATION", nullptr, -1},
                     {"VN_ELS_DEBUG", nullptr, -1},
                     {"VN_ELS_BLOCKTIME", nullptr, -1},
                     {"VN_ELS_RESTARTS", nullptr, -1},
                     {nullptr, nullptr, -1}};
    char *line = nextLine();
    if (line == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", "do_Clparams", fname_,
                 lineNum_, SECTION);
        return false;
    }
    if (isSectionEnd(line, fname_, &lineNum_, SECTION))
        return true;
    if (std::strchr(line, '=') == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d): vertical section not supported, ignoring section",
                 "do_Clparams", fname_, lineNum_);
        skip(SECTION);
        return false;
    }
    const int rc = readHvalues(keys, line, fp_, fname_, &lineNum_, 0, SECTION);
    freekeyval(keys);
    return rc == 0;
}

// Fills h from the row last mapped into keys. False means that the row is to be ignored, and is
// returned before anything is allocated, because do_Hosts does not free h in that case. Running
// out of memory throws bad_alloc, and do_Hosts then frees what h holds so far.
bool ClusterReader::hostOfRow(std::vector<keymap> &keys, int numIndx, bool useR, bool useServer,
                              hostInfo *h)
{
    static const char *const FN = "do_Hosts";
    // The load index columns come first in keys, so the fixed columns start at numIndx.
    auto col = [&keys, numIndx](int i) -> keymap & { return keys[static_cast<std::size_t>(numIndx + i)]; };
    // Must keep the order of FIXED in do_Hosts, since these values are offsets into the same
    // columns.
    enum { HOSTNAME, MODEL, TYPE, ND, RESOURCES, RUNWINDOW, REXPRI, SERVER, R };
    const char *name = col(HOSTNAME).val;
    if (std::strlen(name) >= VN_MAXHOSTNAMELEN) {
        vnSysLog(LOG_ERR, "%s: %s(%d): too long host name, ignored.", FN, fname_, lineNum_);
        return false;
    }
    if (Gethostbyname_(name) == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d): Invalid hostname %s in section host. Ignoring host", FN,
                 fname_, lineNum_, name);
        return false;
    }
    std::snprintf(h->hostName, sizeof h->hostName, "%s", name);
    h->hostModel = strdup(col(MODEL).val);
    h->hostType = strdup(col(TYPE).val);
    // At least one element, because calloc(0) may return null and that would look like a lack of
    // memory.
    h->busyThreshold = static_cast<float *>(
        std::calloc(static_cast<std::size_t>(std::max(numIndx, 1)), sizeof(float)));
    if (h->hostModel == nullptr || h->hostType == nullptr || h->busyThreshold == nullptr)
        throw std::bad_alloc();
    h->nDisks = col(ND).position != -1 ? decimal<int>(col(ND).val) : INFINIT_INT;
    h->numIndx = numIndx;
    for (int i = 0; i < numIndx; ++i) {
        const keymap &k = keys[static_cast<std::size_t>(i)];
        float value;
        if (k.position != -1 && k.val != nullptr && k.val[0] != '\0') {
            value = decimal<float>(k.val);
            // A ut of 85 becomes 0.85, while 1 stays 1 and so means full use. INFINIT_LOAD and
            // above are left alone, so that an unlimited threshold is not scaled down.
            if (i == UT && value > UT_FRACTION_MAX && value < INFINIT_LOAD) {
                vnSysLog(LOG_INFO,
                         "%s: %s(%d): value for threshold ut <%2.2f> is greater than 1, assumming "
                         "<%5.1f%%>",
                         FN, fname_, lineNum_, value, value);
                value /= 100;
            }
        } else if (i <= LAST_INCREASING_BUILTIN) {
            value = INFINIT_LOAD;
        } else if (i <= LAST_BUILTIN_INDEX) {
            value = -INFINIT_LOAD;
        } else {
            value = order_[static_cast<std::size_t>(i)].orderType == DECR ? -INFINIT_LOAD : INFINIT_LOAD;
        }
        h->busyThreshold[i] = value;
    }

    std::vector<std::string> resources;
    {
        std::string words(col(RESOURCES).val);
        char *p = words.data();
        while (const char *word = getNextWord_(&p)) {
            // A linear search keeps the names in file order; a repeated one is logged and left
            // out, and the host is still accepted.
            if (std::find(resources.begin(), resources.end(), word) != resources.end()) {
                vnSysLog(LOG_ERR,
                         "%s: %s(%d): Resource <%s> multiply specified for host %s in section "
                         "host. Ignored.",
                         FN, fname_, lineNum_, word, name);
                continue;
            }
            resources.emplace_back(word);
        }
    }
    if (!resources.empty()) {
        h->resources = static_cast<char **>(std::calloc(resources.size(), sizeof(char *)));
        if (h->resources == nullptr)
            throw std::bad_alloc();
        for (const std::string &r : resources) {
            h->resources[h->nRes] = strdup(r.c_str());
            if (h->resources[h->nRes] == nullptr)
                throw std::bad_alloc();
            // Counted after the copy succeeded, so nRes covers just the filled entries if strdup
            // fails and freeHostInfo runs.
            ++h->nRes;
        }
    }
    h->rexPriority = col(REXPRI).position != -1 ? decimal<int>(col(REXPRI).val) : 0;
    // A host is a server unless a column says otherwise. SERVER wins over R when both are present,
    // in line with the warning in do_Hosts.
    h->isServer = 1;
    if (useServer)
        h->isServer = static_cast<char>(decimal<int>(col(SERVER).val));
    else if (useR)
        h->isServer = static_cast<char>(decimal<int>(col(R).val));
    if (col(RUNWINDOW).position != -1 && col(RUNWINDOW).val[0] != '\0')
        h->windows = parsewindow(col(RUNWINDOW).val, fname_, &lineNum_, "Host");
    return true;
}

// Takes over what h owns: its pointers move into hostStore, or are freed when the host is already
// known. Either way h comes back empty, so the caller has nothing to release.
void ClusterReader::addHost(hostInfo &h)
{
    const std::size_t key = shortNameHash(h.hostName);
    const auto [first, last] = hostsByName_.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (equalHost_(hostStore[it->second].hostName, h.hostName)) {
            vnSysLog(LOG_WARNING, "%s: %s(%d): host <%s> redefined, using previous definition",
                     "addHost", fname_, lineNum_, h.hostName);
            freeHostInfo(&h);
            return;
        }
    }
    // The index holds positions and not pointers, because hostStore moves its records when it
    // grows. The position is read before push_back, when size() is still the new record's index.
    hostsByName_.emplace(key, hostStore.size());
    hostStore.push_back(h);
    // The stored record now owns the strings; without this reset two records would hold the same
    // pointers.
    h = hostInfo{};
}

// Reads the header line and then one host per row. Bad rows are logged and passed over, while an
// empty section, a bad header or a missing required column makes the read fail. A file that ends
// inside the section keeps the hosts read so far and still returns true.
bool ClusterReader::do_Hosts()
{
    static const char *const FN = "do_Hosts";
    static const char *const FIXED[] = {"HOSTNAME", "MODEL",  "TYPE",   "ND", "RESOURCES",
                                        "RUNWINDOW", "REXPRI", "SERVER", "R",  "S"};
    // Keeps the column count within order_, which is indexed by the same numbers here and in
    // hostOfRow.
    const int numIndx = std::min(info_->numIndx, static_cast<int>(order_.size()));
    std::vector<keymap> keys;
    for (int i = 0; i < numIndx; ++i)
        keys.push_back({order_[static_cast<std::size_t>(i)].name, nullptr, -1});
    for (const char *k : FIXED)
        keys.push_back({k, nullptr, -1});
    keys.push_back({nullptr, nullptr, -1});
    struct Values {
        keymap *k;
        ~Values() { freekeyval(k); }
    } release{keys.data()};
    // Like release, this relies on keys being complete: a later push_back could move the array and
    // leave release with a stale pointer.
    auto col = [&keys, numIndx](int i) -> keymap & { return keys[static_cast<std::size_t>(numIndx + i)]; };

    const Heading h =
        readHeading(fp_, fname_, &lineNum_, keys.data(), 0, FN, "host", "host", "host");
    if (h == Heading::End)
        vnSysLog(LOG_ERR, "%s: %s(%d): empty host section", FN, fname_, lineNum_);
    if (h == Heading::Mismatch) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section host, ignoring section",
                 FN, fname_, lineNum_);
        skip("host");
    }
    if (h != Heading::Matched)
        return false;
    // Offsets into FIXED: HOSTNAME, MODEL, TYPE and RESOURCES. hostOfRow uses the values of these
    // four without checking whether the column is there.
    for (int required : {0, 1, 2, 4}) {
        if (col(required).position == -1) {
            vnSysLog(LOG_ERR, "%s: %s(%d): keyword line: key %s is missing in section host, ignoring section",
                     FN, fname_, lineNum_, FIXED[required]);
            skip("host");
            return false;
        }
    }
    const bool useServer = col(7).position != -1;
    const bool useR = col(8).position != -1;
    if (useServer && useR)
        vnSysLog(LOG_WARNING,
                 "%s: %s(%d): keyword line: conflicting keyword definition: you cannot define both "
                 "'R' and 'SERVER'. 'R' ignored",
                 FN, fname_, lineNum_);

    while (char *line = nextLine()) {
        if (isSectionEnd(line, fname_, &lineNum_, "host"))
            return true;
        if (mapValues(keys.data(), line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section host, ignoring line",
                     FN, fname_, lineNum_);
            continue;
        }
        hostInfo h{};
        try {
            if (hostOfRow(keys, numIndx, useR, useServer, &h))
                addHost(h);
        } catch (const std::bad_alloc &) {
            // h holds whatever was allocated before the failure. The rest of the section is
            // skipped so that read() finds the next Begin line.
            freeHostInfo(&h);
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", FN, "malloc");
            vnerrno = VNERR_MALLOC;
            skip("host");
            return false;
        }
    }
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", FN, fname_, lineNum_, "host");
    return true;
}

// Appends one instance to the last shared resource, after adding that resource when first is set.
// The instances of one resource must therefore be added one after another. It returns true or
// throws bad_alloc, which is caught in vnReadCluster_ex.
bool ClusterReader::addInstance(const char *resName, const std::string &value,
                                const std::vector<std::string> &hosts, bool first)
{
    if (first) {
        vnSharedResourceInfo sr{};
        sr.resourceName = strdup(resName);
        if (sr.resourceName == nullptr)
            throw std::bad_alloc();
        sharedStore.push_back(sr);
    }
    vnSharedResourceInfo &sr = sharedStore.back();
    auto *grown = static_cast<lsSharedResourceInstance *>(std::realloc(
        sr.instances, static_cast<std::size_t>(sr.nInstances + 1) * sizeof(lsSharedResourceInstance)));
    if (grown == nullptr)
        throw std::bad_alloc();
    sr.instances = grown;
    lsSharedResourceInstance &inst = sr.instances[sr.nInstances];
    // realloc leaves the new element unset. It is zeroed and then counted before its strings are
    // copied, so that freeSA_ can release a half-filled instance.
    inst = lsSharedResourceInstance{};
    ++sr.nInstances;
    inst.value = strdup(value.c_str());
    inst.hostList = static_cast<char **>(std::calloc(hosts.size(), sizeof(char *)));
    if (inst.value == nullptr || inst.hostList == nullptr)
        throw std::bad_alloc();
    for (const std::string &h : hosts) {
        inst.hostList[inst.nHosts] = strdup(h.c_str());
        if (inst.hostList[inst.nHosts] == nullptr)
            throw std::bad_alloc();
        ++inst.nHosts;
    }
    return true;
}

// Parses a run of instances, each an optional value with "@" and a bracketed host list. "4@[hostA
// hostB] 2@[hostC]" gives value 4 on two hosts and value 2 on one. A malformed instance is usually
// logged and passed over, and one good instance is enough for success.
bool ClusterReader::addResourceMap(const char *resName, const char *location)
{
    static const char *const FN = "addResourceMap";
    // A lone "!" is no host list: it is stored as a single instance whose one host entry is "!"
    // itself.
    if (std::strcmp(location, "!") == 0)
        return addInstance(resName, "", {"!"}, true);
    const std::string loc(location);
    // Compares just the numbers of brackets, not their order, so the loop below still has to check
    // that a "]" follows its "[".
    if (std::count(loc.begin(), loc.end(), '[') != std::count(loc.begin(), loc.end(), ']')) {
        vnSysLog(LOG_ERR, "%s: %s(%d): number of '[' is not match that of ']' in <%s> for resource <%s>; ignoring",
                 FN, fname_, lineNum_, location, resName);
        return false;
    }
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto isAlnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::size_t p = 0;
    const std::size_t n = loc.size();
    bool any = false;
    bool added = false;
    for (;;) {
        while (p < n && isSpace(loc[p]))
            ++p;
        if (p >= n)
            break;
        any = true;
        const std::size_t start = p;
        std::string value;
        bool valid = true;
        // A value consists of letters and digits. In "1.5@[a]" it ends at the dot, which is not
        // "@"; the 5 is then reported as an invalid character, no "[" is found at the "@", and the
        // text up to "]" is dropped.
        if (isAlnum(loc[p])) {
            while (p < n && isAlnum(loc[p]))
                value += loc[p++];
            if (p < n && isSpace(loc[p]))
                ++p;
            if (p >= n || loc[p] != '@')
                valid = false;
            if (p < n)
                ++p;
        }
        if (p < n && isSpace(loc[p]))
            ++p;
        if (p < n && loc[p] != '[') {
            vnSysLog(LOG_ERR, "%s: %s(%d): Invalid character <%c> in instance; ignoring", FN,
                     fname_, lineNum_, loc[p]);
            ++p;
        }
        if (p < n && isSpace(loc[p]))
            ++p;
        if (p >= n || loc[p] != '[') {
            vnSysLog(LOG_ERR, "%s: %s(%d): No <[>  for instance in <%s>; ignoring", FN, fname_,
                     lineNum_, location);
            const std::size_t close = loc.find(']', p);
            if (close == std::string::npos)
                return false;
            // Resumes behind the next "]", so that the instances after a broken one can still be
            // read.
            p = close + 1;
            continue;
        }
        const std::size_t close = loc.find(']', p);
        if (close == std::string::npos) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Invalid format for instance <%s>; ignoring the instance",
                     FN, fname_, lineNum_, loc.substr(start).c_str());
            return false;
        }
        const std::string instance = loc.substr(start, close - start);
        const std::string list = loc.substr(p + 1, close - p - 1);
        p = close + 1;
        // Checked after p has moved past the brackets, so that continue goes on to the next
        // instance instead of meeting this one again.
        if (!valid) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Invalid format for instance <%s>; ignoringthe instance",
                     FN, fname_, lineNum_, (instance + "]").c_str());
            continue;
        }
        std::vector<std::string> hosts;
        {
            std::string words(list);
            char *w = words.data();
            while (const char *word = getNextWord_(&w))
                hosts.emplace_back(word);
        }
        if (hosts.empty()) {
            vnSysLog(LOG_ERR, "%s: %s(%d): %s(%s) failed; ignoring the instance <%s%s>", FN, fname_,
                     lineNum_, "parseHostList", list.c_str(), instance.c_str(), "]");
            continue;
        }
        // The first accepted instance creates the resource's record, so a location without a good
        // instance adds none.
        addInstance(resName, value, hosts, !added);
        added = true;
    }
    return any && added;
}

// Reads rows of resource name and location, and marks the resources it places as shared in the
// caller's dictionary. A bad row is logged and passed over. Since "all" means the hosts stored so
// far, Host sections have to come before this one in the file for their hosts to be included.
bool ClusterReader::doResourceMap()
{
    static const char *const FN = "doResourceMap";
    keymap keys[] = {{"RESOURCENAME", nullptr, -1}, {"LOCATION", nullptr, -1},
                     {nullptr, nullptr, -1}};
    struct Values {
        keymap *k;
        ~Values() { freekeyval(k); }
    } release{keys};

    const Heading h = readHeading(fp_, fname_, &lineNum_, keys, 1, FN, "resourceMap",
                                  "resourceMap", "resource");
    if (h == Heading::End)
        vnSysLog(LOG_WARNING, "%s: %s(%d): Empty resourceMap, no keywords or resources defined.",
                 FN, fname_, lineNum_);
    if (h == Heading::Mismatch) {
        vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section resource, ignoring section",
                 FN, fname_, lineNum_);
        skip("resourceMap");
    }
    if (h != Heading::Matched)
        return false;
    HostsArray hosts{};
    while (char *line = nextLine()) {
        if (isSectionEnd(line, fname_, &lineNum_, "resourceMap"))
            return true;
        if (mapValues(keys, line) < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for resourceMap section, ignoring line",
                     FN, fname_, lineNum_);
            continue;
        }
        const char *resName = keys[0].val;
        const int at = resNameDefined(info_, resName);
        if (at < 0) {
            vnSysLog(LOG_ERR, "%s: %s(%d): Resource name <%s> is  not defined; ignoring line", FN,
                     fname_, lineNum_, resName);
            continue;
        }
        if (keys[1].val == nullptr || keys[1].val[0] == '\0') {
            vnSysLog(LOG_ERR, "%s: %s(%d): No LOCATION specified for resource <%s>; ignoring the line",
                     FN, fname_, lineNum_, resName);
            continue;
        }
        // A copy of its own, because convertNegNotation_ may supply a replacement and the value in
        // keys is still freed by release.
        vorn::MallocPtr<char> location(strdup(keys[1].val));
        if (!location)
            throw std::bad_alloc();
        // A cheap test for the "all ~name" form. It can also match inside a longer word, as in
        // "[small ~x]", which convertNegNotation_ turns down, leaving the text as it was.
        if (std::strstr(location.get(), "all ") != nullptr && std::strchr(location.get(), '~') != nullptr) {
            hostNames_.clear();
            for (hostInfo &h : hostStore)
                hostNames_.push_back(h.hostName);
            hosts.size = static_cast<int>(hostNames_.size());
            hosts.hosts = hostNames_.data();
            char *text = location.get();
            const int left = convertNegNotation_(&text, &hosts);
            if (left == 0)
                vnSysLog(LOG_WARNING, "%s: %s(%d): convertNegNotation_: all the hosts are to be excluded %s !",
                         FN, fname_, lineNum_, location.get());
            else if (left < 0)
                vnSysLog(LOG_WARNING, "%s: %s(%d): convertNegNotation_: Wrong syntax '%s'", FN,
                         fname_, lineNum_, location.get());
            // A changed pointer means that a new string was allocated; reset frees the old one and
            // takes this over. The messages above come first and so show the location as written
            // in the file.
            if (text != location.get())
                location.reset(text);
        }
        if (!addResourceMap(resName, location.get())) {
            vnSysLog(LOG_ERR, "%s: %s(%d): addResourceMap() failed for resource <%s>; ignoring line",
                     FN, fname_, lineNum_, resName);
            continue;
        }
        // Changes the vnInfo that the caller passed in: the resource stops being a per-host one
        // and becomes shared, once its location has been accepted.
        info_->resTable[at].flags = (info_->resTable[at].flags & ~RESF_HOST) | RESF_SHARED;
    }
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", FN, fname_, lineNum_, "resourceMap");
    return true;
}

// The hosts of all that no "~name" of the bracketed words leaves out,
// joined by blanks; -1 when the words do not start with "all" or a "~" is
// not followed by a letter or digit.
int resolveBaseNegHosts(const std::string &words, const HostsArray *hosts, std::string *joined)
{
    std::string copy(words);
    char *p = copy.data();
    const char *first = getNextWord_(&p);
    if (first == nullptr || std::strcmp(first, "all") != 0)
        return -1;
    std::vector<std::string> negated;
    while (const char *word = getNextWord_(&p)) {
        if (word[0] != '~')
            continue;
        if (!std::isalnum(static_cast<unsigned char>(word[1])))
            return -1;
        negated.emplace_back(word + 1);
    }
    int count = 0;
    for (int i = 0; i < hosts->size; ++i) {
        const char *h = hosts->hosts[i];
        if (std::any_of(negated.begin(), negated.end(),
                        [h](const std::string &n) { return equalHost_(h, n.c_str()) != 0; }))
            continue;
        if (count++ > 0)
            *joined += ' ';
        *joined += h;
    }
    return count;
}

}  // namespace

extern "C" {

// Rewrites the first bracketed list that starts with "all": with hosts hostA to hostC, "4@[all
// ~hostB]" becomes "4@[hostA hostC]" and 2 is returned. On success, even with 0 hosts, *location
// gets a new malloc'ed string, and the caller must free both that and the old one. On -1 *location
// is unchanged.
int convertNegNotation_(char **location, HostsArray *hosts)
try {
    std::string loc(*location);
    const std::size_t all = loc.find("all ");
    if (all == std::string::npos)
        return -1;
    const std::size_t open = loc.rfind('[', all);
    if (open == std::string::npos)
        return -1;
    // Nothing but blanks may stand between "[" and "all". "[ all ~x]" passes and loses its blanks
    // below, while "[x all ~y]" and "[small ~y]" are refused.
    std::size_t blank = open + 1;
    while (blank < all && std::isspace(static_cast<unsigned char>(loc[blank])))
        ++blank;
    if (blank != all)
        return -1;
    loc.erase(open + 1, all - open - 1);
    const std::size_t close = loc.find(']', open);
    if (close == std::string::npos)
        return -1;
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "convertNegNotation_: the original string is '%s'", loc.c_str());
    std::string joined;
    const int count = resolveBaseNegHosts(loc.substr(open + 1, close - open - 1), hosts, &joined);
    if (count < 0)
        return -1;
    const std::string rewritten = loc.substr(0, open + 1) + joined + loc.substr(close);
    char *out = strdup(rewritten.c_str());
    if (out == nullptr)
        throw std::bad_alloc();
    *location = out;
    return count;
} catch (const std::exception &) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "convertNegNotation_", "malloc");
    return vorn::memoryFailure(-1);
}

clusterConf *vnReadCluster(const char *fname, vnInfo *info)
{
    return vnReadCluster_ex(fname, info, 1);
}

// Returns a library-owned result that the next call overwrites, so the caller must neither free it
// nor keep pointers into it. With lookupAdmins 0, administrator names are not tried as group
// names. Null means failure, and it can come from one bad section even though other sections were
// read.
clusterConf *vnReadCluster_ex(const char *fname, vnInfo *info, int lookupAdmins)
try {
    vnerrno = 0;
    if (fname == nullptr) {
        vnSysLog(LOG_ERR, "%s: filename is NULL", WHO);
        vnerrno = VNERR_NO_FILE;
        return nullptr;
    }
    if (info == nullptr) {
        vnSysLog(LOG_ERR, "%s: QEL information is NULL", WHO);
        vnerrno = VNERR_NO_FILE;
        return nullptr;
    }
    // Releases the records that the previous result points at; from here until the reset below,
    // its array pointers must not be used.
    hostStore.clear();
    sharedStore.clear();
    if (clusterResult == nullptr) {
        clusterResult = static_cast<clusterConf *>(std::calloc(1, sizeof(clusterConf)));
        if (clusterResult == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s() failed, %m.", WHO, "malloc");
            vnerrno = VNERR_MALLOC;
            return nullptr;
        }
    }
    *clusterResult = clusterConf{};
    freeClusterInfo(&clusterSummary);
    initClusterInfo(&clusterSummary);
    clusterResult->clinfo = &clusterSummary;

    // A file that is no regular file, too large or fails a read is one that
    // cannot be read (readConfText has said why): no host of it is kept.
    std::string text;
    if (vorn::readConfText(fname, text) != vorn::FileRead::Ok) {
        vnSysLog(LOG_INFO, "%s: %s(%s) failed.", WHO, "fopen", fname);
        vnerrno = VNERR_NO_FILE;
        return nullptr;
    }
    // The stream reads from text's own buffer, as fmemopen does, so text is declared first,
    // outlives the stream and must not be changed while reading.
    vorn::FilePtr fp = vorn::textStream(text);
    if (!fp) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", WHO, "fmemopen");
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    bool ok;
    int lineNum = 0;
    {
        ClusterReader reader(fp.get(), fname, info, lookupAdmins);
        ok = reader.read();
        lineNum = reader.lineNum();
    }
    // The array pointers are taken after reading has finished, because the stores may move their
    // records while they grow.
    clusterResult->numHosts = static_cast<int>(hostStore.size());
    clusterResult->hosts = hostStore.empty() ? nullptr : hostStore.data();
    clusterResult->numShareRes = static_cast<int>(sharedStore.size());
    clusterResult->shareRes = sharedStore.empty() ? nullptr : sharedStore.data();
    if (hostStore.empty()) {
        vnSysLog(LOG_ERR, "%s: %s(%d): No hosts configured.", WHO, fname, lineNum);
        // A file without hosts still yields a result, whatever ok says, so callers must check
        // numHosts before they use hosts, which is null here.
        return clusterResult;
    }
    return ok ? clusterResult : nullptr;
} catch (const std::exception &) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", WHO, "malloc");
    return vorn::memoryFailure(nullptr);
}

}  // extern "C"

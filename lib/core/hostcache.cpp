/* The host cache: every host name and address the library resolves goes
 * through here, so that a host is asked of the system or of the
 * cluster-information daemon at most once per process, and a name nobody knows
 * at most once every 300 seconds. */
#include "core/hostcache.h"

#include <strings.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/boundedfile.h"
#include "core/callnote.h"
#include "core/cedge.h"
#include "core/hashtable.h"
#include "core/hostaddr.h"
#include "core/hostlookup.h"
#include "core/htab.h"
#include "core/lshooks.h"
#include "core/params.h"
#include "core/timeout.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

// Size hint of the name and address tables.
constexpr int HOST_TABLE_SIZE = 10007;
// Buckets of the failed-name memory.
constexpr int NEGATIVE_BUCKETS = 101;
// Longest host file line; the rest of a longer one is ignored.
constexpr std::size_t HOST_LINE_MAX = 8191;
// Aliases of one host file line that enter the record.
constexpr std::size_t HOST_LINE_ALIASES = 63;

// A host record of the cache. ent points into the members, which never move;
// a record is reached through at most one name entry and any number of
// address entries, and refs counts them.
struct CachedHost {
    hostent ent{};
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char *> aliasPtrs;
    std::vector<std::array<char, 4>> addrs;
    std::vector<char *> addrPtrs;
    int refs = 0;

    CachedHost(std::string_view hname, char *const *addrList, char *const *aliasList)
        : name(hname)
    {
        for (char *const *a = aliasList; a != nullptr && *a != nullptr; ++a)
            aliases.emplace_back(*a);
        for (char *const *a = addrList; a != nullptr && *a != nullptr; ++a) {
            std::array<char, 4> bytes;
            std::memcpy(bytes.data(), *a, bytes.size());
            addrs.push_back(bytes);
        }
        if (addrs.empty())
            addrs.push_back({});
        for (std::string &a : aliases)
            aliasPtrs.push_back(a.data());
        aliasPtrs.push_back(nullptr);
        for (auto &a : addrs)
            addrPtrs.push_back(a.data());
        addrPtrs.push_back(nullptr);
        ent.h_name = name.data();
        ent.h_aliases = aliasPtrs.data();
        ent.h_addrtype = AF_INET;
        ent.h_length = 4;
        ent.h_addr_list = addrPtrs.data();
    }

    void rename(const char *hname)
    {
        name = hname;
        ent.h_name = name.data();
    }
};

// A record in static storage for answers that no look-up gave.
struct StaticHost {
    hostent ent{};
    char name[VN_HOSTNAME_SIZE] = {};
    char *aliases[1] = {nullptr};
    char addr[4] = {};
    char *addrs[2] = {addr, nullptr};

    hostent *fill(const char *hname, const unsigned char bytes[4])
    {
        std::snprintf(name, sizeof name, "%s", hname);
        std::memcpy(addr, bytes, sizeof addr);
        ent.h_name = name;
        ent.h_aliases = aliases;
        ent.h_addrtype = AF_INET;
        ent.h_length = 4;
        ent.h_addr_list = addrs;
        return &ent;
    }
};

bool tablesMade = false;
hTab nameTab;
hTab addrTab;
hashtable *negativeCache = nullptr;
bool dnsMaster = false;
StaticHost ipHost;
StaticHost reverseHost;
vorn::UnresolvedHost unresolvedHost;

std::time_t systemClock()
{
    return std::time(nullptr);
}

CachedHost *cachedOf(hEnt *e)
{
    return e != nullptr ? static_cast<CachedHost *>(e->hData) : nullptr;
}

// The address table's key: the four bytes read as one number, in decimal.
std::string addrKey(const void *addr)
{
    std::uint32_t word;
    std::memcpy(&word, addr, sizeof word);
    return std::to_string(word);
}

// Enters a record under hname and under each of its addresses that no record
// holds yet. A name already cached is left as it is.
void addHost2Tab(const char *hname, char *const *addrs, char *const *aliases)
{
    if (h_getEnt_(&nameTab, hname) != nullptr)
        return;
    CachedHost *rec;
    try {
        rec = new CachedHost(hname, addrs, aliases);
    } catch (const std::bad_alloc &) {
        return;
    }
    hEnt *e = h_addEnt_(&nameTab, hname, nullptr);
    if (e == nullptr) {
        delete rec;
        return;
    }
    e->hData = rec;
    rec->refs = 1;
    for (char *a : rec->addrPtrs) {
        if (a == nullptr)
            break;
        const std::string key = addrKey(a);
        int isNew = 0;
        hEnt *ae = h_addEnt_(&addrTab, key.c_str(), &isNew);
        if (ae != nullptr && isNew) {
            ae->hData = rec;
            ++rec->refs;
        }
    }
}

// Drops one table entry's claim on its record, releasing the record with
// its last claim.
void dropEntry(hTab *tab, hEnt *e)
{
    CachedHost *rec = cachedOf(e);
    h_rmEnt_(tab, e);
    if (rec != nullptr && --rec->refs == 0)
        delete rec;
}

// The words of one host file line, split at blanks, tabs, carriage returns
// and line feeds.
std::vector<std::string_view> lineWords(std::string_view line)
{
    std::vector<std::string_view> words;
    constexpr std::string_view seps = " \t\r\n";
    std::size_t pos = line.find_first_not_of(seps);
    while (pos != std::string_view::npos) {
        const std::size_t end = line.find_first_of(seps, pos);
        words.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
        pos = line.find_first_not_of(seps, end);
    }
    return words;
}

// Enters the host of one host file line, when the line names one.
void addHostLine(std::string_view line)
{
    const std::vector<std::string_view> words = lineWords(line);
    if (words.size() < 2 || words[0].front() == '#')
        return;
    if (words[0] == "127.0.0.1" || words[0] == "::1")
        return;
    unsigned char addr[4];
    // An address we cannot read must not stand for some other address.
    if (!vorn::parseDottedIPv4(words[0], addr))
        return;
    std::string name(words[1].substr(0, words[1].find('.')));
    if (name.empty() || name == "localhost")
        return;
    std::vector<std::string> aliasText;
    for (std::size_t i = 2; i < words.size() && aliasText.size() < HOST_LINE_ALIASES; ++i)
        aliasText.emplace_back(words[i]);
    std::vector<char *> aliases;
    for (std::string &a : aliasText)
        aliases.push_back(a.data());
    aliases.push_back(nullptr);
    char *addrs[2] = {reinterpret_cast<char *>(addr), nullptr};
    addHost2Tab(name.c_str(), addrs, aliases.data());
}

// Reads the host file line by line; of a line longer than HOST_LINE_MAX only
// the first HOST_LINE_MAX characters count.
void readHostFile(FILE *fp)
{
    std::string line;
    bool more = true;
    while (more) {
        line.clear();
        int c;
        while ((c = getc_unlocked(fp)) != EOF && c != '\n') {
            if (line.size() < HOST_LINE_MAX)
                line.push_back(static_cast<char>(c));
        }
        more = c != EOF;
        addHostLine(line);
    }
}

void logHostTab()
{
    sTab walk;
    for (hEnt *e = h_firstEnt_(&nameTab, &walk); e != nullptr; e = h_nextEnt_(&walk)) {
        const CachedHost *rec = cachedOf(e);
        std::string aliases;
        for (const std::string &a : rec->aliases)
            aliases += a + ' ';
        const auto &b = rec->addrs.front();
        vnSysLog(LOG_WARNING, "%s: %s %s: %d.%d.%d.%d", "mkHostTab", rec->name.c_str(), aliases.c_str(),
                 static_cast<unsigned char>(b[0]), static_cast<unsigned char>(b[1]),
                 static_cast<unsigned char>(b[2]), static_cast<unsigned char>(b[3]));
    }
}

// Creates the tables and fills them from the host file of the configuration
// directory, once per process. -1 when the file is not read.
int mkHostTab()
{
    tablesMade = true;
    h_initTab_(&nameTab, HOST_TABLE_SIZE);
    h_initTab_(&addrTab, HOST_TABLE_SIZE);
    if (initenv_(nullptr, nullptr) < 0)
        return -1;
    if (genParams_[NO_HOSTS_FILE].paramValue != nullptr || genParams_[VN_CONFDIR].paramValue == nullptr)
        return -1;
    const std::string path = std::string(genParams_[VN_CONFDIR].paramValue) + "/hosts";
    std::string text;
    if (vorn::readConfText(path, text) != vorn::FileRead::Ok)
        return -1;
    vorn::FilePtr fp = vorn::textStream(text);
    if (fp == nullptr)
        return -1;
    readHostFile(fp.get());
    if (logclass & LC_COMM)
        logHostTab();
    return 0;
}

void ensureTables()
{
    if (!tablesMade)
        mkHostTab();
}

// The address of a name ip-a-b-c-d: four unsigned decimal numbers, each
// giving its low eight bits. False for any other text.
bool ipNameAddr(std::string_view name, unsigned char addr[4])
{
    constexpr std::string_view head = "ip-";
    unsigned values[4];
    if (name.substr(0, head.size()) != head || !vorn::parseFourNumbers(name.substr(head.size()), '-', values))
        return false;
    for (int i = 0; i < 4; ++i)
        addr[i] = static_cast<unsigned char>(values[i] & 0xff);
    return true;
}

// True when name failed less than HOST_NEGATIVE_SECONDS ago. Creates the
// memory on first use and otherwise forgets the failures that have expired.
bool recentlyFailed(const char *name)
{
    if (negativeCache == nullptr) {
        negativeCache = ht_create(NEGATIVE_BUCKETS);
        return false;
    }
    const std::time_t now = vorn::hostCacheClock();
    std::vector<std::string> expired;
    hashtable_it it;
    ht_start_iterate(negativeCache, &it);
    char *key;
    while (void *value = ht_iterate(&it, &key)) {
        if (now - *static_cast<std::time_t *>(value) >= vorn::HOST_NEGATIVE_SECONDS)
            expired.emplace_back(key);
    }
    for (const std::string &k : expired)
        std::free(ht_rm(negativeCache, k.c_str()));
    return ht_get(negativeCache, name) != nullptr;
}

void rememberFailure(const char *name)
{
    if (negativeCache == nullptr)
        return;
    auto *when = static_cast<std::time_t *>(std::malloc(sizeof(std::time_t)));
    if (when == nullptr)
        return;
    *when = vorn::hostCacheClock();
    ht_set(negativeCache, name, when);
    if (ht_get(negativeCache, name) != when)
        std::free(when);
}

}  // namespace

namespace vorn {

struct hostent *(*sysHostByName)(const char *name) = hostByNameWithin;
struct hostent *(*sysHostByAddr)(const void *addr, socklen_t len, int type) = ::gethostbyaddr;
std::time_t (*hostCacheClock)() = systemClock;

const UnresolvedHost &lastUnresolvedHost() { return unresolvedHost; }

int unresolvedHostErrno() { return vnerrno == VNERR_TIME_OUT ? VNERR_TIME_OUT : VNERR_BAD_HOST; }

void forgetUnresolvedHost() { unresolvedHost = {}; }

}  // namespace vorn

extern "C" {

struct hostent *Gethostbyname_(const char *hname)
try {
    if (hname == nullptr || std::strlen(hname) >= VN_HOSTNAME_SIZE || std::strcmp(hname, "default") == 0) {
        vnerrno = VNERR_BAD_HOST;
        return nullptr;
    }
    unsigned char addr[4];
    // Cutting a dotted address at its first "." would leave a number that
    // the resolver takes for some other address.
    if (vorn::parseDottedIPv4(hname, addr))
        return ipHost.fill(hname, addr);
    char name[VN_HOSTNAME_SIZE];
    std::strcpy(name, hname);
    stripDomain(name);
    ensureTables();
    if (CachedHost *rec = cachedOf(h_getEnt_(&nameTab, name)))
        return &rec->ent;
    hostent *hp;
    if (ipNameAddr(name, addr)) {
        hp = ipHost.fill(name, addr);
    } else {
        if (recentlyFailed(name)) {
            unresolvedHost = {name, false};
            vnerrno = VNERR_BAD_HOST;
            return nullptr;
        }
        h_errno = 0;
        hp = vorn::sysHostByName(name);
        // No answer in time says nothing about the name: it is neither
        // remembered as unknown nor asked of the daemon after the caller's
        // time is up.
        const bool unanswered = hp == nullptr && h_errno == TRY_AGAIN;
        // The resolver's threads were all taken by names still asked: the
        // library's own bound, not the name service, refused the question.
        const bool refused = unanswered && vorn::sysHostByName == vorn::hostByNameWithin &&
                             vorn::lastLookupEnd() == vorn::LookupEnd::Busy;
        if (hp == nullptr && !dnsMaster && !(unanswered && vorn::deadlinePassed()))
            hp = vorn::lsAskHostByName(name);
        if (hp == nullptr || hp->h_name == nullptr) {
            unresolvedHost = {name, unanswered};
            if (unanswered) {
                // The caller's own deadline or the library's bound, not the
                // name service, ended it.
                if (refused || vorn::deadlinePassed())
                    vorn::noteNameNotAnswered(name, !refused);
                vnerrno = VNERR_TIME_OUT;
                return nullptr;
            }
            rememberFailure(name);
            vnerrno = VNERR_BAD_HOST;
            return nullptr;
        }
    }
    stripDomain(hp->h_name);
    addHost2Tab(hp->h_name, hp->h_addr_list, hp->h_aliases);
    return hp;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

struct hostent *Gethostbyaddr_(const void *addr, socklen_t len, int type)
try {
    ensureTables();
    const std::string key = addrKey(addr);
    if (CachedHost *rec = cachedOf(h_getEnt_(&addrTab, key.c_str())))
        return &rec->ent;
    hostent *hp = vorn::sysHostByAddr(addr, len, type);
    if (hp == nullptr && !dnsMaster) {
        in_addr ia;
        std::memcpy(&ia, addr, sizeof ia);
        hp = vorn::lsAskHostByAddr(&ia);
    }
    if (hp != nullptr && hp->h_name != nullptr) {
        stripDomain(hp->h_name);
    } else {
        unsigned char b[4];
        std::memcpy(b, addr, sizeof b);
        char name[32];
        std::snprintf(name, sizeof name, "ip-%d-%d-%d-%d", b[0], b[1], b[2], b[3]);
        hp = reverseHost.fill(name, b);
    }
    addHost2Tab(hp->h_name, hp->h_addr_list, hp->h_aliases);
    return hp;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

int Sethostnameaddr_(const char *hname, const struct in_addr *addr)
try {
    if (hname == nullptr || addr == nullptr || std::strlen(hname) >= VN_HOSTNAME_SIZE)
        return -1;
    ensureTables();
    CachedHost *rec = cachedOf(h_getEnt_(&nameTab, hname));
    if (rec == nullptr) {
        auto fresh = std::make_unique<CachedHost>(hname, nullptr, nullptr);
        hEnt *e = h_addEnt_(&nameTab, hname, nullptr);
        if (e == nullptr) {
            vnerrno = VNERR_MALLOC;
            return -1;
        }
        rec = fresh.release();
        e->hData = rec;
        rec->refs = 1;
    }
    std::memcpy(rec->addrs.front().data(), &addr->s_addr, 4);
    const std::string key = addrKey(&addr->s_addr);
    if (CachedHost *holder = cachedOf(h_getEnt_(&addrTab, key.c_str()))) {
        holder->rename(hname);
    } else if (hEnt *ae = h_addEnt_(&addrTab, key.c_str(), nullptr)) {
        ae->hData = rec;
        ++rec->refs;
    } else {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

void Rmhostnameaddr_(const char *hname)
try {
    if (hname == nullptr || !tablesMade)
        return;
    hEnt *e = h_getEnt_(&nameTab, hname);
    if (e == nullptr)
        return;
    CachedHost *rec = cachedOf(e);
    const std::string key = addrKey(rec->addrs.front().data());
    hEnt *ae = h_getEnt_(&addrTab, key.c_str());
    // Another record may have claimed that address first; its entry stays.
    if (ae != nullptr && cachedOf(ae) == rec)
        dropEntry(&addrTab, ae);
    dropEntry(&nameTab, e);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

struct hostent *initHostEnt(void)
{
    auto *host = static_cast<hostent *>(std::calloc(1, sizeof(hostent)));
    if (host == nullptr)
        return nullptr;
    host->h_name = static_cast<char *>(std::calloc(VN_HOSTNAME_SIZE, 1));
    host->h_aliases = static_cast<char **>(std::calloc(1, sizeof(char *)));
    host->h_addrtype = AF_INET;
    host->h_length = 4;
    host->h_addr_list = static_cast<char **>(std::calloc(2, sizeof(char *)));
    if (host->h_addr_list != nullptr)
        host->h_addr_list[0] = static_cast<char *>(std::calloc(4, 1));
    if (host->h_name == nullptr || host->h_aliases == nullptr || host->h_addr_list == nullptr ||
        host->h_addr_list[0] == nullptr) {
        freeHostEnt(host);
        return nullptr;
    }
    return host;
}

void freeHostEnt(struct hostent *host)
{
    if (host == nullptr)
        return;
    std::free(host->h_name);
    for (char **a = host->h_aliases; a != nullptr && *a != nullptr; ++a)
        std::free(*a);
    std::free(host->h_aliases);
    for (char **a = host->h_addr_list; a != nullptr && *a != nullptr; ++a)
        std::free(*a);
    std::free(host->h_addr_list);
    std::free(host);
}

int equalHost_(const char *host1, const char *host2)
{
    if (host1 == nullptr || host2 == nullptr)
        return 0;
    const std::size_t len1 = std::strlen(host1);
    const std::size_t len2 = std::strlen(host2);
    const std::size_t n = len1 < len2 ? len1 : len2;
    if (strncasecmp(host1, host2, n) != 0)
        return 0;
    const char next1 = host1[n];
    const char next2 = host2[n];
    return (next1 == '\0' || next1 == '.') && (next2 == '\0' || next2 == '.') ? 1 : 0;
}

void stripDomain(char *name)
{
    if (name == nullptr)
        return;
    if (char *dot = std::strchr(name, '.'))
        *dot = '\0';
}

char *vnGetHostName(void)
try {
    static char ownName[VN_HOSTNAME_SIZE];
    if (ownName[0] != '\0')
        return ownName;
    char sysName[VN_HOSTNAME_SIZE + 1] = {};
    if (vorn::ownHostName(sysName, VN_HOSTNAME_SIZE) != 0)
        return nullptr;
    const hostent *hp = Gethostbyname_(sysName);
    if (hp == nullptr) {
        ownName[0] = '\0';
        return nullptr;
    }
    std::snprintf(ownName, sizeof ownName, "%s", hp->h_name);
    return ownName[0] != '\0' ? ownName : nullptr;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

void vnDnsSetMaster(int master)
{
    dnsMaster = master != 0;
}

char *myhostip(void)
{
    const char *name = vnGetHostName();
    if (name == nullptr)
        return nullptr;
    const hostent *hp = Gethostbyname_(name);
    if (hp == nullptr || hp->h_addr_list == nullptr || hp->h_addr_list[0] == nullptr)
        return nullptr;
    in_addr_t addr;
    std::memcpy(&addr, hp->h_addr_list[0], sizeof addr);
    return addr2str(addr);
}

}  // extern "C"

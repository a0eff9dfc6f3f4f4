/* The parameter tables: genParams_ and the callers' tables, filled from
 * vn.conf, the built-in defaults, the YAML configuration and the environment;
 * the configuration and temporary directories; the job-service switches. */
#include "core/params.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/boundedfile.h"
#include "core/cedge.h"
#include "core/chantable.h"
#include "core/linereader.h"
#include "core/log.h"
#include "core/util.h"
#include "vorn/error.h"
#include "vorn/log.h"

extern "C" {

// Rows are reached by index as well as by name, so a row's position must agree with its index
// constant. The null name ends each scan. Values are null or malloc'ed, because setRow frees the
// old one.
config_param genParams_[] = {
    {"VN_CONFDIR", nullptr},
    {"VN_SERVERDIR", nullptr},
    {"VN_LS_DEBUG", nullptr},
    {"VN_EXE_DEBUG", nullptr},
    {"VN_STRIP_DOMAIN", nullptr},
    {"VN_LS_PORT", nullptr},
    {"VN_EXE_PORT", nullptr},
    {"VN_LOG_MASK", nullptr},
    {"VN_SERVER_HOSTS", nullptr},
    {"VN_AUTH", nullptr},
    {"VN_USE_HOSTEQUIV", nullptr},
    {"VN_ID_PORT", nullptr},
    {"VN_EXE_TIMEOUT", nullptr},
    {"VN_API_CONNTIMEOUT", nullptr},
    {"VN_API_RECVTIMEOUT", nullptr},
    {"VN_AM_OPTIONS", nullptr},
    {"VN_TMPDIR", nullptr},
    {"VN_LOGDIR", nullptr},
    {"VN_INTERACTIVE_STDERR", nullptr},
    {"HOSTS_FILE", nullptr},
    {"VN_SHAREDIR", nullptr},
    {"CGROUP_ROOT", nullptr},
    {"CGROUP_CPU", nullptr},
    {"CGROUP_MEM", nullptr},
    {"CGROUP_GPU", nullptr},
    {"VNTT_RWAIT_SELECT", nullptr},
    {"VN_NORESREQ_CHECK", nullptr},
    {"VN_ENV_PREFIX", nullptr},
    {"VN_PORTS", nullptr},
    {"CGROUP_ACCT", nullptr},
    {"VN_LIMIT_VIEW", nullptr},
    {nullptr, nullptr},
};

// Set by initenv_ to the text getTempDir_ keeps, so it must not be freed.
char *vnTmpDir_;
// The first bad line of the vn.conf last read, or 0 when there was none.
int errLineNum_;
// Stays null unless setFloatingClient finds this host to be a floating client.
char *myIPHostname;

}  // extern "C"

namespace {

constexpr const char *DEFAULT_CONFDIR = "/vorntop/etc";
// Longest vn.conf path; a longer one is not opened at all, since a cut path
// could name another file.
constexpr std::size_t CONF_PATH_MAX = 4096;
// parseLine refuses lines of this length or more.
constexpr std::size_t LINE_MAX_LEN = 32767;

// Once set, initenv_ no longer empties and refills genParams_ but only serves the caller's table.
bool genParamsFilled;
char *tempDirCache;

// The environment, unless the process runs with raised privileges.
const char *envValue(const char *name)
{
    // secure_getenv returns null in a set-user-ID program, so callers there fall through to their
    // next source.
    return secure_getenv(name);
}

int systemHostName(char *buf, std::size_t size)
{
    return gethostname(buf, size);
}

int systemResolveIPv4(const char *name, unsigned char addr[4])
{
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid. Only the first
    // address is used.
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr)
        return -1;
    const auto *sin = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
    // The address is in network byte order, so addr[0] is the first number of the dotted form.
    std::memcpy(addr, &sin->sin_addr.s_addr, 4);
    freeaddrinfo(res);
    return 0;
}

// Stores a copy of value in a row, freeing what it held. False (vnerrno 23)
// when the copy cannot be made; the row then keeps its old value.
bool setRow(config_param &row, const char *value)
{
    // The copy comes before the free, so value may even point at the row's own old text.
    char *copy = putstr_(value);
    if (copy == nullptr) {
        vnerrno = VNERR_MALLOC;
        return false;
    }
    std::free(row.paramValue);
    row.paramValue = copy;
    return true;
}

void setRowIfUnset(config_param &row, const char *value)
{
    if (row.paramValue == nullptr)
        setRow(row, value);
}

// VN_ENVDIR wins over VN_CONFDIR, and both win over the caller's path.
const char *lookupDir(const char *pathname)
{
    if (const char *dir = envValue("VN_ENVDIR"))
        return dir;
    if (const char *dir = envValue("VN_CONFDIR"))
        return dir;
    return pathname != nullptr ? pathname : DEFAULT_CONFDIR;
}

// The parent directory of a configuration directory: /vorntop for
// /vorntop/etc, the empty text for /etc (so "%s/sbin" gives /sbin).
std::string topDir(const char *confDir)
{
    std::string dir = confDir != nullptr ? confDir : "";
    // Trailing slashes go first, or "/vorntop/etc/" would give "/vorntop/etc" instead of
    // "/vorntop".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    const std::size_t slash = dir.rfind('/');
    // A bare name such as "etc" lies in the current directory.
    if (slash == std::string::npos)
        return ".";
    dir.resize(slash);
    return dir;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Applies the environment to the rows of table whose names pass keep.
template <class Keep>
int applyEnv(config_param *table, Keep keep)
{
    if (table == nullptr)
        return 0;
    for (config_param *row = table; row->paramName != nullptr; ++row) {
        if (!keep(row->paramName))
            continue;
        const char *value = envValue(row->paramName);
        // A variable that is set but empty still replaces the row's value. The first failed copy
        // stops the pass and leaves the later rows as they were.
        if (value != nullptr && !setRow(*row, value))
            return -1;
    }
    return 0;
}

void setFloatingClient(const cluster &cl)
{
    if (cl.clients == nullptr || strcasecmp(cl.clients, "yes") != 0)
        return;
    char name[65] = {};
    // One byte is held back so that the name stays terminated even if the host name fills the
    // buffer.
    if (vorn::ownHostName(name, sizeof name - 1) != 0)
        return;
    if (char *dot = std::strchr(name, '.'))
        *dot = '\0';
    // A host listed in the cluster under its short name is no floating client.
    for (int i = 0; i < cl.hosts_count; ++i) {
        if (cl.hosts[i].name != nullptr && std::strcmp(cl.hosts[i].name, name) == 0)
            return;
    }
    // setDefaultEnv runs twice during the first initenv_, and the name found first is kept.
    if (myIPHostname != nullptr)
        return;
    unsigned char addr[4];
    if (vorn::resolveIPv4(name, addr) != 0)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "ip-%d-%d-%d-%d", addr[0], addr[1], addr[2], addr[3]);
    myIPHostname = putstr_(text);
}

// The defaults any caller's table receives by row name.
void setCallerDefaults(config_param *useEnv, const std::string &top, const vornConf *conf)
{
    const cluster *cl = conf != nullptr ? &conf->cluster : nullptr;
    const params *gen = conf != nullptr ? &conf->params : nullptr;
    // These strings must live until the rows are filled, because the defaults table holds bare
    // pointers into them.
    const std::string sbin = top + "/sbin", bin = top + "/bin", work = top + "/work",
                      etc = top + "/etc", lib = top + "/lib", log = top + "/log";
    // Only an absolute logdir counts; a relative one gives way to the log directory under top.
    const char *logdir =
        cl != nullptr && cl->logdir != nullptr && cl->logdir[0] == '/' ? cl->logdir : log.c_str();
    // On unless the configuration says "no", so a missing configuration or setting leaves it on.
    const bool rootRex = gen == nullptr || gen->rootcanrun == nullptr ||
                         strcasecmp(gen->rootcanrun, "no") != 0;
    const bool floatClient =
        cl != nullptr && cl->clients != nullptr && strcasecmp(cl->clients, "yes") == 0;
    const struct {
        const char *name;
        const char *value;  // null: stays unset
    } defaults[] = {
        {"VN_SERVERDIR", sbin.c_str()},
        {"VN_BINDIR", bin.c_str()},
        {"VN_SHAREDIR", work.c_str()},
        {"VN_ENVDIR", etc.c_str()},
        {"VN_LIBDIR", lib.c_str()},
        {"VN_CONFDIR", etc.c_str()},
        {"VN_LOGDIR", logdir},
        {"VN_LS_PORT", "16322"},
        {"VN_EXE_PORT", "16323"},
        {"VN_SCHED_PORT", "16324"},
        {"VN_JM_PORT", "16325"},
        {"VN_SERVICE_PORT", "16329"},
        {"VN_AUTH", "vnauth"},
        {"VN_MAILTO", "!U"},
        {"VN_SHORT_HOSTLIST", "1"},
        {"VN_JM_CONNTIMEOUT", "1"},
        {"VN_SCHED_CONNTIMEOUT", "1"},
        {"VN_ROOT_REX", rootRex ? "y" : nullptr},
        {"VNLS_ACCEPT_FLOAT_CLIENT", floatClient ? "yes" : nullptr},
        {"ENABLE_CONTAINER_RUSAGE", "y"},
        {"VN_MOD_ALL_JOBS", "y"},
        {"VN_JOB_MEMLIMIT", "y"},
        {"VN_SUB_COMMANDNAME", "yes"},
        {"VN_PORTS", cl != nullptr ? cl->ports : nullptr},
    };
    for (config_param *row = useEnv; row->paramName != nullptr; ++row) {
        // Values from vn.conf are already in place here and win over the defaults.
        if (row->paramValue != nullptr)
            continue;
        for (const auto &d : defaults) {
            if (d.value != nullptr && std::strcmp(row->paramName, d.name) == 0) {
                setRow(*row, d.value);
                break;
            }
        }
    }
}

bool isDirectory(const char *path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as one.
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace vorn {
// Host lookups go through these two pointers. A replacement must return 0 for success and fill the
// buffer it is given.
int (*ownHostName)(char *buf, std::size_t size) = systemHostName;
int (*resolveIPv4)(const char *name, unsigned char addr[4]) = systemResolveIPv4;
}  // namespace vorn

extern "C" {

// Both results point into static strings, so they hold only until the next call and the caller has
// to copy them.
int parseLine(const char *line, char **keyPtr, char **valuePtr)
try {
    static std::string key;
    static std::string value;
    if (std::strlen(line) >= LINE_MAX_LEN) {
        vnerrno = VNERR_BAD_ENV;
        return -1;
    }
    const char *p = line;
    while (isBlank(*p))
        ++p;
    const char *wordEnd = p;
    while (*wordEnd != '\0' && !isBlank(*wordEnd))
        ++wordEnd;
    // The '=' must stand in the first word with no blank on either side: "KEY = v" and "KEY= v"
    // are syntax errors, while "KEY=" gives an empty value.
    const char *eq = static_cast<const char *>(std::memchr(p, '=', std::size_t(wordEnd - p)));
    if (eq == nullptr || isBlank(eq[1])) {
        vnerrno = VNERR_CONF_SYNTAX;
        return -1;
    }
    key.assign(p, eq);
    if (eq[1] == '\0') {
        value.clear();
    } else {
        // The value reader moves through a line of its own.
        std::string rest(eq + 1);
        char *cursor = rest.data();
        const char *v = getNextValueQ_(&cursor, '"', '"');
        if (v == nullptr) {
            if (vnerrno == 0)
                vnerrno = VNERR_CONF_SYNTAX;
            return -1;
        }
        value.assign(v);
        while (isBlank(*cursor))
            ++cursor;
        // Only blanks may follow the value; anything else makes the whole line bad.
        if (*cursor != '\0') {
            vnerrno = VNERR_CONF_SYNTAX;
            return -1;
        }
    }
    *keyPtr = key.data();
    *valuePtr = value.data();
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Names are compared with case. A null table matches nothing, which lets readconfenv_ take either
// of its tables as null.
int matchEnv(const char *name, config_param *table)
{
    if (table == nullptr)
        return 0;
    for (config_param *row = table; row->paramName != nullptr; ++row) {
        if (std::strcmp(row->paramName, name) == 0)
            return 1;
    }
    return 0;
}

int setConfEnv(const char *name, const char *value, config_param *table)
{
    if (table == nullptr)
        return 0;
    // The scan does not stop at the first hit, so a name listed twice is set in both rows.
    for (config_param *row = table; row->paramName != nullptr; ++row) {
        if (std::strcmp(row->paramName, name) == 0 && !setRow(*row, value))
            return -1;
    }
    return 0;
}

int readconfenv_(config_param *pList1, config_param *pList2, const char *confPath)
try {
    // A single value in either table fails the call before the file is touched, so callers must
    // pass empty tables.
    for (config_param *table : {pList1, pList2}) {
        for (config_param *row = table; row != nullptr && row->paramName != nullptr; ++row) {
            if (row->paramValue != nullptr) {
                vnerrno = VNERR_BAD_ARGS;
                return -1;
            }
        }
    }
    std::string path;
    if (confPath != nullptr)
        path = confPath;
    else if (const char *envdir = envValue("VN_ENVDIR"))
        path = envdir;
    else
        path = DEFAULT_CONFDIR;
    path += "/vn.conf";
    if (path.size() >= CONF_PATH_MAX) {
        // A zero vnerrno beside the -1 marks a file that could not be used, as opposed to one with
        // bad lines.
        vnerrno = 0;
        return -1;
    }
    // Read whole under the library's file bounds first: a FIFO, a device or
    // a huge file in its place is taken like a file that does not open.
    std::string text;
    const vorn::FileRead read = vorn::readConfText(path, text);
    if (read != vorn::FileRead::Ok) {
        // The defaults follow, as for a missing file. Before the log this
        // file would name is open, readConfText's line goes nowhere, so a
        // line of its own waits for the log; once it is open, that one said it.
        if (read != vorn::FileRead::Missing && logmask == 0)
            vorn::holdUntilLogOpen(LOG_WARNING,
                                   "cannot read " + path + ": " + std::strerror(errno) + "; the defaults apply");
        vnerrno = 0;
        return -1;
    }
    vorn::FilePtr fp = vorn::textStream(text);
    if (!fp) {
        vnerrno = 0;
        return -1;
    }
    errLineNum_ = 0;
    int lineNum = 0;
    int badErr = 0;
    while (char *line = getNextLineC_(fp.get(), &lineNum, 1)) {
        char *key = nullptr;
        char *value = nullptr;
        if (parseLine(line, &key, &value) < 0) {
            if (errLineNum_ == 0) {
                errLineNum_ = lineNum;
                badErr = vnerrno;
            }
            continue;
        }
        // Names that neither table lists are skipped without an error.
        if (!matchEnv(key, pList1) && !matchEnv(key, pList2))
            continue;
        if (setConfEnv(key, value, pList1) < 0 || setConfEnv(key, value, pList2) < 0)
            return -1;
    }
    // The end of the loop does not tell whether memory ran out on the way, so vnerrno is checked
    // before the result is judged.
    if (vnerrno == VNERR_MALLOC)
        return -1;
    // A file that opens but cannot be read (a directory in its place) is
    // taken like one that does not open.
    if (std::ferror(fp.get())) {
        vnerrno = 0;
        return -1;
    }
    if (errLineNum_ != 0) {
        // The first error is put back because later lines may have changed vnerrno.
        vnerrno = badErr;
        return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Every row may take its value from the environment; a null table gives 0.
int doEnvParams_(config_param *table)
{
    return applyEnv(table, [](const char *) { return true; });
}

// Switches on the genParams_ rows named in a blank-separated list, ignoring case: "mem CPU" sets
// CGROUP_MEM and CGROUP_CPU to "y". It never clears a row.
void setCgroup(const char *cgroupStr)
try {
    if (cgroupStr == nullptr)
        return;
    static const struct {
        const char *word;
        int row;
    } words[] = {{"mem", CGROUP_MEM}, {"cpu", CGROUP_CPU}, {"gpu", CGROUP_GPU}, {"acct", CGROUP_ACCT}};
    bool known = false;
    const std::string_view text(cgroupStr);
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !isBlank(text[end]))
            ++end;
        // strcasecmp needs a terminated string, which a view into the text is not.
        const std::string word(text.substr(pos, end - pos));
        for (const auto &w : words) {
            if (!word.empty() && strcasecmp(word.c_str(), w.word) == 0) {
                setRow(genParams_[w.row], "y");
                known = true;
            }
        }
        pos = end;
    }
    // One known word is enough to stay quiet, so "mem foo" logs nothing, while a text of blanks
    // alone is reported.
    if (!known)
        vnSysLog(LOG_ERR, "%s: Invalid cgroup configuration: %s", "setCgroup", cgroupStr);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void enableClients(vornConf *conf)
try {
    config_param &row = genParams_[VN_SERVER_HOSTS];
    // A host list from vn.conf takes the place of the configured hosts.
    if (row.paramValue != nullptr)
        return;
    const char *picked[3];
    int n = 0;
    for (int i = 0; conf != nullptr && i < conf->cluster.hosts_count && n < 3; ++i) {
        const host &h = conf->cluster.hosts[i];
        if (h.name == nullptr || std::strcmp(h.name, "default") == 0)
            continue;
        // A host without an attribute counts as a server.
        if (h.attr == nullptr || strcasecmp(h.attr, "server") == 0)
            picked[n++] = h.name;
    }
    std::string hosts;
    // The picked hosts are joined from last to first: a, b and c become "c b a".
    while (n > 0) {
        hosts += picked[--n];
        if (n > 0)
            hosts += ' ';
    }
    // Without hosts the row becomes an empty text rather than null, so a second call leaves it
    // alone.
    setRow(row, hosts.c_str());
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

// Completes genParams_ on every call, and useEnv as well when it is given. The order sets the
// precedence: rows already filled keep their values against the built-in defaults, but the YAML
// settings below overwrite them.
void setDefaultEnv(config_param *useEnv, const char *envpath)
try {
    if (envpath == nullptr) {
        const char *envdir = envValue("VN_ENVDIR");
        envpath = envdir != nullptr ? envdir : DEFAULT_CONFDIR;
    }
    // This row comes first because the directories below are derived from it: /vorntop/etc leads
    // to /vorntop/sbin, /vorntop/log and /vorntop/work.
    setRowIfUnset(genParams_[VN_CONFDIR], envpath);
    const std::string top = topDir(genParams_[VN_CONFDIR].paramValue);
    setRowIfUnset(genParams_[VN_SERVERDIR], (top + "/sbin").c_str());
    setRowIfUnset(genParams_[VN_LOGDIR], (top + "/log").c_str());
    setRowIfUnset(genParams_[VN_SHAREDIR], (top + "/work").c_str());
    setRowIfUnset(genParams_[VN_AUTH], "vnauth");
    setRowIfUnset(genParams_[VN_LS_PORT], "16322");
    setRowIfUnset(genParams_[VN_EXE_PORT], "16323");
    setRowIfUnset(genParams_[VN_LOG_MASK], "LOG_WARNING");

    vornConf *conf = vn_conf(genParams_[VN_CONFDIR].paramValue, 1, nullptr);
    // Called even without a configuration, so that the host row is not left null.
    enableClients(conf);
    if (conf != nullptr) {
        const cluster &cl = conf->cluster;
        setFloatingClient(cl);
        if (cl.ports != nullptr)
            setRow(genParams_[VN_PORTS], cl.ports);
        // The presence of the setting is what counts; its text is not looked at.
        if (cl.no_resreq_check != nullptr)
            setRow(genParams_[VN_NORESREQ_CHECK], "y");
        if (cl.logdir != nullptr && cl.logdir[0] == '/')
            setRow(genParams_[VN_LOGDIR], cl.logdir);
        if (cl.env_prefix != nullptr)
            setRow(genParams_[VN_ENV_PREFIX], cl.env_prefix);
    }
    setRow(genParams_[CGROUP_ROOT], "/sys/fs/cgroup");
    if (conf != nullptr && conf->params.cgroup != nullptr && conf->params.cgroup[0] != '\0')
        setCgroup(conf->params.cgroup);

    if (useEnv != nullptr)
        setCallerDefaults(useEnv, top, conf);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

// The first call fills genParams_ and the caller's table from vn.conf, then the defaults and YAML,
// then the environment, so that the environment wins. Later calls fill the caller's table and
// refresh a few shared rows.
int initenv_(config_param *userEnv, const char *pathname)
try {
    chanInit_();
    // Copied into a string of its own, because pathname could point into a row that is freed
    // below.
    const std::string lookup = lookupDir(pathname);

    if (genParamsFilled) {
        if (userEnv == nullptr)
            return 0;
        // A vn.conf that fails to load is not fatal: the directory is recorded and the defaults
        // fill the gaps.
        if (readconfenv_(userEnv, nullptr, lookup.c_str()) < 0)
            setRow(genParams_[VN_CONFDIR], lookup.c_str());
        setDefaultEnv(userEnv, lookup.c_str());
        // The defaults above set the YAML rows and CGROUP_ROOT of genParams_
        // again; the environment must still win over them.
        if (applyEnv(genParams_, [](const char *name) {
                return std::strcmp(name, "VN_CONFDIR") == 0 || std::strcmp(name, "VN_PORTS") == 0 ||
                       std::strcmp(name, "VN_NORESREQ_CHECK") == 0 ||
                       std::strcmp(name, "VN_LOGDIR") == 0 ||
                       std::strcmp(name, "VN_ENV_PREFIX") == 0 ||
                       std::strncmp(name, "CGROUP_", 7) == 0;
            }) < 0)
            return -1;
        return doEnvParams_(userEnv);
    }

    // A vnReadConfEnv made before this first fill may have set base rows;
    // vn.conf is read into an empty table, or it would be refused.
    for (config_param *row = genParams_; row->paramName != nullptr; ++row) {
        std::free(row->paramValue);
        row->paramValue = nullptr;
    }
    if (readconfenv_(genParams_, userEnv, lookup.c_str()) < 0)
        setRow(genParams_[VN_CONFDIR], lookup.c_str());
    // The second call treats genParams_ as a caller's table too, which fills the rows that are
    // still unset and have a default by name.
    setDefaultEnv(userEnv, lookup.c_str());
    setDefaultEnv(genParams_, lookup.c_str());
    if (doEnvParams_(genParams_) < 0)
        return -1;
    // Set before the caller's table is finished, so a failure there does not make the next call
    // empty the shared rows again.
    genParamsFilled = true;
    const bool userFailed = doEnvParams_(userEnv) < 0;
    if (genParams_[VN_CONFDIR].paramValue == nullptr ||
        genParams_[VN_SERVERDIR].paramValue == nullptr) {
        vnerrno = VNERR_BAD_ENV;
        return -1;
    }
    // Quotes become blanks in place, so a quoted host list reads as plain blank-separated names.
    if (char *hosts = genParams_[VN_SERVER_HOSTS].paramValue) {
        for (char *c = hosts; *c != '\0'; ++c) {
            if (*c == '"')
                *c = ' ';
        }
    }
    // Comes after the environment has been applied, so a VN_TMPDIR set there is taken into
    // account.
    vnTmpDir_ = getTempDir_();
    // Reported only now, with the shared state complete. The error is set afresh because the calls
    // in between may have changed it.
    if (userFailed) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Returns 0 whatever the file held, and does not apply the environment to the table. As a side
// effect setDefaultEnv fills rows of genParams_.
int vnReadConfEnv(config_param *paramList, const char *confPath)
{
    readconfenv_(nullptr, paramList, confPath);
    setDefaultEnv(paramList, confPath);
    return 0;
}

char *getTempDir_(void)
{
    if (tempDirCache != nullptr)
        return tempDirCache;
    const char *dir = genParams_[VN_TMPDIR].paramValue;
    // VN_TMPDIR is tried first, then TMPDIR, then /tmp. The first two must name existing
    // directories.
    if (!isDirectory(dir)) {
        dir = envValue("TMPDIR");
        if (!isDirectory(dir))
            dir = "/tmp";
    }
    // The first answer is kept for good, so later changes to VN_TMPDIR have no effect.
    tempDirCache = putstr_(dir);
    // The fallback is a string literal, so callers must neither write to the result nor free it.
    return tempDirCache != nullptr ? tempDirCache : const_cast<char *>("/tmp");
}

int enabledServices(void)
try {
    // Bit 2, the vncrond switch, is on by default and bit 1, the tolbarin switch, is off. With "y"
    // for tolbarin and "n" for vncrond the mask goes from 2 to 3 and then to 1.
    int mask = 2;
    const char *envdir = envValue("VN_ENVDIR");
    if (envdir == nullptr)
        return mask;
    const std::string path = std::string(envdir) + "/tolbarin.yaml";
    // A file that is no regular file, too large or fails a read gives the
    // mask of a missing one (readConfText has said why), never the switches
    // of its first part.
    std::string text;
    if (vorn::readConfText(path, text) != vorn::FileRead::Ok)
        return mask;
    vorn::FilePtr fp = vorn::textStream(text);
    if (!fp)
        return vorn::memoryFailure(mask);
    char line[1024];
    while (std::fgets(line, sizeof line, fp.get()) != nullptr) {
        if (line[0] == '#')
            continue;
        static const struct {
            const char *prefix;
            int bit;
        } switches[] = {{"tolbarin_enabled: ", 1}, {"vncrond_enabled: ", 2}};
        for (const auto &s : switches) {
            const std::size_t n = std::strlen(s.prefix);
            // The key must start the line and be followed by a colon and one blank; an indented
            // key is not seen.
            if (std::strncmp(line, s.prefix, n) != 0)
                continue;
            // Only the first letter of the value is read, so "yes" works like "y". Other letters
            // leave the bit alone, and a later line overrides an earlier one.
            if (line[n] == 'y')
                mask |= s.bit;
            else if (line[n] == 'n')
                mask &= ~s.bit;
        }
    }
    return mask;
} catch (const std::exception &) {
    // Memory failure falls back to the same default mask as a missing file.
    return vorn::memoryFailure(2);
}

}  // extern "C"

// Environment variable names under VN_ENV_PREFIX, the display rewrite, child
// logging from the DYN_DBG_ variables and the host-name number.
#include "core/envhelp.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/util.h"
#include "vorn/hostcache.h"
#include "vorn/log.h"
#include "vorn/params.h"

namespace {

// Prepares the environment and the log of processes, and derives a small number from the host
// name. Names pass through chEnvPre before putVNEnv sets them, and openChildLog turns the DYN_DBG_
// variables into log settings. Blanking those variables with cleanDynDbgEnv must therefore come
// after openChildLog. The renamed name and the rewritten display live in static buffers shared by
// all callers, so a result has to be used or copied before the next call.
char renamedEnv[4096];
char displayEntry[74];
int hostNumber;

// cleanDynDbgEnv walks this list while openChildLog spells the names out itself, so a new variable
// has to be added in both places.
constexpr const char *DYN_DBG_VARS[] = {
    "DYN_DBG_LOGCLASS", "DYN_DBG_LOGLEVEL", "DYN_DBG_LOGFILENAME", "DYN_DBG_LOGDIR"};

// The variable's value when it is set and not empty, else null.
const char *nonEmptyEnv(const char *name)
{
    const char *value = std::getenv(name);
    // Treating empty as unset is what lets cleanDynDbgEnv switch a variable off by blanking it.
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The integer at the start of text, 0 when there is none.
int leadingInt(const char *text)
{
    int value = 0;
    // The status is ignored because a failed parse leaves value at 0: "12abc" gives 12, while
    // "abc", " 5" and "+5" give 0.
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

// The part of a DISPLAY value from the colon on, when the display is this
// host's own; null when it names another host.
const char *localDisplay(const char *value)
{
    // The step is one short of the prefix length so that value stops on the colon: "unix:0"
    // becomes ":0".
    if (std::strncmp(value, "unix:", 5) == 0)
        value += 4;
    else if (std::strncmp(value, "localhost:", 10) == 0)
        value += 9;
    return value[0] == ':' ? value : nullptr;
}

}  // namespace

extern "C" {

char *chEnvPre(const char *env)
{
    const char *prefix = genParams_[VN_ENV_PREFIX].paramValue;
    if (prefix == nullptr || std::strncmp(env, "VN", 2) != 0)
        return const_cast<char *>(env);
    // With the prefix "AB", "VN_X" becomes "AB_X".
    std::snprintf(renamedEnv, sizeof renamedEnv, "%s%s", prefix, env + 2);
    return renamedEnv;
}

int putVNEnv(const char *env, const char *val)
{
    return putEnv(chEnvPre(env), val);
}

int putEnv(const char *env, const char *val)
{
    return setenv(env, val != nullptr ? val : "", 1);
}

void setUserHomeEnv(int user)
try {
    if (user < 0)
        return;
    // sysconf gives -1 when the system names no size, hence the fixed fallback.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd pw;
    struct passwd *found = nullptr;
    // getpwuid_r also returns 0 for an unknown user and then leaves found null, so both are
    // tested.
    if (getpwuid_r(static_cast<uid_t>(user), &pw, buf.data(), buf.size(), &found) == 0
        && found != nullptr)
        setenv("HOME", pw.pw_dir, 1);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

char *chDisplay_(char *disp)
try {
    constexpr std::size_t NAME_LEN = 8;  // "DISPLAY="
    if (std::strncmp(disp, "DISPLAY=", NAME_LEN) != 0)
        return disp;
    const char *rest = localDisplay(disp + NAME_LEN);
    if (rest == nullptr)
        return disp;
    const char *host = vnGetHostName();
    if (host == nullptr)
        return disp;
    char addrText[INET_ADDRSTRLEN];
    const char *where = host;
    struct hostent *hp = Gethostbyname_(host);
    if (hp != nullptr && hp->h_addr_list[0] != nullptr
        && inet_ntop(AF_INET, hp->h_addr_list[0], addrText, sizeof addrText) != nullptr)
        where = addrText;
    // A cut value would name some other display: keep the entry as it was.
    int n = std::snprintf(displayEntry, sizeof displayEntry, "%s=%s%s", "DISPLAY", where, rest);
    // snprintf returns the length it wanted, not what it wrote; 74 or more means the text was cut.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof displayEntry)
        return disp;
    return displayEntry;
} catch (const std::exception &) {
    return vorn::memoryFailure(disp);
}

void openChildLog(const char *defLogFileName, const char *confLogDir, int use_stderr,
                  char **confLogMaskPtr)
try {
    const bool exeChild = std::strcmp(defLogFileName, "vnexe") == 0;
    if (const char *cls = nonEmptyEnv("DYN_DBG_LOGCLASS"))
        logclass = leadingInt(cls);
    if (const char *level = nonEmptyEnv("DYN_DBG_LOGLEVEL"))
        putMaskLevel(leadingInt(level), confLogMaskPtr);

    std::string fileName = defLogFileName;
    if (const char *name = nonEmptyEnv("DYN_DBG_LOGFILENAME")) {
        std::string chosen = std::string(name) + (exeChild ? "" : "c");
        if (chosen.size() <= 4095)
            fileName = chosen;
    }
    const char *dir = nonEmptyEnv("DYN_DBG_LOGDIR");
    if (dir == nullptr)
        dir = confLogDir;
    // Read only after putMaskLevel, which frees the old string and stores a new pointer.
    const char *mask = use_stderr != 0 && exeChild ? "LOG_DEBUG" : *confLogMaskPtr;
    vnOpenLog(fileName.c_str(), dir, use_stderr, mask);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void cleanDynDbgEnv(void)
{
    for (const char *name : DYN_DBG_VARS) {
        if (std::getenv(name) != nullptr)
            setenv(name, "", 1);
    }
}

void putMaskLevel(int level, char **para)
{
    static const char *const names[] = {"LOG_DEBUG", "LOG_DEBUG1", "LOG_DEBUG2", "LOG_DEBUG3"};
    if (level < 0 || level > 3)
        return;
    // *para must be null or come from malloc, since it is freed here.
    std::free(*para);
    *para = putstr_(names[level]);
}

int hostValue(void)
{
    if (hostNumber != 0)
        return hostNumber;
    const char *host = vnGetHostName();
    // The 50 is not stored, so a later call asks for the name again.
    if (host == nullptr)
        return 50;
    int sum = 0;
    for (const char *p = host; *p != '\0'; ++p)
        sum += static_cast<signed char>(*p);
    // The remainder keeps the sign of sum, so 256 is added before the second one: -300 gives -44,
    // then 212, while 300 gives 44.
    hostNumber = (sum % 256 + 256) % 256;
    return hostNumber;
}

}  // extern "C"

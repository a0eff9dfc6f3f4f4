// The client and server sides of request authentication through the external
// program vnauth, and the variables the library hands that program.
#include "core/auth.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "core/admins.h"
#include "core/cedge.h"
#include "core/childproc.h"
#include "core/childwait.h"
#include "core/envhelp.h"
#include "core/identity.h"
#include "core/mallocptr.h"
#include "core/siteprog.h"
#include "core/sockio.h"
#include "core/util.h"
#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/params.h"

namespace {

constexpr std::size_t ENV_TEXT_SIZE = 4128;
constexpr std::size_t PROGRAM_PATH_SIZE = 4096;
constexpr std::size_t REQUEST_LINE_SIZE = 256;

// The environment keeps pointing at these texts while the variables are set.
char clientEnvText[ENV_TEXT_SIZE];
char serverEnvText[ENV_TEXT_SIZE];
char auxDataEnvText[ENV_TEXT_SIZE];
char auxStatusEnvText[ENV_TEXT_SIZE];

// The one checker process of the server side, with the pipes to its standard
// input and from its standard output.
struct Checker {
    pid_t pid = -1;
    vorn::Fd requests;
    vorn::Fd answers;
};
Checker checker;

bool traceOrAuth()
{
    return (logclass & (LC_TRACE | LC_AUTH)) != 0;
}

bool authIs(const char *kind)
{
    const char *value = genParams_[VN_AUTH].paramValue;
    return value != nullptr && std::strcmp(value, kind) == 0;
}

// VN_SERVERDIR/vnauth in path; false when VN_SERVERDIR is unset or the path
// does not fit, as a cut path would run some other program.
bool authProgram(char (&path)[PROGRAM_PATH_SIZE])
{
    path[0] = '\0';
    return vnStrcat(path, sizeof path, genParams_[VN_SERVERDIR].paramValue) == 0
           && vnStrcat(path, sizeof path, "/") == 0 && vnStrcat(path, sizeof path, "vnauth") == 0;
}

int putAuthEnv(char (&text)[ENV_TEXT_SIZE], const char *var, const char *value)
{
    const char *name = chEnvPre(var);
    const char *shown = value != nullptr ? value : "";
    if (std::strlen(name) + 1 + std::strlen(shown) + 1 > sizeof text)
        return -2;
    std::snprintf(text, sizeof text, "%s=%s", name, shown);
    return putenv(text) == 0 ? 0 : -1;
}

// A field of the request line must stay one field: the checker splits the
// line at blanks, and the user name comes from the network.
bool fitsOneField(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        if (std::isspace(*p) || std::iscntrl(*p))
            return false;
    }
    return true;
}

// Ends the checker with whatever it started (it leads a process group of
// its own) and reaps it.
void stopChecker()
{
    checker.requests.reset();
    checker.answers.reset();
    if (checker.pid > 0) {
        int status;
        vorn::endGroup(checker.pid, status);
    }
    checker.pid = -1;
}

// How long the checker may keep a request or its answer waiting.
int checkerIdleMs()
{
    return vorn::childTimeout() * 1000;
}

// Starts "vnauth -s" as the primary administrator. False (logged) when it
// cannot be started; shown is the request line for the messages.
bool startChecker(const char *path, const char *shown)
{
    const char *admin = getVNAdmin();
    if (admin == nullptr)
        return false;
    vorn::ChildUser user;
    if (!vorn::lookupChildUser(admin, user)) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", "getpwnam", shown);
        return false;
    }
    vorn::Fd requestRead, requestWrite, answerRead, answerWrite;
    if (!vorn::makePipe(requestRead, requestWrite)) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", "pipe(in)", shown);
        vnerrno = VNERR_SOCK_SYS;
        return false;
    }
    if (!vorn::makePipe(answerRead, answerWrite)) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", "pipe(out)", shown);
        vnerrno = VNERR_SOCK_SYS;
        return false;
    }
    vorn::ChildSpec spec;
    spec.program = path;
    spec.argv = {path, "-s"};
    spec.user = &user;
    spec.stdinFd = requestRead.get();
    spec.stdoutFd = answerWrite.get();
    spec.newProcessGroup = true;
    vorn::ChildStart start = vorn::startChild(spec);
    if (start.pid < 0) {
        errno = start.error;
        if (start.failed == vorn::ChildStep::None) {
            vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", "fork", shown);
            vnerrno = VNERR_FORK;
        } else {
            vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens",
                     vorn::childStepCall(start.failed), shown);
            vnerrno = vorn::childStepVnerrno(start.failed);
        }
        return false;
    }
    checker.pid = start.pid;
    // A checker that stops reading must not hold a write without bound.
    fcntl(requestWrite.get(), F_SETFL, fcntl(requestWrite.get(), F_GETFL) | O_NONBLOCK);
    checker.requests = std::move(requestWrite);
    checker.answers = std::move(answerRead);
    return true;
}

// Looks, without waiting, whether the running checker has ended or spoken out
// of turn; such a checker is stopped.
void pollChecker(const char *shown)
{
    struct pollfd pfd = {checker.answers.get(), POLLIN, 0};
    int cc = poll(&pfd, 1, 0);
    if (cc < 0)
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "verifyAuthTokens", "select", shown);
    if (cc > 0) {
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: <%s> got exception", "verifyAuthTokens", shown);
        stopChecker();
    }
    if (traceOrAuth())
        vnSysLog(LOG_DEBUG, "%s: <%s> select returned cc=%d", "verifyAuthTokens", shown, cc);
}

// Sends the request line and the token and reads the answer byte. False
// (logged, checker stopped) when a write or the read fails.
bool askChecker(const std::string &line, const struct vnAuth *auth, const char *shown, char &answer)
{
    const int lineLen = static_cast<int>(line.size());
    {
        // A checker that has ended must not end this process with it.
        vorn::SigpipeBlock noSigpipe;
        int cc = vorn::writeIdle(checker.requests.get(), line.data(), lineLen, checkerIdleMs());
        if (cc != lineLen) {
            vnSysLog(LOG_ERR, "%s: b_write_fix <%s> failed, cc=%d, i=%d: %m", "verifyAuthTokens",
                     shown, cc, lineLen);
            stopChecker();
            return false;
        }
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: <%s> wrote %d bytes", "verifyAuthTokens", shown, cc);
        cc = vorn::writeIdle(checker.requests.get(), auth->k.vnauth.data, auth->k.vnauth.len, checkerIdleMs());
        if (cc != auth->k.vnauth.len) {
            vnSysLog(LOG_ERR, "%s: b_write_fix <%s> failed, vnauth.len=%d, cc=%d", "verifyAuthTokens",
                     shown, auth->k.vnauth.len, cc);
            stopChecker();
            return false;
        }
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: <%s> wrote %d bytes", "verifyAuthTokens", shown, cc);
    }
    // A checker that never answers (or leaves a child holding the answer
    // pipe) is ended at the bound, like one that could not be run.
    int cc = vorn::readIdle(checker.answers.get(), &answer, 1, checkerIdleMs());
    if (cc != 1) {
        if (vnerrno == VNERR_TIME_OUT)
            errno = ETIMEDOUT;
        vnSysLog(LOG_ERR, "%s: b_read_fix <%s> failed, cc=%d: %m", "verifyAuthTokens", shown, cc);
        stopChecker();
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int getClientAuthTokens(struct vnAuth *auth, const char *host)
try {
    auth->uid = static_cast<int>(getuid());
    if (getUser(auth->vnUserName, sizeof auth->vnUserName) != 0) {
        vnerrno = VNERR_BADUSER;
        vnSysLog(LOG_DEBUG, "%s: %s() failed, %M.", "getAuth", "getUser");
        return -1;
    }
    auth->gid = static_cast<int>(getgid());
    if (authIs("ident")) {
        auth->kind = CLIENT_IDENT;
        auth->k.filler = 0;
        return 0;
    }
    if (!authIs("vnauth")) {
        auth->kind = CLIENT_SETUID;
        auth->k.filler = 0;
        return 0;
    }

    auth->kind = CLIENT_AUTH;
    char path[PROGRAM_PATH_SIZE];
    if (!authProgram(path)) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed.", "getAuthTokens", "vnStrcat", "vnauth");
        vnerrno = VNERR_AUTH_FAILED;
        return -1;
    }
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "%s: run: %s", "getAuthTokens", path);
    char dashC[] = "-c";
    std::string target = host != nullptr ? host : "";
    char *argv[] = {path, dashC, target.data(), nullptr};
    struct lenData ed;
    if (runEClient_(&ed, argv) == -1) {
        if (traceOrAuth())
            vnSysLog(LOG_ERR, "%s: %s(%s) failed.", "getAuthTokens", "runEClient", path);
        vnerrno = VNERR_AUTH_FAILED;
        return -1;
    }
    vorn::MallocPtr<char> owned(ed.data);
    if (ed.len == 0) {
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: %s generate no data", "getAuthTokens", path);
        vnerrno = VNERR_AUTH_FAILED;
        return -1;
    }
    if (ed.len > VN_AUTH_TOKEN_MAX) {
        if (traceOrAuth())
            vnSysLog(LOG_DEBUG, "%s: %s got too much data, size: %d", "getAuthTokens", path, ed.len);
        vnerrno = VNERR_AUTH_FAILED;
        return -1;
    }
    std::memcpy(auth->k.vnauth.data, ed.data, static_cast<std::size_t>(ed.len));
    if (ed.len < VN_AUTH_TOKEN_MAX)
        auth->k.vnauth.data[ed.len] = '\0';
    auth->k.vnauth.len = ed.len;
    if (traceOrAuth())
        vnSysLog(LOG_DEBUG, "%s: %s data length %d", "getAuthTokens", path, ed.len);
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int putAuthClientEnvVar(const char *client)
{
    return putAuthEnv(clientEnvText, "VN_AUTH_CLIENT", client);
}

int putAuthServerEnvVar(const char *server)
{
    return putAuthEnv(serverEnvText, "VN_AUTH_SERVER", server);
}

int putAuthAuxDataEnvVar(const char *value)
{
    return putAuthEnv(auxDataEnvText, "VN_AUTH_AUX_DATA", value);
}

int putAuthAuxStatusEnvVar(const char *value)
{
    return putAuthEnv(auxStatusEnvText, "VN_AUTH_AUX_STATUS", value);
}

int verifyAuthTokens(struct vnAuth *auth, struct sockaddr_in *from)
try {
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "%s ...", "verifyAuthTokens");
    if (!authIs("vnauth"))
        return -1;
    // Any other kind carries no token length, and the checker would read as
    // many bytes as whatever stands there.
    if (auth->kind != CLIENT_AUTH || auth->k.vnauth.len < 1 || auth->k.vnauth.len > VN_AUTH_TOKEN_MAX) {
        vnSysLog(LOG_ERR, "%s: credential kind %d with token length %d refused", "verifyAuthTokens",
                 static_cast<int>(auth->kind), auth->k.vnauth.len);
        return -1;
    }
    if (auth->vnUserName[0] == '\0' || ::memchr(auth->vnUserName, '\0', sizeof auth->vnUserName) == nullptr
        || !fitsOneField(auth->vnUserName)) {
        vnSysLog(LOG_ERR, "%s: user name unfit for the request line refused", "verifyAuthTokens");
        return -1;
    }
    static const char *const vars[] = {"VN_AUTH_CLIENT", "VN_AUTH_SERVER", "VN_AUTH_AUX_DATA",
                                       "VN_AUTH_AUX_STATUS"};
    std::string values[4];
    for (int i = 0; i < 4; ++i) {
        const char *value = std::getenv(chEnvPre(vars[i]));
        values[i] = value != nullptr ? value : "NULL";
        if (!fitsOneField(values[i].c_str())) {
            vnSysLog(LOG_ERR, "%s: value of %s unfit for the request line refused", "verifyAuthTokens",
                     chEnvPre(vars[i]));
            return -1;
        }
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from->sin_addr, address, sizeof address);
    char buf[REQUEST_LINE_SIZE];
    int n = std::snprintf(buf, sizeof buf, "%d %d %s %s %d %d %s %s %s %s\n", auth->uid, auth->gid,
                          auth->vnUserName, address, static_cast<int>(ntohs(from->sin_port)),
                          auth->k.vnauth.len, values[0].c_str(), values[1].c_str(),
                          values[2].c_str(), values[3].c_str());
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
        vnSysLog(LOG_ERR, "%s: request line longer than %d characters refused", "verifyAuthTokens",
                 static_cast<int>(REQUEST_LINE_SIZE - 1));
        return -1;
    }
    const std::string line(buf, static_cast<std::size_t>(n));
    // The messages show the line without its newline.
    const std::string shownLine = line.substr(0, line.size() - 1);
    const char *shown = shownLine.c_str();

    char path[PROGRAM_PATH_SIZE];
    if (!authProgram(path)) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed.", "verifyAuthTokens", "vnStrcat", "vnauth");
        vnerrno = VNERR_AUTH_FAILED;
        return -1;
    }
    if (traceOrAuth())
        vnSysLog(LOG_DEBUG, "%s: <%s> path <%s> connected=%d", "verifyAuthTokens", shown, path,
                 checker.pid > 0 ? 1 : 0);
    if (checker.pid > 0)
        pollChecker(shown);
    if (checker.pid <= 0 && !startChecker(path, shown))
        return -1;

    char answer = 0;
    if (!askChecker(line, auth, shown, answer))
        return -1;
    if (answer != '1') {
        vnSysLog(LOG_ERR, "%s: vnauth <%s> len=%d failed, rc=%c", "verifyAuthTokens", shown,
                 auth->k.vnauth.len, answer);
        return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

}  // extern "C"

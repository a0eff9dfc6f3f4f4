// Requests on an execution host's connection: remote environment, working
// directory, terminal set-up, resource usage, signals and command requests.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cedge.h"
#include "core/signals.h"
#include "core/xdr_shared.h"
#include "rex_xdr.h"
#include "rexclient.h"
#include "rextables.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

// Request buffers: a header plus the fixed fields of each body.
constexpr int kSetenvBase = 512;
// The longest directory, VN_EXE_PATHLEN - 1 characters, behind its length
// word and padded to a whole XDR unit.
constexpr int kChdirBufLen = VN_HEADER_LEN + 4 + (VN_EXE_PATHLEN - 1 + 3) / 4 * 4;
constexpr int kSttyBufLen = 16384;
constexpr int kRusageBufLen = 28;
constexpr int kRusageDirectBufLen = 112;
constexpr int kRkillBufLen = 28;
// Has to cover all of a bill except the argument strings and the part of cwd that sendCmdBill_
// adds, including the up to 3 bytes lost there by rounding down.
constexpr int kBillBase = 1032;

// The highest signal number sendSig_ accepts; 0 is accepted as well.
constexpr int kMaxSignal = 64;

// sendSig_ option bits.
constexpr int kSigTask = 1;
// When both target bits are set, sendSig_ lets kSigTask win.
constexpr int kSigPid = 2;
constexpr int kSigKeepOnRefusal = 4;

// Callers sizing an XDR string add 8 to the result, which covers the length word and the padding:
// 7 characters give 4 + 8 = 12, exactly 4 for the length and 8 for the padded text; 8 characters
// give 16 where 12 are needed.
int roundDown4(size_t n)
{
    return static_cast<int>(n / 4 * 4);
}

// The connection to host (made when there is none) with its connect reply
// read: the socket, or -1.
int connectionFor(const char *host)
{
    // vnConnect can return a connection whose connect reply is still unread. That reply must be
    // taken first, or it would stand in front of the reply to the next request.
    const int s = vnConnect(host);
    if (s < 0)
        return -1;
    return vorn::rexConnReply(host, s) < 0 ? -1 : s;
}

// The socket of host's existing connection with its connect reply read; -1
// with vnerrno 42 when the host is not connected.
int existingConnection(const char *host)
{
    connRecord *rec = _gethostdata_(host);
    if (rec == nullptr) {
        vnerrno = VNERR_LOSTCON;
        return -1;
    }
    const int s = rec->sock;
    return vorn::rexConnReply(host, s) < 0 ? -1 : s;
}

// Waits for the reply on s. A reply that never came drops the connection;
// a refusal drops it too unless keepOnRefusal.
int awaitReply(int s, bool keepOnRefusal)
{
    if (ackReturnCode_(s) == 0)
        return 0;
    // These two codes mean that no usable reply was read, so the position in the stream is unknown
    // and the connection cannot carry another request. Any other code came from a complete reply,
    // after which the stream can still be used.
    const bool refused = vnerrno != VNERR_MSG_SYS && vnerrno != VNERR_BAD_XDR;
    if (!refused || !keepOnRefusal)
        vorn::rexDropSocket(s);
    return -1;
}

// The terminal settings sent to remote hosts, captured once per process. Later calls send the same
// settings whatever descriptor or redirect flag they pass.
struct SttySettings {
    bool captured = false;
    exeStty tty{};
};
SttySettings savedStty;

// Reads the variable called name, not only LINES. Unset gives the fallback, while text that does
// not start with a number gives 0 through atoi.
int envFromLines(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (v == nullptr)
        return fallback;
    return atoi(v);
}

// The socket of a task's connection with its connect reply read, or -1.
int taskConnection(int taskid)
{
    struct tid *t = tid_find(taskid);
    if (t == nullptr)
        return -1;
    return vorn::rexConnReply(t->host, t->sock) < 0 ? -1 : t->sock;
}

// Completes a request the caller made for itself, then frees it.
int waitAndFree(LS_REQUEST_T *req)
{
    // Accepting null lets callers nest the request-making call directly; its failure comes through
    // as -1 with vnerrno untouched.
    if (req == nullptr)
        return -1;
    const int rc = lsReqWait_(req, 0);
    lsReqFree_(req);
    return rc;
}

// Sends a usage request and files it in requestQ, where ackAsyncReturnCode_ can match the reply by
// sequence number. rid is what the daemon is asked about; tidField goes only into the local
// request record. The record is given the ru pointer itself, so ru must stay valid until the
// request completes.
LS_REQUEST_T *queueUsageRequest(int s, int rid, int whatid, int options, int tidField, jRusage *ru,
                                appCompletionHandler appHandler, void *appExtra)
{
    exeRusage req{rid, whatid, options};
    char buf[kRusageBufLen];
    if (callEXE(s, EXE_RUSAGE, &req, buf, sizeof buf, vorn::codec<xdr_exeGetRusage>, nullptr, nullptr,
                nullptr) < 0) {
        vorn::rexDropSocket(s);
        return nullptr;
    }
    // callEXE has just left this request's number in currentSN. It must be taken before anything
    // else is sent, since the next send replaces it.
    LS_REQUEST_T *r = lsReqHandCreate_(tidField, currentSN, s, ru, rgetRusageCompletionHandler_, appHandler,
                                       appExtra);
    if (r == nullptr)
        return nullptr;
    if (lsQueueDataAppend_(r, requestQ) < 0) {
        free(r);
        return nullptr;
    }
    return r;
}

}  // namespace

extern "C" {

// Option 1 sends EXE_SETENV and waits for the reply; any other value sends EXE_SETENV_ASYNC and
// returns once the request is written. A null envp succeeds without connecting.
int rsetenv_(const char *host, char **envp, int option)
try {
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "rsetenv_: Entering...");
    if (envp == nullptr)
        return 0;
    const int s = connectionFor(host);
    if (s < 0)
        return -1;
    size_t len = kSetenvBase;
    for (int i = 0; envp[i] != nullptr; i++)
        len += static_cast<size_t>(roundDown4(strlen(envp[i]))) + 8;
    std::vector<char> buf(len);
    exeSetenv req{envp};
    const int cmd = option == 1 ? EXE_SETENV : EXE_SETENV_ASYNC;
    if (callEXE(s, cmd, &req, buf.data(), static_cast<int>(len), vorn::codec<xdr_exeSetenv>, nullptr, nullptr,
                nullptr) < 0) {
        vorn::rexDropSocket(s);
        return -1;
    }
    if (option == 1)
        return awaitReply(s, false);
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int vnRsetenv(const char *host, char **envp)
{
    return rsetenv_(host, envp, 1);
}

int vnRsetenvAsync(const char *host, char **envp)
{
    return rsetenv_(host, envp, 2);
}

// Returns 0, -2 when the host answers that the directory is not accessible, or -1 for other
// failures. A refusal keeps the connection, so the caller can try another directory on it.
int vnRchdir(const char *host, const char *dir)
try {
    const int s = connectionFor(host);
    if (s < 0)
        return -1;
    // Accepts "/tmp", a drive form such as "C:" and a path starting with two backslashes; a
    // relative name like "src", an empty string or null is refused. Null stops at the first test,
    // before strlen could see it.
    const bool named = dir != nullptr && (dir[0] == '/' || (dir[0] != '\0' && dir[1] == ':')
                                          || (dir[0] == '\\' && dir[1] == '\\'));
    if (!named || strlen(dir) >= VN_EXE_PATHLEN) {
        vnerrno = VNERR_BAD_ARGS;
        return -1;
    }
    exeChdir req;
    // The length check above leaves room for the terminator, so nothing is cut here.
    snprintf(req.dir, sizeof req.dir, "%s", dir);
    std::vector<char> buf(kChdirBufLen);
    if (callEXE(s, EXE_CHDIR, &req, buf.data(), kChdirBufLen, vorn::codec<xdr_exeChdir>, nullptr, nullptr,
                nullptr) < 0) {
        vorn::rexDropSocket(s);
        return -1;
    }
    if (awaitReply(s, true) < 0)
        return vnerrno == VNERR_DIR_ACCESS ? -2 : -1;
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int vnRstty(const char *)
{
    return 0;
}

int do_rstty2_(int s, int io_fd, int redirect, int async)
try {
    if (!savedStty.captured) {
        exeStty &tty = savedStty.tty;
        if (tcgetattr(io_fd, &tty.termattr) != 0) {
            vnerrno = VNERR_BAD_ARGS;
            return -1;
        }
        // A background process reads no end-of-file from the keyboard, so the
        // remote side gets the usual line settings.
        if (tcgetpgrp(io_fd) != getpgrp()) {
            tty.termattr.c_cc[VEOF] = 4;
            tty.termattr.c_lflag |= ICANON | ECHO;
        }
        // Must follow the background case, which turns ECHO on; in the other order a redirected
        // background process would send ECHO set.
        if (redirect)
            tty.termattr.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tty.ws.ws_row = static_cast<unsigned short>(envFromLines("LINES", 24));
        tty.ws.ws_col = static_cast<unsigned short>(envFromLines("COLUMNS", 80));
        tty.ws.ws_xpixel = 0;
        tty.ws.ws_ypixel = 0;
        // Set only after the capture is complete, so a failed tcgetattr leaves the next call free
        // to try again.
        savedStty.captured = true;
    }
    std::vector<char> buf(kSttyBufLen);
    const int cmd = async ? EXE_INITTTY_ASYNC : EXE_INITTTY;
    if (callEXE(s, cmd, &savedStty.tty, buf.data(), kSttyBufLen, vorn::codec<xdr_exeStty>, nullptr, nullptr,
                nullptr) < 0) {
        vorn::rexDropSocket(s);
        return -1;
    }
    if (!async)
        return awaitReply(s, false);
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int do_rstty_(int s, int io_fd, int redirect)
{
    return do_rstty2_(s, io_fd, redirect, 0);
}

// Prefers standard input as the terminal to copy and falls back to standard output. redirect is
// set unless both are terminals: input from a terminal with output to a file gives fd 0 and
// redirect 1. With neither a terminal it succeeds without connecting.
int do_rstty1_(const char *host, int async)
try {
    int fd;
    int redirect;
    if (isatty(0)) {
        fd = 0;
        redirect = !isatty(1);
    } else if (isatty(1)) {
        fd = 1;
        redirect = 1;
    } else {
        return 0;
    }
    const int s = connectionFor(host);
    if (s < 0)
        return -1;
    return do_rstty2_(s, fd, redirect, async);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int rstty_(const char *host)
{
    return do_rstty1_(host, 0);
}

int rstty_async_(const char *host)
{
    return do_rstty1_(host, 1);
}

// Asks about a process id on a host that is already connected, and makes no connection itself. Of
// options only bit 1 is passed on. The request is queued like an asynchronous one and then waited
// for.
int lsGetRProcRusage(const char *host, int pid, struct jRusage *ru, int options)
{
    const int s = existingConnection(host);
    if (s < 0)
        return -1;
    return waitAndFree(queueUsageRequest(s, pid, EXE_WHATID_PID, (options & 1) ? 1 : 0, pid, ru, nullptr, nullptr));
}

LS_REQUEST_T *lsGetIRProcRusage_(const char *host, int tid, int pid, struct jRusage *ru,
                                 appCompletionHandler appHandler, void *appExtra)
{
    const int s = existingConnection(host);
    if (s < 0)
        return nullptr;
    return queueUsageRequest(s, pid, EXE_WHATID_PID, 0, tid, ru, appHandler, appExtra);
}

LS_REQUEST_T *lsIRGetRusage_(int rpid, struct jRusage *ru, appCompletionHandler appHandler, void *appExtra,
                             int options)
{
    const int s = taskConnection(rpid);
    if (s < 0)
        return nullptr;
    // Options 0, 1 and 3 ask by task, 2 asks by process id. Even then rpid must be the id of a
    // known task, because the connection was found through it.
    const int whatid = options == 0 || (options & 1) ? EXE_WHATID_TASK : EXE_WHATID_PID;
    return queueUsageRequest(s, rpid, whatid, 0, rpid, ru, appHandler, appExtra);
}

int lsRGetRusage(int rpid, struct jRusage *ru, int options)
{
    return waitAndFree(lsIRGetRusage_(rpid, ru, nullptr, nullptr, options));
}

// Waits for one particular request, completing other asynchronous requests and queueing task
// messages that arrive before it. If an earlier read already completed it, no reply is left to
// wait for, so it returns 0 at once.
int lsReqWait_(LS_REQUEST_T *req, int)
{
    if (req == nullptr)
        return -1;
    if (req->completed)
        return 0;
    VNHeader hdr;
    if (expectReturnCode_(req->connfd, req->seqno, &hdr) < 0)
        return -1;
    return ackAsyncReturnCode_(req->connfd, &hdr);
}

// Waits for the answer directly, without an entry in requestQ, and decodes it into a new structure
// that the caller receives and has to free.
struct jRusage *vnGetResourceUsage(int taskid)
{
    const int s = taskConnection(taskid);
    if (s < 0)
        return nullptr;
    exeRusage req{taskid, EXE_WHATID_TASK, 0};
    char buf[kRusageDirectBufLen];
    if (callEXE(s, EXE_RUSAGE, &req, buf, sizeof buf, vorn::codec<xdr_exeGetRusage>, nullptr, nullptr,
                nullptr) < 0) {
        vorn::rexDropSocket(s);
        return nullptr;
    }
    VNHeader hdr;
    char *body = nullptr;
    if (ackReturnCode2_(s, &hdr, &body) < 0) {
        if (vnerrno == VNERR_SOCK_SYS)
            vorn::rexDropSocket(s);
        return nullptr;
    }
    auto *ru = static_cast<jRusage *>(calloc(1, sizeof(jRusage)));
    if (ru == nullptr) {
        free(body);
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, body, hdr.length, XDR_DECODE);
    const bool ok = xdr_jRusage(&xdrs, ru, &hdr);
    xdr_destroy(&xdrs);
    free(body);
    if (!ok) {
        // A decode that fails midway may already have allocated parts of the structure, so those
        // are released before the structure itself.
        xdr_vnfree(vorn::codec<xdr_jRusage>, ru, &hdr);
        free(ru);
        vnerrno = VNERR_BAD_XDR;
        return nullptr;
    }
    return ru;
}

// Signals on an existing connection only; an unconnected host is reported before bad arguments
// are. Unless kSigKeepOnRefusal is set, a refusal by the daemon also costs the connection.
int sendSig_(const char *host, int rid, int sig, int options)
{
    if (_gethostdata_(host) == nullptr) {
        vnerrno = VNERR_LOSTCON;
        return -1;
    }
    int whatid;
    if (options & kSigTask)
        whatid = EXE_WHATID_TASK;
    else if (options & kSigPid)
        whatid = EXE_WHATID_PID;
    else
        whatid = 0;
    // whatid is 0 when neither target bit was given, so options of just kSigKeepOnRefusal end
    // here.
    if (sig < 0 || sig > kMaxSignal || whatid == 0) {
        vnerrno = VNERR_BAD_ARGS;
        return -1;
    }
    const int s = existingConnection(host);
    if (s < 0)
        return -1;
    exeRKill req{rid, whatid, sig_encode(sig)};
    char buf[kRkillBufLen];
    if (callEXE(s, EXE_RKILL, &req, buf, sizeof buf, vorn::codec<xdr_exeRKill>, nullptr, nullptr, nullptr) < 0) {
        vorn::rexDropSocket(s);
        return -1;
    }
    return awaitReply(s, (options & kSigKeepOnRefusal) != 0);
}

// With a null host the signal goes to every connected host with rid 0, whatever rid was passed.
// Options 0 stands for kSigTask.
int lsRSig_(const char *host, int rid, int sig, int options)
try {
    if (options == 0)
        options = kSigTask;
    if (!(options & (kSigTask | kSigPid)) || rid < 0) {
        vnerrno = VNERR_BAD_ARGS;
        return -1;
    }
    if (host != nullptr)
        return sendSig_(host, rid, sig, options);
    // sendSig_ may drop connections on the way, so walk a copy of the names.
    char **names = vnFindConnections();
    if (names == nullptr)
        return -1;
    std::vector<std::string> hosts;
    for (char **name = names; *name != nullptr; name++)
        hosts.emplace_back(*name);
    for (const std::string &h : hosts) {
        // The first failure ends the walk: with hosts a, b and c and a failure on b, a has been
        // signalled and c has not.
        if (sendSig_(h.c_str(), 0, sig, options) < 0)
            return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// A positive rtid goes to the host that runs the task; 0 goes to all connected hosts through the
// null-host case of lsRSig_.
int vnRkill(int rtid, int sig)
{
    if (rtid < 0) {
        vnerrno = VNERR_BAD_ARGS;
        return -1;
    }
    if (rtid == 0)
        return lsRSig_(nullptr, 0, sig, kSigTask);
    struct tid *t = tid_find(rtid);
    if (t == nullptr)
        return -1;
    return lsRSig_(t->host, rtid, sig, kSigTask);
}

int sendCmdBill_(int s, int cmd, struct exeBill *cmdmsg, int *retsock, struct timeval *timeout)
try {
    // Sized from the strings as they are now, so cwd and argv must not change before callEXE
    // encodes them. A null argv adds nothing.
    size_t len = static_cast<size_t>(roundDown4(strlen(cmdmsg->cwd) + 1)) + kBillBase;
    for (int i = 0; cmdmsg->argv != nullptr && cmdmsg->argv[i] != nullptr; i++)
        len += static_cast<size_t>(roundDown4(strlen(cmdmsg->argv[i]))) + 8;
    // umask can be read only by setting it, so the old mask is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    cmdmsg->filemask = static_cast<int>(mask);
    cmdmsg->priority = 0;
    // Done before anything is written, so a failure here leaves the connection as it was.
    if (getLimits(cmdmsg->vnLimits) < 0) {
        vnerrno = VNERR_LIMIT_SYS;
        return -1;
    }
    std::vector<char> buf(len);
    return callEXE(s, cmd, cmdmsg, buf.data(), static_cast<int>(len), vorn::codec<xdr_exeBill>, retsock, timeout,
                   nullptr);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

}  // extern "C"

// The remote-execution client's set-up, connections and request-reply
// exchange: one authenticated TCP connection per execution host, requests
// numbered by a 16-bit sequence number, and replies read while task messages
// and the replies of asynchronous requests that arrive first are set aside.
#include "rexclient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/auth.h"
#include "core/cedge.h"
#include "core/envhelp.h"
#include "core/fd.h"
#include "core/hostcache.h"
#include "core/password.h"
#include "core/signals.h"
#include "core/sockio.h"
#include "core/util.h"
#include "core/xdr_shared.h"
#include "rex_xdr.h"
#include "rextables.h"
#include "vorn/error.h"
#include "vorn/hostcache.h"
#include "vorn/log.h"
#include "vorn/params.h"

extern "C" {
// Holds the version from the header of the latest reply that ackReturnCode_ matched, even if that
// reply reports an error; -1 until then.
int vnExeVersion = -1;
}

namespace {

// Used by vnConnect when the timeout parameter is unset or does not start with a number.
constexpr int kDefaultConnectTimeout = 120;

// The connect request's buffer: room for the authentication record and the
// connect body behind the header.
constexpr int kConnectBufLen = 5280;

// Bytes read per step of a body whose length came from the peer.
constexpr unsigned kBodyChunk = 64 * 1024;

// The number nextRequestSN_ hands out next, shared by the requests to all hosts.
unsigned requestSN = 0;
// vnInitRex fills in the family and port once, and vnConnect overwrites only the address for each
// host. vnInitRex therefore has to succeed before the first connect.
struct sockaddr_in exeAddr;

// The version of the reply whose asynchronous request is being completed,
// for the completion handlers' decoders.
unsigned short asyncReplyVersion = VN_PROTO_VERSION;

// Blocks signals for the life of the object and puts the previous mask back on each way out of the
// scope, so callEXE can return early without restoring it by hand.
struct SignalMaskGuard {
    sigset_t old;
    SignalMaskGuard()
    {
        sigset_t all;
        blockALL_SIGS_(&all, &old);
    }
    ~SignalMaskGuard() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

struct ReplyCode {
    int ack;
    int err;
};
// Codes missing from this table are not lost: resRC2LSErr_ reports them as VN_EXE_UNKNOWN_ACK_BASE
// plus the code.
constexpr ReplyCode kReplyCodes[] = {
    {EXEE_OK, 0},
    {EXEE_NOMORECONN, VNERR_VNEXE_NOMORECONN},
    {EXEE_INVALIDUSER, VNERR_BADUSER},
    {EXEE_ROOTSECURE, VNERR_ROOTSECURE},
    {EXEE_DENIED, VNERR_DENIED},
    {EXEE_REQUEST, VNERR_PROTOCOL_VNEXE},
    {EXEE_CALLBACK, VNERR_VNEXE_CALLBACK},
    {EXEE_NOMEM, VNERR_VNEXE_NOMEM},
    {EXEE_FATAL, VNERR_VNEXE_FATAL},
    {EXEE_PTYMASTER, VNERR_VNEXE_PTY},
    {EXEE_PTYSLAVE, VNERR_VNEXE_PTY},
    {EXEE_SOCKETPAIR, VNERR_VNEXE_SOCKETPAIR},
    {EXEE_FORK, VNERR_VNEXE_FORK},
    {EXEE_CWD, VNERR_NO_DIR},
    {EXEE_INVCHILD, VNERR_RES_INVCHILD},
    {EXEE_KILLFAIL, VNERR_RES_KILL},
    {EXEE_VERSION, VNERR_VNEXE_VERSION},
    {EXEE_DIRW, VNERR_DIR_ACCESS},
    {EXEE_NOVN_HOST, VNERR_FOREIGN_HOST},
    {EXEE_RUSAGEFAIL, VNERR_RES_RUSAGE},
    {EXEE_EXE_PARENT, VNERR_RES_PARENT},
};

// A process that could not set up stays root only when the caller asked to
// keep its identity.
void giveUpRoot(bool wasRoot, int options)
{
    // wasRoot is the effective user at entry to vnInitRex. Bit 0 of options is the caller's wish
    // to keep it.
    if (!wasRoot || (options & 1))
        return;
    if (setuid(getuid()) != 0)
        vnSysLog(LOG_ERR, "%s: setuid(%d) failed: %m", "vnInitRex", static_cast<int>(getuid()));
}

int paramInt(const char *value, int fallback)
{
    if (value == nullptr)
        return fallback;
    long v = 0;
    // from_chars needs an explicit end and skips no blanks. "30" gives 30, "30x" also gives 30
    // because the rest is ignored, and " 30" or an empty text gives the fallback.
    const char *end = value + strlen(value);
    auto [ptr, ec] = std::from_chars(value, end, v);
    if (ec != std::errc() || ptr == value)
        return fallback;
    return static_cast<int>(v);
}

// Milliseconds left until deadline, never below 0.
timeval remaining(const timespec &deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and still adds up: with 10.1 s as the deadline and
    // 9.9 s now, 1000 - 800 leaves 200 ms. The monotonic clock keeps changes of the system time
    // out of the wait.
    long long ms = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    if (ms < 0)
        ms = 0;
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

// Waits for the daemon's call-back on the listening socket *rd and takes the
// first connection that comes from the daemon's own address.
int acceptCallback(int s, int *rd, timeval *timeout)
{
    sockaddr_in daemon{};
    socklen_t len = sizeof daemon;
    // The daemon's address is taken from the request connection itself, so the call-back is
    // compared with the peer really in use and not with a name looked up again.
    if (getpeername(s, reinterpret_cast<sockaddr *>(&daemon), &len) != 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    timespec deadline{};
    if (timeout != nullptr) {
        // A fixed end time is computed once, so connections from other addresses, which send the
        // loop round again, do not extend the wait.
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout->tv_sec;
        deadline.tv_nsec += static_cast<long>(timeout->tv_usec) * 1000;
        // Carries a full second over: 0.7 s on the clock plus a timeout of 0.6 s gives 1.3 s,
        // stored as one more second and 300000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        timeval left{};
        if (timeout != nullptr)
            left = remaining(deadline);
        const int ready = rd_select_(*rd, timeout != nullptr ? &left : nullptr);
        if (ready == 0) {
            vnerrno = VNERR_TIME_OUT;
            return -1;
        }
        if (ready < 0) {
            vnerrno = VNERR_SELECT_SYS;
            return -1;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const int ns = b_accept_(*rd, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (ns < 0) {
            vnerrno = VNERR_ACCEPT_SYS;
            return -1;
        }
        // Only the address is compared, not the port the connection comes from.
        if (from.sin_family != AF_INET || from.sin_addr.s_addr != daemon.sin_addr.s_addr) {
            // Whoever reached the call-back port first is not the daemon.
            close(ns);
            continue;
        }
        // Once the daemon is connected the listening socket has done its job. *rd then names the
        // connection, which the caller owns. On the failure returns *rd is still the listening
        // socket and remains the caller's to close.
        close(*rd);
        *rd = ns;
        return 0;
    }
}

void traceHeaderRead(const char *fn)
{
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "%s: calling readDecodeHdr_...", fn);
}

int readHeader(int s, VNHeader *hdr, const char *fn)
{
    traceHeaderRead(fn);
    // The buffer is exactly one header long, so the body stays on the socket for the caller, who
    // finds its size in hdr->length.
    char buf[VN_HEADER_LEN];
    XDR xdrs;
    xdrmem_create(&xdrs, buf, sizeof buf, XDR_DECODE);
    const int cc = readDecodeHdr_(s, buf, b_read_fix, &xdrs, hdr);
    xdr_destroy(&xdrs);
    return cc < 0 ? -1 : 0;
}

// The expected number of the reply on s: its connection's current sequence
// number, -1 when s belongs to no host.
int expectedSeqno(int s)
{
    const connRecord *rec = connRecordBySock_(s);
    return rec != nullptr ? rec->seqno : -1;
}

}  // namespace

namespace vorn {

// Reads a body of len bytes into malloc'd memory that the caller frees. Returns 0, -1 when reading
// fails or -2 when memory runs out, and *out is null unless a non-empty body was read completely.
int rexReadBody(int s, unsigned len, char **out)
{
    *out = nullptr;
    if (len == 0)
        return 0;
    char *buf = nullptr;
    unsigned have = 0;
    while (have < len) {
        // The buffer grows only as bytes arrive, so a false length from the peer cannot claim much
        // memory at once. A body of 150000 bytes is read as 65536, 65536 and 18928.
        const unsigned step = len - have < kBodyChunk ? len - have : kBodyChunk;
        char *grown = static_cast<char *>(realloc(buf, static_cast<size_t>(have) + step));
        // A failed realloc leaves the old block allocated, so it must be freed here.
        if (grown == nullptr) {
            free(buf);
            return -2;
        }
        buf = grown;
        if (b_read_fix(s, buf + have, static_cast<int>(step)) != static_cast<int>(step)) {
            free(buf);
            return -1;
        }
        have += step;
    }
    *out = buf;
    return 0;
}

// Consumes a body nobody wants in pieces of at most 4096 bytes and needs no heap memory, so it
// also works when memory is short.
int rexDiscardBody(int s, unsigned len)
{
    char buf[4096];
    while (len > 0) {
        const int step = static_cast<int>(len < sizeof buf ? len : sizeof buf);
        if (b_read_fix(s, buf, step) != step)
            return -1;
        len -= static_cast<unsigned>(step);
    }
    return 0;
}

void rexDropSocket(int s)
{
    char host[VN_HOSTNAME_SIZE];
    // The host is looked up while the socket is still open. After close the number may be given to
    // another descriptor.
    const bool known = gethostbysock_(s, host) == 0;
    close(s);
    if (known)
        _lostconnection_(host);
}

int rexConnReply(const char *host, int s)
{
    if (connOkTest_(s))
        return 0;
    // The mark is set before the reply is read, so a later call does not wait for a second connect
    // reply that the daemon will not send.
    connOkSet_(s);
    if (ackReturnCode_(s) < 0) {
        close(s);
        _lostconnection_(host);
        return -1;
    }
    return 0;
}

}  // namespace vorn

extern "C" {

// Numbers run from 0 up to and including VN_EXE_SEQ_MAX. The call after that returns
// VN_EXE_SEQ_RESTART and leaves the counter one above it, so later rounds begin at the restart
// value and not at 0.
int nextRequestSN_(void)
{
    if (requestSN <= VN_EXE_SEQ_MAX)
        return static_cast<int>(requestSN++);
    requestSN = VN_EXE_SEQ_RESTART + 1;
    return VN_EXE_SEQ_RESTART;
}

int vnInitRex(int num, int options)
{
    const bool wasRoot = geteuid() == 0;
    if (initenv_(nullptr, nullptr) < 0) {
        giveUpRoot(wasRoot, options);
        return -1;
    }
    inithostsock_();
    // The request queue is created only once. A repeated call keeps the existing one, with the
    // requests still waiting in it.
    if (requestQ == nullptr && lsQueueInit_(&requestQ, lsReqCmp_, nullptr) < 0) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    // A whole decimal number as the library's number test takes it, blanks
    // before it and a sign allowed; anything else counts as port 0.
    const char *portText = genParams_[VN_EXE_PORT].paramValue;
    const long long portValue = isint_(portText) ? atoi64_(portText) : 0;
    // Only the low 16 bits are kept, so 65536 becomes 0 and is refused below just like a missing
    // port.
    const auto port = static_cast<unsigned short>(portValue & 0xFFFF);
    if (port == 0) {
        vnerrno = VNERR_VNEXE_NREG;
        giveUpRoot(wasRoot, options);
        return -1;
    }
    memset(&exeAddr, 0, sizeof exeAddr);
    exeAddr.sin_family = AF_INET;
    exeAddr.sin_port = htons(port);
    initconntbl_();
    connOkClearAll_();
    return num;
}

int vnConnect(const char *host)
try {
    const int timeout = paramInt(genParams_[VN_EXE_TIMEOUT].paramValue, kDefaultConnectTimeout);
    // A host that is already connected gets its existing socket back, and no new request is sent.
    if (connRecord *rec = _gethostdata_(host))
        return rec->sock;
    struct hostent *hp = Gethostbyname_(host);
    if (hp == nullptr) {
        vnerrno = vorn::unresolvedHostErrno();
        return -1;
    }
    char official[VN_HOSTNAME_SIZE];
    // The name is copied because it is needed again at the very end, after many other calls, when
    // the resolver's entry may have been overwritten.
    snprintf(official, sizeof official, "%s", hp->h_name);
    memcpy(&exeAddr.sin_addr, hp->h_addr_list[0], sizeof exeAddr.sin_addr);

    // Closed on every way out but success.
    vorn::Fd sock(CreateAuthSock(SOCK_STREAM));
    const int s = sock.get();
    if (s < 0)
        return -1;
    putAuthClientEnvVar("user");
    putAuthServerEnvVar("vnexe");
    putEnv("VN_AUTH_AUX_PASS", "yes");

    vnAuth auth;
    memset(&auth, 0, sizeof auth);
    if (getClientAuthTokens(&auth, official) < 0)
        return -1;
    exeConnect conn;
    memset(&conn, 0, sizeof conn);
    if (const char *token = getenv(chEnvPre("VN_TOKEN")))
        memcpy(conn.passwd, hex2str(token), VN_EXE_PASSWDLEN);
    if (const char *token2 = getenv(chEnvPre("VN_TOKEN2"))) {
        char block[VN_EXE_PASSWDLEN];
        memcpy(block, hex2str(token2), sizeof block);
        snprintf(conn.umap, sizeof conn.umap, "%s", decrypt_password(block));
    }

    // conn was zeroed and eexec is not filled in, so its length is 0 and the buffer has 0 / 4 * 4
    // + 5280 = 5280 bytes.
    std::vector<char> buf(static_cast<size_t>(conn.eexec.len / 4 * 4 + kConnectBufLen));
    if (b_connect_(s, reinterpret_cast<sockaddr *>(&exeAddr), sizeof exeAddr, timeout) < 0) {
        vnerrno = VNERR_CONN_SYS;
        return -1;
    }
    // Passing no rd means that callEXE returns as soon as the request is sent. The daemon's answer
    // is read later through rexConnReply. No record exists for s yet, so connected_ stores
    // currentSN, which that reading needs to recognise the answer.
    if (callEXE(s, EXE_CONNECT, &conn, buf.data(), static_cast<int>(buf.size()), vorn::codec<xdr_exeConnect>,
                nullptr, nullptr, &auth) < 0
        || connected_(official, s, -1, currentSN) < 0)
        return -1;
    // The connection record now refers to the socket, so the guard must let go of it or it would
    // be closed on return.
    return sock.release();
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int lsConnWait_(const char *host)
{
    connRecord *rec = _gethostdata_(host);
    if (rec == nullptr)
        return -1;
    return vorn::rexConnReply(host, rec->sock);
}

int callEXE(int s, int cmd, void *data, char *reqBuf, int reqLen, vnXdrCodec xdrFunc, int *rd,
            struct timeval *timeout, struct vnAuth *auth)
{
    SignalMaskGuard blocked;
    currentSN = nextRequestSN_();
    // The record is updated before sending, because ackReturnCode_ looks up there which number the
    // reply on this socket must carry.
    if (connRecord *rec = connRecordBySock_(s))
        rec->seqno = currentSN;
    if (lsSendMsg_(s, cmd, 0, data, reqBuf, reqLen, xdrFunc, b_write_fix, auth) < 0)
        return -1;
    // Without rd the request expects no call-back. With it, signals stay blocked during the wait
    // as well, since the guard lives until the function returns.
    if (rd == nullptr)
        return 0;
    return acceptCallback(s, rd, timeout);
}

int ackReturnCode_(int s)
{
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "%s: Entering...", "ackReturnCode_");
    currentSN = expectedSeqno(s);
    VNHeader hdr;
    if (expectReturnCode_(s, currentSN, &hdr) < 0)
        return -1;
    vnExeVersion = hdr.version;
    return resRC2LSErr_(hdr.opCode) == 0 ? 0 : -1;
}

// Reads headers until the one numbered seqno arrives and leaves that reply's body unread for the
// caller. Messages that come earlier are consumed completely by their handlers, otherwise the next
// header would be read from the middle of a body.
int expectReturnCode_(int s, int seqno, struct VNHeader *repHdr)
{
    for (;;) {
        if (readHeader(s, repHdr, "expectReturnCode_") < 0)
            return -1;
        // This test has to come before the comparison with seqno: a task message whose refCode
        // happened to equal seqno would otherwise be taken for the reply.
        if (repHdr->opCode == EXE_NONEXE) {
            if (enqueueTaskMsg_(s, repHdr->refCode, repHdr) < 0)
                return -1;
            continue;
        }
        if (repHdr->refCode == seqno)
            return 0;
        if (ackAsyncReturnCode_(s, repHdr) < 0)
            return -1;
    }
}

int ackAsyncReturnCode_(int s, struct VNHeader *replyHdr)
{
    int seqno = replyHdr->refCode;
    lsQueueEntry *entry = lsQueueSearch_(nullptr, &seqno, requestQ);
    if (entry == nullptr) {
        // The body is dropped so that the next header is read from its own
        // bytes.
        vorn::rexDiscardBody(s, replyHdr->length);
        vnerrno = VNERR_PROTOCOL_VNEXE;
        return -1;
    }
    // The request is taken out before its queue entry is freed. Only the entry is released here,
    // and the request itself lives on for its owner.
    auto *req = static_cast<LS_REQUEST_T *>(entry->data);
    lsQueueEntryRemove_(entry);
    free(entry);
    // Set before the body is read, so the request counts as completed even when reading it fails.
    req->rc = replyHdr->opCode;
    req->completed = 1;

    char *body = nullptr;
    const int got = vorn::rexReadBody(s, replyHdr->length, &body);
    if (got == -2) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    if (got < 0) {
        vnerrno = VNERR_MSG_SYS;
        return -1;
    }
    req->replyBuf = body;
    req->replyBufLen = static_cast<int>(replyHdr->length);

    int result = 0;
    // The handler receives only the request, so the version its decoder needs is passed through
    // this variable.
    asyncReplyVersion = replyHdr->version;
    if (req->replyHandler != nullptr)
        result = req->replyHandler(req);
    // The body is lent to replyHandler only. It is gone before appHandler runs, so a reply handler
    // has to decode or copy what it wants to keep.
    free(body);
    req->replyBuf = nullptr;
    req->replyBufLen = 0;
    // When there is an application handler, its result replaces that of the reply handler. A
    // negative one ends the wait in expectReturnCode_.
    if (req->appHandler != nullptr)
        result = req->appHandler(req, req->appExtra);
    return result;
}

int ackReturnCode2_(int s, struct VNHeader *hdr, char **reply)
{
    *reply = nullptr;
    if (readHeader(s, hdr, "ackReturnCode2_") < 0)
        return -1;
    // The body is read before the reply code is examined, so an error reply is also consumed in
    // full and the next read starts at a header. On success the caller frees *reply, which is null
    // for an empty body.
    const int got = vorn::rexReadBody(s, hdr->length, reply);
    if (got == -2) {
        vnerrno = VNERR_CANNOT_ALLOC;
        return -1;
    }
    if (got < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    if (resRC2LSErr_(hdr->opCode) != 0) {
        free(*reply);
        *reply = nullptr;
        return -1;
    }
    return 0;
}

int resRC2LSErr_(int code)
{
    // The fallback is stored first and a matching row overwrites it. EXEE_OK matches the row with
    // 0, so a result of 0 means success to the callers.
    vnerrno = VN_EXE_UNKNOWN_ACK_BASE + code;
    for (const ReplyCode &row : kReplyCodes) {
        if (row.ack == code) {
            vnerrno = row.err;
            break;
        }
    }
    return vnerrno;
}

int rgetRusageCompletionHandler_(LS_REQUEST_T *req)
{
    if (resRC2LSErr_(req->rc) != 0)
        return -1;
    auto *ru = static_cast<jRusage *>(req->extra);
    // Without a target the caller wanted only the reply code, so the body is ignored.
    if (ru == nullptr)
        return 0;
    VNHeader hdr;
    initVNHeader_(&hdr);
    // The decoder must see the version of the reply it decodes, which ackAsyncReturnCode_ stored
    // just before calling this handler.
    hdr.version = asyncReplyVersion;
    XDR xdrs;
    xdrmem_create(&xdrs, static_cast<char *>(req->replyBuf), static_cast<u_int>(req->replyBufLen), XDR_DECODE);
    const bool ok = xdr_jRusage(&xdrs, ru, &hdr);
    xdr_destroy(&xdrs);
    if (!ok) {
        // A decode that fails partway may already have allocated parts of ru, so these are
        // released before the error is reported.
        xdr_vnfree(vorn::codec<xdr_jRusage>, ru, &hdr);
        vnerrno = VNERR_BAD_XDR;
        return -1;
    }
    return 0;
}

}  // extern "C"

// The batch protocol's connection layer: how a request finds its daemon,
// reaches it within the time-outs and is tried again while the scheduler
// restarts.
#include "batch/schedconn.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "batch/batchinit.h"
#include "core/auth.h"
#include "core/callnote.h"
#include "core/cedge.h"
#include "core/channel.h"
#include "core/hostcache.h"
#include "core/log.h"
#include "core/mallocptr.h"
#include "core/sockio.h"
#include "core/util.h"
#include "core/xdr_frame.h"
#include "vorn/batch_error.h"
#include "vorn/error.h"
#include "vorn/lsapi.h"
#include "vorn/vnsched.h"

// Carries encoded batch requests to the scheduler, the service daemon or a job manager and hands
// back the reply body with its header. callSched and callService share callWithRetries, which
// looks up master and port afresh for a try, runs vorn::callServer and judges from vnserrno and
// vnerrno whether another try makes sense. callServer connects through connectServer, shakes hands
// unless told not to, then sends the request or queues it. Ports are in network order throughout,
// with 0 meaning that none was found. A channel left open for the caller can go on with
// readNextPacket and ends with closeSession.
int vnSchedVersion = 0;

namespace {

// Largest reply body read from a plain socket or a snapshot file.
constexpr unsigned MAX_REPLY_BODY = 16u * 1024 * 1024;

// Bit of a cluster's status that must be set before a request goes to that cluster's master.
constexpr int CLUSTER_STATUS_OK = 0x1;
// As the bound is INT_MAX, the test tries < bound fails before the counter could overflow.
constexpr int UNBOUNDED_TRIES = INT_MAX;

// Closes a channel on every path unless released.
class ChannelGuard {
public:
    // A negative number is accepted and closes nothing.
    explicit ChannelGuard(int chfd) : chfd_(chfd) {}
    ~ChannelGuard()
    {
        if (chfd_ >= 0)
            chanClose_(chfd_);
    }
    // Copying is barred because two guards on one channel would close it twice.
    ChannelGuard(const ChannelGuard &) = delete;
    ChannelGuard &operator=(const ChannelGuard &) = delete;
    // Leaves -1 behind, so the destructor skips the close and the caller owns the channel.
    int release() { return std::exchange(chfd_, -1); }

private:
    int chfd_;
};

// Tells errors that may pass with time from final ones. Callers give it vnerrno, not vnserrno.
bool lsNotAnswering(int err)
{
    return err == VNERR_TIME_OUT || err == VNERR_VNLS_DOWN || err == VNERR_NO_MASTER;
}

// A pause of the connect time-out between tries; never shorter than a
// second, so a time-out of 0 (no connect limit) cannot make a busy loop, and
// never past the caller's deadline.
void pauseBetweenTries()
{
    const vorn::Timeout pause = vorn::batchConnTimeout > vorn::Timeout::zero() ? vorn::batchConnTimeout
                                                                               : std::chrono::seconds(1);
    millisleep_(vorn::timeoutMillis(vorn::waitWithin(pause)));
}

// Whether to try again after try number tries: within the try bound, and
// while the caller's deadline has not passed, past which every wait of the
// try would end at once.
bool tryAgain(int tries)
{
    // With VN_NTRIES=3 this is true after tries 1 and 2 and false after the third; a bound of 0 or
    // 1 means a single try. The call to schedTries also settles ntriesSet, which callWithRetries
    // reads afterwards.
    return tries < schedTries() && !vorn::deadlinePassed();
}

// The bound on a wait for the scheduler's reply.
vorn::Timeout schedReplyBound()
{
    return vorn::replyBound(vorn::batchRecvTimeoutSet ? std::optional(vorn::batchRecvTimeout) : std::nullopt,
                            vorn::batchRecvTimeout);
}

// A port value of vnParams: 1 to 65535 in network order; 0 with vnserrno 53
// for any other integer; -1 when the value is not an integer (or unset).
int portOfParam(int row)
{
    const char *value = vnParams[row].paramValue;
    if (value == nullptr || !isint_(value))
        return -1;
    long port = atol(value);
    if (port < 1 || port > 65535) {
        vnserrno = SE_SERVICE;
        return 0;
    }
    // The converted port is an unsigned short above 0, so as an int it can't be mistaken for the
    // results 0 and -1.
    return htons(static_cast<unsigned short>(port));
}

// getservbyname already gives the port in network order, so no htons is applied.
unsigned short portOfService(const char *service)
{
    struct servent *sv = getservbyname(service, "tcp");
    if (sv == nullptr) {
        vnserrno = SE_SERVICE;
        return 0;
    }
    return static_cast<unsigned short>(sv->s_port);
}

// Only -1, no integer configured, falls back to the service table. A configured number out of
// range, such as 70000, stays 0 and fails with SE_SERVICE instead of being replaced silently.
unsigned short daemonPort(int row, const char *service)
{
    int port = portOfParam(row);
    return port >= 0 ? static_cast<unsigned short>(port) : portOfService(service);
}

// Set by the first schedTries call when VN_NTRIES is in the environment; callWithRetries then
// leaves out its retry notice.
bool ntriesSet = false;

// Message and extra block as chanRPC sends them: the block goes behind its
// own length word.
struct Request {
    Buffer msg{};
    Buffer extra{};
    // Nothing is copied: both buffers point at the caller's storage, which must outlive the send.
    Request(char *buf, int len, const lenData *block)
    {
        msg.data = buf;
        msg.len = len;
        if (block != nullptr) {
            extra.data = block->data;
            extra.len = block->len;
            // The link leads to a member of this same object, so a copied Request would still
            // point into the original.
            msg.forw = &extra;
        }
    }
};

// Queues the message and its extra block on a channel switched to buffered
// non-blocking mode; the channel sends it later. 0 or -1.
int enqueueRequest(int chfd, const char *req, int size, const lenData *block)
{
    if (chanSetMode_(chfd, CHAN_MODE_NONBLOCK) < 0)
        return -1;
    // The sum is formed in long so that, where long is wider than int, a total above INT_MAX is
    // caught before the cast. A message of 100 bytes with a block of 10 gives 114.
    long total = size + (block != nullptr ? 4L + block->len : 0L);
    if (total > INT_MAX)
        return -1;
    Buffer *buf = nullptr;
    if (chanAllocBuf_(&buf, static_cast<int>(total)) < 0)
        return -1;
    memcpy(buf->data, req, static_cast<size_t>(size));
    if (block != nullptr) {
        // The length word goes out in network order right behind the message: for a message of 100
        // bytes it fills bytes 100 to 103 and the block starts at 104.
        uint32_t word = htonl(static_cast<uint32_t>(block->len));
        memcpy(buf->data + size, &word, 4);
        if (block->len > 0)
            memcpy(buf->data + size + 4, block->data, static_cast<size_t>(block->len));
    }
    buf->len = static_cast<int>(total);
    // Once queued, the buffer belongs to the channel; after a failure it is still ours and must be
    // freed here.
    if (chanEnqueue_(chfd, buf) < 0) {
        chanFreeBuf_(buf);
        return -1;
    }
    return 0;
}

// The retry loop shared by callSched and callService; they differ in the
// daemon (its words before the master's name, for a wait the caller's
// deadline ends), its port and the notice written before each retry.
int callWithRetries(const char *daemon, unsigned short (*port)(void), const char *notice, const char *clusterName,
                    char *request_buf, int requestlen, char **reply_buf, VNHeader *replyHdr,
                    int *serverSock, vnPostSendFunc postSndFunc, lenData *postSndFuncArg)
{
    // Gives the reply length or -1; callServer's -2 does not get out. Looking up the master inside
    // the loop lets a later try follow it to another host.
    for (int tries = 1;; tries++) {
        const char *master;
        if (clusterName != nullptr) {
            int n = 1;
            char *names[] = {const_cast<char *>(clusterName)};
            clusterInfo *ci = vnGetClusterInfo(nullptr, &n, names, 1, 0);
            if (ci == nullptr || n < 1 || (ci->status & CLUSTER_STATUS_OK) == 0) {
                vnserrno = SE_BAD_CLUSTER;
                return -1;
            }
            master = ci->masterName;
        } else if ((master = getMasterName()) == nullptr) {
            return -1;
        }
        // Without a port every try would be refused and retried for ever
        // under the wrong error.
        unsigned short p = port();
        if (p == 0)
            return -1;
        vorn::noteAwaiting(daemon, master);
        int cc = vorn::callServer(master, p, request_buf, requestlen, reply_buf, replyHdr, vorn::batchConnTimeout,
                                  schedReplyBound(), serverSock, postSndFunc,
                                  postSndFuncArg, CALL_SERVER_NO_HANDSHAKE);
        if (cc >= 0)
            return cc;
        // -1 means the exchange itself failed, so the daemon may already have acted on the
        // request, and sending it again could carry it out twice. -2 comes from the steps before
        // the send, so those failures alone may be retried.
        if (cc == -1)
            return -1;
        // A name lookup that timed out arrives here as SE_LIB_CALL with VNERR_TIME_OUT and so
        // counts as passing, while an unknown host, SE_BAD_HOST, ends the loop.
        bool transient = vnserrno == SE_CONN_TIMEOUT || vnserrno == SE_CONN_REFUSED ||
                         (vnserrno == SE_LIB_CALL && (lsNotAnswering(vnerrno) || vnerrno == VNERR_MSG_SYS));
        if (!transient || !tryAgain(tries))
            return -1;
        if (!ntriesSet)
            vorn::writeStderr(notice);
        // A refusal can come back at once, so without a pause the loop would spin. A timed-out
        // connect has already spent its wait.
        if (vnserrno == SE_CONN_REFUSED)
            pauseBetweenTries();
    }
}

}  // namespace

extern "C" {

// Keeps the first port found for the life of the process. A failure leaves the cache at 0, so the
// next call looks again.
unsigned short getSchedPort(void)
{
    static unsigned short cached = 0;
    if (cached != 0)
        return cached;
    int port = portOfParam(vorn::VNP_SCHED_PORT);
    if (port == 0)
        return 0;
    if (port < 0) {
        // Reached only without an integer port setting: a debug setting then selects port 40000
        // and the service table is not asked.
        if (vnParams[vorn::VNP_DEBUG].paramValue != nullptr)
            port = htons(40000);
        else
            port = portOfService("vnsched");
    }
    cached = static_cast<unsigned short>(port);
    return cached;
}

unsigned short getJmPort(void)
{
    return daemonPort(vorn::VNP_JM_PORT, "vnjm");
}

unsigned short getServicePort(void)
{
    return daemonPort(vorn::VNP_SERVICE_PORT, "tolbarin");
}

// Reads VN_NTRIES once, so later changes to the environment have no effect. Text without a leading
// number gives 0 through atoi, which means one try.
int schedTries(void)
{
    static int bound = -1;
    if (bound < 0) {
        const char *value = getenv("VN_NTRIES");
        ntriesSet = value != nullptr;
        bound = ntriesSet ? atoi(value) : UNBOUNDED_TRIES;
        // A negative value has to become 0, because below 0 the static would still look unread.
        if (bound < 0)
            bound = 0;
    }
    return bound;
}

// Waits through a base system that isn't answering, up to the try bound and the caller's deadline.
// Other errors end the loop at once, with SE_LIB_CALL in vnserrno and the cause in vnerrno.
char *getMasterName(void)
{
    for (int tries = 1;; tries++) {
        char *name = vnGetMasterName();
        if (name != nullptr)
            return name;
        if (!tryAgain(tries) || !lsNotAnswering(vnerrno)) {
            vnserrno = SE_LIB_CALL;
            return nullptr;
        }
        vorn::writeStderr("VNLS not responding ... still trying\n");
        pauseBetweenTries();
    }
}

// A name of 1 looks up host as a host name, any other value as a host model. VN_NTRIES does not
// bound this loop: it ends with an answer, a different error or the caller's deadline.
float *getCpuFactor(const char *host, int name)
{
    for (;;) {
        float *factor = name == 1 ? vnGetHostFactor(const_cast<char *>(host))
                                  : vnGetModelFactor(const_cast<char *>(host));
        if (factor != nullptr)
            return factor;
        if (!lsNotAnswering(vnerrno) || vorn::deadlinePassed()) {
            vnserrno = SE_LIB_CALL;
            return nullptr;
        }
        vorn::writeStderr("VNLS not responding ... still trying\n");
        pauseBetweenTries();
    }
}

int serv_connect(const char *host, unsigned short port, int timeout)
{
    return vorn::connectServer(host, port, vorn::timeoutFromSeconds(timeout));
}

int call_server(const char *host, unsigned short port, char *req_buf, int req_size, char **rep_buf,
                struct VNHeader *replyHdr, int conn_timeout, int recv_timeout, int *connectedSock,
                vnPostSendFunc postSndFunc, struct lenData *postSndFuncArg, int flags)
{
    return vorn::callServer(host, port, req_buf, req_size, rep_buf, replyHdr, vorn::timeoutFromSeconds(conn_timeout),
                            vorn::timeoutFromSeconds(recv_timeout), connectedSock, postSndFunc, postSndFuncArg,
                            flags);
}

}  // extern "C"

// Gives a connected channel that the caller must close, or -1 with vnserrno set. The port must
// already be in network order.
int vorn::connectServer(const char *host, unsigned short port, Timeout timeout)
{
    struct hostent *hp = Gethostbyname_(host);
    if (hp == nullptr || hp->h_addr_list[0] == nullptr) {
        // A name server that did not answer in time leaves the name neither
        // good nor bad: the library call timed out.
        vnserrno = hp == nullptr && vnerrno == VNERR_TIME_OUT ? SE_LIB_CALL : SE_BAD_HOST;
        return -1;
    }
    int chfd = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    if (chfd < 0) {
        vnserrno = SE_LIB_CALL;
        return -1;
    }
    ChannelGuard guard(chfd);
    struct sockaddr_in peer {};
    peer.sin_family = AF_INET;
    // Only the first address of the host is tried.
    memcpy(&peer.sin_addr, hp->h_addr_list[0], sizeof peer.sin_addr);
    peer.sin_port = port;
    if (chanConnect(chfd, &peer, timeoutMillis(timeout), 0) < 0) {
        // errno is saved first, before anything else can overwrite it.
        int err = errno;
        // This mapping steers the retries: a time-out, a refusal or an unreachable host may be
        // tried again, while SE_SYS_CALL makes callWithRetries give up.
        if (vnerrno == VNERR_TIME_OUT)
            vnserrno = SE_CONN_TIMEOUT;
        else if (vnerrno == VNERR_CONN_SYS && (err == ECONNREFUSED || err == EHOSTUNREACH))
            vnserrno = SE_CONN_REFUSED;
        else
            vnserrno = SE_SYS_CALL;
        return -1;
    }
    return guard.release();
}

// Returns the reply length, or 0 when the request was queued or no reply is wanted. It gives -2
// for a failure before the exchange and -1 for one during it, a difference callWithRetries depends
// on. The caller owns the buffer left in *rep_buf.
int vorn::callServer(const char *host, unsigned short port, char *req_buf, int req_size, char **rep_buf,
                     struct VNHeader *replyHdr, Timeout connTimeout, Timeout recvTimeout, int *connectedSock,
                     vnPostSendFunc postSndFunc, struct lenData *postSndFuncArg, int flags)
{
    *rep_buf = nullptr;
    vnserrno = 0;
    // A queued request needs a channel that outlives this call to send it.
    if ((flags & (CALL_SERVER_USE_SOCKET | CALL_SERVER_ENQUEUE_ONLY)) != 0 && connectedSock == nullptr) {
        vnserrno = SE_BAD_ARG;
        return -2;
    }
    int chfd = (flags & CALL_SERVER_USE_SOCKET) != 0 ? *connectedSock : connectServer(host, port, connTimeout);
    if (chfd < 0)
        return -2;
    // From here the guard also covers a channel the caller passed in: a failure closes it, and the
    // number still in *connectedSock must not be used again.
    ChannelGuard guard(chfd);
    if ((flags & CALL_SERVER_NO_HANDSHAKE) == 0 && handShake(chfd, 1, connTimeout) < 0)
        return -2;

    // postSndFunc isn't called: being non-null, it only says that the block in postSndFuncArg goes
    // with the request.
    const lenData *block = postSndFunc != nullptr ? postSndFuncArg : nullptr;
    if ((flags & CALL_SERVER_ENQUEUE_ONLY) != 0) {
        if (enqueueRequest(chfd, req_buf, req_size, block) < 0)
            return -2;
        *connectedSock = guard.release();
        return 0;
    }

    Request request(req_buf, req_size, block);
    Buffer reply{};
    bool wantReply = (flags & CALL_SERVER_NO_WAIT_REPLY) == 0;
    if (chanRPC(chfd, &request.msg, wantReply ? &reply : nullptr, replyHdr, timeoutMillis(recvTimeout)) < 0) {
        vnserrno = SE_LIB_CALL;
        return -1;
    }
    // With connectedSock the channel stays open and passes to the caller; without it the guard
    // closes the channel on return.
    if (connectedSock != nullptr)
        *connectedSock = guard.release();
    if (!wantReply)
        return 0;
    *rep_buf = reply.data;
    return reply.len;
}

vorn::Timeout vorn::jobManagerRecvTimeout()
{
    // The job manager may be busy with its jobs: without a configured limit
    // a reply is awaited 30 seconds.
    const Timeout own = batchRecvTimeout != Timeout::zero() ? batchRecvTimeout : std::chrono::seconds(30);
    return replyBound(batchRecvTimeoutSet ? std::optional(own) : std::nullopt, own);
}

extern "C" {

int callSched(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
              struct VNHeader *replyHdr, int *serverSock, vnPostSendFunc postSndFunc,
              struct lenData *postSndFuncArg)
{
    return callWithRetries("VNSCHED on host ", getSchedPort,
                           "Underlying network connection issue, or VNSCHED is restarting. Keep trying...\n",
                           clusterName, request_buf, requestlen, reply_buf, replyHdr, serverSock,
                           postSndFunc, postSndFuncArg);
}

int callService(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
                struct VNHeader *replyHdr, int *serverSock, vnPostSendFunc postSndFunc,
                struct lenData *postSndFuncArg)
{
    return callWithRetries("tolbarin on host ", getServicePort,
                           "Underlying network connection issue, or TLBARIN is restarting. Keep trying...\n",
                           clusterName, request_buf, requestlen, reply_buf, replyHdr, serverSock,
                           postSndFunc, postSndFuncArg);
}

// Makes a single try, without the retry loop of callSched, and passes on callServer's result, so a
// failure may be -1 or -2.
int cmdCallJM_(const char *jmHost, char *request_buf, int requestlen, char **reply_buf,
               struct VNHeader *replyHdr, int *serverSock)
{
    static const char fname[] = "cmdCallJM_";
    bool trace = (logclass & LC_COMM) != 0;
    if (trace)
        vnSysLog(LOG_DEBUG, "%s: Entering... host %s", fname, jmHost);
    unsigned short port = getJmPort();
    if (trace)
        vnSysLog(LOG_DEBUG, "%s: jmPort %d", fname, ntohs(port));
    *reply_buf = nullptr;
    if (port == 0)
        return -1;
    vorn::noteAwaiting("VNJM on host ", jmHost);
    int cc = vorn::callServer(jmHost, port, request_buf, requestlen, reply_buf, replyHdr, vorn::batchConnTimeout,
                              vorn::jobManagerRecvTimeout(), serverSock, nullptr, nullptr, CALL_SERVER_NO_HANDSHAKE);
    if (cc < 0 && trace)
        vnSysLog(LOG_DEBUG, "%s: cc=%d vnserrno=%d vnerrno=%d", fname, cc, vnserrno, vnerrno);
    return cc;
}

int handShake_(int s, int client, int timeout)
{
    return vorn::handShake(s, client, vorn::timeoutFromSeconds(timeout));
}

}  // extern "C"

int vorn::handShake(int s, int client, Timeout timeout)
{
    // Only the client side has something to send; the other side succeeds at once.
    if (client == 0)
        return 0;
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = PREPARE_FOR_OP;
    char buf[VN_HEADER_LEN];
    if (!xdr_packVNHeader(buf, &hdr)) {
        vnserrno = SE_XDR;
        return -1;
    }
    // The request is a bare header, and the answer is judged by its header alone, so a body that
    // comes with it is freed unread.
    Buffer request{};
    request.data = buf;
    request.len = VN_HEADER_LEN;
    Buffer reply{};
    VNHeader answer{};
    if (chanRPC(s, &request, &reply, &answer, timeoutMillis(timeout)) < 0) {
        vnserrno = SE_LIB_CALL;
        return -1;
    }
    free(reply.data);
    if (answer.opCode != READY_FOR_OP) {
        // Instead of READY_FOR_OP the daemon may answer with another code, which becomes the
        // caller's vnserrno.
        vnserrno = answer.opCode;
        return -1;
    }
    return 0;
}

extern "C" {

// Returns 0 once the daemon has answered a handshake, otherwise -1. Connect and handshake have 2
// seconds each, and the guard closes the channel either way.
int pingDaemon(const char *hostname, int daemon)
{
    unsigned short port;
    switch (daemon) {
    case VN_DAEMON_JM:
        port = getJmPort();
        break;
    case VN_DAEMON_SCHED:
        port = getSchedPort();
        break;
    case VN_DAEMON_SERVICE:
        port = getServicePort();
        break;
    default:
        vnserrno = SE_BAD_CMD;
        return -1;
    }
    if (port == 0)
        return -1;
    int chfd = serv_connect(hostname, port, 2);
    if (chfd < 0)
        return -1;
    ChannelGuard guard(chfd);
    return handShake_(chfd, 1, 2) < 0 ? -1 : 0;
}

// Makes one connect attempt, though finding the master may itself retry. The caller owns the
// channel and ends it with vnSchedClose.
int vnSchedConnect(void)
{
    char *master = getMasterName();
    if (master == nullptr)
        return -1;
    unsigned short port = getSchedPort();
    if (port == 0)
        return -1;
    return vorn::connectServer(master, port, vorn::batchConnTimeout);
}

void vnSchedClose(int chfd)
{
    chanClose_(chfd);
}

void closeSession(int serverSock)
{
    chanClose_(serverSock);
}

// Exchanges one request on a channel that is already open and leaves it open after success and
// failure alike, so closing stays with the caller.
int callSchedChan(int chfd, char *req_buf, int req_size, char **reply_buf, struct VNHeader *reply_hdr,
                  struct lenData *jf)
{
    *reply_buf = nullptr;
    Request request(req_buf, req_size, jf);
    Buffer reply{};
    if (chanRPC(chfd, &request.msg, &reply, reply_hdr, vorn::timeoutMillis(schedReplyBound()))
        < 0) {
        vnserrno = SE_LIB_CALL;
        return -1;
    }
    *reply_buf = reply.data;
    return reply.len;
}

// Returns the header's reserved field, not the body length; *msgBuf then holds the body.
int readNextPacket(char **msgBuf, int timeout, struct VNHeader *hdr, int serverSock)
{
    *msgBuf = nullptr;
    if (serverSock < 0) {
        vnserrno = SE_CONN_NONEXIST;
        return -1;
    }
    Buffer reply{};
    // A null request makes this a pure receive. If it fails, the channel stays open and is still
    // the caller's to close.
    if (chanRPC(serverSock, nullptr, &reply, hdr, vorn::timeoutMillis(vorn::timeoutFromSeconds(timeout))) < 0) {
        vnserrno = SE_LIB_CALL;
        return -1;
    }
    // An empty body marks the end of the stream. The channel is closed here, so after SE_EOF the
    // caller must not close it again.
    if (reply.len == 0) {
        chanClose_(serverSock);
        vnserrno = SE_EOF;
        return -1;
    }
    *msgBuf = reply.data;
    return hdr->reserved;
}

// Reads one message from a plain socket and returns its body length; 0 means a bare header, with
// *rep_buf null. Each error path closes the socket, so after -1 the caller must not use it.
int getServerMsg(int serverSock, struct VNHeader *replyHdr, char **rep_buf)
{
    *rep_buf = nullptr;
    char hdrBuf[VN_HEADER_LEN];
    XDR xdrs;
    xdrmem_create(&xdrs, hdrBuf, sizeof hdrBuf, XDR_DECODE);
    int cc = readDecodeHdr_(serverSock, hdrBuf, b_read_fix, &xdrs, replyHdr);
    xdr_destroy(&xdrs);
    if (cc < 0) {
        // These vnerrno values count as a failed transfer and turn the default SE_XDR into
        // SE_SYS_CALL.
        static const int transferErrors[] = {2, 7, 8, 20, 48, 53, 63, 68, 69, 70, 75, 76, 83};
        vnserrno = SE_XDR;
        for (int e : transferErrors) {
            if (vnerrno == e)
                vnserrno = SE_SYS_CALL;
        }
        close(serverSock);
        return -1;
    }
    vnSchedVersion = replyHdr->version;
    if (replyHdr->length == 0)
        return 0;
    // Checked before the cast and the allocation, so a huge length from the wire can neither turn
    // negative nor claim that much memory. Exactly 16777216 bytes still pass.
    if (replyHdr->length > MAX_REPLY_BODY) {
        close(serverSock);
        vnserrno = SE_PROTOCOL;
        return -1;
    }
    int len = static_cast<int>(replyHdr->length);
    vorn::MallocPtr<char> body(static_cast<char *>(malloc(static_cast<size_t>(len))));
    if (!body) {
        close(serverSock);
        vnserrno = SE_NO_MEM;
        return -1;
    }
    // A short read is an error too; the MallocPtr then frees the partial body.
    if (b_read_fix(serverSock, body.get(), len) != len) {
        close(serverSock);
        vnserrno = SE_SYS_CALL;
        return -1;
    }
    *rep_buf = body.release();
    return len;
}

// A null toHost asks for scheduler credentials, a host name for those of the job manager there.
// The server and client variables are set before getClientAuthTokens runs.
int getAuthTokens(struct vnAuth *auth, const char *toHost)
try {
    const char *host = toHost;
    if (host == nullptr) {
        // A scheduler request: the credentials are made for the master and
        // name the cluster's scheduler as their server.
        host = getMasterName();
        const char *cluster = vnGetClusterName();
        if (host == nullptr || cluster == nullptr)
            return -1;
        // For a cluster named c1 the server is vnsched@c1. Building the string may throw, and the
        // handler below keeps the exception from crossing the C interface.
        std::string server = std::string("vnsched@") + cluster;
        putAuthServerEnvVar(server.c_str());
    } else {
        putAuthServerEnvVar("vnjm");
    }
    putAuthClientEnvVar("user");
    if (getClientAuthTokens(auth, host) < 0) {
        vnserrno = SE_LIB_CALL;
        return -1;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1, vnserrno, SE_NO_MEM);
}

// Reduces the job manager's answer to 0 or -1. vnserrno is left alone, so a caller that wants the
// reason takes it from hdr->opCode.
int ackJMReturnCode(struct VNHeader *hdr)
{
    return hdr->opCode == 0 ? 0 : -1;
}

}  // extern "C"

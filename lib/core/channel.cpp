// The channel layer: channel numbers over the channel table, connects with a
// time-out, the synchronous framed exchange and the non-blocking poll engine.
#include "core/channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <rpc/xdr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/callnote.h"
#include "core/cedge.h"
#include "core/mallocptr.h"
#include "core/sockio.h"
#include "core/timeout.h"
#include "core/xdr_frame.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

constexpr int CHERR_CLOSED = 2;
constexpr int CHERR_CONNECT = 3;
constexpr int CHERR_NO_SLOT = 5;
constexpr int CHERR_RANGE = 8;
constexpr int CHERR_NO_DESC = 9;
constexpr int CHERR_EMPTY = 10;

// chanerr values the poll engine leaves on a failing channel.
constexpr int CHANERR_WRITE = 2;
constexpr int CHANERR_HEADER = 7;
constexpr int CHANERR_READ = 11;
constexpr int CHANERR_NOMEM = 23;

constexpr int HEADER_LEN = VN_HEADER_LEN;

// A descriptor owned until it is handed to a channel.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    ~OwnedFd()
    {
        if (fd_ >= 0) {
            int saved = errno;
            close(fd_);
            errno = saved;
        }
    }
    int get() const { return fd_; }
    void reset(int fd)
    {
        OwnedFd old(fd_);
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Slots at or above chanIndex were never handed out: the zero-filled table
// holds descriptor 0 there, which must not be taken for an open socket.
bool hasDescriptor(int chfd)
{
    return vorn::chanInRange(chfd) && chfd < chanIndex && channels[chfd].handle != -1;
}

// Datagram calls refuse any other channel with vnerrno 81.
bool isUdpChannel(int chfd)
{
    if (hasDescriptor(chfd) && channels[chfd].type == CH_TYPE_UDP)
        return true;
    vnerrno = VNERR_INTERNAL;
    return false;
}

void releaseSlot(int chfd, chanState state = CH_FREE)
{
    channels[chfd].handle = -1;
    channels[chfd].state = state;
}

// "%s:%hu" of an IPv4 socket address, for trace and error lines.
const char *peerText(const struct sockaddr_in *addr, char *buf, size_t size)
{
    char ip[INET_ADDRSTRLEN] = "?";
    if (addr == nullptr)
        return "(null)";
    inet_ntop(AF_INET, &addr->sin_addr, ip, sizeof ip);
    snprintf(buf, size, "%s:%hu", ip, ntohs(addr->sin_port));
    return buf;
}

// The wait of a TCP connect of timeout milliseconds, as connectWithin takes
// it: whole seconds, rounded down, below one second without limit (-1); and
// never past the caller's deadline.
int connectMillis(int timeout)
{
    const vorn::Timeout wait = vorn::waitWithin(std::chrono::seconds(timeout / 1000));
    return wait > vorn::Timeout::zero() ? vorn::timeoutMillis(wait) : -1;
}

// Waits until fd is readable, up to timeout milliseconds (0 or less: without
// limit) and never past the caller's deadline; false with vnerrno 70 when the
// wait fails, 12 when it times out.
bool awaitReadable(int fd, int timeout)
{
    const int ms = vorn::timeoutMillis(vorn::waitWithin(vorn::Timeout(timeout)));
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    int ready = rd_select_(fd, ms > 0 ? &tv : nullptr);
    if (ready <= 0) {
        vnerrno = ready < 0 ? VNERR_SELECT_SYS : VNERR_TIME_OUT;
        if (ready == 0)
            vorn::noteTimedOut();
        return false;
    }
    return true;
}

// When a datagram wait of timeout milliseconds (0 or less: without limit)
// ends, the caller's deadline included; none for a wait without either.
std::optional<vorn::Clock::time_point> datagramDeadline(int timeout)
{
    const vorn::Timeout wait = vorn::waitWithin(vorn::Timeout(timeout > 0 ? timeout : 0));
    if (wait <= vorn::Timeout::zero())
        return std::nullopt;
    return vorn::Clock::now() + wait;
}

void freeQueue(Buffer *&head)
{
    if (head == nullptr)
        return;
    while (head->forw != head) {
        Buffer *buf = head->forw;
        dequeue_(buf);
        chanFreeBuf_(buf);
    }
    std::free(head);
    head = nullptr;
}

// Gives the channel whichever queue head it lacks; false (nothing changed
// beyond what was there) when memory runs out.
bool ensureQueues(chanData &ch)
{
    if (ch.send == nullptr && (ch.send = newBuf()) == nullptr)
        return false;
    if (ch.recv == nullptr && (ch.recv = newBuf()) == nullptr)
        return false;
    return true;
}

// Creates both queue heads of a new channel or frees what was made.
bool makeQueues(chanData &ch)
{
    if (ensureQueues(ch))
        return true;
    freeQueue(ch.send);
    freeQueue(ch.recv);
    return false;
}

bool traceComm()
{
    return (logclass & (LC_TRACE | LC_COMM)) != 0;
}

void raiseException(chanData &ch, int err)
{
    ch.chanerr = err;
    ch.revents |= CHAN_EV_EXCEPT;
}

// Decodes the 16 header bytes at data into hdr.
bool decodeHeader(char *data, VNHeader *hdr)
{
    XDR xdrs;
    xdrmem_create(&xdrs, data, HEADER_LEN, XDR_DECODE);
    bool ok = xdr_VNHeader(&xdrs, hdr);
    xdr_destroy(&xdrs);
    return ok;
}

// One read step of the poll engine into the first buffer of the receive
// queue. A message is kept as its 16 header bytes followed by the body.
void readIntoQueue(chanData &ch)
{
    Buffer *buf = ch.recv->forw;
    if (buf == ch.recv) {
        if ((buf = newBuf()) == nullptr) {
            raiseException(ch, CHANERR_NOMEM);
            return;
        }
        enqueueTail_(buf, ch.recv);
    }
    if (buf->len == 0) {
        if ((buf->data = static_cast<char *>(std::calloc(HEADER_LEN, 1))) == nullptr) {
            raiseException(ch, CHANERR_NOMEM);
            return;
        }
        buf->len = HEADER_LEN;
        buf->pos = 0;
    }
    if (buf->pos == buf->len) {
        ch.revents = CHAN_EV_INPUT;
        return;
    }

    // read() leaves errno alone at end of file: clear it so that a stale
    // EINTR cannot make a closed peer look like an interrupted read.
    errno = 0;
    ssize_t n = read(ch.handle, buf->data + buf->pos, static_cast<size_t>(buf->len - buf->pos));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        raiseException(ch, CHANERR_READ);
        return;
    }
    buf->pos += static_cast<int>(n);

    if (buf->pos == HEADER_LEN && buf->len == HEADER_LEN) {
        VNHeader hdr;
        if (!decodeHeader(buf->data, &hdr)) {
            raiseException(ch, CHANERR_HEADER);
            return;
        }
        // The length word is the peer's: bounded before it sizes the buffer,
        // so that 16 plus it always fits an int.
        if (hdr.length > CHAN_MAX_BODY) {
            raiseException(ch, CHANERR_HEADER);
            return;
        }
        if (hdr.length != 0) {
            int total = HEADER_LEN + static_cast<int>(hdr.length);
            auto *grown = static_cast<char *>(std::realloc(buf->data, static_cast<size_t>(total)));
            if (grown == nullptr) {
                raiseException(ch, CHANERR_NOMEM);
                return;
            }
            buf->data = grown;
            buf->len = total;
        }
    }
    if (buf->pos == buf->len)
        ch.revents |= CHAN_EV_INPUT;
}

// One write step of the poll engine from the first buffer of the send queue;
// a buffer fully sent is unlinked and freed.
void writeFromQueue(chanData &ch)
{
    Buffer *buf = ch.send->forw;
    if (buf->pos < buf->len) {
        ssize_t n = send(ch.handle, buf->data + buf->pos, static_cast<size_t>(buf->len - buf->pos),
                         MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                raiseException(ch, CHANERR_WRITE);
            return;
        }
        buf->pos += static_cast<int>(n);
    }
    if (buf->pos >= buf->len) {
        dequeue_(buf);
        chanFreeBuf_(buf);
    }
}

// Poll arrays, sized by the table once and reused by every poll.
std::vector<struct pollfd> pollFds;
std::vector<int> pollChans;

bool pollArraysReady()
{
    if (pollFds.size() == static_cast<size_t>(chanMaxSize) && !pollFds.empty())
        return true;
    try {
        pollFds.resize(static_cast<size_t>(chanMaxSize > 0 ? chanMaxSize : 1));
        pollChans.resize(pollFds.size());
    } catch (const std::bad_alloc &) {
        pollFds.clear();
        pollChans.clear();
        return false;
    }
    return true;
}

bool watched(const chanData &ch)
{
    if (ch.state == CH_INACTIVE || ch.handle == -1)
        return false;
    if (ch.type == CH_TYPE_UDP)
        return ch.state == CH_WAIT;
    if (ch.type == CH_TYPE_TCP)
        return ch.state == CH_PRECONN || ch.send != nullptr || ch.recv != nullptr;
    return true;
}

// The send or receive queue of a channel that the queue operations may use,
// or null with cherrno 8 (out of range) or 2 (no descriptor, still
// connecting, or opened without queues).
Buffer *queueOf(int chfd, Buffer *chanData::*queue)
{
    if (!vorn::chanInRange(chfd)) {
        cherrno = CHERR_RANGE;
        return nullptr;
    }
    if (!hasDescriptor(chfd) || channels[chfd].state == CH_PRECONN || channels[chfd].*queue == nullptr) {
        cherrno = CHERR_CLOSED;
        return nullptr;
    }
    return channels[chfd].*queue;
}

bool queueEmpty(const Buffer *head)
{
    return head == nullptr || head->forw == head;
}

// The synchronous exchange of chanRPC: sends in, then, when bodyLen is given,
// reads the reply header and the body into the storage room(len) gives for a
// body of len bytes (above 0).
template <typename Room>
int exchange(int chfd, Buffer *in, struct VNHeader *outhdr, int timeout, int *bodyLen, Room room)
{
    static const char fname[] = "chanRPC";
    bool trace = (logclass & LC_COMM) != 0;
    if (trace)
        vnSysLog(LOG_DEBUG1, "%s: Entering ... chfd=%d", fname, chfd);

    const int s = chanSock_(chfd);
    if (in != nullptr) {
        if (trace)
            vnSysLog(LOG_DEBUG1, "%s: sending %d bytes", fname, in->len);
        // The exchange's time-out also bounds the wait for a peer that stops
        // taking the request, and every later wait for more reply bytes.
        if (vorn::writeIdle(s, in->data, in->len, timeout) != in->len)
            return -1;
        // The extra block goes out behind its own length, without first being
        // copied next to the request.
        Buffer *extra = in->forw;
        if (extra != nullptr && extra != in) {
            uint32_t word = htonl(static_cast<uint32_t>(extra->len));
            if (trace)
                vnSysLog(LOG_DEBUG1, "%s: sending %d extra bytes", fname, static_cast<int>(word));
            if (vorn::writeIdle(s, reinterpret_cast<char *>(&word), sizeof word, timeout) != sizeof word ||
                vorn::writeIdle(s, extra->data, extra->len, timeout) != extra->len)
                return -1;
        }
    }
    if (bodyLen == nullptr)
        return 0;

    if (trace)
        vnSysLog(LOG_DEBUG2, "%s: waiting for reply timeout=%d ms", fname, timeout);
    if (!awaitReadable(s, timeout))
        return -1;

    if (trace)
        vnSysLog(LOG_DEBUG2, "%s: reading reply header", fname);
    char hdrBuf[HEADER_LEN];
    if (vorn::readIdle(s, hdrBuf, HEADER_LEN, timeout) != HEADER_LEN)
        return -1;
    XDR xdrs;
    xdrmem_create(&xdrs, hdrBuf, sizeof hdrBuf, XDR_DECODE);
    bool decoded = xdr_VNHeader(&xdrs, outhdr);
    xdr_destroy(&xdrs);
    if (!decoded) {
        vnerrno = VNERR_BAD_XDR;
        return -1;
    }

    // The length word is the peer's: refused before it sizes an allocation.
    if (outhdr->length > CHAN_MAX_BODY) {
        vnerrno = VNERR_PROTOCOL;
        vorn::noteReplyTooLarge(outhdr->length);
        return -1;
    }
    int len = static_cast<int>(outhdr->length);
    if (trace)
        vnSysLog(LOG_DEBUG2, "%s: reading reply size=%d", fname, len);
    *bodyLen = len;
    if (len > 0) {
        char *body = room(static_cast<size_t>(len));
        if (body == nullptr) {
            vnerrno = VNERR_MALLOC;
            return -1;
        }
        int got = vorn::readIdle(s, body, len, timeout);
        if (got != len) {
            if (trace)
                vnSysLog(LOG_DEBUG2, "%s: read only %d bytes", fname, got);
            return -1;
        }
    }
    if (trace)
        vnSysLog(LOG_DEBUG1, "%s: Leaving...repy_size=%d", fname, len);
    return 0;
}


}  // namespace

extern "C" {

int chanServSocket_(int type, unsigned short port, int backlog, int options)
{
    int ch = vorn::chanTakeSlot();
    if (ch < 0)
        return -1;
    OwnedFd s(socket(AF_INET, type, 0));
    if (s.get() < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    struct linger lg = {1, 0};
    setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    if (options & CHAN_OP_SOREUSE) {
        int on = 1;
        setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(s.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -2;
    }
    if (backlog > 0 && listen(s.get(), backlog) < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -3;
    }
    channels[ch].type = type == SOCK_DGRAM ? CH_TYPE_UDP : CH_TYPE_PASSIVE;
    channels[ch].state = CH_WAIT;
    channels[ch].handle = s.release();
    return ch;
}

int chanClientSocket_(int domain, int type, int options)
{
    (void)options;
    if (domain != AF_INET) {
        vnerrno = VNERR_INTERNAL;
        return -1;
    }
    int ch = vorn::chanTakeSlot();
    if (ch < 0)
        return -1;
    channels[ch].type = type == SOCK_STREAM ? CH_TYPE_TCP : CH_TYPE_UDP;
    OwnedFd s(socket(AF_INET, type, 0));
    if (s.get() < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    if (s.get() <= 2) {
        int moved = get_nonstd_desc_(s.get());
        if (moved < 0) {
            vnerrno = VNERR_SOCK_SYS;
            return -1;
        }
        // get_nonstd_desc_ closed the original descriptor.
        s.release();
        s.reset(moved);
    }
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0 ||
        fcntl(s.get(), F_SETFD, FD_CLOEXEC) < 0)
        return -1;
    channels[ch].state = CH_DISC;
    channels[ch].handle = s.release();
    return ch;
}

int chanConnect(int chfd, struct sockaddr_in *peer, int timeout, int options)
{
    (void)options;
    if (!hasDescriptor(chfd) || channels[chfd].state != CH_DISC || peer == nullptr) {
        vnerrno = VNERR_INTERNAL;
        return -1;
    }
    chanData &ch = channels[chfd];
    if (traceComm()) {
        char text[64];
        vnSysLog(LOG_DEBUG2, "chanConnect: Connecting chan=%d to peer %s timeout %d", chfd,
                 peerText(peer, text, sizeof text), timeout);
    }
    auto *addr = reinterpret_cast<struct sockaddr *>(peer);
    if (ch.type == CH_TYPE_UDP) {
        if (connect(ch.handle, addr, sizeof *peer) < 0) {
            vnerrno = VNERR_CONN_SYS;
            return -1;
        }
    } else if (vorn::connectWithin(ch.handle, addr, sizeof *peer, connectMillis(timeout)) < 0) {
        vnerrno = errno == ETIMEDOUT ? VNERR_TIME_OUT : VNERR_CONN_SYS;
        if (vnerrno == VNERR_TIME_OUT)
            vorn::noteTimedOut();
        return -1;
    }
    ch.state = CH_CONN;
    return 0;
}

int chanSendData(int chfd, char *buf, int len, struct sockaddr_in *peer)
{
    if (!isUdpChannel(chfd))
        return -1;
    chanData &ch = channels[chfd];
    if (traceComm()) {
        char text[64];
        vnSysLog(LOG_DEBUG3, "chanSendData: Sending message size=%d peer=%s chan=%d", len,
                 peerText(peer, text, sizeof text), chfd);
    }
    // A connected channel sends to its peer, whatever peer says.
    const bool connected = ch.state == CH_CONN;
    const ssize_t n = vorn::datagramBefore(ch.handle, POLLOUT, vorn::callDeadline(), [&] {
        return vorn::sockSendTo(ch.handle, buf, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT,
                                connected ? nullptr : reinterpret_cast<struct sockaddr *>(peer),
                                connected ? 0 : sizeof *peer);
    });
    if (n < 0) {
        vnerrno = VNERR_MSG_SYS;
        return -1;
    }
    return 0;
}

int chanReceiveData(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout)
{
    if (!isUdpChannel(chfd))
        return -1;
    chanData &ch = channels[chfd];
    if (traceComm())
        vnSysLog(LOG_DEBUG2, "chanReceiveData: Receive on chan %d timeout=%d", chfd, timeout);
    // A negative time-out, which once meant a blocking receive at once,
    // waits without limit as 0 does: the receive itself never blocks.
    const bool connected = ch.state == CH_CONN;
    socklen_t fromLen = sizeof(struct sockaddr_in);
    const ssize_t n = vorn::datagramBefore(ch.handle, POLLIN, datagramDeadline(timeout), [&] {
        return vorn::sockRecvFrom(ch.handle, buf, static_cast<size_t>(len), MSG_DONTWAIT,
                                  connected ? nullptr : reinterpret_cast<struct sockaddr *>(peer),
                                  connected || peer == nullptr ? nullptr : &fromLen);
    });
    if (n < 0) {
        if (vnerrno == VNERR_MSG_SYS && connected && errno == ECONNREFUSED)
            vnerrno = VNERR_VNLS_DOWN;
        return -1;
    }
    return 0;
}

int chanRPC(int chfd, Buffer *in, Buffer *out, struct VNHeader *outhdr, int timeout)
{
    if (out == nullptr)
        return exchange(chfd, in, outhdr, timeout, nullptr, [](size_t) -> char * { return nullptr; });
    out->len = 0;
    out->data = nullptr;
    vorn::MallocPtr<char> body;
    int len = 0;
    auto fresh = [&body](size_t n) {
        body.reset(static_cast<char *>(std::calloc(n, 1)));
        return body.get();
    };
    if (exchange(chfd, in, outhdr, timeout, &len, fresh) < 0)
        return -1;
    out->len = len;
    out->data = body.release();
    return 0;
}

int chanRead_(int chfd, char *buf, int len)
{
    return b_read_fix(chanSock_(chfd), buf, len);
}

int chanWrite_(int chfd, char *buf, int len)
{
    return b_write_fix(chanSock_(chfd), buf, len);
}

int chanReadNonBlock_(int chfd, char *buf, int len, int timeout)
{
    int s = chanSock_(chfd);
    if (io_nonblock_(s) < 0) {
        vnerrno = VNERR_FILE_SYS;
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "chanReadNonBlock_", "io_nonblock_");
        return -1;
    }
    return nb_read_timeout(s, buf, len, timeout);
}

int chanOpen_(unsigned int address, unsigned short port, int options)
try {
    (void)options;
    int ch = vorn::chanTakeSlot();
    if (ch < 0) {
        cherrno = CHERR_NO_SLOT;
        return -1;
    }
    chanData &chan = channels[ch];
    chan.type = CH_TYPE_TCP;
    OwnedFd s(Socket_(AF_INET, SOCK_STREAM, 0));
    if (s.get() < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    if (io_nonblock_(s.get()) < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = port;
    int cc = connect(s.get(), reinterpret_cast<struct sockaddr *>(&peer), sizeof peer);
    if (cc == 0) {
        if (!makeQueues(chan)) {
            vnerrno = VNERR_MALLOC;
            return -1;
        }
        chan.state = CH_CONN;
    } else if (errno == EINPROGRESS) {
        chan.state = CH_PRECONN;
    } else {
        int err = errno;
        vnSysLog(LOG_ERR, "chanOpen: connect() failed, cc=%d, errno=%d", cc, err);
        struct sockaddr_in local = {};
        socklen_t localLen = sizeof local;
        if (getsockname(s.get(), reinterpret_cast<struct sockaddr *>(&local), &localLen) == 0) {
            char laddr[64];
            char raddr[64];
            vnSysLog(LOG_ERR, "chanOpen: connect() failed, laddr=%s, addr=%s",
                     peerText(&local, laddr, sizeof laddr), peerText(&peer, raddr, sizeof raddr));
        }
        releaseSlot(ch, CH_DISC);
        cherrno = CHERR_CONNECT;
        errno = err;
        return -1;
    }
    chan.handle = s.release();
    return ch;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int chanOpenSock_(int s, int options)
try {
    int ch = vorn::chanTakeSlot();
    if (ch < 0)
        return -1;
    if ((options & CHAN_OP_NONBLOCK) && io_nonblock_(s) < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    chanData &chan = channels[ch];
    chan.type = CH_TYPE_TCP;
    if (!(options & CHAN_OP_NOQUEUE) && !makeQueues(chan)) {
        close(s);
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    chan.state = CH_CONN;
    chan.handle = s;
    return ch;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int chanAccept_(int chfd, struct sockaddr_in *from)
try {
    if (!hasDescriptor(chfd) || channels[chfd].type != CH_TYPE_PASSIVE) {
        vnerrno = VNERR_INTERNAL;
        return -1;
    }
    socklen_t len = sizeof(struct sockaddr_in);
    OwnedFd s(b_accept_(channels[chfd].handle, reinterpret_cast<struct sockaddr *>(from),
                        from != nullptr ? &len : nullptr));
    if (s.get() < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    int ch = chanOpenSock_(s.get(), CHAN_OP_NONBLOCK);
    if (ch < 0) {
        // chanOpenSock_ closes the descriptor only when queues could not be
        // made; on its other failures the accepted connection is still ours.
        if (vnerrno == VNERR_MALLOC)
            s.release();
        return -1;
    }
    s.release();
    return ch;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int chanClose_(int chfd)
{
    if (!vorn::chanInRange(chfd)) {
        vnerrno = VNERR_INTERNAL;
        return -1;
    }
    if (!hasDescriptor(chfd)) {
        cherrno = CHERR_NO_DESC;
        return -1;
    }
    chanData &ch = channels[chfd];
    close(ch.handle);
    freeQueue(ch.send);
    freeQueue(ch.recv);
    releaseSlot(chfd);
    return 0;
}

void chanCloseAll_(void)
{
    chanCloseAllBut_(-1);
}

void chanCloseAllBut_(int chfd)
{
    for (int i = 0; i < chanIndex; i++) {
        if (i != chfd && channels[i].handle != -1)
            chanClose_(i);
    }
}

int chanSetMode_(int chfd, int mode)
{
    if (!hasDescriptor(chfd) || channels[chfd].state == CH_FREE) {
        vnerrno = VNERR_BAD_CHAN;
        return -1;
    }
    chanData &ch = channels[chfd];
    if (mode != CHAN_MODE_NONBLOCK) {
        if (io_block_(ch.handle) < 0) {
            vnerrno = VNERR_SOCK_SYS;
            return -1;
        }
        return 0;
    }
    if (io_nonblock_(ch.handle) < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    if (!ensureQueues(ch)) {
        vnerrno = VNERR_MALLOC;
        return -1;
    }
    return 0;
}

int chanEnqueue_(int chfd, Buffer *buf)
{
    Buffer *head = queueOf(chfd, &chanData::send);
    if (head == nullptr)
        return -1;
    enqueueTail_(buf, head);
    return 0;
}

int chanDequeue_(int chfd, Buffer **buf)
{
    Buffer *head = queueOf(chfd, &chanData::recv);
    if (head == nullptr)
        return -1;
    if (head->forw == head) {
        cherrno = CHERR_EMPTY;
        return -1;
    }
    *buf = head->forw;
    dequeue_(*buf);
    return 0;
}

void chanInactivate_(int chfd)
{
    if (!vorn::chanInRange(chfd) || channels[chfd].state == CH_INACTIVE)
        return;
    channels[chfd].prestate = channels[chfd].state;
    channels[chfd].state = CH_INACTIVE;
}

void chanActivate_(int chfd)
{
    if (!vorn::chanInRange(chfd) || channels[chfd].state != CH_INACTIVE)
        return;
    channels[chfd].state = channels[chfd].prestate;
}

int chanSock_(int chfd)
{
    if (!vorn::chanInRange(chfd)) {
        vnerrno = VNERR_BAD_CHAN;
        return -1;
    }
    return chfd < chanIndex ? channels[chfd].handle : -1;
}

int chanPoll(struct chanData **chans, struct timeval *timeout)
try {
    if (!pollArraysReady()) {
        vnerrno = VNERR_CANNOT_ALLOC;
        return -1;
    }
    int nwatch = 0;
    for (int i = 0; i < chanIndex; i++) {
        chanData &ch = channels[i];
        ch.revents = 0;
        if (!watched(ch))
            continue;
        short events = POLLIN;
        if (ch.state == CH_PRECONN)
            events = POLLOUT;
        else if (!queueEmpty(ch.send))
            events |= POLLOUT;
        pollFds[nwatch] = {ch.handle, events, 0};
        pollChans[nwatch] = i;
        nwatch++;
    }

    int waitMs = -1;
    if (timeout != nullptr) {
        long long ms = static_cast<long long>(timeout->tv_sec) * 1000;
        waitMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    int nready = poll(pollFds.data(), static_cast<nfds_t>(nwatch), waitMs);
    if (nready <= 0)
        return nready;

    for (int j = 0; j < nwatch; j++) {
        short re = pollFds[j].revents;
        int i = pollChans[j];
        chanData &ch = channels[i];
        if (re & POLLHUP) {
            ch.revents = CHAN_EV_EXCEPT;
            continue;
        }
        if (re != 0 && (logclass & LC_COMM))
            vnSysLog(LOG_DEBUG, "%s: max %d nready %d chan %d j %d revents %d", "chanPoll", nwatch,
                     nready, i, j, re);
        if (ch.state == CH_PRECONN) {
            if (re & POLLOUT) {
                ch.state = CH_CONN;
                if (!makeQueues(ch))
                    raiseException(ch, CHANERR_NOMEM);
                ch.revents |= CHAN_EV_OUTPUT;
            }
        } else if (ch.send != nullptr && ch.recv != nullptr) {
            if (re & POLLIN) {
                readIntoQueue(ch);
                if (!(ch.revents & (CHAN_EV_INPUT | CHAN_EV_EXCEPT)))
                    nready--;
            }
            if (!queueEmpty(ch.send) && (re & POLLOUT))
                writeFromQueue(ch);
            ch.revents |= CHAN_EV_OUTPUT;
        } else {
            if (re & POLLIN)
                ch.revents |= CHAN_EV_INPUT;
            if (re & POLLOUT)
                ch.revents |= CHAN_EV_OUTPUT;
        }
    }
    *chans = channels;
    return nready;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

}  // extern "C"

namespace vorn {

char *ReplyRoom::reserve(size_t n)
{
    if (n > capacity_) {
        // The old contents are not wanted, so nothing is copied over.
        data_.reset();
        capacity_ = 0;
        data_.reset(static_cast<char *>(std::malloc(n)));
        if (!data_)
            return nullptr;
        capacity_ = n;
    }
    return data_.get();
}

int chanRPCInto(int chfd, Buffer *in, ReplyRoom &room, char **body, int *bodyLen, struct VNHeader *outhdr,
                int timeout)
{
    *body = nullptr;
    *bodyLen = 0;
    char *at = nullptr;
    auto kept = [&room, &at](size_t n) { return at = room.reserve(n); };
    if (exchange(chfd, in, outhdr, timeout, bodyLen, kept) < 0)
        return -1;
    *body = at;
    return 0;
}

}  // namespace vorn

// Exact-length socket reads and writes, readability waits, connects with a
// time-out and descriptors kept above the standard three.
#include "core/sockio.h"

#include "core/callnote.h"
#include "core/hostcache.h"
#include "core/timeout.h"
#include "core/util.h"
#include "vorn/error.h"
#include "vorn/log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace vorn {

ssize_t (*sockRead)(int fd, void *buf, size_t count) = ::read;
ssize_t (*sockRecvFrom)(int fd, void *buf, size_t len, int flags, struct sockaddr *from,
                        socklen_t *fromLen) = ::recvfrom;
ssize_t (*sockSendTo)(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
                      socklen_t toLen) = ::sendto;

}

namespace {

constexpr int BLOCKING_ATTEMPTS = 3000;
constexpr int BIG_READ_ATTEMPTS = 300000;
constexpr int BIG_READ_LENGTH = 3072000;
constexpr auto NB_BUDGET = std::chrono::microseconds(2000000);
constexpr int NB_PAUSE_MS = 100;
constexpr int LISTEN_BACKLOG = 1024;

using Clock = std::chrono::steady_clock;

// Socket writes go through send() so that a vanished peer gives EPIPE rather
// than SIGPIPE; pipes and files, which send() refuses, fall back to write().
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}

    ssize_t operator()(const char *buf, size_t count)
    {
        if (socket_) {
            ssize_t n = send(fd_, buf, count, MSG_NOSIGNAL);
            if (n >= 0 || errno != ENOTSOCK)
                return n;
            socket_ = false;
        }
        return ::write(fd_, buf, count);
    }

private:
    int fd_;
    bool socket_ = true;
};

bool wouldBlock(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

int pollMillis(const struct timeval *tv)
{
    if (tv == nullptr)
        return -1;
    long long ms = static_cast<long long>(tv->tv_sec) * 1000 + tv->tv_usec / 1000;
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until fd is writable; an interrupted wait goes on for the time left.
// 1 writable, 0 time-out, -1 failure. A negative limit waits without end.
int waitWritable(int fd, int limitMs)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int wait = -1;
        if (limitMs >= 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        struct pollfd pfd = {fd, POLLOUT, 0};
        int n = poll(&pfd, 1, wait);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The error a finished non-blocking connect left on the socket.
int connectError(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

struct sockaddr_in anyAddress(int port)
{
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

int bindAny(int fd, int port)
{
    struct sockaddr_in addr = anyAddress(port);
    return bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
}

// Takes the result n of one read into the missing part: advances past what
// arrived, or tells whether to try again. End of file is ECONNRESET; an
// interrupted read, and on a non-blocking descriptor one that would block, is
// tried again.
enum class ReadStep { Again, Failed };

ReadStep takeRead(ssize_t n, char *&buf, int &left, bool nonBlocking)
{
    if (n > 0) {
        buf += n;
        left -= static_cast<int>(n);
        return ReadStep::Again;
    }
    if (n == 0) {
        errno = ECONNRESET;
        return ReadStep::Failed;
    }
    if (errno == EINTR || (nonBlocking && wouldBlock(errno)))
        return ReadStep::Again;
    return ReadStep::Failed;
}

// Waits for input on s: 0 readable, or -1 with vnerrno 70 (wait failed) or 12
// (time-out).
int awaitInput(int s, struct timeval *tv)
{
    int ready = rd_select_(s, tv);
    if (ready < 0) {
        vnerrno = VNERR_SELECT_SYS;
        return -1;
    }
    if (ready == 0) {
        vnerrno = VNERR_TIME_OUT;
        vorn::noteTimedOut();
        return -1;
    }
    return 0;
}

// Waits up to limitMs for events on fd (0 or less: without limit), going on
// after an interrupt for the time left: 0 ready, or -1 with vnerrno 12
// (time-out) or 70 (failure).
int awaitIdle(int fd, short events, int limitMs)
{
    // Each piece's wait is taken afresh, so a peer that trickles cannot
    // carry it past the caller's deadline.
    limitMs = vorn::timeoutMillis(vorn::waitWithin(vorn::Timeout(limitMs)));
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        struct pollfd pfd = {fd, events, 0};
        int n = poll(&pfd, 1, limitMs <= 0 ? -1 : left > 0 ? static_cast<int>(left) : 0);
        if (n > 0)
            return 0;
        if (n == 0) {
            vnerrno = VNERR_TIME_OUT;
            vorn::noteTimedOut();
            return -1;
        }
        if (errno != EINTR) {
            vnerrno = VNERR_SELECT_SYS;
            return -1;
        }
    }
}

void closeKeepErrno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

} // namespace

extern "C" {

int b_read_fix(int s, char *buf, int len)
{
    int attempts = len > BIG_READ_LENGTH ? BIG_READ_ATTEMPTS : BLOCKING_ATTEMPTS;
    int left = len;
    for (; left > 0 && attempts > 0; --attempts) {
        ssize_t n = vorn::sockRead(s, buf, static_cast<size_t>(left));
        if (takeRead(n, buf, left, false) == ReadStep::Failed)
            return -1;
    }
    return left > 0 ? -1 : len;
}

int b_write_fix(int s, char *buf, int len)
{
    Writer writer(s);
    int left = len;
    for (int attempts = 0; left > 0 && attempts < BLOCKING_ATTEMPTS; ++attempts) {
        ssize_t n = writer(buf, static_cast<size_t>(left));
        if (n > 0) {
            buf += n;
            left -= static_cast<int>(n);
        } else if (n < 0 && errno != EINTR) {
            vnerrno = VNERR_SOCK_SYS;
            return -1;
        }
    }
    if (left > 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    return len;
}

int nb_read_fix(int s, char *buf, int len)
{
    if (logclass & LC_TRACE)
        vnSysLog(LOG_DEBUG, "nb_read_fix: Entering...");
    Clock::time_point start = Clock::now();
    int left = len;
    while (left > 0) {
        ssize_t n = vorn::sockRead(s, buf, static_cast<size_t>(left));
        if (takeRead(n, buf, left, true) == ReadStep::Failed)
            return -1;
        if (left == 0)
            break;
        if (Clock::now() - start > NB_BUDGET) {
            errno = left == len ? EAGAIN : ETIMEDOUT;
            return -1;
        }
        millisleep_(NB_PAUSE_MS);
    }
    return len;
}

int nb_write_fix(int s, char *buf, int len)
{
    Writer writer(s);
    Clock::time_point start = Clock::now();
    int left = len;
    while (left > 0) {
        ssize_t n = writer(buf, static_cast<size_t>(left));
        if (n > 0) {
            buf += n;
            left -= static_cast<int>(n);
            if (left == 0)
                break;
        } else if (n < 0 && !wouldBlock(errno)) {
            if (errno == EPIPE)
                vnerrno = VNERR_LOSTCON;
            return -1;
        }
        if (Clock::now() - start > NB_BUDGET) {
            errno = ETIMEDOUT;
            return -1;
        }
        millisleep_(NB_PAUSE_MS);
    }
    return len;
}

int nb_read_timeout(int s, char *buf, int len, int timeout)
{
    int left = len;
    while (left > 0) {
        struct timeval tv = {timeout, 0};
        if (awaitInput(s, &tv) < 0)
            return -1;
        ssize_t n = recv(s, buf, static_cast<size_t>(left), 0);
        if (takeRead(n, buf, left, true) == ReadStep::Failed)
            return -1;
    }
    return len;
}

int rd_select_(int rd, struct timeval *timeout)
{
    if (rd < 0) {
        errno = EBADF;
        return -1;
    }
    int wait = pollMillis(timeout);
    for (;;) {
        struct pollfd pfd = {rd, POLLIN, 0};
        int n = poll(&pfd, 1, wait);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

int detectTimeout_(int s, int recv_timeout)
{
    struct timeval tv = {recv_timeout, 0};
    return awaitInput(s, recv_timeout > 0 ? &tv : nullptr);
}

int b_connect_(int s, const struct sockaddr *name, socklen_t namelen, int timeout)
{
    return vorn::connectWithin(s, name, namelen,
                               timeout > 0 ? (timeout > INT_MAX / 1000 ? INT_MAX : timeout * 1000) : -1);
}

int b_accept_(int s, struct sockaddr *addr, socklen_t *addrlen)
{
    sigset_t blockMask;
    sigset_t oldMask;
    blockSigs_(0, &blockMask, &oldMask);
    int fd = accept(s, addr, addrlen);
    int saved = errno;
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    errno = saved;
    return fd;
}

int blockSigs_(int sig, sigset_t *blockMask, sigset_t *oldMask)
{
    // Signals that report faults or ask the process to stop are never held.
    static const int alwaysOpen[] = {SIGHUP, SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,
                                     SIGFPE, SIGBUS,  SIGSEGV, SIGPIPE, SIGTERM};
    sigfillset(blockMask);
    if (sig != 0)
        sigdelset(blockMask, sig);
    for (int open : alwaysOpen)
        sigdelset(blockMask, open);
    int rc = pthread_sigmask(SIG_BLOCK, blockMask, oldMask);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int unblocksig(int sig)
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, sig);
    int rc = pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int Socket_(int domain, int type, int protocol)
{
    int s = socket(domain, type, protocol);
    if (s < 0 || s > 2)
        return s;
    int moved = get_nonstd_desc_(s);
    if (moved < 0)
        closeKeepErrno(s);
    return moved;
}

int get_nonstd_desc_(int desc)
{
    if (desc < 0 || desc > 2)
        return desc;
    // The lowest free number above 2, as repeated dup() calls would find it
    // once 0, 1 and 2 are taken.
    int moved = fcntl(desc, F_DUPFD, 3);
    if (moved < 0)
        return -1;
    close(desc);
    return moved;
}

int CreateSock_(int type)
{
    int s = Socket_(AF_INET, type, 0);
    if (s < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    if (bindAny(s, 0) != 0) {
        closeKeepErrno(s);
        return -1;
    }
    fcntl(s, F_SETFD, FD_CLOEXEC);
    return s;
}

int CreateAuthSock(int type)
{
    return CreateSock_(type);
}

int TcpCreate_(int service, int port)
{
    if (port < 0) {
        vnerrno = VNERR_NOMORE_SOCK;
        return -1;
    }
    int s = Socket_(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    if (service) {
        if (bindAny(s, port) != 0) {
            closeKeepErrno(s);
            vnerrno = VNERR_SOCK_SYS;
            return -2;
        }
        if (listen(s, LISTEN_BACKLOG) != 0) {
            closeKeepErrno(s);
            vnerrno = VNERR_SOCK_SYS;
            return -3;
        }
    }
    return s;
}

int TcpConnect_(const char *hostname, unsigned short port, struct timeval *timeout)
{
    struct hostent *host = Gethostbyname_(hostname);
    if (host == nullptr || host->h_addr_list[0] == nullptr) {
        vnerrno = host == nullptr ? vorn::unresolvedHostErrno() : VNERR_BAD_HOST;
        return -1;
    }
    struct in_addr addr;
    std::memcpy(&addr, host->h_addr_list[0], sizeof addr);
    return vorn::tcpConnectAddr(addr, port, timeout);
}

int io_nonblock_(int s)
{
    return fcntl(s, F_SETFL, O_NONBLOCK);
}

int io_block_(int s)
{
    int flags = fcntl(s, F_GETFL);
    if (flags < 0)
        return flags;
    return fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
}

int free_port(const char *range)
{
    int first = 0;
    int last = 0;
    if (range == nullptr || std::sscanf(range, "%d-%d", &first, &last) != 2 || first == 0 || last == 0)
        return 0;
    for (int port = first; port <= last; ++port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return -1;
        // A number outside the port range would be truncated to another port.
        bool bound = port > 0 && port <= 65535 && bindAny(s, port) == 0;
        close(s);
        if (bound)
            return port;
    }
    return -1;
}

}

namespace vorn {

int connectWithin(int s, const struct sockaddr *name, socklen_t namelen, int limitMs)
{
    int flags = fcntl(s, F_GETFL);
    if (flags < 0)
        return -1;
    if (!(flags & O_NONBLOCK) && fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;

    int result = 0;
    int err = 0;
    if (connect(s, name, namelen) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            result = -1;
            err = errno;
        } else {
            int ready = waitWritable(s, limitMs);
            if (ready < 0) {
                result = -1;
                err = errno;
            } else if (ready == 0) {
                result = -1;
                err = ETIMEDOUT;
            } else if ((err = connectError(s)) != 0) {
                result = -1;
            }
        }
    }
    fcntl(s, F_SETFL, flags);
    if (result != 0)
        errno = err;
    return result;
}

ssize_t datagramBefore(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                       const std::function<ssize_t()> &io)
{
    for (;;) {
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            wait = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        struct pollfd pfd = {fd, events, 0};
        const int ready = poll(&pfd, 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            vnerrno = VNERR_SELECT_SYS;
            return -1;
        }
        if (ready == 0) {
            vnerrno = VNERR_TIME_OUT;
            vorn::noteTimedOut();
            return -1;
        }
        // Readiness is no promise: the datagram may be dropped between the
        // poll and the call (a bad checksum), or a signal may come first.
        const ssize_t n = io();
        if (n >= 0)
            return n;
        if (!wouldBlock(errno)) {
            vnerrno = VNERR_MSG_SYS;
            return -1;
        }
    }
}

int readIdle(int fd, char *buf, int len, int idleMs)
{
    // Without a bound the loop still waits for each piece: a blocking read
    // in its place would fail at once on a non-blocking descriptor whose
    // next bytes have not come yet.
    int left = len;
    while (left > 0) {
        if (awaitIdle(fd, POLLIN, idleMs) < 0)
            return -1;
        // Readiness says a read will not block, but a spurious wake-up on a
        // blocking socket must not turn into an unbounded read.
        ssize_t n = recv(fd, buf, static_cast<size_t>(left), MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = sockRead(fd, buf, static_cast<size_t>(left));
        if (takeRead(n, buf, left, true) == ReadStep::Failed) {
            vnerrno = VNERR_MSG_SYS;
            return -1;
        }
    }
    return len;
}

int writeIdle(int fd, const char *buf, int len, int idleMs)
{
    bool socket = true;
    int left = len;
    while (left > 0) {
        if (awaitIdle(fd, POLLOUT, idleMs) < 0)
            return -1;
        ssize_t n = -1;
        if (socket) {
            n = send(fd, buf, static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == ENOTSOCK)
                socket = false;
        }
        if (!socket)
            n = ::write(fd, buf, static_cast<size_t>(left));
        if (n > 0) {
            buf += n;
            left -= static_cast<int>(n);
        } else if (n < 0 && !wouldBlock(errno)) {
            vnerrno = VNERR_SOCK_SYS;
            return -1;
        }
    }
    return len;
}

int tcpConnectAddr(struct in_addr addr, unsigned short port, struct timeval *time)
{
    int s = Socket_(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        vnerrno = VNERR_SOCK_SYS;
        return -1;
    }
    if (io_nonblock_(s) < 0) {
        closeKeepErrno(s);
        vnerrno = VNERR_MISC_SYS;
        return -1;
    }
    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr = addr;
    peer.sin_port = htons(port);
    if (connect(s, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer) != 0 &&
        errno != EINPROGRESS) {
        closeKeepErrno(s);
        vnerrno = VNERR_CONN_SYS;
        return -1;
    }
    // A refused non-blocking connect also makes the socket writable: only the
    // socket's pending error tells a connection from a refusal.
    int ready = waitWritable(s, pollMillis(time));
    int err = 0;
    if (ready < 0) {
        vnerrno = VNERR_SELECT_SYS;
    } else if (ready == 0) {
        vnerrno = VNERR_TIME_OUT;
        vorn::noteTimedOut();
    } else if ((err = connectError(s)) != 0) {
        vnerrno = err == ETIMEDOUT ? VNERR_TIME_OUT : VNERR_CONN_SYS;
    } else {
        return s;
    }
    if (err != 0)
        errno = err;
    closeKeepErrno(s);
    return -1;
}

}

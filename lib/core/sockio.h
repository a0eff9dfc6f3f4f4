/* Socket primitives under the channel layer: exact-length reads and writes on
 * blocking and non-blocking descriptors, waits for readability, connects with
 * a time-out, accepts with signals held off, and sockets kept off the standard
 * descriptors 0, 1 and 2.
 *
 * Socket writes never raise SIGPIPE: a peer that has gone away is an error
 * result, not the end of the process. */
#ifndef VORN_CORE_SOCKIO_H
#define VORN_CORE_SOCKIO_H

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

extern "C" {

/* Reads exactly len bytes from a blocking descriptor. Returns len, or -1 with
 * errno as the failing read left it (ECONNRESET at end of file). Gives up
 * after 3000 reads (300000 when len exceeds 3072000) with bytes missing.
 * vnerrno is left to the caller. */
int b_read_fix(int s, char *buf, int len);

/* Writes exactly len bytes to a blocking descriptor (socket or not) within
 * 3000 writes. Returns len, or -1 with vnerrno 7. */
int b_write_fix(int s, char *buf, int len);

/* Reads exactly len bytes from a non-blocking descriptor within about two
 * seconds, pausing 100 ms whenever bytes are missing. Returns len, or -1 with
 * errno ECONNRESET (end of file), EAGAIN (nothing arrived in time), ETIMEDOUT
 * (part arrived) or the read's error. */
int nb_read_fix(int s, char *buf, int len);

/* Writes exactly len bytes to a non-blocking descriptor within about two
 * seconds. Returns len, or -1: vnerrno 42 when the peer has gone (EPIPE),
 * errno ETIMEDOUT when the time ran out. */
int nb_write_fix(int s, char *buf, int len);

/* Reads exactly len bytes, waiting up to timeout seconds for each piece.
 * Returns len, or -1: vnerrno 70 when a wait fails, 12 when one times out;
 * errno ECONNRESET at end of file. */
int nb_read_timeout(int s, char *buf, int len, int timeout);

/* Waits until rd is readable: 1 readable, 0 time-out, -1 failure. A null
 * timeout waits without limit. */
int rd_select_(int rd, struct timeval *timeout);

/* Waits up to recv_timeout seconds (0: no limit) until s is readable: 0, or -1
 * with vnerrno 70 (wait failed) or 12 (time-out). */
int detectTimeout_(int s, int recv_timeout);

/* Connects s within timeout seconds (0: no limit). Returns 0, or -1 with errno
 * ETIMEDOUT or the connect's error. The descriptor's flags are as they were;
 * no signal, signal mask or timer is touched. */
int b_connect_(int s, const struct sockaddr *name, socklen_t namelen, int timeout);

/* accept() with the signals of blockSigs_ held off meanwhile. */
int b_accept_(int s, struct sockaddr *addr, socklen_t *addrlen);

/* Blocks every signal of the calling thread except sig (when not 0) and
 * SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV, SIGPIPE
 * and SIGTERM. The mask used goes to blockMask, the previous one to oldMask.
 * 0, or -1 with errno. */
int blockSigs_(int sig, sigset_t *blockMask, sigset_t *oldMask);

/* Unblocks sig for the calling thread. 0, or -1 with errno. */
int unblocksig(int sig);

/* socket() whose result is never 0, 1 or 2. -1 on failure. */
int Socket_(int domain, int type, int protocol);

/* Moves desc, when it is 0, 1 or 2, to the lowest free descriptor above 2
 * and closes desc. Returns the descriptor to use, or -1 (desc left open). */
int get_nonstd_desc_(int desc);

/* An IPv4 socket of the type bound to any address and port, close-on-exec.
 * -1 on failure (vnerrno 7 when no socket could be made). */
int CreateSock_(int type);
int CreateAuthSock(int type);

/* An IPv4 TCP socket; with service non-zero bound to port on any address and
 * listening with a backlog of 1024. Returns the descriptor, or -1 (vnerrno 40
 * for a negative port, 7 without socket), -2 (bind failed) or -3 (listen
 * failed), both with vnerrno 7. */
int TcpCreate_(int service, int port);

/* A connected non-blocking TCP socket to hostname:port (port in host order),
 * waiting for the connection up to timeout (null: no limit). -1 with vnerrno
 * 46 (unknown host), 7 (no socket), 83 (flags not set), 70 (wait failed), 12
 * (timed out) or 69 (refused or failed). */
int TcpConnect_(const char *hostname, unsigned short port, struct timeval *timeout);

/* io_nonblock_ sets O_NONBLOCK as the descriptor's only status flag;
 * io_block_ clears O_NONBLOCK and keeps the others. The fcntl result. */
int io_nonblock_(int s);
int io_block_(int s);

/* The first port of range ("first-last") that a TCP socket can bind on any
 * address; 0 for a null or malformed range or a 0 at either end; -1 when none
 * binds or no socket can be made. */
int free_port(const char *range);

}

namespace vorn {

// The read under b_read_fix and nb_read_fix; tests replace it to make a peer
// that delivers a few bytes per read.
extern ssize_t (*sockRead)(int fd, void *buf, size_t count);

// The datagram calls under chanSendData, chanReceiveData and the
// cluster-information client's receive; tests replace them to make a call
// interrupted or a datagram that is gone once the socket was readable.
extern ssize_t (*sockRecvFrom)(int fd, void *buf, size_t len, int flags, struct sockaddr *from,
                               socklen_t *fromLen);
extern ssize_t (*sockSendTo)(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to,
                             socklen_t toLen);

// b_connect_ with the wait in milliseconds (negative: without limit).
int connectWithin(int s, const struct sockaddr *name, socklen_t namelen, int limitMs);

// Moves one datagram with io, a send or receive that never blocks
// (MSG_DONTWAIT), once fd is ready for events. An interrupted or empty try
// (EINTR, EAGAIN) goes back to waiting, until deadline (none: without
// limit). io's count, or -1 with vnerrno 12 (nothing by the deadline), 70
// (the wait failed) or 2 (io failed; errno says why).
ssize_t datagramBefore(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                       const std::function<ssize_t()> &io);

// TcpConnect_ to an address already resolved.
int tcpConnectAddr(struct in_addr addr, unsigned short port, struct timeval *time);

// Reads exactly len bytes, giving up when no byte has come for idleMs
// milliseconds: a peer that goes on sending is read to the end, however long
// that takes. idleMs of 0 or less waits for every piece without limit.
// Returns len, or -1 with vnerrno 12 (nothing for idleMs), 70 (the wait
// failed) or 2 (end of file, errno ECONNRESET, or a failed read). fd may be
// blocking or not.
int readIdle(int fd, char *buf, int len, int idleMs);

// Writes exactly len bytes, giving up when the peer has taken no byte for
// idleMs milliseconds; idleMs of 0 or less waits for room without limit.
// Returns len, or -1 with vnerrno 12 (nothing taken for idleMs), 70 (the wait
// failed) or 7 (the write failed). A socket never blocks here; any other
// descriptor must be non-blocking for the bound to hold.
int writeIdle(int fd, const char *buf, int len, int idleMs);

}

#endif

/* The channel layer: sockets handed out as small channel numbers, connected
 * with a time-out, driven either by one synchronous framed exchange or by the
 * poll engine that moves queued message buffers without blocking.
 * Library-internal. */
#ifndef VORN_CORE_CHANNEL_H
#define VORN_CORE_CHANNEL_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "core/chantable.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Option bits of the open calls. */
#define CHAN_OP_NOQUEUE 0x4     /* chanOpenSock_: no send and receive queues */
#define CHAN_OP_NONBLOCK 0x10   /* chanOpenSock_: make the descriptor non-blocking */
#define CHAN_OP_SOREUSE 0x40    /* chanServSocket_: allow reuse of the local address */

/* chanSetMode_ mode that makes a channel non-blocking with queues. */
#define CHAN_MODE_NONBLOCK 2

/* Event bits chanPoll leaves in a channel's revents. */
#define CHAN_EV_INPUT 0x1   /* a whole message waits (no queues: input ready) */
#define CHAN_EV_OUTPUT 0x4  /* the channel can take output */
#define CHAN_EV_EXCEPT 0x8  /* hang-up, or chanerr says what failed */

/* Largest reply or received body a peer may announce: 256 MiB. */
#define CHAN_MAX_BODY 0x10000000u

/* A server channel on an IPv4 socket of the type bound to any address and
 * port (host order), listening with backlog when it is above 0. The socket
 * closes with a reset, discarding unsent data. Returns the channel (CH_WAIT;
 * CH_TYPE_UDP for a datagram socket, else CH_TYPE_PASSIVE), or -1 (vnerrno 79
 * no slot, 7 no socket), -2 (bind failed) or -3 (listen failed), both with
 * vnerrno 7 and nothing left open. */
int chanServSocket_(int type, unsigned short port, int backlog, int options);

/* A CH_DISC client channel on a new IPv4 socket of the type (SOCK_STREAM: TCP,
 * any other: UDP), above descriptor 2, bound to any port, close-on-exec.
 * Returns the channel, or -1 with vnerrno 81 (domain not AF_INET), 79 (no
 * slot) or 7 (no socket, or it could not be moved above 2). */
int chanClientSocket_(int domain, int type, int options);

/* Connects a CH_DISC channel to peer. A TCP channel waits timeout
 * milliseconds in whole seconds (below 1000, or negative: no limit), and no
 * longer than the calling thread's deadline (vorn::CallDeadline). 0, or -1
 * with vnerrno 81 (not CH_DISC), 12 (timed out) or 69 (connect failed). */
int chanConnect(int chfd, struct sockaddr_in *peer, int timeout, int options);

/* Sends one datagram on a UDP channel: to its peer when connected, else to
 * peer, waiting for room no longer than the calling thread's deadline. 0, or -1 with vnerrno 81 (not UDP) or 2. */
int chanSendData(int chfd, char *buf, int len, struct sockaddr_in *peer);

/* Receives one datagram of at most len bytes on a UDP channel, waiting
 * timeout milliseconds (negative: receive at once; 0: no limit), and no
 * longer than the calling thread's deadline. An
 * unconnected channel stores the sender in peer. 0, or -1 with vnerrno 81 (not
 * UDP), 70 (wait failed), 12 (timed out), 5 (connected and the peer's port is
 * closed) or 2. */
int chanReceiveData(int chfd, char *buf, int len, struct sockaddr_in *peer, int timeout);

/* One synchronous exchange on a connected channel: writes in's len bytes (and,
 * when in->forw is another buffer, that block behind its 4-byte big-endian
 * length), then, when out is given, waits up to timeout milliseconds (0 or
 * less: no limit), and no longer than the calling thread's deadline, and
 * reads one reply: its header into outhdr, its body into
 * out->data (null when the body is empty; otherwise calloc'd and the caller's
 * to free) with out->len the body length. 0, or -1 with vnerrno 7 (write
 * failed), 70 (wait failed), 12 (timed out), 1 or 2 (header), 82 (body above
 * CHAN_MAX_BODY), 23 (no memory) or 2 (short body). */
int chanRPC(int chfd, Buffer *in, Buffer *out, struct VNHeader *outhdr, int timeout);

/* Exact-length blocking read and write on the channel's descriptor (the read
 * and write functions of the frame readers and writers). */
int chanRead_(int chfd, char *buf, int len);
int chanWrite_(int chfd, char *buf, int len);

/* Makes the channel's descriptor non-blocking and reads exactly len bytes,
 * waiting up to timeout seconds for each piece. len, or -1 (vnerrno 68 when
 * the descriptor cannot be made non-blocking). */
int chanReadNonBlock_(int chfd, char *buf, int len, int timeout);

/* Starts a non-blocking TCP connect to address:port (both in network order).
 * Returns the channel, CH_CONN with queues when connected at once, else
 * CH_PRECONN for chanPoll to finish; -1 with cherrno 5 (no slot) or 3 (connect
 * failed), or vnerrno 7 (no socket) or 23 (no memory). */
int chanOpen_(unsigned int address, unsigned short port, int options);

/* Adopts a connected descriptor as a CH_CONN TCP channel; CHAN_OP_NONBLOCK
 * makes it non-blocking, CHAN_OP_NOQUEUE leaves it without queues. Returns the
 * channel, or -1 with vnerrno 79 (no slot; descriptor left open), 7 (flags;
 * left open) or 23 (no memory; descriptor closed). */
int chanOpenSock_(int s, int options);

/* Accepts a connection on a CH_TYPE_PASSIVE channel and adopts it as a
 * non-blocking channel with queues; the caller's address in from. The new
 * channel, or -1 with vnerrno 81 (not a listening channel), 7 (accept failed)
 * or the adoption's error (the accepted descriptor is then closed). */
int chanAccept_(int chfd, struct sockaddr_in *from);

/* Closes the channel's descriptor, frees its queues with every buffer and
 * frees the slot. 0, or -1 with vnerrno 81 (out of range) or cherrno 9 (no
 * descriptor). */
int chanClose_(int chfd);
/* Close every open channel, or every one but chfd. */
void chanCloseAll_(void);
void chanCloseAllBut_(int chfd);

/* CHAN_MODE_NONBLOCK makes the channel non-blocking and gives it the queues it
 * lacks; any other mode makes it blocking. 0, or -1 with vnerrno 80 (out of
 * range or no descriptor), 7 (flags) or 23 (no memory). */
int chanSetMode_(int chfd, int mode);

/* Appends buf to the send queue; the channel frees it once sent. 0, or -1
 * with cherrno 8 (out of range) or 2 (no descriptor, still connecting, or no
 * queues). */
int chanEnqueue_(int chfd, Buffer *buf);

/* Takes the first buffer of the receive queue (a message: its 16 header bytes
 * and body) into *buf; the caller frees it. 0, or -1 with cherrno 8, 2 (as
 * above) or 10 (queue empty). */
int chanDequeue_(int chfd, Buffer **buf);

/* Take a channel out of polling and put it back in its earlier state. Numbers
 * out of range are ignored. */
void chanInactivate_(int chfd);
void chanActivate_(int chfd);

/* The channel's descriptor, or -1 (vnerrno 80 when out of range). */
int chanSock_(int chfd);

/* Polls the channels once, for timeout's whole seconds (null: no limit): moves
 * queued output, assembles incoming messages, finishes pending connects, and
 * leaves each channel's event bits in revents. Returns the number of channels
 * with events, or poll's result when that is 0 or less (-1 with vnerrno 91
 * when the poll arrays cannot be allocated), and points *chans at the table. A
 * failing channel gets CHAN_EV_EXCEPT and chanerr: 2 write failed, 7 a header
 * does not decode or announces a body above CHAN_MAX_BODY, 11 read failed or
 * end of file, 23 no memory; its owner closes it. */
int chanPoll(struct chanData **chans, struct timeval *timeout);

#ifdef __cplusplus
}

#include <cstddef>

#include "core/mallocptr.h"

namespace vorn {

/* Memory for reply bodies kept from one exchange to the next, for a caller
 * that is done with each body before it starts the next exchange: a large
 * reply then lands in memory already in place instead of a fresh allocation
 * the kernel has to fault in page by page while it copies. It keeps the size
 * of the largest body it took. */
class ReplyRoom {
public:
    /* At least n bytes of uncleared storage; null when memory runs out. */
    char *reserve(size_t n);
    size_t capacity() const { return capacity_; }

private:
    MallocPtr<char> data_;
    size_t capacity_ = 0;
};

/* chanRPC with the reply body read into room: on success *body points at its
 * *bodyLen bytes there (null for an empty body) until room's next use. Fails
 * as chanRPC does. */
int chanRPCInto(int chfd, Buffer *in, ReplyRoom &room, char **body, int *bodyLen, struct VNHeader *outhdr,
                int timeout);

}  // namespace vorn
#endif

#endif

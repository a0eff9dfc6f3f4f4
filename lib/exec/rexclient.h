/* The remote-execution client's lower level: sequence numbers, sending one
 * request, reading replies while setting aside task messages and the replies
 * of asynchronous requests, and the reply-code mapping. Library-internal. */
#ifndef VORN_EXEC_REXCLIENT_H
#define VORN_EXEC_REXCLIENT_H

#include <sys/time.h>

#include "core/xdr_frame.h"
#include "vorn/rex.h"

extern "C" {

/* The version of the last reply header ackReturnCode_ read; -1 before. */
extern int vnExeVersion;

/* The next request sequence number: 0 .. 65534, then 10 .. 65534 again. */
int nextRequestSN_(void);

/* Sends one request on s with all signals blocked (the mask is restored on
 * return): takes the next sequence number into currentSN, makes it the
 * connection's current number, writes the framed request (auth, when given,
 * ahead of the body that xdrFunc codes into reqBuf). With rd, waits up to
 * timeout (null: no limit) for the daemon to connect back to the listening
 * socket *rd; only a peer whose address is that of s's peer is taken, any
 * other connection is closed and the wait goes on. The accepted socket
 * replaces *rd (the listener is closed). 0, or -1 with vnerrno as the send
 * left it, 12 (time-out), 70 (wait failed) or 8 (accept failed). */
int callEXE(int s, int cmd, void *data, char *reqBuf, int reqLen, vnXdrCodec xdrFunc, int *rd,
            struct timeval *timeout, struct vnAuth *auth);

/* Waits for the reply to the connection's current sequence number and maps
 * its code: 0, or -1 with vnerrno set. */
int ackReturnCode_(int s);

/* Reads headers until the one whose refCode is seqno, queueing task messages
 * and completing asynchronous requests on the way. The reply's body is not
 * read. 0, or -1. */
int expectReturnCode_(int s, int seqno, struct VNHeader *repHdr);

/* Completes the pending request that replyHdr answers and returns its
 * handlers' result; -1 with vnerrno 33 (its body read and dropped) when no
 * request has that number, 23 or 2 when its body cannot be had. */
int ackAsyncReturnCode_(int s, struct VNHeader *replyHdr);

/* Reads the next header and its body whatever it answers; *reply gets the
 * body (malloc'd, null when empty; the caller frees it). 0, or -1: header
 * unreadable, vnerrno 91 (no memory for the body), 7 (short body), or the
 * mapped reply code. */
int ackReturnCode2_(int s, struct VNHeader *hdr, char **reply);

/* Queues one task message for taskID; a message for a task that is not
 * connected is read and dropped, -1. A negative s queues an I/O error. */
int enqueueTaskMsg_(int s, int taskID, struct VNHeader *msgHdr);

/* Sets vnerrno from a reply code and returns it (0 for success). */
int resRC2LSErr_(int code);

int rgetRusageCompletionHandler_(LS_REQUEST_T *req);

/* Sends a command request with request code cmd. The bill's filemask,
 * priority and limits are filled here. */
int sendCmdBill_(int s, int cmd, struct exeBill *cmdmsg, int *retsock, struct timeval *timeout);

int rsetenv_(const char *host, char **envp, int option);
int do_rstty1_(const char *host, int async);
int do_rstty2_(int s, int io_fd, int redirect, int async);

/* Terminal set-up on s from the terminal io_fd, waiting for the reply. */
int do_rstty_(int s, int io_fd, int redirect);

}  // extern "C"

namespace vorn {

// Reads the connect reply of host's connection s unless it was read: 0, or
// -1 with the connection closed and dropped.
int rexConnReply(const char *host, int s);

// Closes s and drops the connection of the host it belongs to.
void rexDropSocket(int s);

// Reads len body bytes into a new malloc'd buffer (null for 0) that grows as
// bytes arrive, so a header that claims more than the peer sends costs no
// more than what came: 0, -1 (short; errno set), -2 (no memory).
int rexReadBody(int s, unsigned len, char **out);

// Reads and drops len body bytes: 0, or -1 when they do not all arrive.
int rexDiscardBody(int s, unsigned len);

}  // namespace vorn

#endif

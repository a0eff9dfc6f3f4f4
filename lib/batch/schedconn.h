// The batch protocol's connection layer: daemon ports, connects with a
// time-out, one framed request and reply per call, retries while the
// scheduler restarts, replies read from open channels or plain sockets, and
// the credentials and CPU factors asked of the cluster-information daemon.
// Library-internal.
#ifndef VORN_BATCH_SCHEDCONN_H
#define VORN_BATCH_SCHEDCONN_H

#include "core/timeout.h"
#include "vorn/wire.h"

extern "C" {

// Flags of call_server.
#define CALL_SERVER_NO_WAIT_REPLY 0x1  // send only; no reply is read
#define CALL_SERVER_USE_SOCKET 0x2     // use the open channel in *connectedSock
#define CALL_SERVER_NO_HANDSHAKE 0x4   // skip the readiness handshake
#define CALL_SERVER_ENQUEUE_ONLY 0x8   // queue the request on the channel and return

// Daemon kinds of pingDaemon.
#define VN_DAEMON_JM 1
#define VN_DAEMON_SCHED 2
#define VN_DAEMON_SERVICE 3

// Request codes of the handshake.
#define READY_FOR_OP 1023
#define PREPARE_FOR_OP 1024

// Sender of a request's extra block; only its presence matters to
// call_server, which sends the block of postSndFuncArg itself.
typedef int (*vnPostSendFunc)(int s, struct lenData *block);

// The version of the last reply header read by getServerMsg.
extern int vnSchedVersion;

// A TCP channel to host:port (network order) connected within timeout
// seconds (0: no limit), or -1 with vnserrno 23 (unknown host), 50 (no
// channel), 61 (timed out), 62 (refused or unreachable) or 51.
int serv_connect(const char *host, unsigned short port, int timeout);

// One request and its reply: the reply body length (0 with
// CALL_SERVER_NO_WAIT_REPLY or CALL_SERVER_ENQUEUE_ONLY), -2 when no request
// was sent, -1 when the exchange failed after it; vnserrno says why.
// *rep_buf receives the body (malloc'd, the caller frees it; null when empty).
// With connectedSock the channel stays open and is stored there; otherwise it
// is closed. CALL_SERVER_USE_SOCKET and CALL_SERVER_ENQUEUE_ONLY both need
// connectedSock (else vnserrno 35 and -2).
int call_server(const char *host, unsigned short port, char *req_buf, int req_size, char **rep_buf,
                struct VNHeader *replyHdr, int conn_timeout, int recv_timeout, int *connectedSock,
                vnPostSendFunc postSndFunc, struct lenData *postSndFuncArg, int flags);

// One request to the scheduler (callSched) or the job service (callService)
// on the master host, tried again while the daemon restarts or cannot be
// reached, up to schedTries() tries. The reply body length or -1 with
// vnserrno set.
int callSched(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
              struct VNHeader *replyHdr, int *serverSock, vnPostSendFunc postSndFunc,
              struct lenData *postSndFuncArg);
int callService(const char *clusterName, char *request_buf, int requestlen, char **reply_buf,
                struct VNHeader *replyHdr, int *serverSock, vnPostSendFunc postSndFunc,
                struct lenData *postSndFuncArg);

// One request to the job manager of jmHost, without handshake or retry.
int cmdCallJM_(const char *jmHost, char *request_buf, int requestlen, char **reply_buf,
               struct VNHeader *replyHdr, int *serverSock);

// The try bound: VN_NTRIES as the process's first request found it, else
// 2147483647.
int schedTries(void);

// The master host's name, asked again while the cluster-information daemon
// does not answer, up to schedTries() tries; null with vnserrno 50.
char *getMasterName(void);

// Daemon ports in network order; 0 with vnserrno 53 when there is none.
unsigned short getSchedPort(void);
unsigned short getJmPort(void);
unsigned short getServicePort(void);

// The readiness handshake on channel s within timeout seconds: 0 when ready
// (or client is 0), else -1 with vnserrno 58, 50 or the daemon's answer.
int handShake_(int s, int client, int timeout);

// 0 when the daemon of that kind on hostname answers ready within 2 seconds,
// else -1 (vnserrno 40 for an unknown kind).
int pingDaemon(const char *hostname, int daemon);

// Closes a channel.
void closeSession(int serverSock);

// One exchange on an open channel with jf (may be null) as the extra block:
// the reply body length or -1 with vnserrno 50.
int callSchedChan(int chfd, char *req_buf, int req_size, char **reply_buf, struct VNHeader *reply_hdr,
                  struct lenData *jf);

// One further reply on an open channel within timeout seconds: the header's
// reserved field, or -1 with vnserrno 64 (no channel), 50 (read failed) or 46
// (empty reply; the channel is then closed).
int readNextPacket(char **msgBuf, int timeout, struct VNHeader *hdr, int serverSock);

// One reply from a plain socket: the body length, or -1 with vnserrno 51, 58,
// 57 (body above 16 MiB) or 52; every failure closes the socket.
int getServerMsg(int serverSock, struct VNHeader *replyHdr, char **rep_buf);

// Fills the vnAuth of an administration request: for the scheduler on the
// master when toHost is null (-1 when the master or the cluster name cannot
// be found), else for the job manager of toHost. -1 with vnserrno 50 when the
// credentials cannot be made.
int getAuthTokens(struct vnAuth *auth, const char *toHost);

// 0 when the reply reports success, else -1.
int ackJMReturnCode(struct VNHeader *hdr);

// The CPU factor of a host (name 1) or of a host model, asked again while the
// cluster-information daemon does not answer; null with vnserrno 50.
float *getCpuFactor(const char *host, int name);

// The first reply stored in the estream snapshot file filename: its body
// length, or -1 with vnserrno 64 (no such file), 58 or 57. The descriptor goes
// to *fd for readEstreamNext; the caller closes it.
int readEstream(const char *filename, char **reply_buf, struct VNHeader *replyHdr, int *fd);
int readEstreamNext(char **reply_buf, struct VNHeader *replyHdr, int fd);

}  // extern "C"

namespace vorn {

// serv_connect, handShake_ and call_server with their time-outs as Timeouts,
// which is how the connection layer carries them down to the channel.
int connectServer(const char *host, unsigned short port, Timeout timeout);
int handShake(int s, int client, Timeout timeout);
int callServer(const char *host, unsigned short port, char *req_buf, int req_size, char **rep_buf,
               struct VNHeader *replyHdr, Timeout connTimeout, Timeout recvTimeout, int *connectedSock,
               vnPostSendFunc postSndFunc, struct lenData *postSndFuncArg, int flags);

// The wait for a reply of the job manager: the receive time-out, 30 seconds
// while none is configured.
Timeout jobManagerRecvTimeout();

}  // namespace vorn

#endif

/* The request path to the cluster-information daemon: one entry point that
 * frames a request, finds the master over UDP, talks to it over UDP or TCP,
 * follows redirections and maps reply codes to error numbers. The sockets,
 * the master's addresses and the time-outs live for the process.
 * Library-internal. */
#ifndef VORN_CORE_LSREQUEST_H
#define VORN_CORE_LSREQUEST_H

#include <netinet/in.h>

#include "lsclient/clusterinfo_xdr.h"
#include "core/timeout.h"
#include "core/xdr_frame.h"

extern "C" {

/* Request codes of the cluster-information protocol that this library sends. */
enum limReqCode {
    LS_GET_CLUSNAME = 4,
    LS_GET_MASTINFO = 5,
    LS_GET_HOSTINFO = 6,
    LS_GET_CPUF = 7,
    LS_GET_INFO = 8,
    LS_GET_CLUSINFO = 9,
    LS_GET_RESOUINFO = 13,
    LS_GET_MASTINFO2 = 16,
    LS_GET_SFS = 18,
    LS_GET_HOSTBYNAME = 19,
    LS_GET_HOSTBYADDR = 20
};

/* Reply codes of the cluster-information daemon, carried in a reply header's
 * opCode. */
#define VNE_NO_ERR_EX 1
#define VNE_WRONG_MASTER 2
#define VNE_INVALID_RESREQ 3
#define VNE_NO_OKHOST 4
#define VNE_NO_ELHOST_EX 5
#define VNE_INVALID_DATA 6
#define VNE_INVALID_REQ_CODE 7
#define VNE_MASTER_UNKNW 8
#define VNE_DENIED 9
#define VNE_IGNORED 10
#define VNE_UNKWN_HOST 11
#define VNE_UNKWN_MODEL 12
#define VNE_LOCKED_AL 13
#define VNE_NOT_LOCKED 14
#define VNE_INVALID_SERVID_EX 15
#define VNE_NAUTH_HOST 16
#define VNE_UNKWN_RNAME 17
#define VNE_UNKWN_RVAL 18
#define VNE_NO_ELCLUST 20
#define VNE_NO_MEM_EX 21
#define VNE_INVALID_FILTER 22
#define VNE_INVALID_RESOURCE_EX 23
#define VNE_NO_RESOURCE_EX 24
#define VNE_KWN_MIGRANT 25
#define VNE_MIGRANT_DENIED 26

/* A reply code with no error number of its own is reported as this plus the
 * code. */
#define VNE_UNMAPPED_BASE 10000

/* Option bits of callLim_. */
#define LIM_SEND_ONLY 0x1      /* UDP: send and do not wait for a reply */
#define LIM_LOCAL 0x2          /* ask the local daemon unless server hosts are configured */
#define LIM_TCP 0x4            /* TCP to the master */
#define LIM_KEEP_CONN 0x8      /* TCP: keep the connection open after the reply */
#define LIM_SKIP_OWN_HOST 0x40 /* server-hosts round: do not ask the own host first */

/* Slots of sockIds_ and limchans_. */
enum {
    LIM_SLOT_LOCAL = 0,      /* the local daemon, 127.0.0.1 */
    LIM_SLOT_MASTER_UDP = 1, /* the master over UDP */
    LIM_SLOT_NAMED = 2,      /* a host asked by name, and the server-hosts round */
    LIM_SLOT_MASTER_TCP = 3  /* the master over TCP; address 0 until known */
};

/* Largest datagram a reply may be. */
#define LIM_UDP_REPLY_MAX 0x4000

extern struct sockaddr_in sockIds_[4];
extern int limchans_[4];
/* The master last announced by a daemon. */
extern struct masterInfo masterInfo_;

/* Sends reqCode with dsend coded by xdr_sfunc (both null: no body) and decodes
 * the reply body into drecv with xdr_rfunc (null: not decoded). host names a
 * host to ask over UDP instead of the master; hdr, when given, receives the
 * reply header on success. Every wait of the call ends by the calling
 * thread's deadline (vorn::CallDeadline), if it has one. 0, or -1 with vnerrno
 * set. */
int callLim_(int reqCode, void *dsend, vnXdrCodec xdr_sfunc, void *drecv, vnXdrCodec xdr_rfunc,
             char *host, int options, struct VNHeader *hdr);

/* Sets up the daemon's addresses on the first request. 0, or -1 with vnerrno
 * 26 (no usable port) or the parameter fill's error. */
int initLimSock_(void);

/* A UDP client channel, connected to address when one is given; -1 on
 * failure. */
int createLimSock_(struct sockaddr_in *address);

/* Receives one datagram of at most LIM_UDP_REPLY_MAX bytes on the channel,
 * waiting up to conntimeout_ seconds and no longer than the calling thread's
 * deadline (vorn::CallDeadline). The number of bytes, or -1 with vnerrno
 * 12 (time-out), 70 (wait failed) or 2. */
int rcvreply_(int chan, char *buffer);

/* Sets vnerrno from a daemon's reply code. */
void err_return_(int code);

}  // extern "C"

/* The connect time-out and the wait for a datagram (5 seconds until read),
 * and the wait for a TCP reply (30 seconds until read). Under a deadline of
 * the calling thread (vorn::CallDeadline) each wait also ends by it, and a TCP
 * reply has no bound of its own unless VN_API_RECVTIMEOUT sets one. */
extern vorn::Timeout conntimeout_;
extern vorn::Timeout recvtimeout_;

namespace vorn {

/* Makes the announced master the target of later UDP and TCP requests,
 * closing the channels to the previous one. */
void lsTakeMaster(const struct masterInfo *master);

/* The UDP port of the daemon (host order) once set up, else 0. */
unsigned short lsUdpPort();

}  // namespace vorn

#endif

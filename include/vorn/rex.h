/* The remote-execution client: the request and reply codes of the execution
 * daemon, the records its requests carry, and the calls that connect to it,
 * send requests, exchange task messages and wait for replies.
 *
 * Threading: the client keeps process-wide tables (connections, tasks,
 * pending requests) and no lock; one thread at a time may be inside these
 * calls, as for the rest of the library. Results marked library-owned are
 * overwritten by the next call of the same function. */
#ifndef VORN_REX_H
#define VORN_REX_H

#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <termios.h>
#include <sys/ioctl.h>

#include "vorn/rusage.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request codes, sent in a request header's opCode. */
VN_WIRE_ENUM(resCmd) {
    EXE_CONNECT = 1,
    EXE_SERVER = 2,
    EXE_EXEC = 3,
    EXE_SETENV = 4,
    EXE_INITTTY = 5,
    EXE_RKILL = 6,
    EXE_CONTROL = 7,
    EXE_CHDIR = 8,
    EXE_GETPID = 9,
    EXE_RUSAGE = 10,
    EXE_NONEXE = 11,
    EXE_DEBUGREQ = 12,
    EXE_ACCT = 13,
    EXE_SETENV_ASYNC = 14,
    EXE_INITTTY_ASYNC = 15,
    EXE_RMI = 99
};

/* Reply codes, sent in a reply header's opCode. */
VN_WIRE_ENUM(exeAck) {
    EXEE_OK = 0,
    EXEE_SIGCHLD = 1,
    EXEE_NOMORECONN = 2,
    EXEE_INVALIDUSER = 3,
    EXEE_ROOTSECURE = 4,
    EXEE_DENIED = 5,
    EXEE_REQUEST = 6,
    EXEE_CALLBACK = 7,
    EXEE_NOMEM = 8,
    EXEE_FATAL = 9,
    EXEE_PTYMASTER = 10,
    EXEE_PTYSLAVE = 11,
    EXEE_SOCKETPAIR = 12,
    EXEE_FORK = 13,
    EXEE_REUID = 14,
    EXEE_CWD = 15,
    EXEE_INVCHILD = 16,
    EXEE_KILLFAIL = 17,
    EXEE_VERSION = 18,
    EXEE_DIRW = 19,
    EXEE_NOVN_HOST = 20,
    EXEE_NOCLIENT = 21,
    EXEE_RUSAGEFAIL = 22,
    EXEE_EXE_PARENT = 23,
    EXEE_FILE = 24,
    EXEE_NOVCL = 25,
    EXEE_NOSYM = 26,
    EXEE_VCL_INIT = 27,
    EXEE_VCL_SPAWN = 28,
    EXEE_EXEC = 29,
    EXEE_ERROR_LAST = 30
};

/* A reply code outside the mapped ones leaves vnerrno at this base plus the
 * code. */
#define VN_EXE_UNKNOWN_ACK_BASE 10000

/* Limits of the records below. */
#define VN_EXE_PATHLEN 4096    /* characters of a directory or file name */
#define VN_EXE_UMAPLEN 32      /* characters of a user map */
#define VN_EXE_PASSWDLEN 32    /* bytes of a password block */
#define VN_EXE_HOSTLEN 64      /* characters of a forwarded display's host */
#define VN_EXE_NLIMITS 11      /* limits of a command request */
#define VN_EXE_NCC 18          /* control characters of a terminal set-up */
#define VN_EXE_NSPEEDS 16      /* rows of the terminal speed table */

/* Whose id a signal or usage request names. */
#define EXE_WHATID_TASK 1
#define EXE_WHATID_PID 2

/* Request sequence numbers run 0 .. VN_EXE_SEQ_MAX, then start again at
 * VN_EXE_SEQ_RESTART. */
#define VN_EXE_SEQ_MAX 65534
#define VN_EXE_SEQ_RESTART 10

/* Connect request body, behind the authentication record. */
struct exeConnect {
    struct lenData eexec;                     /* always sent empty */
    char passwd[VN_EXE_PASSWDLEN];            /* password block, 64 hex digits on the wire */
    char umap[VN_EXE_UMAPLEN + 1];
};

/* Command request. argv is null-terminated; a decoder allocates it and its
 * strings (release with the codec in free mode). */
struct exeBill {
    unsigned short retport;                   /* network order */
    int rpid;
    int filemask;
    int priority;
    int options;
    char cwd[VN_EXE_PATHLEN + 1];
    char **argv;
    struct vnLimit vnLimits[VN_EXE_NLIMITS];
    int rppid;
};

/* Environment to set: null-terminated "NAME=value" entries. */
struct exeSetenv {
    char **env;
};

/* Terminal set-up: attributes and window size. */
struct exeStty {
    struct termios termattr;
    struct winsize ws;
};

struct exeRKill {
    int rid;
    int whatid;
    int signal;                               /* portable signal number */
};

struct exeRusage {
    int rid;
    int whatid;
    int options;
};

struct exeChdir {
    char dir[VN_EXE_PATHLEN + 1];
};

struct exeControl {
    int opCode;
    int data;
};

struct exePid {
    int rpid;
    int pid;
};

struct exeSignal {
    int pid;
    int sigval;
};

struct ttConnect {
    int rpid;
    int exitStatus;
    int terWhiPendStatus;
};

/* Status of a remote task; ss and ru travel only when ack is EXEE_SIGCHLD. */
struct ttStatus {
    int ack;
    int ss;
    struct rusage ru;
};

/* Forwarded display. */
struct resSshX {
    char execHost[VN_EXE_HOSTLEN + 1];
    int exePid;
    int exePort;
};

/* A list of files; names and dir are allocated by a decoder. */
struct rfiles {
    int nfiles;
    char **fileNames;
    char *dir;
};

struct ropenReq {
    char *fn;
    int flags;                                /* host open flags */
    int mode;
};

struct rrdwrReq {
    int fd;
    int len;
};

struct rlseekReq {
    int fd;
    int whence;                               /* host origin */
    VN_LONG_INT offset;
};

struct rmkdirReq {
    char *fn;
    int mode;
};

/* Kinds of task message. */
#define LSTMSG_DATA 0
#define LSTMSG_IOERR 1
#define LSTMSG_EOF 2

/* One pending asynchronous request. The caller owns the record and frees it
 * with lsReqFree_ once it is completed. */
typedef struct lsRequest LS_REQUEST_T;
typedef int (*requestCompletionHandler)(LS_REQUEST_T *req);
typedef int (*appCompletionHandler)(LS_REQUEST_T *req, void *appExtra);
struct lsRequest {
    int tid;
    int seqno;
    int connfd;
    int rc;                                   /* the reply's exeAck */
    int completed;
    void *extra;
    void *replyBuf;
    int replyBufLen;
    requestCompletionHandler replyHandler;
    appCompletionHandler appHandler;
    void *appExtra;
};

/* One connection as _findmyconnections_ hands it out. */
struct connectEnt {
    char *hostname;
    int csock[2];
};

/* Set-up and connections. */

/* Reads the parameters and creates the client's tables. Returns num, or -1:
 * vnerrno as initenv_ left it, 23 (memory), 27 (VN_EXE_PORT is not a whole
 * decimal number, blanks before it and a sign allowed, or is 0 in its low
 * 16 bits). On a failure a root process gives up root (setuid to its real
 * user) unless options has bit 0 set; a failed setuid is logged at LOG_ERR. */
int vnInitRex(int num, int options);

/* The socket of the connection to host, connected and authenticated when
 * there is none yet (the daemon's connect reply is read by the first
 * request). -1 with vnerrno 46 (unknown host), 69 (connect failed), 23, or
 * what authentication or sending set. */
int vnConnect(const char *host);

/* Reads the connect reply of host's connection unless already read. 0, or
 * -1 (no connection, or the daemon refused: the connection is then gone). */
int lsConnWait_(const char *host);

/* True when host resolves and has a connection. */
int vnIsConnected(const char *host);

/* The names of the connected hosts, null-terminated. Library-owned. Null with
 * vnerrno 23 when memory runs out. */
char **vnFindConnections(void);

/* Requests on a host's connection. Each returns 0 or -1 with vnerrno set:
 * 3 for a bad argument, 42 when the connection is lost or (for the calls
 * that do not connect) was never made, 2 when a reply cannot be read, or the
 * error number the daemon's reply code maps to (10000 plus a code the
 * library does not know). Transport failures close the connection; so do
 * most refusals, as said per call. */

/* Sets the remote environment (null-terminated "NAME=value" entries; null
 * sends nothing), connecting first when needed. vnRsetenv waits for the
 * reply (a refusal closes the connection), vnRsetenvAsync does not. */
int vnRsetenv(const char *host, char **envp);
int vnRsetenvAsync(const char *host, char **envp);

/* Sets the remote working directory, connecting first when needed. dir must
 * be absolute ("/..."), have a drive colon as second character, or start
 * with two backslashes, and fit VN_EXE_PATHLEN - 1 characters (else vnerrno
 * 3, nothing sent). A refusal keeps the connection: -2 when the daemon
 * answers that the directory may not be accessible (vnerrno 55), else -1. */
int vnRchdir(const char *host, const char *dir);

/* Does nothing; 0. */
int vnRstty(const char *host);

/* Sends the terminal settings of standard input (or, when it is no
 * terminal, standard output), captured once per process, waiting for the
 * reply or not. 0 without sending when neither is a terminal. */
int rstty_(const char *host);
int rstty_async_(const char *host);

/* Usage of a process on a connected host, into ru (caller-owned; the
 * decoded arrays belong to the caller too, release them with freeJUsage).
 * Option bit 0 asks the daemon for it through the request's options word.
 * The asynchronous forms return the pending request (null on failure) for
 * the caller to complete with lsReqWait_, or in passing with any other wait
 * on any connection, and to free with lsReqFree_; its appHandler runs with
 * (request, appExtra) on completion. */
int lsGetRProcRusage(const char *host, int pid, struct jRusage *ru, int options);
LS_REQUEST_T *lsGetIRProcRusage_(const char *host, int tid, int pid, struct jRusage *ru,
                                 appCompletionHandler appHandler, void *appExtra);

/* The same for a remote task (options 0 or with bit 0: rpid is a task id,
 * otherwise a process id), on the task's connection. */
LS_REQUEST_T *lsIRGetRusage_(int rpid, struct jRusage *ru, appCompletionHandler appHandler,
                             void *appExtra, int options);
int lsRGetRusage(int rpid, struct jRusage *ru, int options);

/* Usage of a remote task, read from the very next reply on the task's
 * connection, whatever request that reply answers: a stray asynchronous
 * reply or task message arriving first is taken for it. A new record owned
 * by the caller (release with freeJUsage and free), or null: vnerrno 91 (no
 * memory for the reply), 7 (short reply; the connection is closed), 1 (the
 * reply does not decode) or the mapped reply code. */
struct jRusage *vnGetResourceUsage(int taskid);

/* Sends signal sig (0 to 64, host numbering) to rid on a connected host:
 * options bit value 1 names a task, 2 a process; a refusal closes the
 * connection unless bit value 4 is set. lsRSig_ with a null host sends to
 * every connected host (rid 0), stopping at the first failure; options 0
 * mean 1. vnRkill signals a remote task, or every connected host when rtid
 * is 0. */
int sendSig_(const char *host, int rid, int sig, int options);
int lsRSig_(const char *host, int rid, int sig, int options);
int vnRkill(int rtid, int sig);

/* Task messages. The options arguments have no effect.
 * lsMsgSnd_ sends len bytes to a connected task and waits for the daemon's
 * acknowledgement: len, or -1 (vnerrno 42 and the connection closed on a
 * broken pipe). lsMsgSnd2_ does the same with request code opcode on the
 * caller's socket, which it sets to -1 on a broken pipe (the connection
 * the socket belongs to is dropped as well).
 * lsMsgRdy_: 1 and the length of the task's first queued message, 0 when
 * none is queued, -1 for an unknown task.
 * lsMsgRcv_: the next message of the task into buffer, waiting for one: its
 * length, 0 at the end of file, or -1 (vnerrno 43 after the end of file or
 * for an unknown task, 2 when the message is longer than len, which loses
 * it, 42 when the connection is gone).
 * lsMsgWait_: waits (timeout null: without limit) until one of the tasks has
 * a message or one of the descriptors (below the process's select width) is
 * readable, setting the counts and marking outFdArray; replies of
 * asynchronous requests that arrive meanwhile complete them. A count passed
 * as null is not set, but what it would count still ends the wait (with at
 * least one count given). 0, or -1. */
int lsMsgSnd_(int taskid, char *buffer, int len, int options);
int lsMsgSnd2_(int *sock, int opcode, char *buffer, int len, int options);
int lsMsgRdy_(int taskid, int *msgLen);
int lsMsgRcv_(int taskid, char *buffer, int len, int options);
int lsMsgWait_(int inTidCnt, int *tidArray, int *rdyTidCnt, int inFdCnt, int *fdArray,
               int *rdyFdCnt, int *outFdArray, struct timeval *timeout, int options);

/* Completes one request by reading replies on its connection: 0 (also for
 * one already completed), or -1 (a null request, a failed read, or its
 * handlers' failure). */
int lsReqWait_(LS_REQUEST_T *req, int options);

/* 1 when req is completed, else 0. */
int lsReqTest_(LS_REQUEST_T *req);

/* Frees a request, taking it out of the pending ones if its reply has not
 * come. Null does nothing. */
void lsReqFree_(LS_REQUEST_T *req);

/* Opens cmd (an existing file) as a pipe through the shell, for reading
 * (type "r") or writing ("w"), and waits, up to timeout (null: no limit),
 * until it can be read. The command runs in a process group of its own.
 * Null: cmd does not exist or type is neither (vnerrno untouched), the pipe
 * or the process cannot be made, the wait timed out (12) or failed (70);
 * after a time-out or a failed wait the command's process group has been
 * killed and the command reaped. 23 when memory runs out.
 * vnPclose closes a stream of vnPopen and waits for its command to end: the
 * command's wait status, or -1 for a null stream or one vnPopen did not
 * hand out (left open). */
FILE *vnPopen(const char *cmd, const char *type, struct timeval *timeout);
int vnPclose(FILE *stream);

/* Opens a pool of num sockets (15 when num is 0 or less or above 256) at
 * descriptors 20, 21, ...; a target descriptor already in use stops the pool
 * there (vnerrno 7). The number opened, or -1 when none. */
int opensocks_(int num);

#ifdef __cplusplus
}
#endif

#endif

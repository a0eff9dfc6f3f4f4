/* The remote-execution client's process-wide tables: one connection per
 * execution host, the index from sockets to hosts, the flags telling which
 * connect replies were read, the task table with each task's incoming
 * messages, and the records of asynchronous requests. Library-internal. */
#ifndef VORN_EXEC_REXTABLES_H
#define VORN_EXEC_REXTABLES_H

#include "lsqueue.h"
#include "vorn/rex.h"

extern "C" {

/* Buckets of the task table; a task lies in bucket (id modulo this). */
#define NTID_BUCKETS 23

/* Words of the connect-reply flags: one bit per descriptor below
 * CONN_OK_WORDS * 32. A descriptor beyond reads as clear. */
#define CONN_OK_WORDS 1563

/* A connection: its socket, a second socket, the current sequence number;
 * each -1 until set. */
struct connRecord {
    int sock;
    int sock2;
    int seqno;
};

/* One task message. */
typedef struct lsTMsgHdr {
    int type;                                 /* LSTMSG_DATA, LSTMSG_IOERR, LSTMSG_EOF */
    char *msgPtr;                             /* owned, or null */
    int len;
} lsTMsgHdr;

/* One remote task. host is owned; tMsgQ is null for a task registered
 * without messages. */
struct tid {
    int rtid;
    int sock;                                 /* -1 once the connection is lost */
    char *host;
    struct lsQueue *tMsgQ;
    int isEOF;
    int refCount;
    int pid;
    unsigned short taskPort;
    struct tid *link;
};

/* The pending asynchronous requests (comparison lsReqCmp_), made by
 * vnInitRex. */
extern struct lsQueue *requestQ;

/* Connection table and socket index. */
void initconntbl_(void);
void inithostsock_(void);

/* Finds or adds host's record; each of sock1, sock2, seqno that is 0 or more
 * replaces the stored value; a sock1 of 0 or more also enters the index.
 * 0, or -1 with vnerrno 23. */
int connected_(const char *host, int sock1, int sock2, int seqno);

/* Adds an index entry at the head. Ends the process with status 255 (after
 * logging) when memory runs out. */
void hostIndex_(const char *host, int sock);
int delhostbysock_(int sock);

/* Copies the host of sock's newest index entry into name, which must hold
 * VN_HOSTNAME_SIZE bytes (a longer name is cut). An unindexed socket writes
 * "VN_HOST_NULL" and gives -1; a null name gives -1. */
int gethostbysock_(int sock, char *name);

struct connRecord *_gethostdata_(const char *host);

/* The record of the host that sock's newest index entry names, without
 * resolving the name again; null when there is none. */
struct connRecord *connRecordBySock_(int sock);
int _isconnected_(const char *host, int *socks);
int _getcurseqno_(const char *host);
void _setcurseqno_(const char *host, int seqno);

/* Takes host's entry out of the table and the index and returns its socket,
 * or -1 when host does not resolve or has no entry. */
int getConnectionNum_(const char *host);

/* A library-owned array of the connections, valid until the next call; the
 * count (0 when none). */
int _findmyconnections_(struct connectEnt **connectList);

/* Connect-reply flags. */
void connOkClearAll_(void);
int connOkTest_(int sock);
void connOkSet_(int sock);
void connOkClear_(int sock);

/* Task table. */
int tid_register(int taskid, int socknum, unsigned short taskPort, const char *host, int doTaskInfo);
int tid_remove(int taskid);
struct tid *tid_find(int taskid);
struct tid *tidFindIgnoreConn_(int taskid);
void tid_lostconnection(int socknum);
int tidSameConnection_(int socknum, int *ntids, int **tidArray);
void tMsgDestroy_(void *msg);

/* Requests. */
LS_REQUEST_T *lsReqHandCreate_(int tid, int seqno, int connfd, void *extra,
                               requestCompletionHandler replyHandler, appCompletionHandler appHandler,
                               void *appExtra);

/* 0 when the request's seqno equals *(int *)value, -1 when lower, 1 when
 * higher. */
int lsReqCmp_(void *value, void *request, void *hint);

/* Connection loss: drops host's entry and index entry, marks its tasks
 * disconnected and clears its connect-reply flag. The caller closes the
 * socket. */
void _lostconnection_(const char *host);

}  // extern "C"

#endif

/* Error reporting of the base library: the process-wide error number and its
 * message table. */
#ifndef VORN_ERROR_H
#define VORN_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Error numbers of the remote-execution client (rows of vnErrMsg). */
#define VNE_BAD_XDR 1
#define VNE_MSG_SYS 2
#define VNE_BAD_ARGS 3
#define VNE_SOCK_SYS 7
#define VNE_ACCEPT_SYS 8
#define VNE_TIME_OUT 12
#define VNE_MALLOC 23
#define VNE_EXE_NREG 27
#define VNE_EXE_NOMORECONN 28
#define VNE_EXE_BADUSER 29
#define VNE_EXE_ROOTSECURE 30
#define VNE_EXE_DENIED 31
#define VNE_EXE_PROTOCOL 33
#define VNE_EXE_CALLBACK 34
#define VNE_EXE_NOMEM 35
#define VNE_EXE_FATAL 36
#define VNE_EXE_PTY 37
#define VNE_EXE_SOCKETPAIR 38
#define VNE_EXE_FORK 39
#define VNE_LOSTCON 42
#define VNE_EXE_INVCHILD 43
#define VNE_EXE_KILL 44
#define VNE_BAD_HOST 46
#define VNE_EXE_VERSION 52
#define VNE_EXE_DIR 54
#define VNE_EXE_DIRW 55
#define VNE_EXE_NOVNHOST 57
#define VNE_LIMIT_SYS 63
#define VNE_CONN_SYS 69
#define VNE_SELECT_SYS 70
#define VNE_AUTH_FAILED 77
#define VNE_EXE_RUSAGE 84
#define VNE_EXE_PARENT 87
#define VNE_NO_MEMORY_SYS 91

/* The base library's error number: 0 means no error. A failing function stores
 * a row number of vnErrMsg here and returns -1 or a null pointer; a successful
 * one leaves it unchanged. */
extern int vnerrno;

/* The constant message table, indexed by error number, and its size (99). */
extern const char *const vnErrMsg[];
extern const int vnNerr;

/* Text of the current vnerrno. Rows that name a failed system call get the
 * system's text for errno appended. Out-of-range numbers give "Error %d".
 * The result is owned by the library and overwritten by the next call. */
const char *vnSysMsg(void);

/* Writes usrMsg and ": " (when usrMsg is not null), the vnSysMsg text and a
 * newline to standard error. */
void vnPerror(const char *usrMsg);

#ifdef __cplusplus
}
#endif

#endif

/* Error reporting of the base library: the process-wide error number and its
 * message table. */
#ifndef VORN_ERROR_H
#define VORN_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The base library's error number: 0 means no error. A failing function stores
 * a row number of vnErrMsg here and returns -1 or a null pointer; a successful
 * one leaves it unchanged. */
extern int vnerrno;

/* Rows of vnErrMsg that callers test by name. */
#define VN_ERR_NOMEM 23      /* "Memory allocation failed" */
#define VN_ERR_BADCONF 67    /* "Invalid syntax in vn.conf" */
#define VN_ERR_NOFILE 78     /* "Cannot open file" */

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

/* The library's logger: levels, level masks, debug classes and the calls that
 * write log lines to standard error, a log file or the system log. */
#ifndef VORN_LOG_H
#define VORN_LOG_H

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels 0 to 7 are the system log's (LOG_EMERG .. LOG_DEBUG from <syslog.h>);
 * three finer debug levels follow. Bit n of a level mask lets level n through. */
#define LOG_DEBUG1 8
#define LOG_DEBUG2 9
#define LOG_DEBUG3 10

/* Debug classes: bits of logclass. A caller tests its class bit before it
 * writes a debug line; the writer itself applies only the level mask. */
#define LC_SCHED    0x00000001
#define LC_EXEC     0x00000002
#define LC_TRACE    0x00000004
#define LC_COMM     0x00000008
#define LC_RPC      0x00000010
#define LC_FAIR     0x00000020
#define LC_FILE     0x00000080
#define LC_AUTH     0x00000200
#define LC_DEP      0x00000400
#define LC_SIGNAL   0x00001000
#define LC_PS       0x00004000
#define LC_SYS      0x00008000
#define LC_JLIMIT   0x00010000
#define LC_PEND     0x00080000
#define LC_LOADINDX 0x00200000
#define LC_JGRP     0x00400000
#define LC_JARRAY   0x00800000
#define LC_MPI      0x01000000
#define LC_ELS      0x02000000
#define LC_SWITCH   0x04000000
#define LC_PERFM    0x08000000
#define LC_SS       0x10000000

/* The debug classes that are on, and the batch client's timing level. */
extern int logclass;
extern int timinglevel;

/* Writes one log line at a level from 0 to 10 with printf conventions; a line
 * whose level is outside that range, or whose bit is not in the level mask,
 * is dropped. Besides the printf directives the format may hold "%M" (the
 * vnSysMsg text), or else "%m" or "%k" (the system's text for errno at entry);
 * only the first such directive is expanded this way. A line that the log
 * file cannot take (unusable, unopenable, or a write that fails, as on a full
 * disk) goes to the system log instead. Never fails visibly. */
void vnSysLog(int level, const char *format, ...);
void vvnSysLog(int level, const char *format, va_list ap);

/* Writes one line, without a level label, to the given stream. */
void vnErrLog(FILE *stream, const char *format, ...);

/* Stores mask as the level mask and hands it to the system log; returns the
 * system log's previous mask. */
int vnSetLogMask(int mask);

/* Chooses the destination of later lines: standard error when use_stderr is
 * non-zero; else the file "<path>/<ident>.<host>.log" when path is given and
 * the file can be used (absent, or a regular file with one link; never a
 * symbolic link), or, when it cannot be opened, the same name in the library's
 * temporary directory; else the system log under ident cut to 9 characters.
 * logMask names a level mask ("LOG_ERR" ...); null means LOG_INFO's mask and
 * an unknown name LOG_WARNING's, which is then reported at LOG_ERR unless the
 * destination is standard error. The library keeps its own copy of ident. */
void vnOpenLog(const char *ident, const char *path, int use_stderr, const char *logMask);

/* Closes the connection to the system log when it is the destination. */
void vnCloseLog(void);

/* Forgets the log file, so that later lines go to the system log. */
void vnCloseLog_ext(void);

/* Gives the log file to owner uid and group number uid: 0 on success (and
 * always when logging to standard error), -1 on failure. */
int vnLogChown(int uid);

#ifdef __cplusplus
}
#endif

#endif

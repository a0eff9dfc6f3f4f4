/* Batch pseudo-signals: named actions on a job (checkpoint, suspend or resume
 * for a reason, terminate for a reason), each a negative number with a real
 * signal that carries it out by default. */
#ifndef VORN_BATCH_SIGNALS_H
#define VORN_BATCH_SIGNALS_H

#include "vorn/batch_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pseudo-signal values; row i of the table holds -i, row 0 SIG_NULL. */
#define SIG_NULL (-65535)
#define SIG_CHKPNT (-1)
#define SIG_CHKPNT_COPY (-2)
#define SIG_DELETE_JOB (-3)
#define SIG_SUSP_USER (-4)
#define SIG_SUSP_LOAD (-5)
#define SIG_SUSP_WINDOW (-6)
#define SIG_SUSP_OTHER (-7)
#define SIG_RESUME_USER (-8)
#define SIG_RESUME_LOAD (-9)
#define SIG_RESUME_WINDOW (-10)
#define SIG_RESUME_OTHER (-11)
#define SIG_TERM_USER (-12)
#define SIG_TERM_LOAD (-13)
#define SIG_TERM_WINDOW (-14)
#define SIG_TERM_OTHER (-15)
#define SIG_TERM_RUNLIMIT (-16)
#define SIG_TERM_DEADLINE (-17)
#define SIG_TERM_PROCESSLIMIT (-18)
#define SIG_TERM_FORCE (-19)
#define SIG_KILL_REQUEUE (-20)
#define SIG_TERM_CPULIMIT (-21)
#define SIG_TERM_MEMLIMIT (-22)

/* The table, VN_QUEUE_NSIGS rows (a queue's sigMap is indexed the same way):
 * names, values and the host signal that carries each out by default. */
extern const char *const vnSignalSymbol[VN_QUEUE_NSIGS];
extern const int vnSignalMap[VN_QUEUE_NSIGS];
extern const int defaultSigValue[VN_QUEUE_NSIGS];

/* The value of a signal text: for a real signal ("TERM", "SIGTERM" or a
 * number from 1 to 65) its HOST number; else the pseudo-signal whose name
 * equals the text exactly; INFINIT_INT for null, empty or unknown text.
 * A host number is not a portable one: pass it through sig_encode before
 * naming it with getVnSigSymbol. */
int sigNameToValue_(const char *sigString);

/* The name of a value: values of 0 and above are read as PORTABLE signal
 * numbers (so host 19, STOP, names "CHLD"; encode a host number with
 * sig_encode first), "UNKNOWN" above 30; -1 to -22 the pseudo-signal's name;
 * "UNKNOWN" below -22. The result is owned by the library and overwritten by
 * the next call. */
char *getVnSigSymbol(int sigValue);

/* The signal that carries out sigValue. For the suspend, resume and
 * terminate pseudo-signals: the table's default when actCmd is null or
 * empty, else the signal actCmd names, or sigValue itself when actCmd names
 * none (or names a checkpoint). Any other value is returned unchanged. */
int getDefSigValue_(int sigValue, const char *actCmd);

/* 1 for the termination pseudo-signals (-12 to -22) and SIG_DELETE_JOB. */
int isSigTerm(int sigValue);

/* 1 for the suspensions (-4 to -7). */
int isSigSusp(int sigValue);

/* The mark in a queue's sigMap, at the row of a suspension pseudo-signal,
 * that a suspension for that reason terminates the job. */
#define SIGMAP_TERMINATE (-10)

/* Whether a queue's signal map turns the suspension named "WINDOW", "USER" or
 * "LOAD" into termination: 1 when its row is set, 0 otherwise and for any
 * other name. */
int terminateWhen_(const int *sigMap, const char *name);

#ifdef __cplusplus
}
#endif

#endif

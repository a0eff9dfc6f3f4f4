// Runners of the installation's own programs in VN_SERVERDIR: esub on
// submission, eexec before a job or task runs, egroup for group members, and
// the capture of a program's output under a given user's identity that the
// authentication client shares.
#ifndef VORN_CORE_SITEPROG_H
#define VORN_CORE_SITEPROG_H

#include "vorn/wire.h"

extern "C" {

// Runs argv[0] (through the search path) with argv as userName, taking that
// user's ids and groups, with its standard output captured into ed: an owned
// buffer of ed->len bytes followed by a NUL byte, or len 0 and data null when
// nothing was written. Returns 0, or -1 with ed empty: the user is unknown
// (vnerrno 29), no pipe (75) or fork (74), no memory (23), the program could
// not be run as that user (53 when exec failed, 83 when the identity change
// or the descriptor set-up failed), or the program ended with the status
// named by VN_SUB_ABORT_VALUE (renamed through VN_ENV_PREFIX) or by a signal
// while that variable holds an integer.
int getEData(struct lenData *ed, char **argv, const char *userName);

// getEData as the calling user; -1 (vnerrno 29) when the user's name cannot
// be had.
int runEClient_(struct lenData *ed, char **argv);

// Runs esub with its output captured into ed: path/esub ("esub" through the
// search path for an empty path) with the argument "-r" when path is given,
// else VN_SERVERDIR/esub alone. 0; -1 with vnerrno 76 when the program is
// missing; -2 when running it failed or it asked to abort.
int runEsub_(struct lenData *ed, const char *path);

// Runs eexec as the user named by VNUSER (renamed through VN_ENV_PREFIX), else
// by USER, in a process group of its own, with the data of eexec on its
// standard input. The option "-r" runs path/eexec ("eexec" through the search
// path for an empty path) with the argument "-r"; any other option runs
// VN_SERVERDIR/eexec alone. 0 once the program has ended; -1 when it could
// not be started (vnerrno 76 missing, 29 no such user or neither variable
// set, 75, 74, 53 or 83 as for getEData). A caller running as root sets
// VNUSER or USER itself.
int runEexec_(const char *option, int job, struct lenData *eexec, const char *path);

// Runs VN_SERVERDIR/egroup with the arguments type ("-u" user group, "-m"
// host group) and gname as the calling user, or, for a root caller with
// VN_MANAGERID set, as the user of that id. The captured output, an owned
// text the caller frees; null when the program is missing, fails or writes
// nothing.
char *runEGroup_(const char *type, const char *gname);

}  // extern "C"

#endif

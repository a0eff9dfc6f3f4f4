/* Client of the local process-information daemon: the refresh request, the
 * daemon's process and container files, and a job's usage summed over its
 * process groups, the processes escaped from them into its cgroup and its
 * container. One caller at a time. */
#ifndef VORN_PSINFO_H
#define VORN_PSINFO_H

#include "vorn/params.h"
#include "vorn/rusage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows of psParams, filled by initenv_ on the first call of getJInfo_. */
enum {
    PS_INFODIR,             /* VN_PS_INFODIR: directory of the daemon's files */
    PS_SLEEPTIME,           /* VN_PS_SLEEPTIME: seconds between refreshes */
    PS_LS_DEBUG,            /* VN_LS_DEBUG */
    PS_LOGDIR,              /* VN_LOGDIR */
    PS_SLEEPTIME_UPDATE,    /* VN_PS_SLEEPTIME_UPDATE: "y", retry only once due */
    PS_UPDATE_INTERVAL,     /* VN_PS_UPDATE_INTERVAL: container file lifetime */
    PS_CONTAINER_RUSAGE     /* ENABLE_CONTAINER_RUSAGE: "n" turns it off */
};
extern config_param psParams[];

/* Defaults of the client's settings. */
#define VN_PS_DEFAULT_INFODIR "/tmp"
#define VN_PS_DEFAULT_SLEEPTIME 3
#define VN_PS_DEFAULT_UPDATE_INTERVAL 30
/* Bit of getJInfo_'s options that forces a refresh. */
#define VN_PS_FORCE_UPDATE 2
/* Seconds the daemon is given to accept and to answer. */
#define VN_PS_TIMEOUT 10
/* Most GPUs taken from one process line. */
#define VN_PS_MAXGPUS 128
/* Process states of a process line. */
#define VN_PS_ZOMBIE 3
#define VN_PS_EXITING 7

/* The usage of the npgid process groups in pgid of a job whose top process
 * is cpgid, with the processes of its cgroup that left those groups and,
 * when cName is not null or empty, of the container whose name holds cName.
 * The daemon is asked to refresh its files when the sleep time has passed or
 * options has VN_PS_FORCE_UPDATE; the word's low 16 bits go to the daemon.
 * A call that finds nothing retries once with a forced refresh. Null when
 * nothing was found or the daemon or its files failed (vnerrno
 * VNERR_FILE_SYS for a file that cannot be used, VNERR_CONN_SYS for a daemon
 * that cannot be reached). The
 * daemon's files are used only when they are regular files owned by root or
 * the effective user and writable by no one else. The record and its arrays
 * belong to the library and are replaced by the next call. */
struct jRusage *getJInfo_(int npgid, int *pgid, int options, int cpgid, const char *cName);

#ifdef __cplusplus
}
#endif

#endif

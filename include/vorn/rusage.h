/* Resource usage as the daemons exchange it: a job's usage with its processes
 * and per-host details, and the portable usage record of 19 doubles with its
 * conversions and text form. */
#ifndef VORN_RUSAGE_H
#define VORN_RUSAGE_H

#include <stdio.h>
#include <sys/resource.h>

#ifdef __cplusplus
extern "C" {
#endif

struct pidInfo {
    int pid;
    int ppid;
    int pgid;
    int jobid;
};

struct containerInfo {
    char *id;
};

/* One process of a job on one host. */
struct pidExt {
    int pid;
    int pgid;
    int cputime;
    int utime;
    int stime;
    int mem;
    int swap;
    int nthreads;
    int diskread;
    int diskwrite;
    int gmem;
    char cmd[20];
};

/* GPU use of a job on one host. */
struct gpuUsage {
    int gpuid;
    int gut;
    int gmaccess;
};

struct pidHostExt {
    char *hostname;
    int nPids;
    struct pidExt *pidExt;
    int ngpus;
    struct gpuUsage *gpuUsage;
};

/* A job's resource usage; every array is owned and sized by its count. */
struct jRusage {
    int mem;
    int swap;
    int utime;
    int stime;
    int npids;
    struct pidInfo *pidInfo;
    int npgids;
    int *pgid;
    int nthreads;
    int ncontainers;
    struct containerInfo *containers;
    int io;
    int gmem;
    int nHosts;
    struct pidHostExt *pidHostExt;
};

/* Frees every array of a jRusage and sets its counts to 0. */
void freeJUsage(struct jRusage *jusage);

/* Portable resource usage; a negative figure (-1 when the library sets it)
 * means the figure is missing. */
struct vnRusage {
    double ru_utime;
    double ru_stime;
    double ru_maxrss;
    double ru_ixrss;
    double ru_ismrss;
    double ru_idrss;
    double ru_isrss;
    double ru_minflt;
    double ru_majflt;
    double ru_nswap;
    double ru_inblock;
    double ru_oublock;
    double ru_ioch;
    double ru_msgsnd;
    double ru_msgrcv;
    double ru_nsignals;
    double ru_nvcsw;
    double ru_nivcsw;
    double ru_exutime;
};

/* Fills vnRu from the system's usage; the figures the system lacks become -1. */
void vnRuUnix2Vn(const struct rusage *unixRu, struct vnRusage *vnRu);

/* Fills the system's usage from vnRu, truncating to whole numbers; values of
 * 2^63 and more become the largest 64-bit integer. */
void vnRuVn2Unix(const struct vnRusage *vnRu, struct rusage *unixRu);

/* Writes the 19 figures to fp, each after one blank, the two times with six
 * decimals and the rest without. Returns what the print returns. */
int vnRu2Str(FILE *fp, const struct vnRusage *vnRu);

/* Reads up to 19 blank-separated figures from line into vnRu in field order,
 * stores the characters consumed in *ccount, and returns how many it read. */
int str2vnRu(const char *line, struct vnRusage *vnRu, int *ccount);

/* Adds b into a field by field; where either is missing the result is the
 * larger of the two. */
void vnRusageAdd_(struct vnRusage *a, const struct vnRusage *b);

/* Marks every figure missing. */
void cleanVNRusage(struct vnRusage *vnRu);
void cleanRusage(struct rusage *ru);

#ifdef __cplusplus
}
#endif

#endif

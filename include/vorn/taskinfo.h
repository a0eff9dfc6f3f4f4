/* The task records of a job: one task with its usage, and one task's use of
 * a named resource. */
#ifndef VORN_TASKINFO_H
#define VORN_TASKINFO_H

#include <time.h>

#include "vorn/rusage.h"
#include "vorn/wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One task of a job; the strings and the arrays of taskRusage are owned
 * (malloc) by whoever built the record. */
struct taskInfo {
    struct taskInfo *forw;
    struct taskInfo *back;
    VN_LONG_INT jobId;
    int tSeqNo;
    int pid;
    int tid;
    char *tUUID;
    char *command;
    char *componentName;
    int status;
    char *execHost;
    struct jRusage taskRusage;
    int exitStatus;
    int exitCode;
    char *statusReason;
    struct vnRusage vnRusage;
    time_t startTime;
    time_t endTime;
    time_t lastUpdateTime;
};

/* The use of one named resource by one task; the strings are owned. */
struct jRessUsage {
    int taskno;
    char *host;
    char *device;
    int index;
    char *resource;
    float value;
};

#ifdef __cplusplus
}
#endif

#endif

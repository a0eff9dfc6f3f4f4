// A job-information entry with every carried field set.
#include "batch/support/jobinfofixture.h"

#include <cstdlib>
#include <cstring>

#include "batch/support/submitfixture.h"

namespace vorn::test {

namespace {

// Builds one job-information entry in memory, with strings from strdup and arrays from calloc so
// that a free-mode pass can release them one by one. Counts are set next to the arrays they
// describe, the submission part comes from decoding a wire image, and this helper gives the same
// resource figures to the entry's two usage records and to its task.
void fillUsage(jRusage *ru)
{
    *ru = jRusage{};
    ru->mem = 100;
    ru->swap = 200;
    ru->utime = 3;
    ru->stime = 4;
    ru->nthreads = 2;
    ru->io = 5;
    ru->gmem = 6;
}

} // namespace

void fillJobInfoEnt(jobInfoEnt *j)
{
    j->jType = 0;
    j->parentGroup = strdup("/");
    j->jName = strdup("job1");
    for (int i = 0; i < NUM_JGRP_COUNTERS; i++)
        j->counter[i] = i + 1;
    j->submitTime = 1000;
    j->reserveTime = 2000;
    j->predictedStartTime = 3000;
    // 18 is octal 022.
    j->umask = 18;
    // The id needs more than 32 bits: 5 in the upper half and 77 in the lower make 21474836557. A
    // codec that lost the upper half would give back 77.
    j->jobId = kEntJobId;
    j->status = 4;
    j->startTime = 1100;
    j->cpuTime = 1.5f;
    j->user = strdup("alice");
    j->cwd = strdup("/home/alice");
    j->subHomeDir = strdup("/home/alice");
    // Gives the length of both load arrays below, so the three change together.
    j->nIdx = 2;
    j->loadSched = static_cast<float *>(calloc(2, sizeof(float)));
    j->loadStop = static_cast<float *>(calloc(2, sizeof(float)));
    j->loadSched[0] = 1;
    j->loadSched[1] = 2;
    j->loadStop[0] = 3;
    j->loadStop[1] = 4;
    j->numReasons = 1;
    j->reasonTb = static_cast<int *>(calloc(1, sizeof(int)));
    j->reasonTb[0] = 9;
    j->fromHost = strdup("sub1");
    j->numExHosts = 2;
    j->exHosts = static_cast<char **>(calloc(2, sizeof(char *)));
    j->exHosts[0] = strdup("h1");
    j->exHosts[1] = strdup("h2");
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    decodeWith(codec<xdr_submit>, &j->submit, &hdr, submitWire(0, 0));
    j->execUid = 1000;
    j->execHome = strdup("/home/alice");
    j->execCwd = strdup("/w");
    j->execUsername = strdup("alice");
    j->jobPid = 4242;
    j->jRusageUpdateTime = 1200;
    fillUsage(&j->runRusage);
    fillUsage(&j->avgRusage);
    j->jobPriority = 50;
    j->job_group = strdup("/g");
    j->numTaskInfo = 1;
    j->taskInfos = static_cast<taskInfo *>(calloc(1, sizeof(taskInfo)));
    taskInfo &t = j->taskInfos[0];
    t.jobId = kEntJobId;
    t.tSeqNo = 1;
    t.pid = 4242;
    t.command = strdup("a.out");
    t.componentName = strdup("c");
    t.tUUID = strdup("u-1");
    t.status = 2;
    t.execHost = strdup("h1");
    fillUsage(&t.taskRusage);
    t.statusReason = strdup("");
    // The 19 doubles run from 0.5 to 18.5, so two swapped figures show up as a difference. They
    // are copied over the record as raw bytes, and the assertion stops the build if its size is no
    // longer that of 19 doubles.
    double figures[19];
    static_assert(sizeof figures == sizeof t.vnRusage);
    for (int i = 0; i < 19; i++)
        figures[i] = i + 0.5;
    memcpy(&t.vnRusage, figures, sizeof figures);
    t.startTime = 1100;
    t.lastUpdateTime = 1200;
    j->allocation = strdup("h1:1");
    j->numRessUsage = 1;
    j->ressUsages = static_cast<jRessUsage *>(calloc(1, sizeof(jRessUsage)));
    // The values follow the declaration order of the record's fields, and its strings are owned by
    // the entry like the others.
    j->ressUsages[0] = jRessUsage{0, strdup("h1"), strdup("gpu0"), 3, strdup("gpu"), 0.75f};
    j->unscheduled = strdup("");
    j->msgTime = 1300;
    j->msg = strdup("hello");
    j->runTime = 100;
    strcpy(j->endReason, "done");
    j->gpu_reserved = 1;
    j->max_ngpus = 2;
    j->gpu_ut = 0.5f;
    j->actual_runlimit = 3600;
    j->last_cpu_ut = 0.25f;
    j->combined_resreq = strdup("select[]");
    j->req_gpus = 1.0f;
    j->req_memgb = 2.0f;
    j->pend_time = 7;
    j->effective_ptime_limit = 60;
}

} // namespace vorn::test

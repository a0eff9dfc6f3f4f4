/* Cgroup control of job processes: memory limits, CPU shares and quota, GPU
 * device denials, removal, the periodic sweep of empty cgroups and the kill of
 * the processes left in a job's cgroup, on both cgroup layouts; and the
 * control mask by which the configuration says which controls are on.
 *
 * Paths come from the CGROUP_ROOT row of genParams_ at each call, so a caller
 * fills the table (initenv_) first. Functions keep no state but the sweep
 * counter and the text of cgroup_int2str: one caller at a time. */
#ifndef VORN_CGROUP_H
#define VORN_CGROUP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the cgroup control mask. VN_CGROUP_REMOVE stands alone: a mask
 * that holds it holds no other bit. */
#define VN_CGROUP_CPU 1
#define VN_CGROUP_MEM 2
#define VN_CGROUP_GPU 4
#define VN_CGROUP_ACCT 8
#define VN_CGROUP_REMOVE 32

/* Layout versions cgroupversion reports. */
#define VN_CGROUP_NONE 0
#define VN_CGROUP_V1 1
#define VN_CGROUP_V2 2

/* Job id of the processes the execution daemon runs outside any job. */
#define VN_CGROUP_VNEXE_JOB "vnexe"

/* The layout under CGROUP_ROOT: VN_CGROUP_NONE when the row is unset or the
 * directory does not exist, VN_CGROUP_V2 when it holds "cgroup.controllers",
 * else VN_CGROUP_V1. *root (when root is not null) gets the row's text, owned
 * by the parameter table. */
int cgroupversion(const char **root);

/* The set-up and removal functions below return 0 on success and -1 on
 * failure, and neither log nor set an error number. A job id that is null, empty, "." or "..", or holds a
 * "/", is refused with -1 wherever a call would use it, since it becomes a
 * path component. A set-up that fails after creating directories leaves them
 * to the sweep. */

/* Limits the memory of process pid of the job to mem_limit bytes. 0 without
 * doing anything when there is no layout or the mask lacks VN_CGROUP_MEM.
 * vnConstrainMem uses the job id "vnexe". */
int vnSConstrainMem(const char *job_id, uint64_t mem_limit, int pid, int cgroup_val);
int vnConstrainMem(uint64_t mem_limit, int pid, int cgroup_val);

/* Removes the memory cgroup of the process and, but for "vnexe", of the
 * job; the result of the last removal. 0 on the version 2 layout, where the
 * process's directory belongs to the CPU removal. */
int vnSRemoveCgroupMem(const char *job_id, int pid, int cgroup_val);
int vnRemoveCgroupMem(int pid, int cgroup_val);

/* Puts the process into its CPU cgroup (VN_CGROUP_ACCT or VN_CGROUP_CPU in
 * the mask) and, with VN_CGROUP_CPU, gives it jobSlots out of maxJobs of a
 * host of numCPUs CPUs: shares jobSlots * 1024 / maxJobs, period 100000 and
 * quota jobSlots * 100000 * numCPUs / maxJobs, computed in 64 bits. With
 * VN_CGROUP_CPU a maxJobs of 0 or less is -1 before anything is created. */
int vnConstrainCPU(const char *job_id, int numCPUs, int maxJobs, int jobSlots, int pid, int cgroup_val);

/* Removes the CPU cgroup of the process and then of the job (version 1), or
 * the process's directory (version 2). */
int vnRmCgroupCPU(const char *job_id, int pid, int cgroup_val);

/* Denies process pid every GPU device of the host that is not among the
 * first ngpus positions of gpus, in the version 1 devices hierarchy whatever
 * the host's layout. 0 without directories when the host has no GPU. -1 when
 * the GPU configuration or the device numbers cannot be had, or when any
 * denial line could not be written (the other lines and the process id are
 * written all the same). */
int vnConstrainGPU(const char *job_id, int ngpus, const int *gpus, int pid, int cgroup_val);

/* Removes the devices cgroup of the process and, but for "vnexe", of the
 * job. */
int vnRmCgroupGPU(const char *job_id, int pid, int cgroup_val);

/* Sends SIGKILL to every process listed in the cgroup of the job whose top
 * process is pid (findPSfromCgroup), logging each at log_level. A listed pid
 * of 0 or less, or the caller's own, is never signalled. */
void vnKillAllProcsInCgroups(int pid, int log_level);

/* The process ids of the CPU cgroup of the job whose top process is pid, in
 * a new array the caller frees (*retpids); the count, 0 when there is none or
 * no array. Only ids above 0 are listed. Needs CGROUP_CPU or CGROUP_ACCT set
 * in genParams_. */
int findPSfromCgroup(int pid, int **retpids);

/* The mask of a text: 0 for null or empty; VN_CGROUP_REMOVE when it holds
 * "remove"; else the bits of the words "cpu", "mem", "gpu" and "acct" found
 * anywhere in it. */
int cgroup_str2int(const char *text);

/* The words of a mask in the order cpu, mem, gpu, acct, one blank apart;
 * "remove" for a mask with VN_CGROUP_REMOVE; empty for none. The text is
 * owned by the library and overwritten by the next call. */
char *cgroup_int2str(int mask);

#ifdef __cplusplus
}
#endif

#endif

/* GPUs of an execution host: the vendor specifications of "gpu.yaml" and the
 * choice of the host's vendor, the metrics command with its cache file, the
 * GPUs that disappear and come back, the device numbers for the devices
 * cgroup, and the names and options under which a job or a container is
 * given its GPUs.
 *
 * The loaded configuration, the chosen vendor, the metrics child and the
 * result buffers live for the whole process: one caller at a time. */
#ifndef VORN_GPU_H
#define VORN_GPU_H

#include <stddef.h>
#include <sys/types.h>

#include "vorn/clusterinfo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most GPUs a device listing, an allocation text or a group list holds. */
#define VN_MAX_GPUS 128
/* Longest device name, with its number. */
#define VN_GPU_DEVNAME_MAX 127
/* Longest uuid and model a metrics line gives a GPU. */
#define VN_GPU_UUID_MAX 41
#define VN_GPU_MODEL_MAX 63
/* Environment variable of a job's GPUs when a vendor names none. */
#define VN_GPU_DEFAULT_ENVNAME "CUDA_VISIBLE_DEVICES"

/* Seconds a metrics command may run before it is killed. */
#define VN_GPU_METRICS_TIMEOUT 60
/* The cache file of the last metrics reading. */
#define VN_GPU_CACHE_FILE "/tmp/vnnv.out"

/* Most groups dockerAddGroupString takes. */
#define VN_MAX_ADD_GROUPS 128

/* Codes of GPUtype. */
#define VN_GPU_TOOL_NVIDIA 1
#define VN_GPU_TOOL_ROCM 2
#define VN_GPU_TOOL_ILUVATAR 4
#define VN_GPU_TOOL_EFSMI 8
#define VN_GPU_TOOL_NPU 16

/* One vendor of "gpu.yaml". Texts are owned by the record, null when the key
 * is absent; fixed_devices has fixed_devices_count entries. */
typedef struct gpuspec {
    char *vendor;
    char *discovery_file;
    char *metrics_cmd;
    char *device_envname;
    char **fixed_devices;
    int fixed_devices_count;
    char *first_device;
    char *second_device;
} gpuspec;

/* The vendors in file order. */
typedef struct gpuConf {
    gpuspec *gpuspecs;
    int gpuspecs_count;
} gpuConf;

/* Loads confPath/gpu.yaml. With reuse, a configuration loaded before is
 * returned as it is; without, it is released first. Null when the file does
 * not load or lists no vendor. The record belongs to the library; the next
 * call without reuse releases it. */
gpuConf *vn_gpuconf(const char *confPath, int reuse);

/* Chooses the host's vendor when none is chosen (or the one kept lies beyond
 * conf): the first whose discovery_file exists. The chosen position, or -1
 * when none is found (asked again on the next use). */
int gputype_(gpuConf *conf);

/* Starts a child process: 0 in the child, its pid in the parent, -1 when it
 * cannot. */
typedef pid_t (*vnForkFunc)(void);

/* Reads the GPU metrics into gpu and returns how many lines were applied;
 * the block's GPU count when nothing could be read; 0 without a block, a
 * vendor or a configuration. Without forkfunc the vendor's metrics command
 * runs now and the cache file is rewritten from the result. With forkfunc a
 * child refreshes the cache file in the background and the call reads the
 * copy the previous child left; while that child still runs the call reads
 * nothing. A GPU missing from the reading keeps an empty model. */
int gpuMetrics(gpuConf *conf, struct gpu_info *gpu, vnForkFunc forkfunc);

/* After delay seconds runs the vendor's metrics command and replaces the
 * cache file with its output (through a new file renamed over it). */
void cmd_output_to_file(gpuConf *conf, int delay);

/* The major and minor numbers of the vendor's GPU character devices (the
 * files named like first_device with another number), in byte-wise name
 * order, at most VN_MAX_GPUS, with their count in *numGpus. 0 (also with no
 * vendor: count 0); -1 when first_device has no name before its number or
 * its directory cannot be read. */
int gpuMajorMinor(gpuConf *conf, int *major, int *minor, int *numGpus);

/* Appends to gpustr, of size bytes, the container options that give the GPU
 * positions of the list gpus (digits and commas): for an "NVIDIA" vendor,
 * gpustr becomes the --gpus option instead. 0; -1 when no vendor is found,
 * the list holds anything but digits and commas, or the text would not fit
 * (gpustr then unchanged). An empty list leaves gpustr alone. */
int gpuDeviceString(gpuConf *conf, char *gpustr, size_t size, const char *gpus);

/* gpuDeviceString with the configuration of the configuration directory;
 * 0 and nothing written when there is none. */
int dockerGPUparams(char *gpustr, size_t size, const char *gpus);

/* The environment variable that names a job's GPUs for the chosen vendor;
 * empty without configuration or vendor. Owned by the library. */
const char *gpuDeviceEnv(void);

/* device without its trailing digits; empty for null or a name longer than
 * VN_GPU_DEVNAME_MAX. A library buffer overwritten by the next call. */
char *gpuDevicePrefix(const char *device);

/* The name of the device at position seq (a decimal text): the trailing
 * number of firstdevice plus seq, or seq appended to a name without one.
 * Empty for a null or empty name, a null position, or a result longer than
 * VN_GPU_DEVNAME_MAX. A library buffer overwritten by the next call. */
char *gpuDeviceName(const char *firstdevice, const char *seq);

/* Notes GPUs of gpu whose model is empty as disappeared (logged once each)
 * and those back with a model as reappeared. 1 when any GPU disappeared or
 * reappeared, else 0; n has no effect. normalfunctionGPUHandler does the
 * second half alone and returns 1 when a GPU reappeared. */
int malfunctionGPUHandler(struct gpu_info *gpu, int n);
int normalfunctionGPUHandler(struct gpu_info *gpu);

/* The GPU numbers the allocation text ("host:0,1 other:2") gives this host,
 * matched by its name without domain: a library array of at most
 * VN_MAX_GPUS, the count in *ngpus (0 when none). */
int *gpusAllocatedOnTheHost(const char *envValue, int *ngpus);

/* Inside a devices cgroup a job's GPUs are numbered from 0: with CGROUP_ROOT
 * set and VN_CGROUP_GPU in cgroup_val, rewrites the list gstr of n GPUs in
 * place as 0 to n-1, unless the new text would be longer. */
void adjustGPUForCgroup(char *gstr, int cgroup_val);

/* The VN_GPU_TOOL_ code of the first vendor tool present, or 0. */
int GPUtype(void);

/* "--group-add %d " for each group of user (group as its own), or empty
 * when they cannot be had or are more than VN_MAX_ADD_GROUPS. Owned by the
 * library, overwritten by the next call. */
char *dockerAddGroupString(const char *user, gid_t group);

#ifdef __cplusplus
}
#endif

#endif

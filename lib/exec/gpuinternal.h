// GPU handling inside the library: the pure step that applies a metrics line
// to a host's GPU block, the bounded runner of the metrics command, and the
// places tests move to temporary directories. Library-internal.
#ifndef VORN_EXEC_GPUINTERNAL_H
#define VORN_EXEC_GPUINTERNAL_H

#include <string>
#include <string_view>

#include "vorn/gpu.h"

namespace vorn {

// The cache file; VN_GPU_CACHE_FILE unless a test moves it.
extern std::string gpuCachePath;
// Put in front of the vendor tools' paths GPUtype looks at; empty unless a
// test moves them.
extern std::string gpuToolRoot;

// Applies one metrics line to gpu: true when it had eight fields and a model.
// A GPU not yet in the block is appended (the block's array is reallocated).
bool applyMetricsLine(std::string_view line, gpu_info *gpu);

// The output of a command line run by /bin/sh, waiting at most timeout
// seconds (then the command is killed). False when it could not run.
bool runMetricsCommand(const char *cmd, int timeout, std::string &out);

// The vendor chosen now, or null: selects when needed.
const gpuspec *chosenVendor(gpuConf *conf);

}  // namespace vorn

#endif

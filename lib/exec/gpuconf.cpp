// "gpu.yaml": the GPU vendor specifications, the choice of the host's vendor
// by its discovery file, and the name of the variable that gives a job its
// GPUs.
#include <unistd.h>

#include <cyaml/cyaml.h>

#include <string>

#include "core/yamlconf.h"
#include "core/cedge.h"
#include "exec/gpuinternal.h"
#include "vorn/gpu.h"
#include "vorn/log.h"
#include "vorn/params.h"

// The YAML library's schema macros leave the members that a kind of value
// does not use to zero-initialisation.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr auto OPT = CYAML_FLAG_OPTIONAL;
constexpr auto PTR = CYAML_FLAG_POINTER;
constexpr unsigned ANY = CYAML_UNLIMITED;
constexpr unsigned NAME_MAX_LEN = 1024;

const cyaml_schema_value_t textEntry = {
    CYAML_VALUE_STRING(PTR, char, 0, ANY),
};

const cyaml_schema_field_t gpuspecFields[] = {
    CYAML_FIELD_STRING_PTR("vendor", PTR, gpuspec, vendor, 0, NAME_MAX_LEN),
    CYAML_FIELD_STRING_PTR("discovery_file", PTR, gpuspec, discovery_file, 0, ANY),
    CYAML_FIELD_STRING_PTR("metrics_cmd", PTR | OPT, gpuspec, metrics_cmd, 0, ANY),
    CYAML_FIELD_STRING_PTR("device_envname", PTR | OPT, gpuspec, device_envname, 0, NAME_MAX_LEN),
    CYAML_FIELD_SEQUENCE("fixed_devices", PTR | OPT, gpuspec, fixed_devices, &textEntry, 0, ANY),
    CYAML_FIELD_STRING_PTR("first_device", PTR, gpuspec, first_device, 0, NAME_MAX_LEN),
    CYAML_FIELD_STRING_PTR("second_device", PTR | OPT, gpuspec, second_device, 0, NAME_MAX_LEN),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t gpuspecEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, gpuspec, gpuspecFields),
};
const cyaml_schema_field_t gpuConfFields[] = {
    CYAML_FIELD_SEQUENCE("gpuconf", PTR, gpuConf, gpuspecs, &gpuspecEntry, 0, ANY),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t gpuConfSchema = {
    CYAML_VALUE_MAPPING(PTR, gpuConf, gpuConfFields),
};

gpuConf *loaded = nullptr;
// Position of the chosen vendor; -1 until a discovery file is found.
int chosen = -1;

}  // namespace

namespace vorn {

const gpuspec *chosenVendor(gpuConf *conf)
{
    const int i = gputype_(conf);
    return i < 0 ? nullptr : &conf->gpuspecs[i];
}

}  // namespace vorn

extern "C" {

gpuConf *vn_gpuconf(const char *confPath, int reuse)
try {
    if (loaded != nullptr && reuse)
        return loaded;
    if (loaded != nullptr) {
        const cyaml_err_t err = cyaml_free(&vorn::yamlConfig, &gpuConfSchema, loaded, 0);
        loaded = nullptr;
        // A new file may list other vendors in other places.
        chosen = -1;
        if (err != CYAML_OK) {
            vnSysLog(LOG_ERR, "%s: free gpuConf failed: %s", "vn_gpuconf", cyaml_strerror(err));
            return nullptr;
        }
    }
    if (confPath == nullptr)
        return nullptr;
    const std::string path = std::string(confPath) + "/gpu.yaml";
    gpuConf *conf = nullptr;
    // Read under the configuration files' bounds: a FIFO, a device or an
    // endless file there is refused instead of read.
    const cyaml_err_t err = vorn::loadYamlFile(path, &gpuConfSchema, reinterpret_cast<cyaml_data_t **>(&conf));
    if (err != CYAML_OK || conf == nullptr)
        return nullptr;
    if (conf->gpuspecs_count <= 0) {
        cyaml_free(&vorn::yamlConfig, &gpuConfSchema, conf, 0);
        return nullptr;
    }
    loaded = conf;
    chosen = -1;
    return loaded;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

int gputype_(gpuConf *conf)
{
    if (conf == nullptr || conf->gpuspecs_count <= 0)
        return -1;
    if (chosen >= 0 && chosen < conf->gpuspecs_count)
        return chosen;
    chosen = -1;
    for (int i = 0; i < conf->gpuspecs_count; ++i) {
        const char *file = conf->gpuspecs[i].discovery_file;
        if (file != nullptr && access(file, F_OK) == 0) {
            chosen = i;
            break;
        }
    }
    return chosen;
}

const char *gpuDeviceEnv(void)
try {
    static std::string name;
    name.clear();
    gpuConf *conf = vn_gpuconf(genParams_[VN_CONFDIR].paramValue, 1);
    const gpuspec *spec = vorn::chosenVendor(conf);
    if (spec != nullptr) {
        const char *env = spec->device_envname;
        name = env != nullptr && env[0] != '\0' ? env : VN_GPU_DEFAULT_ENVNAME;
    }
    return name.c_str();
} catch (const std::exception &) {
    return vorn::memoryFailure("");
}

}  // extern "C"

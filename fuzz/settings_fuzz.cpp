// Feeds arbitrary bytes to the exporter's settings parser as the text of
// qel-exporter.yaml. Any text gives a setting; a crash, a leak or a run that
// does not end in time is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const qel::ExporterConf conf = qel::ParseExporterConf(text);
    // The setting is read from a plain integer scalar only: text without
    // the key cannot give anything but the default.
    if (text.find("max_run_jobs") == std::string::npos && conf.Max_run_jobs != 0)
        __builtin_trap();
    return 0;
}

// The exporter's settings file "qel-exporter.yaml" in VN_ENVDIR.
#ifndef QEL_EXPORTER_SETTINGS_H
#define QEL_EXPORTER_SETTINGS_H

#include <cstddef>
#include <string>

#include "vorn/bounds.h"

namespace qel {

// The largest settings file read; a larger one is unreadable.
constexpr size_t kMaxSettingsBytes = 1 << 20;
// The deepest nesting of collections in a settings file that is read; a
// deeper one is a bad file. The library's bound on every YAML file.
constexpr size_t kMaxSettingsDepth = VN_YAML_MAX_DEPTH;

struct ExporterConf {
    long long Max_run_jobs = 0;
};

// Parses the settings text. A parse error, a value that is not an integer
// or a missing key all give Max_run_jobs 0; keys outside the record are
// ignored. So does a document nested deeper than kMaxSettingsDepth, or one
// whose aliases stand for more nodes than the text has bytes.
ExporterConf ParseExporterConf(const std::string &yaml);

// The max_run_jobs setting as read now from $VN_ENVDIR/qel-exporter.yaml:
// 0 when VN_ENVDIR is unset or empty or the file is missing or bad. The file
// is opened without blocking; one that is no regular file is unreadable, as
// is one larger than kMaxSettingsBytes (with one line on standard error).
long long max_run_jobs();

}  // namespace qel

#endif

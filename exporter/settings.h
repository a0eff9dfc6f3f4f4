// The exporter's settings file "qel-exporter.yaml" in VN_ENVDIR.
#ifndef QEL_EXPORTER_SETTINGS_H
#define QEL_EXPORTER_SETTINGS_H

#include <string>

namespace qel {

struct ExporterConf {
    long long Max_run_jobs = 0;
};

// Parses the settings text. A parse error, a value that is not an integer
// or a missing key all give Max_run_jobs 0; keys outside the record are ignored.
ExporterConf ParseExporterConf(const std::string &yaml);

// The max_run_jobs setting as read now from $VN_ENVDIR/qel-exporter.yaml:
// 0 when VN_ENVDIR is unset or empty or the file is missing or bad.
long long max_run_jobs();

}  // namespace qel

#endif

/* Library-internal seam of the host facts: the processor count of any file
 * in the cpuinfo format. */
#ifndef VORN_CORE_SYSINFO_H
#define VORN_CORE_SYSINFO_H

#include "vorn/sysinfo.h"

namespace vorn {

// Words of the file at path that begin with "processor"; -1 when it cannot be
// opened.
int countProcessorWords(const char *path);

} // namespace vorn

#endif

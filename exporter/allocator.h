// How the exporter asks the C library's allocator for memory.
#ifndef QEL_EXPORTER_ALLOCATOR_H
#define QEL_EXPORTER_ALLOCATOR_H

#include <optional>
#include <string>

namespace qel {

// The allocator settings (the value of GLIBC_TUNABLES) that add huge pages
// to current, the settings the process was started with (null when none);
// nothing when current already says whether to use them, so an operator's
// choice stands.
std::optional<std::string> HugePageTunables(const char *current);

// Starts the program again in this process with the allocator backing large
// heaps with huge pages, unless it already is or the operator chose; goes on
// unchanged when the program cannot be started again. Started again, it puts
// GLIBC_TUNABLES back as the operator gave it (unset when it was), so that
// nothing started from the process inherits the exporter's own setting.
// Call first in main, before a thread or a descriptor is made.
void PreferHugePages(char **argv);

}  // namespace qel

#endif

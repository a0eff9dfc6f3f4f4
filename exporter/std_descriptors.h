// The standard descriptors a process may be started without.
#ifndef QEL_EXPORTER_STD_DESCRIPTORS_H
#define QEL_EXPORTER_STD_DESCRIPTORS_H

namespace qel {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// the listening socket, a connection or an event descriptor never takes one
// and the log never writes into it. Call first in main, before anything opens
// a descriptor; a descriptor it cannot fill is left closed.
void OpenClosedStandardDescriptors();

}  // namespace qel

#endif

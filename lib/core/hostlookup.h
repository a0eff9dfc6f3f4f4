// The system's name look-up under the calling thread's deadline: a name
// server that does not answer costs a caller no more than the time it has.
// Library-internal.
#ifndef VORN_CORE_HOSTLOOKUP_H
#define VORN_CORE_HOSTLOOKUP_H

#include <netdb.h>

namespace vorn {

// Resolves name to its IPv4 addresses as gethostbyname does. Without a
// deadline of the calling thread it is gethostbyname itself. Under one, the
// look-up ends by it: null with h_errno TRY_AGAIN when it ran out of time
// (the question may still be answered later, and is then dropped), null with
// h_errno HOST_NOT_FOUND when the name is unknown. The record (official
// name and addresses, no aliases under a deadline) lives in static storage
// and is overwritten by the next call.
struct hostent *hostByNameWithin(const char *name);

}  // namespace vorn

#endif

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

// How the calling thread's last hostByNameWithin ended, so that a caller can
// tell an unknown name from one that had no answer in time, and its own
// deadline from a resolver that gave up:
// - Answered: it returned the record.
// - Unknown: the resolver answered without an address: h_errno
//   HOST_NOT_FOUND (the name is unknown), NO_ADDRESS (no IPv4 address) or
//   NO_RECOVERY (the resolver failed for good).
// - ResolverGaveUp: the resolver itself gave up in time (no name server
//   reachable): h_errno TRY_AGAIN.
// - DeadlineCut: the caller's deadline ended the wait while the question was
//   still out: h_errno TRY_AGAIN, errno ETIMEDOUT.
// - Busy: no new question could be asked: h_errno TRY_AGAIN, and errno
//   ETIMEDOUT (or EAGAIN when no thread could be started).
// Answered before the thread's first call.
enum class LookupEnd { Answered, Unknown, ResolverGaveUp, DeadlineCut, Busy };
LookupEnd lastLookupEnd();

// The resolver the look-ups under a deadline ask, getaddrinfo's form, and the
// function that frees its lists. setResolver(nullptr, nullptr) puts back the
// system's (getaddrinfo and freeaddrinfo), which is used until a call sets
// another; tests stand in one that blocks, counts and answers as they say.
// Set it before the first look-up under a deadline, or once
// awaitResolverThreads has returned: a question already out keeps the
// resolver it was asked of.
using ResolverAsk = int (*)(const char *node, const char *service, const addrinfo *hints,
                            addrinfo **result);
using ResolverFree = void (*)(addrinfo *list);
void setResolver(ResolverAsk ask, ResolverFree release);

// Returns once no thread asks the resolver any more: a test that stood in a
// resolver releases it and waits here, so that no thread of its outlives the
// test.
void awaitResolverThreads();

}  // namespace vorn

#endif

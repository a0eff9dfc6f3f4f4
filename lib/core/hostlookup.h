// The system's name look-up under the calling thread's deadline: a name
// server that does not answer costs a caller no more than the time it has.
// Library-internal.
#ifndef VORN_CORE_HOSTLOOKUP_H
#define VORN_CORE_HOSTLOOKUP_H

#include <netdb.h>

namespace vorn {

// Resolves name to its IPv4 addresses as gethostbyname does. Without a
// deadline of the calling thread it is gethostbyname itself. Under one, the
// resolver is asked on a thread of its own and the look-up ends by the
// deadline: null with h_errno TRY_AGAIN and errno ETIMEDOUT when it ran out
// of time, null with h_errno HOST_NOT_FOUND when the name is unknown (see
// lastLookupEnd for every end). A name is asked once at a time: a look-up of
// a name whose question is still out waits for that question, up to its own
// deadline. At most VN_RESOLVER_THREADS_MAX questions are out at once; past
// them a look-up of another name fails at once as timed out, without waiting.
// A question whose callers all gave up goes on, and its answer (the
// addresses, or that the name is unknown, but not a resolver that gave up)
// is kept until the next look-up of the name, with a deadline or without,
// takes it; at most VN_RESOLVER_THREADS_MAX answers are kept, the oldest
// dropped for a newer one. The record (official name and addresses, no
// aliases under a deadline or from a kept answer) lives in static storage
// and is overwritten by the next call. Safe to call from several threads at
// once but for that record, which the library's one caller at a time reads.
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
//   ETIMEDOUT when VN_RESOLVER_THREADS_MAX are out (or the error that kept
//   a thread from starting, such as EAGAIN).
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

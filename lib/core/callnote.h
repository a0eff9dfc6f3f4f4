// Why the calling thread's library call failed, where its error numbers
// cannot tell: the caller's own deadline ended a wait (and what the wait was
// for), the resolver's threads were all taken, or a daemon announced a reply
// larger than the library takes. A caller that set the deadline or chose the
// bound tells these failures, which it caused itself, from a daemon's.
// Library-internal; kept per thread, as the deadline is.
#ifndef VORN_CORE_CALLNOTE_H
#define VORN_CORE_CALLNOTE_H

#include <cstdint>

namespace vorn {

enum class CallEnd {
    None,
    DeadlineCut,    // the calling thread's deadline ended a wait for `awaited`
    ResolverBusy,   // every resolver thread was taken by a name still asked
    ReplyTooLarge,  // `awaited` announced a reply of `announced` bytes
};

// Its words live in the note itself: noting takes no memory and cannot fail,
// so the C functions that wait need no guard for it.
struct CallNote {
    CallEnd end = CallEnd::None;
    char awaited[320] = "";  // "VNSCHED on host m1", "the name service's answer for m1"
    uint64_t announced = 0;  // ReplyTooLarge: the length the reply's header gave
};

// Names what the calling thread's waits are for from now on, what followed
// by where ("VNSCHED on host " and "m1"), for the words of a wait its
// deadline ends. Kept until named again.
void noteAwaiting(const char *what, const char *where);

// A wait of the calling thread ended with nothing: when its deadline has
// passed by then, the deadline ended it. Only the first such end since
// clearCallNote is kept: what follows it is its consequence, since no try
// starts past the deadline.
void noteTimedOut();

// The same for a name look-up, which the deadline ended (cut) or which the
// resolver's thread bound refused (not cut).
void noteNameNotAnswered(const char *name, bool cut);

// A daemon's reply announced more bytes than the library takes.
void noteReplyTooLarge(uint64_t announced);

// What the calling thread's calls noted since the last clearCallNote.
const CallNote &callNote();
void clearCallNote();

}  // namespace vorn

#endif

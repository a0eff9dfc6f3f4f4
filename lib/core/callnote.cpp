// The calling thread's note of why a library call failed where the error
// numbers cannot say.
#include "core/callnote.h"

#include <cstdio>

#include "core/timeout.h"

namespace vorn {
namespace {

thread_local char awaiting[sizeof CallNote{}.awaited] = "";
thread_local CallNote note;

// What the calls wait for, or a daemon when they named nothing.
const char *awaitedNow()
{
    return awaiting[0] != '\0' ? awaiting : "a daemon";
}

}  // namespace

void noteAwaiting(const char *what, const char *where)
{
    std::snprintf(awaiting, sizeof awaiting, "%s%s", what, where);
}

void noteTimedOut()
{
    if (note.end == CallEnd::None && deadlinePassed()) {
        note.end = CallEnd::DeadlineCut;
        std::snprintf(note.awaited, sizeof note.awaited, "%s", awaitedNow());
    }
}

void noteNameNotAnswered(const char *name, bool cut)
{
    if (note.end == CallEnd::None) {
        note.end = cut ? CallEnd::DeadlineCut : CallEnd::ResolverBusy;
        std::snprintf(note.awaited, sizeof note.awaited, "the name service's answer for %s", name);
    }
}

void noteReplyTooLarge(uint64_t announced)
{
    if (note.end == CallEnd::None) {
        note.end = CallEnd::ReplyTooLarge;
        note.announced = announced;
        std::snprintf(note.awaited, sizeof note.awaited, "%s", awaitedNow());
    }
}

const CallNote &callNote()
{
    return note;
}

void clearCallNote()
{
    note = CallNote{};
}

}  // namespace vorn

// The calling thread's note of why a library call failed where the error
// numbers cannot say.
#include "core/callnote.h"

#include <utility>

#include "core/timeout.h"

namespace vorn {
namespace {

thread_local std::string awaiting;
thread_local CallNote note;

}  // namespace

void noteAwaiting(std::string what)
{
    awaiting = std::move(what);
}

void noteTimedOut()
{
    if (note.end == CallEnd::None && deadlinePassed())
        note = {CallEnd::DeadlineCut, awaiting.empty() ? "a daemon" : awaiting, 0};
}

void noteNameNotAnswered(const std::string &name, bool cut)
{
    if (note.end == CallEnd::None)
        note = {cut ? CallEnd::DeadlineCut : CallEnd::ResolverBusy, "the name service's answer for " + name, 0};
}

void noteReplyTooLarge(uint64_t announced)
{
    if (note.end == CallEnd::None)
        note = {CallEnd::ReplyTooLarge, awaiting.empty() ? "a daemon" : awaiting, announced};
}

const CallNote &callNote()
{
    return note;
}

void clearCallNote()
{
    note = {};
}

}  // namespace vorn

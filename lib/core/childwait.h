// Waiting on a child process under a deadline: its output read until it ends
// or the deadline passes, its exit awaited without reaping, and its whole
// process group ended and reaped. Shared by every runner of outside programs,
// in the library and above it.
#ifndef VORN_CORE_CHILDWAIT_H
#define VORN_CORE_CHILDWAIT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace vorn {

// When a child must have ended; Deadline::max() for never.
using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds left until deadline, for poll: -1 for no deadline, 0 once it
// has passed.
int pollTimeout(Deadline deadline);

// The deadline timeoutSeconds from now; when the caller gives none
// (timeoutSeconds <= 0), the library's bound on its children.
Deadline childDeadline(int timeoutSeconds);

// The library's bound on its children, in seconds: VN_CHILD_TIMEOUT until a
// program (or a test) sets another; a value <= 0 restores it.
int childTimeout();
void setChildTimeout(int seconds);

// How reading a child's output ended.
enum class DrainEnd {
    Eof,      // the output ended
    Stopped,  // the sink asked to stop
    Late,     // the deadline passed first
    Failed,   // a wait or read failed; error holds errno
};

// Reads fd until its end or the deadline, handing each piece to sink as it
// arrives; sink returns false to stop reading. Output that never stops ends
// at the deadline too. The pieces are valid only during the call; an
// exception from sink passes through.
DrainEnd drainUntil(int fd, Deadline deadline, const std::function<bool(std::string_view)> &sink, int &error);

// Waits until the child has exited, without reaping it: while it is a zombie
// its process group id cannot be taken by anyone else, so the group can be
// killed safely afterwards. False when the deadline came first.
bool awaitExit(pid_t pid, Deadline deadline);

// Kills whatever is left of the process group led by pid and reaps pid,
// leaving its wait status in wstatus.
void endGroup(pid_t pid, int &wstatus);

}  // namespace vorn

#endif

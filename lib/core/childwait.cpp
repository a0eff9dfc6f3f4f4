// Deadlines over a child's output, its exit and its process group.
#include "core/childwait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/fd.h"
#include "vorn/bounds.h"

namespace vorn {

// Turns one absolute deadline into bounded waits on a child: reading its output, waiting for its
// exit, then killing its group. Both waiting loops ask pollTimeout again on each pass, so an
// interrupted or partial wait never moves the deadline. awaitExit leaves the child a zombie and
// endGroup reaps it, so endGroup comes last.
int pollTimeout(Deadline deadline)
{
    if (deadline == Deadline::max())
        return -1;
    // Rounding up keeps 0 for a deadline that has passed: 0.3 ms left gives 1, where truncation
    // would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

namespace {

int childBound = VN_CHILD_TIMEOUT;

}  // namespace

int childTimeout()
{
    return childBound;
}

void setChildTimeout(int seconds)
{
    childBound = seconds > 0 ? seconds : VN_CHILD_TIMEOUT;
}

Deadline childDeadline(int timeoutSeconds)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : childBound);
}

DrainEnd drainUntil(int fd, Deadline deadline, const std::function<bool(std::string_view)> &sink, int &error)
{
    char buf[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // With the deadline already past the timeout is 0, yet output that is waiting still gets
        // one read before Late is returned.
        const int n = ::poll(&ready, 1, pollTimeout(deadline));
        if (n == 0)
            return DrainEnd::Late;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return DrainEnd::Failed;
        }
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            if (!sink(std::string_view(buf, static_cast<size_t>(got))))
                return DrainEnd::Stopped;
            // Output that never stops must not outlast the deadline.
            if (pollTimeout(deadline) == 0)
                return DrainEnd::Late;
        } else if (got == 0) {
            return DrainEnd::Eof;
        } else if (errno != EINTR) {
            error = errno;
            return DrainEnd::Failed;
        }
    }
}

bool awaitExit(pid_t pid, Deadline deadline)
{
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        siginfo_t info{};
        // WNOHANG also returns 0 while the child still runs; info was zeroed, so only a matching
        // si_pid proves the exit.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        const int timeout = pollTimeout(deadline);
        if (timeout == 0)
            return false;
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, timeout);
        } else {
            // No process descriptors on this kernel: look again shortly.
            ::poll(nullptr, 0, timeout < 0 ? 10 : std::min(timeout, 10));
        }
    }
}

void endGroup(pid_t pid, int &wstatus)
{
    ::kill(-pid, SIGKILL);
    // The kill goes first so that this blocking wait can end.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vorn

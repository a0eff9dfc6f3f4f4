// Starting site programs and the authentication checker as child processes of
// a process that may run other threads and holds a large heap: the child
// shares the parent's memory until it runs the program, so nothing is copied;
// everything it needs is looked up before it starts, it makes only raw system
// calls, and a failure before the program runs is left for the parent in
// memory the child alone writes.
#ifndef VORN_CORE_CHILDPROC_H
#define VORN_CORE_CHILDPROC_H

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "core/fd.h"

namespace vorn {

// A pipe whose ends are close-on-exec and above the standard descriptors, so
// that no other child inherits them and moving them onto 0 or 1 never
// overwrites the other end. False with errno set.
bool makePipe(Fd &readEnd, Fd &writeEnd);

// The identity a child takes: the user's ids and supplementary groups.
struct ChildUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Looks a login name up in the user and group databases. False when the name
// is null or empty or the database lacks it (errno 0) or the look-up fails
// (errno set).
bool lookupChildUser(const char *name, ChildUser &user);

// The file that runs for a program name: the name itself when it holds a '/',
// else the first executable regular file of that name in a directory of PATH
// (/bin:/usr/bin when PATH is unset). Only directories named from the root
// are searched: an empty element, which by old convention means the working
// directory, and a relative one are passed over, so that no file of the
// caller's working directory runs for a bare name. A bare name found nowhere
// gives an empty string, which nothing runs.
std::string resolveProgram(const std::string &name);

// What the child does before the program runs. The identity change is made
// only when user is given: as root, setgroups, setgid and setuid; otherwise
// setuid alone, which succeeds only for the caller's own user.
struct ChildSpec {
    std::string program;        // run as resolveProgram finds it
    std::vector<std::string> argv;
    const ChildUser *user = nullptr;
    int stdinFd = -1;           // put on descriptor 0 when not -1
    int stdoutFd = -1;          // put on descriptor 1 when not -1
    int stderrFd = -1;          // put on descriptor 2 when not -1
    bool newProcessGroup = false;
    // Sent to the child when the thread that started it ends (the process
    // killed outright, say); 0 for none. It is set first thing in the
    // child, which ends at once when its parent has gone before that.
    int parentDeathSignal = 0;
    // For a thread that must end the child without waiting for the start to
    // return (an exec the kernel holds on a file that does not answer): the
    // child's id is written here before the child runs anything, and set
    // back to 0 before a child that could not run the program is reaped.
    // Null for none.
    std::atomic<pid_t> *startedPid = nullptr;
    // Read by the child as it begins: when set, it ends at once and the start
    // fails at Exec with ECANCELED. A thread that sets it and then reads
    // startedPid either finds the child's id or is sure the child ends by
    // itself. Null for none.
    const std::atomic<bool> *cancel = nullptr;
};

// The step of the child that failed before the program ran.
enum class ChildStep { None, Groups, Gid, Uid, ProcessGroup, Stdin, Stdout, Stderr, Exec };

// The call behind a step, for messages: "setgroups", "setgid", "setuid",
// "setpgid", "dup2(stdin,0)", "dup2(stdout,1)", "dup2(stderr,2)", "execvp".
const char *childStepCall(ChildStep step);

// The vnerrno of a child that could not run its program: 53 when exec failed,
// 83 for the steps before it.
int childStepVnerrno(ChildStep step);

struct ChildStart {
    pid_t pid = -1;                       // the running program
    ChildStep failed = ChildStep::None;   // set when the child ended before it
    int error = 0;                        // errno of the start or of that step
};

// The soft open-file limit every child of startChild runs with, for a process
// that raised its own at start: what it runs gets the limit the process was
// given, as it gets its environment. Without a call children keep the
// process's own. Call before any thread starts a child.
void setChildOpenFiles(rlim_t soft);

// Starts a child, without copying the caller's memory, that sets every signal
// the caller catches or ignores back to its default action, empties its
// signal mask, cancels any alarm, applies spec, closes every descriptor
// from 3 up (at a cost that follows the descriptors open, not the limit,
// also where close_range is refused), takes the open-file limit of
// setChildOpenFiles and runs the
// program with the current environment (a file without an interpreter line
// runs through /bin/sh). Returns once the program runs or
// the child has ended: pid -1 with failed None when the child could not be
// started; pid -1 with
// the failing step when the child could not run the program (the child is
// already waited for); else the program's pid. A program that resolveProgram
// does not find fails as the exec step with ENOENT, and no child is started.
ChildStart startChild(const ChildSpec &spec);

// waitpid repeated while a signal interrupts it. The pid, or -1.
pid_t waitChild(pid_t pid, int *status);

// Holds SIGPIPE off the calling thread while it lives, so that writing to a
// pipe whose reader has gone fails with EPIPE instead of ending the process;
// a SIGPIPE raised meanwhile is consumed before the mask is restored.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
    sigset_t saved_;
    bool pendingBefore_ = false;
};

}  // namespace vorn

#endif

// Child-process runner for the batch listing commands.
#include "command.h"

#include "core/childproc.h"
#include "core/childwait.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "registry.h"

extern char **environ;

namespace qel {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string describeExit(int wstatus, int &status)
{
    if (WIFEXITED(wstatus)) {
        status = WEXITSTATUS(wstatus);
        return "exit status " + std::to_string(status);
    }
    status = -1;
    if (WIFSIGNALED(wstatus))
        return std::string("signal: ") + strsignal(WTERMSIG(wstatus));
    return "ended abnormally";
}

using vorn::awaitExit;
using vorn::endGroup;

// The process groups of the running commands, for the handler of a signal
// that ends the process. A thread changes the list only inside a window
// (Window) in which the two signals are blocked for it, and the handler
// waits until no thread is inside one before it reads the list: so the
// handler never meets a list half changed, nor a command started but not
// yet listed. A thread that would open a window once the handler has begun
// stops there for good; the process is ending.
struct RunningGroup {
    pid_t pgid = 0;
    RunningGroup *prev = nullptr, *next = nullptr;
};

std::mutex groupsMutex;
RunningGroup *groups = nullptr;
std::atomic<int> inWindow{0};
std::atomic<bool> ending{false};

sigset_t endingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

class Window {
public:
    Window()
    {
        const sigset_t block = endingSignals();
        pthread_sigmask(SIG_BLOCK, &block, &saved_);
        inWindow.fetch_add(1);
        if (ending.load()) {
            inWindow.fetch_sub(1);
            for (;;)
                pause();
        }
    }
    ~Window()
    {
        inWindow.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

private:
    sigset_t saved_;
};

void listGroup(RunningGroup &g)
{
    std::lock_guard lock(groupsMutex);
    g.next = groups;
    if (groups != nullptr)
        groups->prev = &g;
    groups = &g;
}

void unlistGroup(RunningGroup &g)
{
    std::lock_guard lock(groupsMutex);
    if (g.prev != nullptr)
        g.prev->next = g.next;
    else
        groups = g.next;
    if (g.next != nullptr)
        g.next->prev = g.prev;
}

// The handler of SIGTERM and SIGINT: async-signal-safe calls only.
void endCommandsAndProcess(int signo)
{
    ending.store(true);
    // A thread in a window leaves it within a spawn's time.
    while (inWindow.load() != 0) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    for (const RunningGroup *g = groups; g != nullptr; g = g->next)
        kill(-g->pgid, SIGKILL);
    // Ends as it would without a handler: the signal is pending on this
    // thread and, no longer handled, ends the process when the handler
    // returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    raise(signo);
}

// A failure to start a command that lies with the exporter's own resources
// (descriptors, processes, memory), not with the command.
bool ownResources(int error)
{
    return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

}  // namespace

void KillCommandsOnTermination()
{
    struct sigaction act {};
    act.sa_handler = endCommandsAndProcess;
    act.sa_mask = endingSignals();
    sigaction(SIGTERM, &act, nullptr);
    sigaction(SIGINT, &act, nullptr);
}

CommandResult StreamCommandUntil(const std::string &program, const std::vector<std::string> &args,
                                 const OutputSink &sink, Deadline deadline)
{
    CommandResult r;
    const auto cannot = [&](const char *what, int error) {
        r.error = std::string(what) + ": " + std::strerror(error);
        if (ownResources(error))
            throw ScrapeUnavailable(program + ": " + r.error);
        return r;
    };
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return cannot("cannot create pipe", errno);
    Fd readEnd(p[0]), writeEnd(p[1]);
    // Standard input empty, standard error thrown away.
    Fd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (nothing.get() < 0)
        return cannot("cannot open /dev/null", errno);
    // The child takes the default action of every signal (the exporter
    // ignores SIGPIPE), no descriptor of this process (sockets, other
    // scrapes' pipes) and the open-file limit the exporter was given. It
    // runs in a process group of its own, so that it and whatever it starts
    // can be ended together.
    vorn::ChildSpec spec;
    spec.program = program;
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdinFd = nothing.get();
    spec.stdoutFd = writeEnd.get();
    spec.stderrFd = nothing.get();
    spec.newProcessGroup = true;

    pid_t pid;
    RunningGroup group;
    int rc = 0;
    {
        Window listing;
        const vorn::ChildStart start = vorn::startChild(spec);
        pid = start.pid;
        if (pid > 0) {
            group.pgid = pid;
            listGroup(group);
        } else {
            rc = start.error;
        }
    }
    nothing.reset();
    if (rc != 0) {
        r.error = "exec: \"" + program + "\": " +
                  (rc == ENOENT ? std::string("executable file not found in $PATH") : std::strerror(rc));
        if (ownResources(rc))
            throw ScrapeUnavailable(r.error);
        return r;
    }
    // Off the list once the group is killed (nothing of it can start
    // anything then), before its leader is reaped and its id can be reused.
    const auto endListedGroup = [&](int &wstatus) {
        ::kill(-pid, SIGKILL);
        {
            Window unlisting;
            unlistGroup(group);
        }
        endGroup(pid, wstatus);
    };
    writeEnd.reset();

    int wstatus = 0;
    bool late = false;
    try {
        int err = 0;
        const vorn::DrainEnd end = vorn::drainUntil(
            readEnd.get(), deadline,
            [&](std::string_view piece) {
                sink(piece);
                return true;
            },
            err);
        if (end == vorn::DrainEnd::Late)
            late = true;
        else if (end == vorn::DrainEnd::Failed)
            r.error = std::string("read of the output failed: ") + std::strerror(err);
    } catch (...) {
        endListedGroup(wstatus);
        throw;
    }
    readEnd.reset();
    // A command that closed its output may still be running (or have left
    // a child behind): it gets until the deadline to exit, and whatever is
    // left of its group then ends with it.
    if (!late)
        late = !awaitExit(pid, deadline);
    endListedGroup(wstatus);
    if (late) {
        r.started = true;
        r.timedOut = true;
        r.error = program + ": still running at the scrape's deadline; its process group was killed";
        return r;
    }
    if (!r.error.empty())
        return r;
    r.started = true;
    const std::string how = describeExit(wstatus, r.status);
    if (r.status != 0)
        r.error = how;
    return r;
}

CommandResult StreamCommand(const std::string &program, const std::vector<std::string> &args,
                            const OutputSink &sink)
{
    return StreamCommandUntil(program, args, sink, Deadline::max());
}

CommandResult RunCommand(const std::string &program, const std::vector<std::string> &args, const StreamRunner &run)
{
    std::string output;
    CommandResult r = run(program, args, [&](std::string_view piece) { output.append(piece); });
    r.output = std::move(output);
    return r;
}

}  // namespace qel

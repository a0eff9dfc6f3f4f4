// Child-process runner for the batch listing commands.
#include "command.h"

#include "core/childwait.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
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

// A spawn attribute or file-action list, set up and torn down with its scope.
template <typename T, int (*Init)(T *), int (*Destroy)(T *)>
class SpawnObject {
public:
    SpawnObject() { Init(&a_); }
    ~SpawnObject() { Destroy(&a_); }
    SpawnObject(const SpawnObject &) = delete;
    SpawnObject &operator=(const SpawnObject &) = delete;
    T *get() { return &a_; }

private:
    T a_;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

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
                                 const OutputSink &sink, const GatherDeadline &deadline)
{
    CommandResult r;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        const int error = errno;
        r.error = std::string("cannot create pipe: ") + std::strerror(error);
        if (ownResources(error))
            throw ScrapeUnavailable(program + ": " + r.error);
        return r;
    }
    Fd readEnd(p[0]), writeEnd(p[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    // Nothing of this process (sockets, other scrapes' pipes) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // The exporter ignores SIGPIPE; the command gets the default back. It
    // runs in a process group of its own, so that it and whatever it starts
    // can be ended together.
    SpawnAttr attr;
    sigset_t dflt;
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    posix_spawnattr_setsigdefault(attr.get(), &dflt);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setpgroup(attr.get(), 0);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    RunningGroup group;
    int rc;
    {
        Window listing;
        rc = posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
        if (rc == 0) {
            group.pgid = pid;
            listGroup(group);
        }
    }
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
        vorn::DrainEnd end;
        // In slices, so a deadline brought forward is seen.
        do
            end = vorn::drainUntil(
                readEnd.get(), deadline.nextLook(),
                [&](std::string_view piece) {
                    sink(piece);
                    return true;
                },
                err);
        while (end == vorn::DrainEnd::Late && !deadline.passed());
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
    while (!late && !awaitExit(pid, deadline.nextLook()))
        late = deadline.passed();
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

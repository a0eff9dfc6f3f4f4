// Child-process runner for the batch listing commands.
#include "command.h"

#include "core/childproc.h"
#include "core/childwait.h"
#include "core/fd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "registry.h"

namespace qel {

namespace {

using vorn::Fd;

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

// The process groups of the running commands, for every way the process
// ends (KillRunningCommands: a fatal exit, or the handler of a signal that
// ends it). A thread changes the list only inside a window (Window) in which
// every signal is blocked for it, and the killer waits until no thread
// is inside one before it reads the list, so it never meets a list half
// changed; a window holds no more than a change of the list, so that wait is
// short. A command is listed before it starts, and the kernel writes its
// leader's id into the entry before the leader runs: a start the kernel
// holds (an exec of a file on a share that does not answer) is killed with
// the others and holds nothing up. A leader whose id the killer found no
// sign of yet sees that the process is ending and ends before it runs the
// program. A thread that would open a window once the killer has begun
// stops there for good; the process is ending.
struct RunningGroup {
    std::atomic<pid_t> pgid{0};
    RunningGroup *prev = nullptr, *next = nullptr;
};

std::mutex groupsMutex;
RunningGroup *groups = nullptr;
std::atomic<int> inWindow{0};
std::atomic<bool> ending{false};

class Window {
public:
    Window()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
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

// A command's entry in the list, from before its start until its group has
// been killed; off the list at the latest when it goes.
class ListedGroup {
public:
    ListedGroup()
    {
        Window listing;
        listGroup(group_);
    }
    ~ListedGroup() { unlist(); }
    ListedGroup(const ListedGroup &) = delete;
    ListedGroup &operator=(const ListedGroup &) = delete;

    // Where the kernel writes the leader's id.
    std::atomic<pid_t> &leader() { return group_.pgid; }

    void unlist()
    {
        if (!listed_)
            return;
        Window unlisting;
        unlistGroup(group_);
        listed_ = false;
    }

private:
    RunningGroup group_;
    bool listed_ = true;
};

// Starts the commands. A command's leader gets the parent-death signal, so
// that not even an exporter killed outright (SIGKILL, the out-of-memory
// killer) leaves it running; but that signal follows the thread that forked
// the leader, not the process, and the threads that gather come and go. So
// one thread that lives as long as the process forks every command, on
// request.
class Spawner {
public:
    // Started on first use and never destroyed: it serves until the process
    // ends. Throws std::system_error when its thread cannot start (a later
    // call tries again).
    static Spawner &get()
    {
        static Spawner *const one = new Spawner;
        return *one;
    }

    vorn::ChildStart start(const vorn::ChildSpec &spec)
    {
        Request r{&spec};
        std::unique_lock lock(mu_);
        queue_.push_back(&r);
        changed_.notify_all();
        changed_.wait(lock, [&] { return r.done; });
        return r.result;
    }

private:
    struct Request {
        const vorn::ChildSpec *spec;
        vorn::ChildStart result{};
        bool done = false;
    };

    Spawner()
    {
        // No signal is ever handled on the spawner: the thread inherits a
        // mask that blocks them all.
        sigset_t all, saved;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved);
        try {
            std::thread(&Spawner::serve, this).detach();
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

    [[noreturn]] void serve()
    {
        std::unique_lock lock(mu_);
        for (;;) {
            changed_.wait(lock, [&] { return !queue_.empty(); });
            Request *r = queue_.front();
            queue_.pop_front();
            lock.unlock();
            vorn::ChildStart started;
            try {
                started = vorn::startChild(*r->spec);
            } catch (const std::bad_alloc &) {
                // The exporter's own memory, as for a start the kernel
                // refuses it: the scrape fails, this thread serves on.
                started.error = ENOMEM;
            }
            lock.lock();
            r->result = started;
            r->done = true;
            changed_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Request *> queue_;
};

// A failure to start a command that lies with the exporter's own resources
// (descriptors, processes, memory), not with the command.
bool ownResources(int error)
{
    return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

}  // namespace

void KillRunningCommands()
{
    ending.store(true);
    // A thread in a window leaves it once it has changed the list.
    while (inWindow.load() != 0) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    for (const RunningGroup *g = groups; g != nullptr; g = g->next) {
        // A leader not yet in a group of its own is killed by its id.
        if (const pid_t leader = g->pgid.load(); leader > 0) {
            kill(-leader, SIGKILL);
            kill(leader, SIGKILL);
        }
    }
}

CommandResult StreamCommandUntil(const std::string &program, const std::vector<std::string> &args,
                                 const OutputSink &sink, const GatherDeadline &deadline)
{
    CommandResult r;
    Fd readEnd, writeEnd;
    if (!vorn::makePipe(readEnd, writeEnd)) {
        const int error = errno;
        r.error = std::string("cannot create pipe: ") + std::strerror(error);
        if (ownResources(error))
            throw ScrapeUnavailable(program + ": " + r.error);
        return r;
    }

    // Standard input and error are /dev/null, and nothing else of this
    // process (sockets, other scrapes' pipes) reaches the child. Signals
    // the exporter ignores (SIGPIPE) or handles are the command's default
    // again. It runs in a process group of its own, so that it and whatever
    // it starts can be ended together.
    const std::string path = vorn::resolveProgram(program);
    if (path.find('/') == std::string::npos) {
        r.error = "exec: \"" + program + "\": executable file not found in $PATH";
        return r;
    }
    Fd nullIn(::open("/dev/null", O_RDONLY | O_CLOEXEC)), nullOut(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (nullIn.get() < 0 || nullOut.get() < 0) {
        const int error = errno;
        r.error = std::string("cannot open /dev/null: ") + std::strerror(error);
        if (ownResources(error))
            throw ScrapeUnavailable(program + ": " + r.error);
        return r;
    }
    vorn::ChildSpec spec;
    spec.program = path;
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdinFd = nullIn.get();
    spec.stdoutFd = writeEnd.get();
    spec.stderrFd = nullOut.get();
    spec.newProcessGroup = true;
    spec.parentDeathSignal = SIGKILL;

    Spawner *spawner;
    try {
        spawner = &Spawner::get();
    } catch (const std::system_error &e) {
        throw ScrapeUnavailable(program + ": cannot start the thread that starts commands: " + e.what());
    }
    ListedGroup group;
    spec.startedPid = &group.leader();
    spec.cancel = &ending;
    const vorn::ChildStart started = spawner->start(spec);
    const pid_t pid = started.pid;
    if (pid <= 0) {
        group.unlist();
        const int rc = started.error;
        r.error = "exec: \"" + program + "\": " + std::strerror(rc);
        if (started.failed != vorn::ChildStep::None && started.failed != vorn::ChildStep::Exec)
            r.error += std::string(" (") + vorn::childStepCall(started.failed) + ")";
        if (ownResources(rc))
            throw ScrapeUnavailable(r.error);
        return r;
    }
    // Off the list once the group is killed (nothing of it can start
    // anything then), before its leader is reaped and its id can be reused.
    const auto endListedGroup = [&](int &wstatus) {
        ::kill(-pid, SIGKILL);
        group.unlist();
        endGroup(pid, wstatus);
    };
    writeEnd.reset();
    nullIn.reset();
    nullOut.reset();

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
        r.error = program + (deadline.abandoned()
                                 ? ": still running when its scrape's client left; its process group was killed"
                                 : ": still running at the scrape's deadline; its process group was killed");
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

// Child processes for commands, site programs and the authentication checker:
// the identity and the clean state a child takes, started so that the
// parent's memory is shared and not copied.
#include "core/childproc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn/error.h"

extern char **environ;

static_assert(sizeof(std::atomic<pid_t>) == sizeof(pid_t) && std::atomic<pid_t>::is_always_lock_free,
              "the kernel writes a started child's id into an atomic");
static_assert(sizeof(std::atomic<bool>) == sizeof(bool) && std::atomic<bool>::is_always_lock_free,
              "the child reads the cancel flag as a plain bool");

// The C library's clone under the name its own code calls.
extern "C" int __clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);

namespace {

using vorn::ChildStep;

// The soft open-file limit children get; published by childOpenFilesSet.
rlim_t childOpenFiles = 0;
std::atomic<bool> childOpenFilesSet{false};

// The child's own stack: it shares the parent's memory, so it must not run on
// the stack of the thread that started it. Its calls are a few raw system
// calls deep.
constexpr std::size_t kChildStackBytes = 64 * 1024;

// What the child leaves for the parent when it gives up before exec. The
// parent reads it only once the child has run the program or ended.
struct StatusReport {
    int step = static_cast<int>(ChildStep::None);
    int error = 0;
};

// Everything the child reads, prepared before the start: the child must not
// allocate or look anything up, as another thread may hold the locks that
// such calls take; and StatusReport is the only memory of the parent it
// writes.
struct Prepared {
    std::string path;
    std::vector<char *> argv;
    std::vector<char *> shellArgv;
    char **envp;
    const vorn::ChildSpec *spec;
    bool asRoot;
    bool setOpenFiles;
    struct rlimit openFiles;
    int openMax;
    pid_t parent;
    StatusReport report;
};

// The child runs on its own stack but in the parent's memory and with the
// parent thread's thread-local storage, so it calls the kernel directly: the
// C library's wrappers would act for the parent's threads (setuid signals
// them all) and sanitizers' wrappers would update the parent's records.
// The errno that syscall sets belongs to the suspended parent thread, which
// restores it.
#define VORN_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

[[noreturn]] VORN_CHILD_CODE void childExit()
{
    for (;;)
        syscall(SYS_exit_group, 255);
}

[[noreturn]] VORN_CHILD_CODE void childFail(Prepared &p, ChildStep step, int error)
{
    p.report.step = static_cast<int>(step);
    p.report.error = error;
    childExit();
}

// Closes every descriptor from first up that the child's descriptor folder
// lists, read with raw calls into a buffer on the child's stack: the cost
// follows the descriptors open, not the open-file limit, which may be a
// million. False when the folder cannot be read (no /proc).
VORN_CHILD_CODE bool childCloseListed(unsigned first)
{
    // A full table leaves no number for the folder itself; first is to be
    // closed anyway.
    syscall(SYS_close, first);
    const long dir = syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    alignas(struct dirent64) char buf[2048];
    for (;;) {
        // A pass that closed any is read again from the start, since the
        // folder changed under the reading.
        bool closed = false;
        long n;
        while ((n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0) {
            for (long at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buf + at);
                const char *name = entry->d_name;
                at += entry->d_reclen;
                if (*name < '0' || *name > '9')
                    continue;
                long fd = 0;
                for (; *name >= '0' && *name <= '9'; ++name)
                    fd = fd * 10 + (*name - '0');
                if (fd >= first && fd != dir) {
                    syscall(SYS_close, fd);
                    closed = true;
                }
            }
        }
        if (n < 0 || (closed && syscall(SYS_lseek, dir, 0, SEEK_SET) < 0)) {
            syscall(SYS_close, dir);
            return false;
        }
        if (!closed)
            break;
    }
    syscall(SYS_close, dir);
    return true;
}

VORN_CHILD_CODE void childCloseFrom(unsigned first, int openMax)
{
    // close_range is refused by kernels before 5.9 and by some container
    // filters.
    if (syscall(SYS_close_range, first, UINT_MAX, 0) == 0 || childCloseListed(first))
        return;
    // No /proc: one by one up to the open-file limit.
    for (long fd = first; fd < openMax; ++fd)
        syscall(SYS_close, fd);
}

VORN_CHILD_CODE bool childMoveFd(int from, int to)
{
    return from == to || syscall(SYS_dup3, from, to, 0) >= 0;
}

// The kernel's sigaction record: the C library's differs from it.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

VORN_CHILD_CODE int childMain(void *arg)
{
    Prepared &p = *static_cast<Prepared *>(arg);
    const vorn::ChildSpec &spec = *p.spec;
    // The kernel wrote this child's id for startedPid before it ran: a
    // killer that set the flag before it read no id sees the child end here.
    if (spec.cancel != nullptr && __atomic_load_n(reinterpret_cast<const bool *>(spec.cancel), __ATOMIC_SEQ_CST))
        childFail(p, ChildStep::Exec, ECANCELED);
    if (spec.parentDeathSignal != 0) {
        syscall(SYS_prctl, PR_SET_PDEATHSIG, spec.parentDeathSignal, 0, 0, 0);
        // A parent that ended before the signal was asked for sends none.
        if (syscall(SYS_getppid) != p.parent)
            childExit();
    }
    // Every signal arrives blocked; no handler of the parent may run here.
    // Those the program would inherit as caught or ignored go back to their
    // default first, so a signal let through finds no inherited handler.
    KernelSigaction dfl = {};
    dfl.handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        KernelSigaction old;
        if (syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof old.mask) == 0 && old.handler != SIG_DFL)
            syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    }
    const std::uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    const struct itimerval noAlarm = {};
    syscall(SYS_setitimer, ITIMER_REAL, &noAlarm, nullptr);

    if (spec.user != nullptr) {
        const vorn::ChildUser &u = *spec.user;
        // Root's group 0 and supplementary groups must not reach the program.
        if (p.asRoot) {
            if (syscall(SYS_setgroups, u.groups.size(), u.groups.data()) != 0)
                childFail(p, ChildStep::Groups, errno);
            if (syscall(SYS_setgid, u.gid) != 0)
                childFail(p, ChildStep::Gid, errno);
        }
        if (syscall(SYS_setuid, u.uid) != 0)
            childFail(p, ChildStep::Uid, errno);
    }
    if (spec.newProcessGroup && syscall(SYS_setpgid, 0, 0) != 0)
        childFail(p, ChildStep::ProcessGroup, errno);
    if (spec.stdinFd >= 0 && !childMoveFd(spec.stdinFd, 0))
        childFail(p, ChildStep::Stdin, errno);
    if (spec.stdoutFd >= 0 && !childMoveFd(spec.stdoutFd, 1))
        childFail(p, ChildStep::Stdout, errno);
    if (spec.stderrFd >= 0 && !childMoveFd(spec.stderrFd, 2))
        childFail(p, ChildStep::Stderr, errno);
    // The library's sockets and files stay with the library.
    childCloseFrom(3, p.openMax);
    // Lowering the soft limit always succeeds.
    if (p.setOpenFiles)
        syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &p.openFiles, nullptr);

    syscall(SYS_execve, p.path.c_str(), p.argv.data(), p.envp);
    int error = errno;
    if (error == ENOEXEC) {
        syscall(SYS_execve, p.shellArgv[0], p.shellArgv.data(), p.envp);
        error = errno;
    }
    childFail(p, ChildStep::Exec, error);
}

#undef VORN_CHILD_CODE

// The child's stack, with a page below it that faults rather than let an
// overflow write the parent's memory.
class ChildStack {
public:
    ChildStack()
    {
        const long page = sysconf(_SC_PAGESIZE);
        guard_ = page > 0 ? static_cast<std::size_t>(page) : 4096;
        size_ = kChildStackBytes + guard_;
        void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (m == MAP_FAILED)
            return;
        base_ = static_cast<char *>(m);
        mprotect(base_, guard_, PROT_NONE);
    }
    ~ChildStack()
    {
        if (base_ != nullptr)
            munmap(base_, size_);
    }
    ChildStack(const ChildStack &) = delete;
    ChildStack &operator=(const ChildStack &) = delete;

    // The top of the stack, where the child starts; null when none was had.
    void *top() const { return base_ != nullptr ? base_ + size_ : nullptr; }

private:
    char *base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t guard_ = 0;
};

bool executableFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

namespace vorn {

bool makePipe(Fd &readEnd, Fd &writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
    for (Fd &end : ends) {
        if (end.get() > 2)
            continue;
        int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            return false;
        end.reset(moved);
    }
    readEnd = std::move(ends[0]);
    writeEnd = std::move(ends[1]);
    return true;
}

bool lookupChildUser(const char *name, ChildUser &user)
{
    errno = 0;
    if (name == nullptr || name[0] == '\0')
        return false;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc;
    while ((rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &found)) == ERANGE
           && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (found == nullptr) {
        errno = rc;
        return false;
    }
    user.uid = pw.pw_uid;
    user.gid = pw.pw_gid;
    int count = 16;
    for (;;) {
        user.groups.resize(static_cast<std::size_t>(count));
        int asked = count;
        if (getgrouplist(pw.pw_name, pw.pw_gid, user.groups.data(), &count) >= 0) {
            user.groups.resize(static_cast<std::size_t>(count));
            return true;
        }
        // count now holds the number needed; guard against a database that
        // reports no growth.
        if (count <= asked)
            count = asked * 2;
    }
}

std::string resolveProgram(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    if (name.empty())
        return {};
    const char *path = std::getenv("PATH");
    const std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string_view dir = dirs.substr(start, end - start);
        start = end + 1;
        // An empty element means the working directory by old convention,
        // and a relative one is found from it: neither is searched.
        if (dir.empty() || dir.front() != '/')
            continue;
        std::string candidate = std::string(dir) + "/" + name;
        if (executableFile(candidate))
            return candidate;
    }
    return {};
}

const char *childStepCall(ChildStep step)
{
    switch (step) {
    case ChildStep::Groups:
        return "setgroups";
    case ChildStep::Gid:
        return "setgid";
    case ChildStep::Uid:
        return "setuid";
    case ChildStep::ProcessGroup:
        return "setpgid";
    case ChildStep::Stdin:
        return "dup2(stdin,0)";
    case ChildStep::Stdout:
        return "dup2(stdout,1)";
    case ChildStep::Stderr:
        return "dup2(stderr,2)";
    case ChildStep::Exec:
        return "execvp";
    case ChildStep::None:
        break;
    }
    return "";
}

int childStepVnerrno(ChildStep step)
{
    return step == ChildStep::Exec ? VNERR_EXECV_SYS : VNERR_MISC_SYS;
}

void setChildOpenFiles(rlim_t soft)
{
    childOpenFiles = soft;
    childOpenFilesSet.store(true, std::memory_order_release);
}

ChildStart startChild(const ChildSpec &spec)
{
    ChildStart result;
    Prepared p;
    p.spec = &spec;
    p.path = resolveProgram(spec.program);
    if (p.path.empty()) {
        result.failed = ChildStep::Exec;
        result.error = ENOENT;
        return result;
    }
    std::vector<std::string> args = spec.argv;
    for (std::string &a : args)
        p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    static char shell[] = "/bin/sh";
    p.shellArgv.push_back(shell);
    p.shellArgv.push_back(p.path.data());
    for (std::size_t i = 1; i < args.size(); ++i)
        p.shellArgv.push_back(args[i].data());
    p.shellArgv.push_back(nullptr);
    p.envp = environ;
    p.asRoot = geteuid() == 0;
    long openMax = sysconf(_SC_OPEN_MAX);
    p.openMax = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;
    p.setOpenFiles = childOpenFilesSet.load(std::memory_order_acquire) && getrlimit(RLIMIT_NOFILE, &p.openFiles) == 0;
    if (p.setOpenFiles)
        p.openFiles.rlim_cur = std::min(childOpenFiles, p.openFiles.rlim_max);
    p.parent = getpid();

    ChildStack stack;
    if (stack.top() == nullptr) {
        result.error = errno;
        return result;
    }
    // No handler of the parent may run in the child before it resets them.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const int savedErrno = errno;
    // The child shares this memory and this thread is held until it has run
    // the program or ended: nothing of the parent's address space is copied.
    // The C library's entry under its own name: sanitizers take a clone for
    // a fork and would set their records up again in the shared memory.
    // The kernel writes the child's id for startedPid before the child runs.
    const int settid = spec.startedPid != nullptr ? CLONE_PARENT_SETTID : 0;
    const pid_t pid = __clone(childMain, stack.top(), CLONE_VM | CLONE_VFORK | settid | SIGCHLD, &p,
                              reinterpret_cast<pid_t *>(spec.startedPid));
    const int startError = errno;
    errno = savedErrno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        result.error = startError;
        return result;
    }
    if (p.report.step != static_cast<int>(ChildStep::None)) {
        // Its id is free again once reaped.
        if (spec.startedPid != nullptr)
            spec.startedPid->store(0);
        int status;
        waitChild(pid, &status);
        result.failed = static_cast<ChildStep>(p.report.step);
        result.error = p.report.error;
        return result;
    }
    result.pid = pid;
    return result;
}

pid_t waitChild(pid_t pid, int *status)
{
    pid_t rc;
    while ((rc = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
    }
    return rc;
}

SigpipeBlock::SigpipeBlock()
{
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &saved_);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock()
{
    int savedErrno = errno;
    sigset_t pending;
    sigpending(&pending);
    // Only a SIGPIPE that our own writes raised is taken away.
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        struct timespec zero = {0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    errno = savedErrno;
}

}  // namespace vorn

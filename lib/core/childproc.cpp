// Child processes for site programs and the authentication checker: the
// identity and the clean state a child takes, and the status pipe that tells
// the parent when the program could not be run.
#include "core/childproc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn/error.h"

extern char **environ;

namespace {

using vorn::ChildStep;

// The soft open-file limit children get; published by childOpenFilesSet.
rlim_t childOpenFiles = 0;
std::atomic<bool> childOpenFilesSet{false};

// What a child sends over the status pipe when it gives up before exec.
struct StatusReport {
    int step;
    int error;
};

// Everything the child reads, prepared before fork: the child must not
// allocate or look anything up, as another thread may hold the locks that
// such calls take.
struct Prepared {
    std::string path;
    std::vector<char *> argv;
    std::vector<char *> shellArgv;
    const vorn::ChildSpec *spec;
    bool asRoot;
    int openMax;
    pid_t parent;
};

[[noreturn]] void childFail(int statusFd, ChildStep step, int error)
{
    StatusReport report = {static_cast<int>(step), error};
    ssize_t ignored = write(statusFd, &report, sizeof report);
    (void)ignored;
    _exit(255);
}

void closeRange(unsigned first, unsigned last, int openMax)
{
    if (first > last)
        return;
    if (close_range(first, last, 0) == 0)
        return;
    // Kernels without close_range: close one by one up to the open-file limit.
    for (long fd = first; fd <= static_cast<long>(last) && fd < openMax; ++fd)
        close(static_cast<int>(fd));
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void runChild(const Prepared &p, int statusFd)
{
    const vorn::ChildSpec &spec = *p.spec;
    if (spec.parentDeathSignal != 0) {
        prctl(PR_SET_PDEATHSIG, spec.parentDeathSignal);
        // A parent that ended before the signal was asked for sends none.
        if (getppid() != p.parent)
            _exit(255);
    }
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    // Dispositions first: a signal let through now finds no inherited handler.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    alarm(0);

    if (spec.user != nullptr) {
        const vorn::ChildUser &u = *spec.user;
        // Root's group 0 and supplementary groups must not reach the program.
        if (p.asRoot) {
            if (setgroups(u.groups.size(), u.groups.data()) != 0)
                childFail(statusFd, ChildStep::Groups, errno);
            if (setgid(u.gid) != 0)
                childFail(statusFd, ChildStep::Gid, errno);
        }
        if (setuid(u.uid) != 0)
            childFail(statusFd, ChildStep::Uid, errno);
    }
    if (spec.newProcessGroup && setpgid(0, 0) != 0)
        childFail(statusFd, ChildStep::ProcessGroup, errno);
    if (spec.stdinFd >= 0 && dup2(spec.stdinFd, 0) < 0)
        childFail(statusFd, ChildStep::Stdin, errno);
    if (spec.stdoutFd >= 0 && dup2(spec.stdoutFd, 1) < 0)
        childFail(statusFd, ChildStep::Stdout, errno);
    if (spec.stderrFd >= 0 && dup2(spec.stderrFd, 2) < 0)
        childFail(statusFd, ChildStep::Stderr, errno);
    // The library's sockets and files stay with the library; the status pipe
    // closes itself at exec.
    closeRange(3, static_cast<unsigned>(statusFd) - 1, p.openMax);
    closeRange(static_cast<unsigned>(statusFd) + 1, UINT_MAX, p.openMax);
    vorn::applyChildOpenFiles();

    execve(p.path.c_str(), p.argv.data(), environ);
    int error = errno;
    if (error == ENOEXEC) {
        execve(p.shellArgv[0], p.shellArgv.data(), environ);
        error = errno;
    }
    childFail(statusFd, ChildStep::Exec, error);
}

bool executableFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Reads the status pipe to its end: true with the report when the child gave up.
bool readReport(int fd, StatusReport &report)
{
    char *dst = reinterpret_cast<char *>(&report);
    std::size_t got = 0;
    while (got < sizeof report) {
        ssize_t n = read(fd, dst + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof report;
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
    if (name.empty() || name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (executableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            return name;
        start = end + 1;
    }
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

void applyChildOpenFiles()
{
    if (!childOpenFilesSet.load(std::memory_order_acquire))
        return;
    // Lowering the soft limit always succeeds; the descriptors still open
    // above it (the status pipe) stay usable.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    files.rlim_cur = std::min(childOpenFiles, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
}

ChildStart startChild(const ChildSpec &spec)
{
    ChildStart result;
    Prepared p;
    p.spec = &spec;
    p.path = resolveProgram(spec.program);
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
    p.asRoot = geteuid() == 0;
    long openMax = sysconf(_SC_OPEN_MAX);
    p.openMax = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 65536;
    p.parent = getpid();

    Fd statusRead, statusWrite;
    if (!makePipe(statusRead, statusWrite)) {
        result.error = errno;
        return result;
    }
    // No handler of the parent may run in the child before it resets them.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid_t pid = fork();
    int forkError = errno;
    if (pid == 0)
        runChild(p, statusWrite.get());
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) {
        result.error = forkError;
        return result;
    }
    statusWrite.reset();
    StatusReport report;
    if (readReport(statusRead.get(), report)) {
        int status;
        waitChild(pid, &status);
        result.failed = static_cast<ChildStep>(report.step);
        result.error = report.error;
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

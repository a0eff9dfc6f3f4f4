// Child-process runner for the batch listing commands.
#include "command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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

}  // namespace

CommandResult StreamCommand(const std::string &program, const std::vector<std::string> &args,
                            const OutputSink &sink)
{
    CommandResult r;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        r.error = std::string("cannot create pipe: ") + std::strerror(errno);
        return r;
    }
    Fd readEnd(p[0]), writeEnd(p[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    // Nothing of this process (sockets, other scrapes' pipes) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // The exporter ignores SIGPIPE; the command gets the default back.
    SpawnAttr attr;
    sigset_t dflt;
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    posix_spawnattr_setsigdefault(attr.get(), &dflt);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(attr.get(), &none);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid;
    const int rc = posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (rc != 0) {
        r.error = "exec: \"" + program + "\": " +
                  (rc == ENOENT ? std::string("executable file not found in $PATH") : std::strerror(rc));
        return r;
    }
    writeEnd.reset();

    // The read end is closed before the wait, so a child still writing
    // (after a failed read, or when sink throws) ends on SIGPIPE instead of
    // blocking the wait.
    int wstatus = 0;
    auto reap = [&]() -> bool {
        readEnd.reset();
        while (waitpid(pid, &wstatus, 0) < 0) {
            if (errno != EINTR)
                return false;
        }
        return true;
    };
    char buf[65536];
    try {
        for (;;) {
            const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
            if (n > 0) {
                sink(std::string_view(buf, static_cast<size_t>(n)));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                r.error = std::string("read of the output failed: ") + std::strerror(errno);
                break;
            }
        }
    } catch (...) {
        reap();
        throw;
    }
    if (!reap()) {
        r.error = std::string("wait failed: ") + std::strerror(errno);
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

CommandResult RunCommand(const std::string &program, const std::vector<std::string> &args, const StreamRunner &run)
{
    std::string output;
    CommandResult r = run(program, args, [&](std::string_view piece) { output.append(piece); });
    r.output = std::move(output);
    return r;
}

}  // namespace qel

// A local command opened as a pipe, handed out once it has something to read
// or within a time-out. The command runs in a process group of its own, so
// that a command which outlives its time-out is ended with everything it
// started instead of holding the caller until it finishes.
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "core/cedge.h"
#include "core/childproc.h"
#include "core/childwait.h"
#include "vorn/error.h"
#include "vorn/rex.h"

namespace {

// The streams vnPopen handed out with the process behind each; vnPclose
// reaps it.
std::vector<std::pair<FILE *, pid_t>> openPipes;

vorn::Deadline deadlineOf(const timeval *timeout)
{
    // Beyond some 68 years the clock's arithmetic would overflow; such a
    // time-out is no limit.
    if (timeout == nullptr || timeout->tv_sec > INT_MAX)
        return vorn::Deadline::max();
    return std::chrono::steady_clock::now() + std::chrono::seconds(timeout->tv_sec)
        + std::chrono::microseconds(timeout->tv_usec);
}

// Waits until fd is readable: 1, 0 when the deadline passed, -1 on failure.
int waitReadable(int fd, vorn::Deadline deadline)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, vorn::pollTimeout(deadline));
        if (n >= 0)
            return n > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

// Runs cmd through the shell in a new process group with one end of a pipe
// on its standard input (writing) or output (reading): the caller's end of
// the pipe as a stream, with the process in pid; null when the pipe, the
// process or the stream cannot be made.
FILE *startCommand(const char *cmd, bool reading, pid_t &pid)
{
    vorn::Fd readEnd, writeEnd;
    if (!vorn::makePipe(readEnd, writeEnd))
        return nullptr;
    vorn::ChildSpec spec;
    spec.program = "/bin/sh";
    spec.argv = {"sh", "-c", cmd};
    if (reading)
        spec.stdoutFd = writeEnd.get();
    else
        spec.stdinFd = readEnd.get();
    spec.newProcessGroup = true;
    const vorn::ChildStart start = vorn::startChild(spec);
    if (start.pid < 0)
        return nullptr;
    vorn::Fd &own = reading ? readEnd : writeEnd;
    FILE *fp = fdopen(own.get(), reading ? "r" : "w");
    if (fp == nullptr) {
        int status;
        vorn::endGroup(start.pid, status);
        return nullptr;
    }
    own.release();
    pid = start.pid;
    return fp;
}

void endCommand(FILE *fp, pid_t pid)
{
    int status;
    vorn::endGroup(pid, status);
    fclose(fp);
}

}  // namespace

extern "C" {

FILE *vnPopen(const char *cmd, const char *type, struct timeval *timeout)
try {
    struct stat st;
    if (cmd == nullptr || stat(cmd, &st) != 0)
        return nullptr;
    if (type == nullptr || (type[0] != 'r' && type[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    // Room first: a stream handed out must be known to vnPclose.
    openPipes.reserve(openPipes.size() + 1);
    pid_t pid = -1;
    FILE *fp = startCommand(cmd, type[0] == 'r', pid);
    if (fp == nullptr)
        return nullptr;
    const int ready = waitReadable(fileno(fp), deadlineOf(timeout));
    if (ready <= 0) {
        endCommand(fp, pid);
        vnerrno = ready == 0 ? VNERR_TIME_OUT : VNERR_SELECT_SYS;
        return nullptr;
    }
    openPipes.emplace_back(fp, pid);
    return fp;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

int vnPclose(FILE *stream)
{
    for (auto it = openPipes.begin(); stream != nullptr && it != openPipes.end(); ++it) {
        if (it->first != stream)
            continue;
        const pid_t pid = it->second;
        openPipes.erase(it);
        fclose(stream);
        int status = 0;
        return vorn::waitChild(pid, &status) == pid ? status : -1;
    }
    return -1;
}

}  // extern "C"

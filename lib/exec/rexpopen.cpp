// A local command opened as a pipe, handed out once it has something to read
// or within a time-out.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/sockio.h"
#include "vorn/error.h"
#include "vorn/rex.h"

namespace {

long long nowMillis()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits until fd is readable: 1, 0 on time-out, -1 on failure. poll has no
// ceiling on the descriptor's number.
int waitReadable(int fd, const timeval *timeout)
{
    const long long deadline =
        timeout != nullptr ? nowMillis() + timeout->tv_sec * 1000LL + timeout->tv_usec / 1000 : 0;
    for (;;) {
        int wait = -1;
        if (timeout != nullptr) {
            const long long left = deadline - nowMillis();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, wait);
        if (n >= 0)
            return n > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

}  // namespace

extern "C" {

FILE *vnPopen(const char *cmd, const char *type, struct timeval *timeout)
{
    struct stat st;
    if (cmd == nullptr || stat(cmd, &st) != 0)
        return nullptr;
    FILE *fp = popen(cmd, type);
    if (fp == nullptr)
        return nullptr;
    const int fd = fileno(fp);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int ready = waitReadable(fd, timeout);
    if (ready <= 0) {
        pclose(fp);
        vnerrno = ready == 0 ? VNERR_TIME_OUT : VNERR_SELECT_SYS;
        return nullptr;
    }
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fp;
}

int vnPclose(FILE *stream)
{
    if (stream == nullptr)
        return -1;
    return pclose(stream);
}

}  // extern "C"

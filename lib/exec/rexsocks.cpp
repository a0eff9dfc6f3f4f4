// The pool of sockets a remote-execution client keeps at fixed descriptors.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/sockio.h"
#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/rex.h"

namespace {

constexpr int kFirstPoolFd = 20;
constexpr int kDefaultPool = 15;
constexpr int kMaxPool = 256;

int poolSize = 0;
int nextPoolFd = kFirstPoolFd;

void commLog(const char *fmt, auto... args)
{
    if (logclass & LC_COMM)
        vnSysLog(LOG_DEBUG, fmt, "opensocks_", args...);
}

}  // namespace

extern "C" {

int opensocks_(int num)
{
    poolSize = num <= 0 || num > kMaxPool ? kDefaultPool : num;
    commLog("%s: try to allocate num <%d> of socks", poolSize);
    int made = 0;
    for (int i = 0; i < poolSize; i++) {
        const int s = CreateSock_(SOCK_STREAM);
        if (s < 0) {
            commLog("%s: CreateSock_ failed, iter:<%d> %M", i);
            break;
        }
        const int target = kFirstPoolFd + i;
        if (s != target) {
            // A target already in use belongs to someone else: moving onto it
            // would close their descriptor.
            if (fcntl(target, F_GETFD) >= 0 || dup2(s, target) < 0) {
                vnerrno = VNERR_SOCK_SYS;
                commLog("%s: dup2() failed, old:<%d>, new<%d>, iter:<%d>  %M", s, target, i);
                close(s);
                break;
            }
            fcntl(target, F_SETFD, FD_CLOEXEC);
            close(s);
        }
        made++;
    }
    poolSize = made;
    nextPoolFd = kFirstPoolFd;
    commLog("%s: returning num=<%d>", made);
    return made > 0 ? made : -1;
}

}  // extern "C"

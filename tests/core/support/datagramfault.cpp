/*
 * Puts a one-time failure in front of the library's datagram calls by replacing its receive or
 * send function pointer. Constructing the guard arms the fault, the first call through the
 * replaced pointer uses it up, and later calls pass to the system. The state is shared by the
 * whole file, so only one guard can be in use at a time.
 */
#include "core/support/datagramfault.h"

#include <sys/socket.h>

#include <cerrno>

#include "core/sockio.h"

namespace vorn::test {

namespace {

DatagramFault pending = DatagramFault::Interrupted;
bool armed = false;
bool hit = false;

// The fault in place of one call: the datagram taken away for Gone, and the
// error the call then gives.
ssize_t fail(int fd, bool receive)
{
    // Disarmed first, so a retry by the caller reaches the real call.
    armed = false;
    hit = true;
    if (pending == DatagramFault::Interrupted) {
        errno = EINTR;
        return -1;
    }
    if (receive) {
        // MSG_DONTWAIT keeps this from blocking when no datagram is queued.
        char drop[65536];
        ::recv(fd, drop, sizeof drop, MSG_DONTWAIT);
    }
    // Set after recv, which may itself change errno.
    errno = EAGAIN;
    return -1;
}

ssize_t faultyRecvFrom(int fd, void *buf, size_t len, int flags, struct sockaddr *from, socklen_t *fromLen)
{
    return armed ? fail(fd, true) : ::recvfrom(fd, buf, len, flags, from, fromLen);
}

ssize_t faultySendTo(int fd, const void *buf, size_t len, int flags, const struct sockaddr *to, socklen_t toLen)
{
    return armed ? fail(fd, false) : ::sendto(fd, buf, len, flags, to, toLen);
}

}  // namespace

DatagramFaultOnce::DatagramFaultOnce(DatagramFault fault, bool onReceive)
{
    pending = fault;
    armed = true;
    hit = false;
    if (onReceive)
        vorn::sockRecvFrom = faultyRecvFrom;
    else
        vorn::sockSendTo = faultySendTo;
}

DatagramFaultOnce::~DatagramFaultOnce()
{
    armed = false;
    // Both pointers go back to the system calls, whichever one was replaced.
    vorn::sockRecvFrom = ::recvfrom;
    vorn::sockSendTo = ::sendto;
}

bool DatagramFaultOnce::met() const
{
    return hit;
}

}  // namespace vorn::test

// Sockets for tests: see sockets.h.
#include "core/support/sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace vorn::test {

Pair socketPair()
{
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    return Pair{Fd(sv[0]), Fd(sv[1])};
}

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    // Values run 0, 7, 14 ... 245, then 1 (36 * 7 = 252), and repeat only after 251 bytes. As 251
    // is prime, a block lost or moved at a power-of-two boundary shows up in a comparison.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

void sendAll(int fd, const std::string &data)
{
    std::size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a vanished reader into an error return; without it SIGPIPE would end
        // the whole test program.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<std::size_t>(n);
    }
}

std::thread sendInBackground(int fd, std::string data)
{
    // The thread owns its copy of the data but only the number of the descriptor, so the caller
    // keeps fd open until it has joined the thread.
    return std::thread([fd, data = std::move(data)] { sendAll(fd, data); });
}

std::string receiveAll(int fd, std::size_t n)
{
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        // Capping each read at what is still wanted leaves later bytes in the socket for the next
        // call.
        ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

struct sockaddr_in loopback(unsigned short port)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

Listener::Listener(int backlog)
{
    fd.reset(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in a = loopback(0);
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd.get(), backlog), 0);
    socklen_t len = sizeof a;
    // Port 0 let the kernel choose, so the number has to be read back from the bound socket.
    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
}

FullListener::FullListener() : Listener(0)
{
    // With a backlog of 0 Linux still queues one connection. This one takes that place and is
    // never accepted.
    filler.reset(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in a = address();
    EXPECT_EQ(connect(filler.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
}

unsigned short closedPort()
{
    Listener l;
    return l.port;
}

Fd connectTo(const Listener &l)
{
    Fd c(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in a = l.address();
    EXPECT_EQ(connect(c.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return c;
}

TcpPair tcpPair()
{
    Listener l;
    TcpPair p;
    p.client = connectTo(l);
    // The kernel completes the handshake into the listen queue, so one thread can connect first
    // and accept afterwards without blocking itself.
    p.server.reset(accept(l.fd.get(), nullptr, nullptr));
    EXPECT_GE(p.server.get(), 0);
    return p;
}

void resetConnection(Fd &fd)
{
    // Lingering switched on with a time of zero makes the close drop unsent data and send a reset
    // instead of an orderly end.
    struct linger lg = {1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    fd.reset();
}

int openDescriptors()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.')
            n++;
    }
    closedir(dir);
    return n - 1;  // the directory's own descriptor
}

}  // namespace vorn::test

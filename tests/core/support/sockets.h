// Sockets for tests: an owned descriptor, socketpairs, loopback TCP
// listeners (one with its queue full, so connects hang), a closed port, and
// peers that send in the background or reset their connection.
#ifndef VORN_TESTS_SUPPORT_SOCKETS_H
#define VORN_TESTS_SUPPORT_SOCKETS_H

#include <netinet/in.h>

#include "core/fd.h"

#include <cstddef>
#include <string>
#include <thread>
#include <utility>

namespace vorn::test {

using Fd = vorn::Fd;

struct Pair {
    Fd ours;
    Fd peer;
};

// A connected AF_UNIX stream pair.
Pair socketPair();

// n bytes of a fixed non-repeating-looking pattern.
std::string pattern(std::size_t n);

// Sends all of data on fd, stopping quietly when the reading side goes away.
void sendAll(int fd, const std::string &data);

// Sends all of data on fd from another thread, stopping quietly when the
// reading side goes away.
std::thread sendInBackground(int fd, std::string data);

// Reads up to n bytes, fewer when the peer closes.
std::string receiveAll(int fd, std::size_t n);

struct sockaddr_in loopback(unsigned short port);

// A loopback TCP listener on a port of the system's choosing.
struct Listener {
    Fd fd;
    unsigned short port = 0;

    explicit Listener(int backlog = 16);
    struct sockaddr_in address() const { return loopback(port); }
};

// A listener whose one queue slot is taken, so further connects hang.
struct FullListener : Listener {
    Fd filler;

    FullListener();
};

// A port on which nothing listens: bound once, then released.
unsigned short closedPort();

Fd connectTo(const Listener &l);

struct TcpPair {
    Fd client;
    Fd server;
};

// A connected loopback TCP pair.
TcpPair tcpPair();

// Closes fd so that the peer sees a reset.
void resetConnection(Fd &fd);

// Number of descriptors the process has open.
int openDescriptors();

}  // namespace vorn::test

#endif

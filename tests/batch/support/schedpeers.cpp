// Loopback stand-ins of the cluster-information daemon and the scheduler.
#include "batch/support/schedpeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "lsclient/lsrequest.h"

namespace vorn::test {

namespace {

// Plays the two daemons on local sockets, each with its own thread. Both speak the same framing, a
// 16-byte big-endian header followed by the body: the datagram side answers two fixed questions,
// while the stream side records each complete request and answers with whatever the current script
// returns. The threads poll with a short timeout so that they notice the stop flag. Test and
// scheduler thread share the script and the request list under one mutex.
void put32(Wire &w, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        w.push_back(static_cast<uint8_t>(v >> shift));
}

// The casts come before the shifts because a byte would otherwise be promoted to int, and 0x80 or
// more shifted by 24 does not fit there.
uint32_t get32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Writes a length, the bytes, and zeros up to a multiple of four: "c1" takes 4 + 2 + 2 = 8 bytes.
// The padding is measured on the whole buffer, so w must already be aligned on entry.
void putBytes(Wire &w, const std::string &bytes)
{
    put32(w, static_cast<uint32_t>(bytes.size()));
    w.insert(w.end(), bytes.begin(), bytes.end());
    while (w.size() % 4 != 0)
        w.push_back(0);
}

int bindLoopback(int type, unsigned short *port, bool any)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // Not on a datagram socket: there it would let a second stand-in share
    // the port and take this one's requests.
    if (type == SOCK_STREAM) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, which lets the system pick a free one; getsockname then reads
    // back the choice.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// Waits up to 50 ms for fd to become readable.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 50) > 0;
}

// Returns false on an error or when the peer closes early. With n of 0 it succeeds without
// reading, which is how a request with no body passes.
bool readExact(int fd, uint8_t *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Reads 16-bit halves out of the first word: 0x00050007 gives refCode 5 and opCode 7. The version
// is the upper half of the third word, and the fourth is ignored.
Message parseHeader(const uint8_t *h, uint32_t *length)
{
    Message m;
    m.refCode = get32(h) >> 16;
    m.opCode = get32(h) & 0xFFFF;
    *length = get32(h + 4);
    m.version = get32(h + 8) >> 16;
    return m;
}

}  // namespace

Wire frame(const Message &m)
{
    Wire w;
    put32(w, (m.refCode << 16) | (m.opCode & 0xFFFF));
    put32(w, static_cast<uint32_t>(m.body.size()));
    put32(w, m.version << 16);
    put32(w, 0);
    w.insert(w.end(), m.body.begin(), m.body.end());
    return w;
}

FakeLs::FakeLs()
{
    fd_ = bindLoopback(SOCK_DGRAM, &port_, true);
    thread_ = std::thread([this] { serve(); });
}

// The thread has to finish before the socket is closed, since it still polls that descriptor. An
// idle thread sees the flag within about 50 ms.
FakeLs::~FakeLs()
{
    stop_ = true;
    thread_.join();
    close(fd_);
}

void FakeLs::serve()
{
    while (!stop_) {
        if (!readable(fd_))
            continue;
        uint8_t buf[8192];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        // Too short for a header, so it is dropped without a reply.
        if (n < 16)
            continue;
        uint32_t length;
        Message ask = parseHeader(buf, &length);
        Message answer;
        // Echoes the caller's reference code so that the reply can be matched to its request.
        answer.refCode = ask.refCode;
        answer.opCode = VNE_NO_ERR_EX;
        if (ask.opCode == LS_GET_MASTINFO) {
            putBytes(answer.body, "ip-127-0-0-1");
            // The explicit lengths are needed because these bytes include zeros, at which a plain
            // C string would end.
            putBytes(answer.body, std::string("\x7f\x00\x00\x01", 4));
            putBytes(answer.body, std::string("\x00\x01", 2));
        } else if (ask.opCode == LS_GET_CLUSNAME) {
            putBytes(answer.body, "c1");
        } else {
            answer.opCode = VNE_INVALID_REQ_CODE;
        }
        Wire out = frame(answer);
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

FakeSched::FakeSched(Script script) : script_(std::move(script))
{
    fd_ = bindLoopback(SOCK_STREAM, &port_, false);
    thread_ = std::thread([this] { serve(); });
}

FakeSched::~FakeSched()
{
    stop_ = true;
    thread_.join();
    close(fd_);
}

void FakeSched::answerWith(Script script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
}

std::vector<Message> FakeSched::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeSched::serve()
{
    while (!stop_) {
        if (!readable(fd_))
            continue;
        int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0)
            continue;
        uint8_t h[16];
        uint32_t length = 0;
        Message request;
        if (readExact(conn, h, sizeof h)) {
            request = parseHeader(h, &length);
            request.body.resize(length);
            if (length <= (1u << 24) && readExact(conn, request.body.data(), length)) {
                Script script;
                {
                    // The request is recorded before the reply goes out, so a test that has its
                    // answer also finds the request in the list. The script is copied and then run
                    // outside the lock, which lets it call requests() or answerWith() without
                    // deadlock.
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                    script = script_;
                }
                Wire out = frame(script(request));
                size_t sent = 0;
                while (sent < out.size()) {
                    // A client that has already hung up causes an error here instead of a SIGPIPE
                    // that would end the test program.
                    ssize_t w = send(conn, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                    if (w <= 0)
                        break;
                    sent += static_cast<size_t>(w);
                }
            }
        }
        // A connection carries one request and one reply; an incomplete request is closed without
        // an answer.
        close(conn);
    }
}

}  // namespace vorn::test

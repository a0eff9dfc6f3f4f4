// The process-information daemon's stand-in. The header it reads and writes
// is packed here by hand: four big-endian words, refCode and opCode in the
// first, the length in the second, version and reserved in the third.
#include "vnps/fake_vnps.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vorn/wire.h"

namespace vorn::sim {

namespace {

// Simulates the daemon with a forked child that handles one request per connection, one connection
// at a time. The constructor binds and listens, publishes the port in the process file, then
// forks; the child stays in serve() until the destructor kills it. After the fork the two
// processes share no memory: the child appends each request to a log file that requests() parses,
// and both sides replace the process file through writeWhole().
constexpr uint32_t HEADER_VERSION = VN_PROTO_VERSION;

void writeWhole(const std::string &path, const std::string &text)
{
    const std::string tmp = path + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The mode given to open() is narrowed by the umask and ignored for an existing file, so it is
    // set again here.
    fchmod(fd, 0644);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    // Until this rename, a reader opening path still gets the previous text.
    rename(tmp.c_str(), path.c_str());
}

// Loops because a stream read may return fewer bytes than asked; end of input before len bytes
// counts as failure.
bool readExact(int fd, unsigned char *buf, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = read(fd, buf + done, len - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

uint32_t word(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void putWord(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

[[noreturn]] void serve(int lsock, VnpsMode mode, const std::string &file, const std::string &log,
                        const std::string &refreshText)
{
    for (;;) {
        const int c = accept(lsock, nullptr, nullptr);
        if (c < 0)
            continue;
        unsigned char hdr[16];
        if (!readExact(c, hdr, sizeof hdr)) {
            close(c);
            continue;
        }
        const uint32_t w0 = word(hdr);
        const uint32_t w2 = word(hdr + 8);
        char line[64];
        // The cast restores the sign of opCode: a low half of 0xffff is logged as -1. requests()
        // relies on this field order.
        const int len = std::snprintf(line, sizeof line, "%d %u %u\n", static_cast<int16_t>(w0 & 0xffff),
                                      w0 >> 16, w2 & 0xffff);
        const int lf = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (lf >= 0) {
            (void)!write(lf, line, static_cast<std::size_t>(len));
            close(lf);
        }
        if (mode == VnpsMode::Silent) {
            pause();
            continue;
        }
        // Log and process file are both written before the reply, so a client holding its answer
        // can already read the new text.
        if (!refreshText.empty())
            writeWhole(file, refreshText);
        uint32_t ref = w0 >> 16;
        // The mask keeps refCode within 16 bits: 65535 becomes 0.
        if (mode == VnpsMode::WrongRef)
            ref = (ref + 1) & 0xffff;
        unsigned char reply[16];
        putWord(reply, ref << 16);
        putWord(reply + 4, 0);
        putWord(reply + 8, HEADER_VERSION << 16);
        putWord(reply + 12, 0);
        (void)!write(c, reply, sizeof reply);
        close(c);
    }
}

}  // namespace

// log_ is built from file_, which must stay declared first, because processFile has been moved
// from by then.
FakeVnps::FakeVnps(std::string processFile, const std::string &body, VnpsMode mode, const std::string &refreshBody)
    : file_(std::move(processFile)), log_(file_ + ".requests")
{
    const int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsock < 0)
        throw std::runtime_error("fake vnps: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, VNPS_SIM_ADDR, &addr.sin_addr);
    socklen_t alen = sizeof addr;
    // Port 0 lets the kernel choose; getsockname() then fetches the number. Listening starts
    // before the port is published, so early connects queue until the child accepts.
    if (bind(lsock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(lsock, reinterpret_cast<sockaddr *>(&addr), &alen) != 0 ||
        (mode != VnpsMode::Refuse && listen(lsock, 16) != 0)) {
        close(lsock);
        throw std::runtime_error("fake vnps: bind");
    }
    port_ = ntohs(addr.sin_port);
    writeWhole(file_, std::to_string(port_) + "\n" + body);
    unlink(log_.c_str());
    if (mode == VnpsMode::Refuse) {
        close(lsock);
        return;
    }
    // Stays empty without a refreshBody, since serve() takes any non-empty text, even a lone port
    // line, as a rewrite order.
    const std::string refreshText = refreshBody.empty() ? "" : std::to_string(port_) + "\n" + refreshBody;
    child_ = fork();
    if (child_ < 0) {
        close(lsock);
        throw std::runtime_error("fake vnps: fork");
    }
    if (child_ == 0)
        serve(lsock, mode, file_, log_, refreshText);
    close(lsock);
}

FakeVnps::~FakeVnps()
{
    // In Refuse mode child_ is still -1, and kill(-1) would signal every process it may.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    unlink(log_.c_str());
}

void FakeVnps::rewrite(const std::string &body) const
{
    writeWhole(file_, std::to_string(port_) + "\n" + body);
}

// Yields an empty list while no request has been logged, as the constructor removes any earlier
// log.
std::vector<VnpsRequest> FakeVnps::requests() const
{
    std::vector<VnpsRequest> out;
    std::ifstream in(log_);
    VnpsRequest r;
    while (in >> r.opCode >> r.refCode >> r.reserved)
        out.push_back(r);
    return out;
}

}  // namespace vorn::sim

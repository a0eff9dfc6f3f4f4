// The execution daemon's stand-in: a forked child serving every connection
// from a script.
#include "vnexe/fake_vnexe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/xdr_frame.h"
#include "core/xdr_shared.h"
#include "exec/rex_xdr.h"
#include "vorn/rex.h"

namespace vorn::sim {

namespace {

// Upper bound on the body length a request header may announce, 1048576 bytes. serveOne drops the
// connection above it, before a buffer of that size is allocated.
constexpr size_t kFrameMax = 1 << 20;

// A connection with the bytes read ahead of the request being served, so a
// header and its body usually come in with one read.
struct Conn {
    int fd;
    // Usage replies held back under deferRusage, complete frames in order of arrival. They go out
    // with the next request that reaches the scripted answers, and are lost if the connection ends
    // first.
    std::vector<std::string> deferred;
    // Starts at the first byte of the stream that no readFull call has handed out yet.
    std::string ahead;
};

// Reads in chunks until n bytes are on hand, hands those out and keeps the surplus for the next
// call. If a header and its 10-byte body arrive together, the second call finds the 10 bytes here
// and does not read. False on end of input or a read error.
bool readFull(Conn &c, char *buf, size_t n)
{
    while (c.ahead.size() < n) {
        char chunk[65536];
        const ssize_t r = read(c.fd, chunk, sizeof chunk);
        if (r <= 0)
            return false;
        c.ahead.append(chunk, static_cast<size_t>(r));
    }
    memcpy(buf, c.ahead.data(), n);
    c.ahead.erase(0, n);
    return true;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return, on which the rest is dropped without a report.
void writeAll(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t w = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (w <= 0)
            return;
        off += static_cast<size_t>(w);
    }
}

// Builds a header and appends the body. The length field is taken from the body itself, so the
// receiver can find where the next message starts. refCode and reserved are cut to 16 bits: 65537
// would go out as 1.
std::string frame(unsigned refCode, int opCode, unsigned reserved, const std::string &body,
                  unsigned short version = VN_PROTO_VERSION)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.refCode = static_cast<unsigned short>(refCode);
    hdr.opCode = static_cast<short>(opCode);
    hdr.reserved = static_cast<unsigned short>(reserved);
    hdr.version = version;
    hdr.length = static_cast<unsigned>(body.size());
    char buf[VN_HEADER_LEN];
    xdr_packVNHeader(buf, &hdr);
    return std::string(buf, sizeof buf) + body;
}

std::string hexOf(const char *p, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        // The cast stops sign extension. Where char is signed, byte 0x80 would otherwise print as
        // ffffff80 and be cut to "ff" by the three-byte buffer.
        snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(p[i]));
        out += two;
    }
    return out;
}

// Encodes the fixed usage record under the given protocol version, which the codec receives
// through the header. The frame around it must carry the same version, or the client would decode
// the body by other rules.
std::string usageBody(unsigned short version)
{
    jRusage ru{};
    ru.mem = kFakeRusageMem;
    ru.swap = 1;
    ru.utime = kFakeRusageUtime;
    ru.stime = 3;
    pidInfo pids[kFakeRusagePids];
    for (int i = 0; i < kFakeRusagePids; i++)
        pids[i] = pidInfo{100 + i, 1, 100, 0};
    ru.npids = kFakeRusagePids;
    // Points into the local array, which only has to last until the encoding below is done.
    ru.pidInfo = pids;
    ru.nthreads = 4;
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.version = version;
    std::vector<char> buf(4096);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    xdr_jRusage(&xdrs, &ru, &hdr);
    const u_int len = XDR_GETPOS(&xdrs);
    xdr_destroy(&xdrs);
    return std::string(buf.data(), len);
}

// Runs in the forked child. The accept loop starts one thread per connection; these share the
// script, which is only read after construction and so needs no lock, while the record file and
// the kept callback sockets each have their own mutex.
class Server {
public:
    Server(const ExeScript &script, std::vector<int> listeners) : script_(script), listeners_(std::move(listeners)) {}

    // Each connection is served by its own thread with blocking reads, the
    // way a bare echo server would serve it.
    [[noreturn]] void run()
    {
        std::vector<pollfd> fds;
        for (int l : listeners_)
            fds.push_back({l, POLLIN, 0});
        for (;;) {
            // No time-out, so the loop sleeps until a listener is ready; a failed wait, such as
            // one broken by a signal, is simply repeated.
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            for (const pollfd &p : fds) {
                if (!(p.revents & POLLIN))
                    continue;
                const int c = accept(p.fd, nullptr, nullptr);
                if (c < 0)
                    continue;
                const int one = 1;
                // Sends small replies at once instead of letting the kernel hold them back to
                // merge with later data.
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // The descriptor is captured by value because the loop moves on to the next
                // connection. Detaching is possible since run never returns, so the Server
                // outlives its threads.
                std::thread([this, c] {
                    Conn conn{c, {}, {}};
                    while (serveOne(conn)) {
                    }
                    close(c);
                }).detach();
            }
        }
    }

private:
    void record(const std::string &line)
    {
        if (script_.recordPath.empty())
            return;
        // Keeps lines from different connections whole. The stream is declared after the lock, so
        // it is flushed and closed before the lock is released.
        std::lock_guard<std::mutex> lock(recordLock_);
        std::ofstream out(script_.recordPath, std::ios::app);
        out << line << '\n';
    }

    // Reads and answers one request; false when the connection is done.
    bool serveOne(Conn &c)
    {
        char hbuf[VN_HEADER_LEN];
        if (!readFull(c, hbuf, sizeof hbuf))
            return false;
        VNHeader hdr;
        XDR hx;
        xdrmem_create(&hx, hbuf, sizeof hbuf, XDR_DECODE);
        const bool hdrOk = xdr_VNHeader(&hx, &hdr);
        xdr_destroy(&hx);
        // The length is checked before the body is allocated, since it comes straight from the
        // peer.
        if (!hdrOk || hdr.length > kFrameMax)
            return false;
        std::string body(hdr.length, '\0');
        if (hdr.length > 0 && !readFull(c, body.data(), body.size()))
            return false;

        std::string line = "op=" + std::to_string(hdr.opCode) + " ref=" + std::to_string(hdr.refCode)
            + " res=" + std::to_string(hdr.reserved) + " len=" + std::to_string(hdr.length);
        XDR xdrs;
        xdrmem_create(&xdrs, body.data(), static_cast<u_int>(body.size()), XDR_DECODE);
        // Cleared for requests that get no reply frame: the two asynchronous codes and whatever
        // falls to the default case.
        bool reply = true;
        bool bill = false;
        exeBill billRec{};
        switch (hdr.opCode) {
        case EXE_CONNECT: {
            vnAuth auth{};
            exeConnect conn{};
            // The two records lie back to back in the body, so they must be decoded in this order
            // from the same stream.
            if (xdr_vnAuth(&xdrs, &auth, &hdr) && xdr_exeConnect(&xdrs, &conn, &hdr)) {
                line += std::string(" user=") + auth.vnUserName + " kind=" + std::to_string(auth.kind)
                    + " passwd=" + hexOf(conn.passwd, sizeof conn.passwd) + " umap=" + conn.umap;
                if (auth.kind == CLIENT_AUTH)
                    line += " token=" + std::string(auth.k.vnauth.data, static_cast<size_t>(auth.k.vnauth.len));
                xdr_vnfree(vorn::codec<xdr_exeConnect>, &conn, &hdr);
            } else {
                line += " undecodable";
            }
            xdr_vnfree(vorn::codec<xdr_vnAuth>, &auth, &hdr);
            break;
        }
        case EXE_SETENV:
        case EXE_SETENV_ASYNC: {
            exeSetenv env{};
            if (xdr_exeSetenv(&xdrs, &env, &hdr)) {
                line += " env=";
                // The list ends with a null pointer; entries are joined as "A=1|B=2".
                for (int i = 0; env.env[i] != nullptr; i++)
                    line += std::string(i ? "|" : "") + env.env[i];
                xdr_vnfree(vorn::codec<xdr_exeSetenv>, &env, &hdr);
            }
            reply = hdr.opCode == EXE_SETENV;
            break;
        }
        case EXE_CHDIR: {
            exeChdir cd;
            if (xdr_exeChdir(&xdrs, &cd, &hdr))
                line += std::string(" dir=") + cd.dir;
            break;
        }
        case EXE_INITTTY:
        case EXE_INITTTY_ASYNC: {
            exeStty tty{};
            if (xdr_exeStty(&xdrs, &tty, &hdr)) {
                char buf[160];
                snprintf(buf, sizeof buf, " iflag=%x oflag=%x cflag=%x lflag=%x ospeed=%u veof=%u rows=%u cols=%u",
                         tty.termattr.c_iflag, tty.termattr.c_oflag, tty.termattr.c_cflag, tty.termattr.c_lflag,
                         static_cast<unsigned>(cfgetospeed(&tty.termattr)), tty.termattr.c_cc[VEOF],
                         tty.ws.ws_row, tty.ws.ws_col);
                line += buf;
            }
            reply = hdr.opCode == EXE_INITTTY;
            break;
        }
        case EXE_RKILL: {
            exeRKill k{};
            if (xdr_exeRKill(&xdrs, &k, &hdr))
                line += " rid=" + std::to_string(k.rid) + " whatid=" + std::to_string(k.whatid)
                    + " sig=" + std::to_string(k.signal);
            break;
        }
        case EXE_RUSAGE: {
            exeRusage u{};
            if (xdr_exeGetRusage(&xdrs, &u, &hdr))
                line += " rid=" + std::to_string(u.rid) + " whatid=" + std::to_string(u.whatid)
                    + " options=" + std::to_string(u.options);
            break;
        }
        case EXE_NONEXE:
            line += " data=" + body;
            break;
        // Any other code is tried as an execution request. If the body does not decode, the line
        // keeps only its common fields and the client gets nothing back.
        default:
            if (xdr_exeBill(&xdrs, &billRec, &hdr)) {
                bill = true;
                line += std::string(" cwd=") + billRec.cwd + " argv=";
                for (int i = 0; billRec.argv[i] != nullptr; i++)
                    line += std::string(i ? "|" : "") + billRec.argv[i];
                line += " rpid=" + std::to_string(billRec.rpid) + " rppid=" + std::to_string(billRec.rppid);
            }
            reply = false;
            break;
        }
        xdr_destroy(&xdrs);
        if (script_.recordFrames)
            line += " frame=" + hexOf(hbuf, sizeof hbuf) + hexOf(body.data(), body.size());
        // Written before anything is sent, so a client that has seen the answer or the callback
        // can already find the line through FakeExe::records.
        record(line);

        if (bill) {
            // Must come before the record is freed, which is why billRec is declared outside the
            // switch.
            callBack(c.fd, billRec.retport);
            xdr_vnfree(vorn::codec<xdr_exeBill>, &billRec, &hdr);
            return true;
        }
        if (!reply)
            return true;
        const auto it = script_.answers.find(hdr.opCode);
        const ExeAnswer answer = it != script_.answers.end() ? it->second : ExeAnswer{};

        if (hdr.opCode == EXE_RUSAGE) {
            // Zero in the script means the current protocol version. The same value goes into the
            // body encoder and the frame header.
            const unsigned short v = script_.rusageVersion != 0 ? script_.rusageVersion : VN_PROTO_VERSION;
            std::string f = frame(hdr.refCode, answer.replyCode, 0, usageBody(v), v);
            // The frame keeps its own refCode. With requests 5 and 6 deferred, request 7 is
            // answered by the frames for 6, 5 and then 7. Of the scripted answer, usage requests
            // use only the reply code.
            if (script_.deferRusage) {
                c.deferred.push_back(f);
                return true;
            }
            writeAll(c.fd, f);
            return true;
        }
        // Everything for this request is collected here and sent in one go, which fixes the order
        // the client sees. The cases below are tested in turn: silent wins over closeMidMessage,
        // and that over reset.
        std::string out;
        // Late replies go out newest first, before the awaited one.
        for (auto d = c.deferred.rbegin(); d != c.deferred.rend(); ++d)
            out += *d;
        c.deferred.clear();
        for (const ExeTaskMessage &m : answer.before)
            out += frame(static_cast<unsigned>(m.taskid), EXE_NONEXE, static_cast<unsigned>(m.reserved), m.bytes);
        for (int ref : answer.strayReplies)
            out += frame(static_cast<unsigned>(ref), EXEE_OK, 0, "abcd");
        // Only the awaited reply is withheld: late replies, task messages and stray replies still
        // go out, and the connection stays open.
        if (answer.silent) {
            writeAll(c.fd, out);
            return true;
        }
        if (answer.closeMidMessage) {
            // Half a header, followed by the close that returning false brings about, leaves the
            // client in the middle of a message.
            out += frame(hdr.refCode, answer.replyCode, 0, "").substr(0, VN_HEADER_LEN / 2);
            writeAll(c.fd, out);
            return false;
        }
        if (answer.reset) {
            // Lingering with a zero time makes the later close send a reset instead of an orderly
            // end. What was collected in out is discarded.
            linger lg{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            return false;
        }
        out += frame(hdr.refCode, answer.replyCode, 0, "");
        if (hdr.opCode == EXE_NONEXE && script_.echoTaskMessages)
            out += frame(hdr.reserved, EXE_NONEXE, 1, body);
        writeAll(c.fd, out);
        return true;
    }

    // Connects back to the client's port from this host's own address; a
    // stranger from another loopback address may come first.
    void callBack(int conn, unsigned short retportNet)
    {
        sockaddr_in self{};
        sockaddr_in peer{};
        socklen_t len = sizeof self;
        getsockname(conn, reinterpret_cast<sockaddr *>(&self), &len);
        len = sizeof peer;
        getpeername(conn, reinterpret_cast<sockaddr *>(&peer), &len);
        // Already in network order, so it is stored without conversion.
        peer.sin_port = retportNet;
        if (script_.strangerFirst) {
            int st = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in other{};
            other.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.9", &other.sin_addr);
            bind(st, reinterpret_cast<sockaddr *>(&other), sizeof other);
            if (connect(st, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0)
                writeAll(st, "stranger\n");
            std::lock_guard<std::mutex> lock(strangerLock_);
            strangers_.push_back(st);
        }
        int cb = socket(AF_INET, SOCK_STREAM, 0);
        // The local address is kept but the port is left to the kernel, because self still holds
        // the daemon's listening port.
        self.sin_port = 0;
        bind(cb, reinterpret_cast<sockaddr *>(&self), sizeof self);
        if (connect(cb, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0)
            writeAll(cb, "callback\n");
        std::lock_guard<std::mutex> lock(strangerLock_);
        strangers_.push_back(cb);
    }

    ExeScript script_;
    std::vector<int> listeners_;
    std::mutex recordLock_;
    std::mutex strangerLock_;
    // All outgoing callback sockets, the genuine ones as well as the strangers. They are never
    // closed here, so the client sees them stay open until the child is killed.
    std::vector<int> strangers_;
};

// Returns -1 when the address and port cannot be taken, which lets the constructor try another
// port; only a failure to create the socket throws. Port 0 lets the kernel choose.
int listenOn(const std::string &address, unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("fake VNEXE: socket");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

FakeExe::FakeExe(const ExeScript &script) : script_(script)
{
    std::vector<int> listeners;
    // One port on every address: the client knows a single daemon port.
    for (int attempt = 0; attempt < 20 && listeners.size() != script.addresses.size(); attempt++) {
        // Drops the partial set of the previous attempt. If the kernel gave 40000 on the first
        // address but 40000 is taken on the second, both are tried again with a new port.
        for (int fd : listeners)
            close(fd);
        listeners.clear();
        const int first = listenOn(script.addresses.at(0), 0);
        if (first < 0)
            throw std::runtime_error("fake VNEXE: cannot listen on " + script.addresses[0]);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(first, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        listeners.push_back(first);
        for (size_t i = 1; i < script.addresses.size(); i++) {
            const int fd = listenOn(script.addresses[i], port_);
            if (fd < 0)
                break;
            listeners.push_back(fd);
        }
    }
    if (listeners.size() != script.addresses.size())
        throw std::runtime_error("fake VNEXE: no common port");
    // The sockets already listen at this point, so clients may connect as soon as the constructor
    // returns; the kernel queues them until the child accepts.
    child_ = fork();
    if (child_ < 0)
        throw std::runtime_error("fake VNEXE: fork");
    if (child_ == 0) {
        // The child must not outlive the test: the kernel kills it when the thread that forked it
        // ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGPIPE, SIG_IGN);
        // Never returns, which keeps the child out of the parent's code below.
        Server(script_, listeners).run();
    }
    // The parent gives up its copies so that the child alone holds the port. Otherwise connections
    // would still be queued after the child's death, with nobody to serve them.
    for (int fd : listeners)
        close(fd);
}

FakeExe::~FakeExe()
{
    if (child_ > 0) {
        kill(child_, SIGKILL);
        // Reaps the child, so no zombie remains.
        waitpid(child_, nullptr, 0);
    }
}

// Reads the whole file anew on each call. A file that does not exist yet gives an empty list.
std::vector<std::string> FakeExe::records() const
{
    std::vector<std::string> lines;
    std::ifstream in(script_.recordPath);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace vorn::sim

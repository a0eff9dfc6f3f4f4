// Channels over loopback and socketpairs: the framed exchange against a small
// scripted peer (reply bounds, peers that close, reset or stay silent),
// connects that time out or are refused, datagrams, the poll engine with its
// queues, closing, and descriptors and slots given back on failure paths.
#include "core/channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "core/support/datagramfault.h"
#include "core/support/logcapture.h"
#include "core/support/sockets.h"
#include "vorn/log.h"
#include "vorn/error.h"

namespace {

using namespace vorn::test;
using vorn::test::LogCapture;

// A header as its four big-endian words: refCode/opCode, length,
// version/reserved, reserved0.
std::string header(uint16_t refCode, int16_t opCode, uint32_t length)
{
    uint32_t words[4] = {htonl((uint32_t{refCode} << 16) | static_cast<uint16_t>(opCode)),
                         htonl(length), htonl(uint32_t{10253} << 16), 0};
    return std::string(reinterpret_cast<const char *>(words), sizeof words);
}

// A request frame and the buffer that carries it (no extra block).
struct Request {
    std::string bytes;
    Buffer buf{};
    explicit Request(std::string frame) : bytes(std::move(frame))
    {
        buf.forw = buf.back = &buf;
        buf.data = bytes.data();
        buf.len = static_cast<int>(bytes.size());
    }
};

// A loopback server that accepts one connection and runs a script on it in a
// thread, and a channel connected to it.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::function<void(Fd &)> script)
    {
        thread_ = std::thread([this, script] {
            Fd conn(accept(listener_.fd.get(), nullptr, nullptr));
            if (conn.get() >= 0)
                script(conn);
        });
        chfd_ = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = listener_.address();
        EXPECT_EQ(chanConnect(chfd_, &a, 5000, 0), 0);
    }
    ~ScriptedPeer()
    {
        if (chfd_ >= 0 && channels[chfd_].handle != -1)
            chanClose_(chfd_);
        thread_.join();
    }
    int chfd() const { return chfd_; }

private:
    Listener listener_;
    std::thread thread_;
    int chfd_ = -1;
};

// Reads one framed request and answers with opCode 1 and the same body.
void echoOnce(Fd &conn)
{
    std::string hdr = receiveAll(conn.get(), 16);
    if (hdr.size() != 16)
        return;
    uint32_t len;
    memcpy(&len, hdr.data() + 4, 4);
    len = ntohl(len);
    std::string body = receiveAll(conn.get(), len);
    uint16_t ref = static_cast<uint16_t>(ntohl(*reinterpret_cast<const uint32_t *>(hdr.data())) >> 16);
    sendAll(conn.get(), header(ref, 1, len) + body);
}

struct OwnedBuffer {
    Buffer buf{};
    OwnedBuffer() { buf.forw = buf.back = &buf; }
    ~OwnedBuffer() { free(buf.data); }
};

class Channels : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chanInit_(), 0); }
};

TEST_F(Channels, RpcEchoesFramedRequest)
{
    ScriptedPeer peer(echoOnce);
    Request req(header(1001, 6, 5) + "hello");
    OwnedBuffer out;
    VNHeader hdr{};
    ASSERT_EQ(chanRPC(peer.chfd(), &req.buf, &out.buf, &hdr, 5000), 0) << vnerrno;
    EXPECT_EQ(hdr.refCode, 1001);
    EXPECT_EQ(hdr.opCode, 1);
    EXPECT_EQ(hdr.length, 5u);
    EXPECT_EQ(hdr.version, 10253);
    ASSERT_EQ(out.buf.len, 5);
    EXPECT_EQ(std::string(out.buf.data, 5), "hello");
}

TEST_F(Channels, RpcIntoAKeptRoomReadsEachReplyWhole)
{
    // A large body, a smaller one and an empty one through one room: each
    // exchange sees its own body and length, in the memory the first took.
    ScriptedPeer peer([](Fd &conn) {
        for (int i = 0; i < 3; i++)
            echoOnce(conn);
    });
    vorn::ReplyRoom room;
    char *first = nullptr;
    for (std::string body : {std::string(200000, 'a'), std::string("short"), std::string()}) {
        SCOPED_TRACE(body.size());
        Request req(header(7, 6, static_cast<unsigned>(body.size())) + body);
        char *got = reinterpret_cast<char *>(1);
        int len = -1;
        VNHeader hdr{};
        ASSERT_EQ(vorn::chanRPCInto(peer.chfd(), &req.buf, room, &got, &len, &hdr, 5000), 0) << vnerrno;
        ASSERT_EQ(len, static_cast<int>(body.size()));
        EXPECT_EQ(hdr.length, body.size());
        if (body.empty()) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        EXPECT_EQ(std::string(got, static_cast<size_t>(len)), body);
        if (first == nullptr)
            first = got;
        EXPECT_EQ(got, first);
    }
    EXPECT_EQ(room.capacity(), 200000u);
}

// With the communication class on, the exchange and the connect trace their
// steps.
TEST_F(Channels, RpcTracesWithCommClass)
{
    LogCapture log;
    logclass = LC_COMM;
    ScriptedPeer peer(echoOnce);
    Request req(header(1001, 6, 3) + "abc");
    OwnedBuffer out;
    VNHeader hdr{};
    ASSERT_EQ(chanRPC(peer.chfd(), &req.buf, &out.buf, &hdr, 5000), 0);
    const std::string chan = std::to_string(peer.chfd());
    const std::string lines[] = {"chanConnect: Connecting chan=" + chan + " to peer 127.0.0.1:",
                                 "chanRPC: Entering ... chfd=" + chan,
                                 "chanRPC: sending 19 bytes",
                                 "chanRPC: waiting for reply timeout=5000 ms",
                                 "chanRPC: reading reply header",
                                 "chanRPC: reading reply size=3",
                                 "chanRPC: Leaving...repy_size=3"};
    for (const std::string &line : lines)
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.all();
}

// The extra block follows the request behind its big-endian length, and the
// peer sees exactly those bytes.
TEST_F(Channels, RpcSendsExtraBlockBehindItsLength)
{
    std::string seen;
    std::string head = header(7, 2, 0);
    {
        ScriptedPeer peer([&seen](Fd &conn) { seen = receiveAll(conn.get(), 16 + 4 + 3); });
        Request req(head);
        Request extra("xyz");
        enqueueTail_(&extra.buf, &req.buf);
        // No reply buffer: done once the request is written.
        EXPECT_EQ(chanRPC(peer.chfd(), &req.buf, nullptr, nullptr, 0), 0);
    }
    EXPECT_EQ(seen, head + std::string("\0\0\0\3xyz", 7));
}

struct BoundCase {
    uint32_t length;
    int vnerr;  // 0: accepted
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << "length " << c.length;
}

class RpcReplyBound : public Channels, public ::testing::WithParamInterface<BoundCase> {};

// The peer announces a length, sends only 4 body bytes and closes:
// a length past the bound is refused before any body byte is read; one at the
// bound is accepted and then fails on the short body.
TEST_P(RpcReplyBound, LengthWord)
{
    const BoundCase c = GetParam();
    ScriptedPeer peer([&c](Fd &conn) { sendAll(conn.get(), header(1, 1, c.length) + (c.length ? "abcd" : "")); });
    OwnedBuffer out;
    out.buf.len = -1;
    VNHeader hdr{};
    vnerrno = 0;
    int rc = chanRPC(peer.chfd(), nullptr, &out.buf, &hdr, 5000);
    if (c.vnerr == 0) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out.buf.len, 0);
        EXPECT_EQ(out.buf.data, nullptr);
        return;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(vnerrno, c.vnerr);
    EXPECT_EQ(out.buf.data, nullptr);
    if (c.vnerr == 82) {
        char body[4];
        ASSERT_EQ(recv(chanSock_(peer.chfd()), body, 4, MSG_DONTWAIT), 4);
        EXPECT_EQ(std::string(body, 4), "abcd");
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, RpcReplyBound,
                         ::testing::Values(BoundCase{0, 0}, BoundCase{0x10000000u, 2},
                                           BoundCase{0x10000001u, 82}, BoundCase{0xFFFFFFF0u, 82}),
                         [](const ::testing::TestParamInfo<BoundCase> &info) {
                             return "Length" + std::to_string(info.param.length);
                         });

// A peer that closes inside the header or inside the body fails the
// exchange as a short read, leaving no reply data behind.
TEST_F(Channels, RpcPeerClosesMidMessage)
{
    const std::string cases[] = {header(1, 1, 100).substr(0, 8), header(1, 1, 100) + "0123456789"};
    for (const std::string &sent : cases) {
        ScriptedPeer peer([&sent](Fd &conn) { sendAll(conn.get(), sent); });
        OwnedBuffer out;
        VNHeader hdr{};
        vnerrno = 0;
        EXPECT_EQ(chanRPC(peer.chfd(), nullptr, &out.buf, &hdr, 5000), -1);
        EXPECT_EQ(vnerrno, VNERR_MSG_SYS);
        EXPECT_EQ(out.buf.data, nullptr);
    }
}

// A peer that resets the connection fails the read, and writing to it
// afterwards is an error result rather than the end of the process.
TEST_F(Channels, RpcPeerResetsProcessSurvives)
{
    ScriptedPeer peer([](Fd &conn) {
        receiveAll(conn.get(), 16);
        resetConnection(conn);
    });
    Request req(header(1, 1, 0));
    OwnedBuffer out;
    VNHeader hdr{};
    EXPECT_EQ(chanRPC(peer.chfd(), &req.buf, &out.buf, &hdr, 5000), -1);
    EXPECT_EQ(vnerrno, VNERR_MSG_SYS);

    int rc = 0;
    for (int i = 0; i < 100 && rc == 0; ++i)
        rc = chanRPC(peer.chfd(), &req.buf, nullptr, nullptr, 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(vnerrno, VNERR_SOCK_SYS);
}

// A peer that stops mid-reply, inside the header or inside the body, ends
// the exchange with a time-out once nothing has come for the time-out.
TEST_F(Channels, RpcPeerStallsMidReply)
{
    const std::string cases[] = {header(1, 1, 100).substr(0, 8), header(1, 1, 100) + pattern(50)};
    for (const std::string &sent : cases) {
        ScriptedPeer peer([&sent](Fd &conn) {
            sendAll(conn.get(), sent);
            // Stays open and silent until the client gives up and closes.
            receiveAll(conn.get(), 1);
        });
        OwnedBuffer out;
        VNHeader hdr{};
        vnerrno = 0;
        EXPECT_EQ(chanRPC(peer.chfd(), nullptr, &out.buf, &hdr, 300), -1);
        EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
        EXPECT_EQ(out.buf.data, nullptr);
    }
}

// A reply that keeps arriving is read whole, though the whole takes several
// times the time-out.
TEST_F(Channels, RpcSlowSteadyReplyIsNotCut)
{
    const std::string body = pattern(60);
    ScriptedPeer peer([&body](Fd &conn) {
        const std::string all = header(1, 1, static_cast<uint32_t>(body.size())) + body;
        for (size_t i = 0; i < all.size(); i += 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            sendAll(conn.get(), all.substr(i, 4));
        }
    });
    OwnedBuffer out;
    VNHeader hdr{};
    ASSERT_EQ(chanRPC(peer.chfd(), nullptr, &out.buf, &hdr, 300), 0) << vnerrno;
    ASSERT_EQ(out.buf.len, static_cast<int>(body.size()));
    EXPECT_EQ(std::string(out.buf.data, body.size()), body);
}

struct UnlimitedCase {
    const char *name;
    bool nonBlocking;
    int timeout;
};

class RpcWithoutTimeOut : public ::testing::TestWithParam<UnlimitedCase> {};

// No time-out (0 or less) waits as long as the peer takes, on a blocking
// channel and on one switched to non-blocking mode: a request larger than
// the socket buffers that the peer starts to read only after a pause, and a
// reply whose header and body each come after another.
TEST_P(RpcWithoutTimeOut, WaitsForASlowPeer)
{
    ASSERT_EQ(chanInit_(), 0);
    const UnlimitedCase c = GetParam();
    const int small = 4096;
    // More than the peer's receive buffer and ours to send hold together.
    const std::string request = header(1, 6, 1 << 20) + pattern(1 << 20);
    const std::string body = pattern(100);
    std::string received;
    {
        ScriptedPeer peer([&](Fd &conn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            received = receiveAll(conn.get(), request.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sendAll(conn.get(), header(1, 1, static_cast<uint32_t>(body.size())));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sendAll(conn.get(), body);
        });
        setsockopt(chanSock_(peer.chfd()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        if (c.nonBlocking) {
            ASSERT_EQ(chanSetMode_(peer.chfd(), CHAN_MODE_NONBLOCK), 0);
        }
        Request req(request);
        OwnedBuffer out;
        VNHeader hdr{};
        vnerrno = 0;
        ASSERT_EQ(chanRPC(peer.chfd(), &req.buf, &out.buf, &hdr, c.timeout), 0) << "vnerrno " << vnerrno;
        ASSERT_EQ(out.buf.len, static_cast<int>(body.size()));
        EXPECT_EQ(std::string(out.buf.data, body.size()), body);
    }
    EXPECT_TRUE(received == request);
}

INSTANTIATE_TEST_SUITE_P(Channels, RpcWithoutTimeOut,
                         ::testing::Values(UnlimitedCase{"BlockingZero", false, 0},
                                           UnlimitedCase{"BlockingNegative", false, -1},
                                           UnlimitedCase{"NonBlockingZero", true, 0},
                                           UnlimitedCase{"NonBlockingNegative", true, -1}),
                         [](const ::testing::TestParamInfo<UnlimitedCase> &info) { return info.param.name; });

// A peer that never reads bounds the request write by the same time-out.
TEST_F(Channels, RpcRequestToPeerThatNeverReadsTimesOut)
{
    std::promise<void> done;
    std::shared_future<void> clientDone = done.get_future().share();
    const int small = 4096;
    ScriptedPeer peer([clientDone, small](Fd &conn) {
        setsockopt(conn.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Reads nothing until the client has given up.
        clientDone.wait();
    });
    // Small buffers, so that the request cannot all be taken without a read.
    setsockopt(chanSock_(peer.chfd()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Request req(header(1, 6, 8 << 20) + pattern(8 << 20));
    OwnedBuffer out;
    VNHeader hdr{};
    vnerrno = 0;
    EXPECT_EQ(chanRPC(peer.chfd(), &req.buf, &out.buf, &hdr, 300), -1);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    done.set_value();
}

TEST_F(Channels, RpcTimesOutOnSilentPeer)
{
    ScriptedPeer peer([](Fd &conn) { receiveAll(conn.get(), 1); });
    OwnedBuffer out;
    VNHeader hdr{};
    vnerrno = 0;
    EXPECT_EQ(chanRPC(peer.chfd(), nullptr, &out.buf, &hdr, 200), -1);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
}

TEST_F(Channels, ConnectTimesOutOnFullListener)
{
    FullListener full;
    int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ch, 0);
    struct sockaddr_in a = full.address();
    vnerrno = 0;
    EXPECT_EQ(chanConnect(ch, &a, 1000, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    EXPECT_EQ(channels[ch].state, CH_DISC);
    EXPECT_EQ(chanClose_(ch), 0);
}

TEST_F(Channels, ConnectRefusedAndRepeated)
{
    int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in closed = loopback(closedPort());
    EXPECT_EQ(chanConnect(ch, &closed, 1000, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_CONN_SYS);

    Listener l;
    int ok = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = l.address();
    ASSERT_EQ(chanConnect(ok, &a, 0, 0), 0);
    EXPECT_EQ(channels[ok].state, CH_CONN);
    EXPECT_EQ(chanConnect(ok, &a, 0, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);
}

TEST_F(Channels, ClientSocketRefusesOtherDomains)
{
    vnerrno = 0;
    EXPECT_EQ(chanClientSocket_(AF_INET6, SOCK_STREAM, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);
    int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ch, 0);
    EXPECT_GT(chanSock_(ch), 2);
    EXPECT_EQ(channels[ch].type, CH_TYPE_TCP);
    EXPECT_TRUE(fcntl(chanSock_(ch), F_GETFD) & FD_CLOEXEC);
}

TEST_F(Channels, DatagramsBothWays)
{
    int server = chanServSocket_(SOCK_DGRAM, 0, 0, 0);
    ASSERT_GE(server, 0);
    EXPECT_EQ(channels[server].type, CH_TYPE_UDP);
    EXPECT_EQ(channels[server].state, CH_WAIT);
    struct sockaddr_in bound = {};
    socklen_t len = sizeof bound;
    getsockname(chanSock_(server), reinterpret_cast<sockaddr *>(&bound), &len);
    struct sockaddr_in to = loopback(ntohs(bound.sin_port));

    int client = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(chanSendData(client, const_cast<char *>("ping"), 4, &to), 0);
    char buf[16] = {};
    struct sockaddr_in from = {};
    ASSERT_EQ(chanReceiveData(server, buf, sizeof buf, &from, 2000), 0);
    EXPECT_STREQ(buf, "ping");
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    int tcp = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(chanSendData(tcp, buf, 4, &to), -1);
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);
    EXPECT_EQ(chanReceiveData(tcp, buf, 4, &from, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);
}

// Nothing listens at the connected peer's port: the receive reports it.
TEST_F(Channels, ReceiveFromClosedUdpPort)
{
    int ch = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in closed = loopback(closedPort());
    ASSERT_EQ(chanConnect(ch, &closed, 0, 0), 0);
    ASSERT_EQ(chanSendData(ch, const_cast<char *>("x"), 1, nullptr), 0);
    char buf[4];
    vnerrno = 0;
    EXPECT_EQ(chanReceiveData(ch, buf, sizeof buf, nullptr, 2000), -1);
    EXPECT_EQ(vnerrno, VNERR_VNLS_DOWN);
}

TEST_F(Channels, ReceiveTimesOut)
{
    int ch = chanServSocket_(SOCK_DGRAM, 0, 0, 0);
    char buf[4];
    EXPECT_EQ(chanReceiveData(ch, buf, sizeof buf, nullptr, 100), -1);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
}

// A datagram call that a signal interrupts, or that finds the buffer full,
// goes back to waiting and still moves its datagram; a receive whose
// datagram is gone once the socket was readable ends at its bound.
TEST_F(Channels, DatagramCallsOutliveInterruptsAndVanishedDatagrams)
{
    struct Case {
        const char *what;
        DatagramFault fault;
        bool onReceive;
        int result;   // of the call that meets the fault
        int error;    // its vnerrno when it fails
    };
    const Case cases[] = {
        {"receive interrupted", DatagramFault::Interrupted, true, 0, 0},
        {"receive of a datagram gone after readable", DatagramFault::Gone, true, -1, VNERR_TIME_OUT},
        {"send interrupted", DatagramFault::Interrupted, false, 0, 0},
        {"send into a full buffer", DatagramFault::Gone, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int server = chanServSocket_(SOCK_DGRAM, 0, 0, 0);
        ASSERT_GE(server, 0);
        struct sockaddr_in bound = {};
        socklen_t len = sizeof bound;
        getsockname(chanSock_(server), reinterpret_cast<sockaddr *>(&bound), &len);
        struct sockaddr_in to = loopback(ntohs(bound.sin_port));
        const int client = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
        char buf[16] = {};
        struct sockaddr_in from = {};
        vnerrno = 0;
        if (c.onReceive) {
            ASSERT_EQ(chanSendData(client, const_cast<char *>("ping"), 4, &to), 0);
            DatagramFaultOnce fault(c.fault, true);
            EXPECT_EQ(chanReceiveData(server, buf, sizeof buf, &from, 300), c.result);
            EXPECT_TRUE(fault.met());
        } else {
            DatagramFaultOnce fault(c.fault, false);
            EXPECT_EQ(chanSendData(client, const_cast<char *>("ping"), 4, &to), c.result);
            EXPECT_TRUE(fault.met());
        }
        if (c.result == 0) {
            if (!c.onReceive)
                ASSERT_EQ(chanReceiveData(server, buf, sizeof buf, &from, 60000), 0);
            EXPECT_STREQ(buf, "ping");
        } else {
            EXPECT_EQ(vnerrno, c.error);
        }
        chanClose_(client);
        chanClose_(server);
    }
}

// A socketpair end adopted as a non-blocking channel with queues.
struct PolledPair {
    Fd peer;
    int chfd = -1;
    PolledPair()
    {
        Pair p = socketPair();
        peer = std::move(p.peer);
        chfd = chanOpenSock_(p.ours.release(), CHAN_OP_NONBLOCK);
        EXPECT_GE(chfd, 0);
    }
};

// Polls until the channel has one of the bits, at most n times.
int pollFor(int chfd, int bits, int n = 1000)
{
    struct chanData *table = nullptr;
    struct timeval tv = {5, 0};
    for (int i = 0; i < n; ++i) {
        if (chanPoll(&table, &tv) < 0)
            return -1;
        if (table[chfd].revents & bits)
            return table[chfd].revents;
    }
    return 0;
}

// A message arriving in pieces is assembled in the receive queue and taken
// whole: its header and body.
TEST_F(Channels, PollAssemblesMessageInPieces)
{
    PolledPair pp;
    std::string msg = header(5, 3, 6) + "abcdef";
    std::string pieces[] = {msg.substr(0, 10), msg.substr(10, 8), msg.substr(18)};
    Buffer *got = nullptr;
    EXPECT_EQ(chanDequeue_(pp.chfd, &got), -1);
    EXPECT_EQ(cherrno, 10);
    for (const std::string &piece : pieces) {
        EXPECT_EQ(channels[pp.chfd].revents & CHAN_EV_INPUT, 0);
        sendAll(pp.peer.get(), piece);
        pollFor(pp.chfd, CHAN_EV_INPUT, 1);
    }
    EXPECT_EQ(channels[pp.chfd].revents & (CHAN_EV_INPUT | CHAN_EV_EXCEPT), CHAN_EV_INPUT);
    ASSERT_EQ(chanDequeue_(pp.chfd, &got), 0);
    EXPECT_EQ(std::string(got->data, static_cast<std::size_t>(got->len)), msg);
    chanFreeBuf_(got);
}

TEST_F(Channels, PollSendsQueuedBuffersAndFreesThem)
{
    PolledPair pp;
    std::string big = pattern(1 << 20);
    Buffer *buf = nullptr;
    ASSERT_EQ(chanAllocBuf_(&buf, static_cast<int>(big.size())), 0);
    memcpy(buf->data, big.data(), big.size());
    buf->len = static_cast<int>(big.size());
    ASSERT_EQ(chanEnqueue_(pp.chfd, buf), 0);

    std::string received;
    std::thread reader([&] { received = receiveAll(pp.peer.get(), big.size()); });
    struct chanData *table = nullptr;
    struct timeval tv = {5, 0};
    while (channels[pp.chfd].send->forw != channels[pp.chfd].send) {
        ASSERT_GT(chanPoll(&table, &tv), 0);
        ASSERT_EQ(table[pp.chfd].revents & CHAN_EV_EXCEPT, 0);
        EXPECT_TRUE(table[pp.chfd].revents & CHAN_EV_OUTPUT);
    }
    reader.join();
    EXPECT_EQ(received, big);
}

struct PollFailure {
    const char *name;
    std::function<void(Fd &)> peer;
    int chanerr;  // -1: hang-up, no chanerr
};

void PrintTo(const PollFailure &c, std::ostream *os)
{
    *os << c.name;
}

class PollFailures : public Channels, public ::testing::WithParamInterface<PollFailure> {};

// Each failure ends in the exception bit and the channel's error; a stale
// EINTR does not hide end of file.
TEST_P(PollFailures, RaisesException)
{
    PolledPair pp;
    GetParam().peer(pp.peer);
    errno = EINTR;
    int ev = pollFor(pp.chfd, CHAN_EV_EXCEPT, 10);
    EXPECT_TRUE(ev & CHAN_EV_EXCEPT);
    EXPECT_EQ(channels[pp.chfd].chanerr, GetParam().chanerr < 0 ? 0 : GetParam().chanerr);
    EXPECT_EQ(chanClose_(pp.chfd), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, PollFailures,
    ::testing::Values(
        PollFailure{"HangUp", [](Fd &peer) { peer.reset(); }, -1},
        PollFailure{"EndOfFile", [](Fd &peer) { shutdown(peer.get(), SHUT_WR); }, 11},
        PollFailure{"EndOfFileMidBody",
                    [](Fd &peer) {
                        sendAll(peer.get(), header(1, 1, 10) + "abc");
                        shutdown(peer.get(), SHUT_WR);
                    },
                    11},
        PollFailure{"BodyAboveBound", [](Fd &peer) { sendAll(peer.get(), header(1, 1, 0x10000001u)); }, 7},
        PollFailure{"LengthNearWordEnd", [](Fd &peer) { sendAll(peer.get(), header(1, 1, 0xFFFFFFF0u)); }, 7}),
    [](const ::testing::TestParamInfo<PollFailure> &info) { return std::string(info.param.name); });

// A queued write to a peer that stopped reading fails as an exception on the
// channel, not as SIGPIPE ending the process.
TEST_F(Channels, PollWriteToGonePeerRaisesException)
{
    PolledPair pp;
    Buffer *b = nullptr;
    ASSERT_EQ(chanAllocBuf_(&b, 64), 0);
    b->len = 64;
    ASSERT_EQ(chanEnqueue_(pp.chfd, b), 0);
    ASSERT_EQ(shutdown(pp.peer.get(), SHUT_RD), 0);
    EXPECT_TRUE(pollFor(pp.chfd, CHAN_EV_EXCEPT, 10) & CHAN_EV_EXCEPT);
    EXPECT_EQ(channels[pp.chfd].chanerr, 2);
    EXPECT_EQ(chanClose_(pp.chfd), 0);
}

// A hang-up on one channel leaves the others to be handled as usual in the
// same poll; an inactive channel is not watched at all.
TEST_F(Channels, HangUpDoesNotDisturbOthers)
{
    PolledPair gone;
    PolledPair live;
    PolledPair quiet;
    gone.peer.reset();
    sendAll(live.peer.get(), header(1, 1, 0));
    sendAll(quiet.peer.get(), header(1, 1, 0));
    chanInactivate_(quiet.chfd);
    struct chanData *table = nullptr;
    // A null time value means no limit.
    ASSERT_EQ(chanPoll(&table, nullptr), 2);
    EXPECT_EQ(table[gone.chfd].revents, CHAN_EV_EXCEPT);
    EXPECT_EQ(table[live.chfd].revents, CHAN_EV_INPUT | CHAN_EV_OUTPUT);
    EXPECT_EQ(table[quiet.chfd].revents, 0);
    chanActivate_(quiet.chfd);
    EXPECT_EQ(channels[quiet.chfd].state, CH_CONN);
}

// A non-blocking open finishes in the poll and gets its queues there;
// accepting on a listening channel gives a non-blocking channel with queues.
TEST_F(Channels, OpenFinishesInPollAndAcceptAdopts)
{
    int server = chanServSocket_(SOCK_STREAM, 0, 5, CHAN_OP_SOREUSE);
    ASSERT_GE(server, 0);
    EXPECT_EQ(channels[server].type, CH_TYPE_PASSIVE);
    struct sockaddr_in bound = {};
    socklen_t len = sizeof bound;
    getsockname(chanSock_(server), reinterpret_cast<sockaddr *>(&bound), &len);

    int ch = chanOpen_(htonl(INADDR_LOOPBACK), bound.sin_port, 0);
    ASSERT_GE(ch, 0);
    if (channels[ch].state == CH_PRECONN) {
        Buffer *b = newBuf();
        EXPECT_EQ(chanEnqueue_(ch, b), -1);
        EXPECT_EQ(cherrno, 2);
        free(b);
        EXPECT_TRUE(pollFor(ch, CHAN_EV_OUTPUT) & CHAN_EV_OUTPUT);
    }
    EXPECT_EQ(channels[ch].state, CH_CONN);
    EXPECT_NE(channels[ch].send, nullptr);
    EXPECT_NE(channels[ch].recv, nullptr);

    EXPECT_TRUE(pollFor(server, CHAN_EV_INPUT) & CHAN_EV_INPUT);
    struct sockaddr_in from = {};
    int accepted = chanAccept_(server, &from);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(fcntl(chanSock_(accepted), F_GETFL) & O_NONBLOCK);
    EXPECT_NE(channels[accepted].recv, nullptr);
    EXPECT_EQ(chanAccept_(ch, &from), -1);
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);
}

TEST_F(Channels, OpenRefusedGivesSlotBack)
{
    int before = openDescriptors();
    int ch = chanOpen_(htonl(INADDR_LOOPBACK), htons(closedPort()), 0);
    if (ch >= 0) {
        // The refusal arrived after connect() returned: the poll reports it.
        EXPECT_TRUE(pollFor(ch, CHAN_EV_EXCEPT) & CHAN_EV_EXCEPT);
        EXPECT_EQ(chanClose_(ch), 0);
    } else {
        EXPECT_EQ(cherrno, 3);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Closing frees both queues with every buffer (the sanitizer build checks
// nothing leaks); a second close and numbers out of range are refused.
TEST_F(Channels, CloseReleasesQueuesAndRefusesTwice)
{
    PolledPair pp;
    for (int i = 0; i < 3; ++i) {
        Buffer *b = nullptr;
        ASSERT_EQ(chanAllocBuf_(&b, 64), 0);
        b->len = 64;
        ASSERT_EQ(chanEnqueue_(pp.chfd, b), 0);
    }
    sendAll(pp.peer.get(), header(1, 1, 4));
    pollFor(pp.chfd, CHAN_EV_OUTPUT, 1);
    EXPECT_EQ(chanClose_(pp.chfd), 0);
    EXPECT_EQ(channels[pp.chfd].handle, -1);
    EXPECT_EQ(channels[pp.chfd].state, CH_FREE);
    EXPECT_EQ(chanClose_(pp.chfd), -1);
    EXPECT_EQ(cherrno, 9);
    EXPECT_EQ(chanClose_(chanMaxSize), -1);
    EXPECT_EQ(vnerrno, VNERR_INTERNAL);
}

// Slots never handed out hold no descriptor, even though the table starts
// zero-filled: nothing may close or poll descriptor 0 through them.
TEST_F(Channels, UnusedSlotsHaveNoDescriptor)
{
    int ch = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(ch, 0);
    EXPECT_EQ(chanSock_(1), -1);
    EXPECT_EQ(chanClose_(1), -1);
    EXPECT_EQ(cherrno, 9);
    EXPECT_EQ(chanSock_(-1), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_CHAN);
    EXPECT_EQ(chanSetMode_(1, CHAN_MODE_NONBLOCK), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_CHAN);
}

TEST_F(Channels, ReadNonBlockSwitchesDescriptor)
{
    Pair p = socketPair();
    int ch = chanOpenSock_(p.ours.release(), CHAN_OP_NOQUEUE);
    ASSERT_GE(ch, 0);
    sendAll(p.peer.get(), "abcdef");
    char buf[6];
    ASSERT_EQ(chanReadNonBlock_(ch, buf, 6, 2), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_TRUE(fcntl(chanSock_(ch), F_GETFL) & O_NONBLOCK);

    LogCapture log;
    vnerrno = 0;
    EXPECT_EQ(chanReadNonBlock_(ch + 1, buf, 6, 2), -1);
    EXPECT_EQ(vnerrno, VNERR_FILE_SYS);
    EXPECT_TRUE(log.has("chanReadNonBlock_: io_nonblock_() failed, ", LOG_ERR)) << log.all();
}

struct QueueRefusal {
    const char *name;
    int chfd;  // -1: the open channel without queues
    int cherr;
};

TEST_F(Channels, QueueOperationsRefuse)
{
    Pair p = socketPair();
    int plain = chanOpenSock_(p.ours.release(), CHAN_OP_NOQUEUE);
    ASSERT_GE(plain, 0);
    const QueueRefusal cases[] = {
        {"out of range", chanMaxSize, 8}, {"negative", -1, 8}, {"never used", plain + 1, 2},
        {"no queues", plain, 2}};
    for (const QueueRefusal &c : cases) {
        Buffer *b = newBuf();
        cherrno = 0;
        EXPECT_EQ(chanEnqueue_(c.chfd, b), -1) << c.name;
        EXPECT_EQ(cherrno, c.cherr) << c.name;
        free(b);
        Buffer *got = nullptr;
        cherrno = 0;
        EXPECT_EQ(chanDequeue_(c.chfd, &got), -1) << c.name;
        EXPECT_EQ(cherrno, c.cherr) << c.name;
    }
    // Switching to non-blocking mode gives the channel its queues.
    ASSERT_EQ(chanSetMode_(plain, CHAN_MODE_NONBLOCK), 0);
    EXPECT_TRUE(fcntl(chanSock_(plain), F_GETFL) & O_NONBLOCK);
    Buffer *b = newBuf();
    EXPECT_EQ(chanEnqueue_(plain, b), 0);
    ASSERT_EQ(chanSetMode_(plain, 0), 0);
    EXPECT_FALSE(fcntl(chanSock_(plain), F_GETFL) & O_NONBLOCK);
}

// Failing server sockets and accepts with no free slot close what they made
// and leave the slot free.
TEST(ChannelSlots, FailurePathsReleaseDescriptorsAndSlots)
{
    ASSERT_EQ(vorn::chanInitSlots(3), 0);
    Listener taken;
    int before = openDescriptors();

    vnerrno = 0;
    EXPECT_EQ(chanServSocket_(SOCK_STREAM, taken.port, 5, 0), -2);
    EXPECT_EQ(vnerrno, VNERR_SOCK_SYS);
    vnerrno = 0;
    // A datagram socket cannot listen.
    EXPECT_EQ(chanServSocket_(SOCK_DGRAM, 0, 5, 0), -3);
    EXPECT_EQ(vnerrno, VNERR_SOCK_SYS);
    EXPECT_EQ(openDescriptors(), before);
    for (int i = 0; i < chanIndex; ++i)
        EXPECT_EQ(channels[i].handle, -1) << i;

    int server = chanServSocket_(SOCK_STREAM, 0, 5, 0);
    ASSERT_EQ(server, 0);
    struct sockaddr_in bound = {};
    socklen_t len = sizeof bound;
    getsockname(chanSock_(server), reinterpret_cast<sockaddr *>(&bound), &len);
    int a = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    int b = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(b, 0);
    struct sockaddr_in to = loopback(ntohs(bound.sin_port));
    ASSERT_EQ(chanConnect(a, &to, 0, 0), 0);
    EXPECT_EQ(chanClientSocket_(AF_INET, SOCK_STREAM, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_NO_CHAN);

    before = openDescriptors();
    vnerrno = 0;
    EXPECT_EQ(chanAccept_(server, nullptr), -1);
    EXPECT_EQ(vnerrno, VNERR_NO_CHAN);
    EXPECT_EQ(openDescriptors(), before);

    // The connection was accepted and dropped: the client sees it close.
    char c;
    EXPECT_LE(recv(chanSock_(a), &c, 1, 0), 0);

    chanCloseAllBut_(server);
    EXPECT_EQ(channels[a].handle, -1);
    EXPECT_EQ(channels[b].handle, -1);
    EXPECT_NE(channels[server].handle, -1);
    chanCloseAll_();
    EXPECT_EQ(channels[server].handle, -1);
}

}  // namespace

// Socket primitives over socketpairs and loopback TCP: exact-length reads and
// writes, peers that close or reset, waits, connects that time out or are
// refused, and descriptors kept above 2.
#include "core/sockio.h"

#include "core/support/sockets.h"
#include "vorn/error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace vorn::test;

// Makes b_read_fix and nb_read_fix see at most a few bytes per read.
int bytesPerRead = 1;
ssize_t fewBytesRead(int fd, void *buf, size_t count)
{
    return ::read(fd, buf, std::min(count, static_cast<size_t>(bytesPerRead)));
}

class FewBytesPerRead {
public:
    explicit FewBytesPerRead(int n)
    {
        bytesPerRead = n;
        vorn::sockRead = fewBytesRead;
    }
    ~FewBytesPerRead() { vorn::sockRead = ::read; }
};

struct ShortReadCase {
    int length;
    int perRead;
    bool succeeds;
};

void PrintTo(const ShortReadCase &c, std::ostream *os)
{
    *os << c.length << " bytes, " << c.perRead << " per read";
}

class BReadFixShortReads : public ::testing::TestWithParam<ShortReadCase> {};

// Up to 3072000 bytes a read may take 3000 attempts; beyond, 300000.
TEST_P(BReadFixShortReads, AttemptCap)
{
    const ShortReadCase &c = GetParam();
    Pair p = socketPair();
    std::string data = pattern(static_cast<std::size_t>(c.length));
    std::thread sender = sendInBackground(p.peer.get(), data);
    std::string got(data.size(), '\0');
    int result;
    {
        FewBytesPerRead seam(c.perRead);
        result = b_read_fix(p.ours.get(), got.data(), c.length);
    }
    shutdown(p.ours.get(), SHUT_RDWR);
    sender.join();
    if (c.succeeds) {
        EXPECT_EQ(result, c.length);
        EXPECT_TRUE(got == data);
    } else {
        EXPECT_EQ(result, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BReadFixShortReads,
                         ::testing::Values(ShortReadCase{3072001, 11, true},
                                           ShortReadCase{3072000, 11, false},
                                           ShortReadCase{3000, 1, true},
                                           ShortReadCase{4000, 1, false}));

TEST(BReadFix, PeerClosesHalfWay)
{
    Pair p = socketPair();
    ASSERT_EQ(write(p.peer.get(), "12345", 5), 5);
    p.peer.reset();
    char buf[10];
    errno = 0;
    EXPECT_EQ(b_read_fix(p.ours.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(BWriteFix, LargeWriteArrivesWhole)
{
    Pair p = socketPair();
    std::string data = pattern(5 << 20);
    std::string got;
    std::thread reader([&] { got = receiveAll(p.peer.get(), data.size()); });
    EXPECT_EQ(b_write_fix(p.ours.get(), data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(BWriteFix, WritesToPipes)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Fd rd(fds[0]);
    Fd wr(fds[1]);
    char text[] = "through a pipe";
    EXPECT_EQ(b_write_fix(wr.get(), text, 14), 14);
    EXPECT_EQ(receiveAll(rd.get(), 14), "through a pipe");
}

// Writing to a vanished peer is an error, not a SIGPIPE: the test process
// keeps running under the default disposition.
TEST(BWriteFix, PeerGoneIsAnError)
{
    Pair p = socketPair();
    p.peer.reset();
    char text[] = "x";
    vnerrno = 0;
    EXPECT_EQ(b_write_fix(p.ours.get(), text, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_SOCK_SYS);
    EXPECT_EQ(errno, EPIPE);
}

TEST(SocketIo, PeerResetsTcpConnection)
{
    TcpPair p = tcpPair();
    resetConnection(p.server);
    char buf[16] = "data";
    errno = 0;
    EXPECT_EQ(b_read_fix(p.client.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, ECONNRESET);
    vnerrno = 0;
    EXPECT_EQ(b_write_fix(p.client.get(), buf, sizeof buf), -1);
    EXPECT_EQ(vnerrno, VNERR_SOCK_SYS);
    ASSERT_EQ(io_nonblock_(p.client.get()), 0);
    vnerrno = 0;
    EXPECT_EQ(nb_write_fix(p.client.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
}

TEST(NbWriteFix, ShortWritesComplete)
{
    Pair p = socketPair();
    ASSERT_EQ(io_nonblock_(p.ours.get()), 0);
    std::string data = pattern(600000);
    std::string got;
    std::thread reader([&] { got = receiveAll(p.peer.get(), data.size()); });
    EXPECT_EQ(nb_write_fix(p.ours.get(), data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    reader.join();
    EXPECT_TRUE(got == data);
}

TEST(NbWriteFix, PeerGoneIsConnectionLost)
{
    Pair p = socketPair();
    ASSERT_EQ(io_nonblock_(p.ours.get()), 0);
    p.peer.reset();
    char text[] = "x";
    vnerrno = 0;
    EXPECT_EQ(nb_write_fix(p.ours.get(), text, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
}

TEST(NbWriteFix, PeerNeverReadsTimesOut)
{
    Pair p = socketPair();
    ASSERT_EQ(io_nonblock_(p.ours.get()), 0);
    std::string data = pattern(8 << 20);
    errno = 0;
    EXPECT_EQ(nb_write_fix(p.ours.get(), data.data(), static_cast<int>(data.size())), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(NbReadFix, PiecesArriveWhole)
{
    Pair p = socketPair();
    ASSERT_EQ(io_nonblock_(p.ours.get()), 0);
    std::thread sender([fd = p.peer.get()] {
        for (const char *piece : {"abc", "defg", "hij"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ASSERT_GT(write(fd, piece, std::strlen(piece)), 0);
        }
    });
    char buf[10];
    EXPECT_EQ(nb_read_fix(p.ours.get(), buf, sizeof buf), 10);
    sender.join();
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
}

struct NbReadCase {
    const char *name;
    std::string sent;
    bool closePeer;
    int err;
};

void PrintTo(const NbReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class NbReadFixFails : public ::testing::TestWithParam<NbReadCase> {};

TEST_P(NbReadFixFails, WithErrno)
{
    const NbReadCase &c = GetParam();
    Pair p = socketPair();
    ASSERT_EQ(io_nonblock_(p.ours.get()), 0);
    if (!c.sent.empty()) {
        ASSERT_EQ(write(p.peer.get(), c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    }
    if (c.closePeer)
        p.peer.reset();
    char buf[8];
    errno = 0;
    EXPECT_EQ(nb_read_fix(p.ours.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, c.err);
}

INSTANTIATE_TEST_SUITE_P(Table, NbReadFixFails,
                         ::testing::Values(NbReadCase{"Silent", "", false, EAGAIN},
                                           NbReadCase{"PartThenSilent", "abc", false, ETIMEDOUT},
                                           NbReadCase{"PartThenClosed", "abc", true, ECONNRESET}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NbReadTimeout, PiecesArriveWhole)
{
    Pair p = socketPair();
    ASSERT_EQ(io_nonblock_(p.ours.get()), 0);
    std::thread sender([fd = p.peer.get()] {
        for (const char *piece : {"12", "345", "6"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_GT(write(fd, piece, std::strlen(piece)), 0);
        }
    });
    char buf[6];
    EXPECT_EQ(nb_read_timeout(p.ours.get(), buf, sizeof buf, 5), 6);
    sender.join();
    EXPECT_EQ(std::string(buf, 6), "123456");
}

TEST(NbReadTimeout, Failures)
{
    char buf[4];
    {
        Pair p = socketPair();
        ASSERT_EQ(write(p.peer.get(), "ab", 2), 2);
        vnerrno = 0;
        EXPECT_EQ(nb_read_timeout(p.ours.get(), buf, sizeof buf, 1), -1);
        EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    }
    {
        Pair p = socketPair();
        ASSERT_EQ(write(p.peer.get(), "ab", 2), 2);
        p.peer.reset();
        errno = 0;
        EXPECT_EQ(nb_read_timeout(p.ours.get(), buf, sizeof buf, 1), -1);
        EXPECT_EQ(errno, ECONNRESET);
    }
    vnerrno = 0;
    EXPECT_EQ(nb_read_timeout(-1, buf, sizeof buf, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_SELECT_SYS);
}

// Writes whole to fd from a thread, 4 bytes at a time, each after a pause.
std::thread sendInPieces(int fd, const std::string &whole, std::chrono::milliseconds pause)
{
    return std::thread([fd, &whole, pause] {
        for (size_t i = 0; i < whole.size(); i += 4) {
            std::this_thread::sleep_for(pause);
            ASSERT_EQ(write(fd, whole.data() + i, 4), 4);
        }
    });
}

// A reader that keeps delivering is never cut, however long the whole takes:
// the bound is on the silence between pieces, not on the read.
TEST(ReadIdle, SlowSteadyPeerIsReadToTheEnd)
{
    Pair p = socketPair();
    const std::string whole = pattern(40);
    std::thread sender = sendInPieces(p.peer.get(), whole, std::chrono::milliseconds(25));
    std::string buf(whole.size(), '\0');
    // 40 pieces 25 ms apart take far longer than the 300 ms idle bound.
    EXPECT_EQ(vorn::readIdle(p.ours.get(), buf.data(), static_cast<int>(buf.size()), 300),
              static_cast<int>(buf.size()));
    sender.join();
    EXPECT_EQ(buf, whole);
}

struct IdleReadCase {
    const char *name;
    bool pipe;        // a pipe rather than a socket
    bool peerCloses;  // the peer closes after its bytes instead of stalling
    int vnerr;
};

class ReadIdleFails : public ::testing::TestWithParam<IdleReadCase> {};

// Some bytes come, then nothing: a silent peer is a time-out, a closed one a
// short read, on sockets and pipes alike.
TEST_P(ReadIdleFails, AfterSomeBytes)
{
    const IdleReadCase c = GetParam();
    Fd ours, peer;
    if (c.pipe) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ours = Fd(fds[0]);
        peer = Fd(fds[1]);
    } else {
        Pair p = socketPair();
        ours = std::move(p.ours);
        peer = std::move(p.peer);
    }
    ASSERT_EQ(write(peer.get(), "12345678", 8), 8);
    if (c.peerCloses)
        peer.reset();
    char buf[16];
    vnerrno = 0;
    EXPECT_EQ(vorn::readIdle(ours.get(), buf, sizeof buf, 200), -1);
    EXPECT_EQ(vnerrno, c.vnerr);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadIdleFails,
                         ::testing::Values(IdleReadCase{"SocketStalls", false, false, VNERR_TIME_OUT},
                                           IdleReadCase{"SocketCloses", false, true, VNERR_MSG_SYS},
                                           IdleReadCase{"PipeStalls", true, false, VNERR_TIME_OUT},
                                           IdleReadCase{"PipeCloses", true, true, VNERR_MSG_SYS}),
                         [](const ::testing::TestParamInfo<IdleReadCase> &info) { return info.param.name; });

struct UnlimitedReadCase {
    const char *name;
    bool nonBlocking;
    int idleMs;
};

class ReadIdleWithoutLimit : public ::testing::TestWithParam<UnlimitedReadCase> {};

// No idle bound waits as long as the peer takes: a reply that comes only
// after a pause, and its rest after another, is read whole, whether the
// descriptor blocks or not.
TEST_P(ReadIdleWithoutLimit, WaitsForASlowPeer)
{
    const UnlimitedReadCase c = GetParam();
    Pair p = socketPair();
    if (c.nonBlocking) {
        ASSERT_EQ(io_nonblock_(p.ours.get()), 0);
    }
    const std::string whole = pattern(8);
    std::thread sender = sendInPieces(p.peer.get(), whole, std::chrono::milliseconds(300));
    std::string buf(whole.size(), '\0');
    vnerrno = 0;
    EXPECT_EQ(vorn::readIdle(p.ours.get(), buf.data(), static_cast<int>(buf.size()), c.idleMs),
              static_cast<int>(buf.size()))
        << "vnerrno " << vnerrno;
    sender.join();
    EXPECT_EQ(buf, whole);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadIdleWithoutLimit,
                         ::testing::Values(UnlimitedReadCase{"BlockingZero", false, 0},
                                           UnlimitedReadCase{"BlockingNegative", false, -1},
                                           UnlimitedReadCase{"NonBlockingZero", true, 0},
                                           UnlimitedReadCase{"NonBlockingNegative", true, -1}),
                         [](const ::testing::TestParamInfo<UnlimitedReadCase> &info) { return info.param.name; });

// A peer that stops taking bytes bounds the write; one that reads slowly
// but steadily gets every byte.
TEST(WriteIdle, StalledPeerTimesOutSteadyPeerGetsAll)
{
    const std::string big = pattern(4 << 20);
    {
        TcpPair t = tcpPair();
        // Small buffers, so that the bytes cannot all be taken without a read.
        const int small = 4096;
        setsockopt(t.client.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(t.server.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        vnerrno = 0;
        EXPECT_EQ(vorn::writeIdle(t.client.get(), big.data(), static_cast<int>(big.size()), 200), -1);
        EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    }
    {
        TcpPair t = tcpPair();
        std::string seen;
        std::thread reader([&] {
            char buf[65536];
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ssize_t n = read(t.server.get(), buf, sizeof buf);
                if (n <= 0)
                    break;
                seen.append(buf, static_cast<size_t>(n));
                if (seen.size() == big.size())
                    break;
            }
        });
        EXPECT_EQ(vorn::writeIdle(t.client.get(), big.data(), static_cast<int>(big.size()), 2000),
                  static_cast<int>(big.size()));
        reader.join();
        EXPECT_TRUE(seen == big);
    }
}

TEST(RdSelect, WaitsForInput)
{
    Pair p = socketPair();
    struct timeval zero = {0, 0};
    EXPECT_EQ(rd_select_(p.ours.get(), &zero), 0);
    EXPECT_EQ(rd_select_(-1, &zero), -1);
    std::thread sender([fd = p.peer.get()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(write(fd, "x", 1), 1);
    });
    EXPECT_EQ(rd_select_(p.ours.get(), nullptr), 1);
    sender.join();
    EXPECT_EQ(rd_select_(p.ours.get(), &zero), 1);
}

TEST(DetectTimeout, ReadableTimedOutOrFailed)
{
    Pair p = socketPair();
    vnerrno = 0;
    EXPECT_EQ(detectTimeout_(p.ours.get(), 1), -1);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    ASSERT_EQ(write(p.peer.get(), "x", 1), 1);
    EXPECT_EQ(detectTimeout_(p.ours.get(), 0), 0);
    EXPECT_EQ(detectTimeout_(-1, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_SELECT_SYS);
}

TEST(BConnect, ConnectsAndKeepsFlags)
{
    Listener l;
    for (int extraFlags : {0, O_NONBLOCK}) {
        Fd s(socket(AF_INET, SOCK_STREAM, 0));
        int flags = fcntl(s.get(), F_GETFL) | extraFlags;
        ASSERT_EQ(fcntl(s.get(), F_SETFL, flags), 0);
        struct sockaddr_in a = l.address();
        EXPECT_EQ(b_connect_(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a, 0), 0);
        EXPECT_EQ(fcntl(s.get(), F_GETFL), flags);
        Fd served(accept(l.fd.get(), nullptr, nullptr));
        ASSERT_EQ(write(served.get(), "ok", 2), 2);
        char buf[2];
        EXPECT_EQ(b_read_fix(s.get(), buf, 2), 2);
    }
}

TEST(BConnect, RefusedGivesConnectError)
{
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    int flags = fcntl(s.get(), F_GETFL);
    struct sockaddr_in a = loopback(closedPort());
    errno = 0;
    EXPECT_EQ(b_connect_(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a, 2), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(fcntl(s.get(), F_GETFL), flags);
}

int alarmsSeen = 0;
void countAlarm(int)
{
    ++alarmsSeen;
}

// The time-out takes no signal: the caller's alarm, handler and mask are
// untouched and still pending afterwards.
TEST(BConnect, TimesOutWithoutTouchingSignals)
{
    FullListener full;
    struct sigaction act = {};
    act.sa_handler = countAlarm;
    ASSERT_EQ(sigaction(SIGALRM, &act, nullptr), 0);
    sigset_t maskBefore;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);
    alarm(100);

    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in a = full.address();
    errno = 0;
    EXPECT_EQ(b_connect_(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a, 1), -1);
    EXPECT_EQ(errno, ETIMEDOUT);

    unsigned left = alarm(0);
    EXPECT_GT(left, 0u);
    struct sigaction now = {};
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, countAlarm);
    sigset_t maskAfter;
    pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
    for (int sig = 1; sig < NSIG; ++sig) {
        EXPECT_EQ(sigismember(&maskBefore, sig), sigismember(&maskAfter, sig)) << sig;
    }
    EXPECT_EQ(alarmsSeen, 0);
}

TEST(TcpConnectAddr, ConnectsNonBlocking)
{
    Listener l;
    struct timeval tv = {5, 0};
    Fd s(vorn::tcpConnectAddr(l.address().sin_addr, l.port, &tv));
    ASSERT_GE(s.get(), 3);
    EXPECT_TRUE(fcntl(s.get(), F_GETFL) & O_NONBLOCK);
    Fd served(accept(l.fd.get(), nullptr, nullptr));
    EXPECT_GE(served.get(), 0);
}

TEST(TcpConnectAddr, RefusedIsConnectFailure)
{
    struct in_addr lo = {htonl(INADDR_LOOPBACK)};
    vnerrno = 0;
    EXPECT_EQ(vorn::tcpConnectAddr(lo, closedPort(), nullptr), -1);
    EXPECT_EQ(vnerrno, VNERR_CONN_SYS);
}

TEST(TcpConnectAddr, TimesOut)
{
    FullListener full;
    struct timeval tv = {1, 0};
    vnerrno = 0;
    EXPECT_EQ(vorn::tcpConnectAddr(full.address().sin_addr, full.port, &tv), -1);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
}

TEST(TcpConnect, ByName)
{
    Listener l;
    struct timeval tv = {5, 0};
    Fd s(TcpConnect_("127.0.0.1", l.port, &tv));
    ASSERT_GE(s.get(), 3);
    Fd served(accept(l.fd.get(), nullptr, nullptr));
    EXPECT_GE(served.get(), 0);

    vnerrno = 0;
    EXPECT_EQ(TcpConnect_("127.0.0.1", closedPort(), &tv), -1);
    EXPECT_EQ(vnerrno, VNERR_CONN_SYS);

    // Names of 128 characters or more are refused without a look-up.
    std::string tooLong(200, 'h');
    vnerrno = 0;
    EXPECT_EQ(TcpConnect_(tooLong.c_str(), l.port, &tv), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
}

bool blocked(const sigset_t &mask, int sig)
{
    return sigismember(&mask, sig) == 1;
}

TEST(BlockSigs, HoldsAllButTheListedSignals)
{
    sigset_t blockMask;
    sigset_t oldMask;
    ASSERT_EQ(blockSigs_(SIGUSR2, &blockMask, &oldMask), 0);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_TRUE(blocked(now, SIGUSR1));
    EXPECT_TRUE(blocked(now, SIGALRM));
    for (int open : {SIGUSR2, SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV,
                     SIGPIPE, SIGTERM}) {
        EXPECT_FALSE(blocked(now, open)) << open;
    }
    EXPECT_FALSE(blocked(oldMask, SIGUSR1));
    EXPECT_EQ(unblocksig(SIGUSR1), 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    EXPECT_FALSE(blocked(now, SIGUSR1));
    EXPECT_TRUE(blocked(now, SIGALRM));
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
}

TEST(BAccept, AcceptsAndRestoresMask)
{
    Listener l;
    Fd client = connectTo(l);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    struct sockaddr_in from = {};
    socklen_t len = sizeof from;
    Fd served(b_accept_(l.fd.get(), reinterpret_cast<sockaddr *>(&from), &len));
    EXPECT_GE(served.get(), 0);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig = 1; sig < NSIG; ++sig) {
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
    }
}

// Exits 0 when a socket made with 0, 1 and 2 closed lands above 2 and leaves
// 0, 1 and 2 closed.
[[noreturn]] void socketWithStandardDescriptorsClosed()
{
    close(0);
    close(1);
    close(2);
    int s = Socket_(AF_INET, SOCK_STREAM, 0);
    bool ok = s > 2;
    for (int fd = 0; fd <= 2; ++fd)
        ok = ok && fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    _exit(ok ? 0 : 1);
}

TEST(Socket, StaysAboveStandardDescriptors)
{
    EXPECT_EXIT(socketWithStandardDescriptorsClosed(), ::testing::ExitedWithCode(0), "");
}

TEST(CreateSock, BoundAndCloseOnExec)
{
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        Fd s(CreateSock_(type));
        ASSERT_GE(s.get(), 3);
        struct sockaddr_in a = {};
        socklen_t len = sizeof a;
        ASSERT_EQ(getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len), 0);
        EXPECT_NE(a.sin_port, 0);
        EXPECT_EQ(fcntl(s.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        int gotType = 0;
        len = sizeof gotType;
        getsockopt(s.get(), SOL_SOCKET, SO_TYPE, &gotType, &len);
        EXPECT_EQ(gotType, type);
    }
    Fd auth(CreateAuthSock(SOCK_STREAM));
    EXPECT_GE(auth.get(), 3);
}

TEST(TcpCreate, ListensOrFails)
{
    vnerrno = 0;
    EXPECT_EQ(TcpCreate_(1, -1), -1);
    EXPECT_EQ(vnerrno, VNERR_NOMORE_SOCK);

    Fd listening(TcpCreate_(1, 0));
    ASSERT_GE(listening.get(), 3);
    int accepting = 0;
    socklen_t len = sizeof accepting;
    getsockopt(listening.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len);
    EXPECT_EQ(accepting, 1);

    Fd plain(TcpCreate_(0, 0));
    ASSERT_GE(plain.get(), 3);
    getsockopt(plain.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len);
    EXPECT_EQ(accepting, 0);

    struct sockaddr_in a = {};
    len = sizeof a;
    getsockname(listening.get(), reinterpret_cast<sockaddr *>(&a), &len);
    vnerrno = 0;
    EXPECT_EQ(TcpCreate_(1, ntohs(a.sin_port)), -2);
    EXPECT_EQ(vnerrno, VNERR_SOCK_SYS);
}

TEST(IoNonblock, SetsOnlyNonBlockingAndClearsIt)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Fd rd(fds[0]);
    Fd wr(fds[1]);
    ASSERT_EQ(fcntl(wr.get(), F_SETFL, O_APPEND), 0);
    EXPECT_EQ(io_nonblock_(wr.get()), 0);
    EXPECT_EQ(fcntl(wr.get(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK);
    ASSERT_EQ(fcntl(wr.get(), F_SETFL, O_APPEND | O_NONBLOCK), 0);
    EXPECT_EQ(io_block_(wr.get()), 0);
    EXPECT_EQ(fcntl(wr.get(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
}

bool portFree(int port)
{
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    return bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

// The first of three consecutive free ports, searched from a place that
// differs between processes.
int threeFreePorts()
{
    for (int base = 20000 + getpid() % 20000; base < 60000; base += 3) {
        if (portFree(base) && portFree(base + 1) && portFree(base + 2))
            return base;
    }
    return 0;
}

TEST(FreePort, SkipsTakenPorts)
{
    int base = threeFreePorts();
    ASSERT_NE(base, 0);
    Fd holder(socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(base));
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    std::string range = std::to_string(base) + "-" + std::to_string(base + 2);
    EXPECT_EQ(free_port(range.c_str()), base + 1);
    std::string takenOnly = std::to_string(base) + "-" + std::to_string(base);
    EXPECT_EQ(free_port(takenOnly.c_str()), -1);
}

TEST(FreePort, MalformedRanges)
{
    for (const char *range : {static_cast<const char *>(nullptr), "7000", "0-7002", "7000-0", "", "a-b"}) {
        EXPECT_EQ(free_port(range), 0) << (range ? range : "null");
    }
    EXPECT_EQ(free_port("70000-70002"), -1);
}

} // namespace

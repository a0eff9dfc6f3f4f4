#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "batch/batch_xdr.h"
#include "batch/schedconn.h"
#include "batch/support/schedsim.h"
#include "core/channel.h"
#include "lsclient/lsrequest.h"
#include "core/support/sockets.h"
#include "core/support/tempdir.h"
#include "vorn/batch_error.h"
#include "vorn/error.h"
#include "vorn/vnsched.h"

namespace {

using vorn::test::SchedSim;
using vorn::test::StderrCapture;
using vorn::test::TempDir;

const std::string NOTICE = "Underlying network connection issue, or VNSCHED is restarting. Keep trying...\n";

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// One host request through callSched, as a scrape sends it.
struct Exchange {
    int cc;
    VNHeader hdr{};
    std::string body;
    int serrno;
};

Exchange askSched()
{
    std::string req = vorn::test::requestFrame(5, std::string("\x00\x00\x00\x00", 4));
    Exchange ex{};
    char *reply = nullptr;
    ex.cc = callSched(nullptr, req.data(), static_cast<int>(req.size()), &reply, &ex.hdr, nullptr, nullptr,
                      nullptr);
    ex.serrno = vnserrno;
    if (reply != nullptr && ex.cc > 0)
        ex.body.assign(reply, static_cast<size_t>(ex.cc));
    free(reply);
    return ex;
}

class SchedConn : public ::testing::Test {
protected:
    void start(unsigned short port)
    {
        vorn::test::batchTestEnvironment(env_, port);
        ASSERT_EQ(vnInit("test"), 0);
    }
    TempDir env_;
};

TEST_F(SchedConn, OneExchange)
{
    SchedSim sim("reply 0 0000000100000002\n");
    start(sim.port());
    Exchange ex = askSched();
    ASSERT_EQ(ex.cc, 8) << ex.serrno;
    EXPECT_EQ(ex.hdr.opCode, 0);
    EXPECT_EQ(ex.hdr.version, 10253);
    EXPECT_EQ(ex.body, std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8));
    // No handshake on this path: the request is the only message.
    ASSERT_EQ(sim.requests().size(), 1u);
    EXPECT_EQ(sim.requests()[0], "5 4 00000000");
}

TEST_F(SchedConn, ErrorReplyIsAnExchangeThatCarriesTheBatchError)
{
    SchedSim sim("reply 47\n");
    start(sim.port());
    Exchange ex = askSched();
    EXPECT_EQ(ex.cc, 0);
    EXPECT_EQ(ex.hdr.opCode, 47);
    EXPECT_EQ(sim.requests().size(), 1u);
}

// A scheduler that answers only after about 2.5 s: refused meanwhile, each
// refusal followed by a pause of the connect time-out.
TEST_F(SchedConn, RefusedSchedulerRetriedWithNoticeWhileTriesUnbounded)
{
    unsetenv("VN_NTRIES");
    SchedSim sim("reply 0 00000007\n", {"--listen-after", "2500"});
    start(sim.port());
    StderrCapture err;
    Exchange ex = askSched();
    ASSERT_EQ(ex.cc, 4) << ex.serrno;
    int notices = count(err.text(), NOTICE);
    EXPECT_GE(notices, 1);
    EXPECT_LE(notices, 10);
}

TEST_F(SchedConn, RefusedSchedulerRetriedSilentlyWhenTriesAreSet)
{
    setenv("VN_NTRIES", "20", 1);
    SchedSim sim("reply 0 00000007\n", {"--listen-after", "2500"});
    start(sim.port());
    StderrCapture err;
    Exchange ex = askSched();
    ASSERT_EQ(ex.cc, 4) << ex.serrno;
    EXPECT_EQ(count(err.text(), "Keep trying"), 0);
}

TEST_F(SchedConn, TryBoundReachedAgainstNothingListening)
{
    setenv("VN_NTRIES", "2", 1);
    start(vorn::test::closedPort());
    // The cluster-information client keeps its socket open from its first
    // question on: that one is not a leak.
    ASSERT_NE(getMasterName(), nullptr);
    StderrCapture err;
    int before = vorn::test::openDescriptors();
    Exchange ex = askSched();
    EXPECT_EQ(ex.cc, -1);
    EXPECT_EQ(ex.serrno, 62);
    EXPECT_EQ(count(err.text(), "Keep trying"), 0);
    EXPECT_EQ(vorn::test::openDescriptors(), before);
}

TEST_F(SchedConn, UnknownClusterIsNotAsked)
{
    SchedSim sim("reply 0\n");
    start(sim.port());
    std::string req = vorn::test::requestFrame(5, "");
    char *reply = nullptr;
    VNHeader hdr{};
    EXPECT_EQ(callSched("elsewhere", req.data(), 16, &reply, &hdr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(vnserrno, SE_BAD_CLUSTER);
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(SchedConn, ZeroTriesMakeOneTry)
{
    setenv("VN_NTRIES", "0", 1);
    start(vorn::test::closedPort());
    EXPECT_EQ(askSched().serrno, 62);
    EXPECT_EQ(schedTries(), 0);
}

// Failures after the request went out are not retried, and leave no channel
// open behind them. One case per process: the scheduler port is cached.
struct LateFailure {
    const char *name;
    const char *scenario;
    int baseError;  // vnerrno left by the channel layer; -1: not checked
};

class SchedConnLateFailure : public ::testing::TestWithParam<LateFailure> {};

TEST_P(SchedConnLateFailure, NotRetried)
{
    const LateFailure &c = GetParam();
    unsetenv("VN_NTRIES");
    TempDir env;
    SchedSim sim(c.scenario);
    vorn::test::batchTestEnvironment(env, sim.port());
    ASSERT_EQ(vnInit("test"), 0);
    // The cluster-information client keeps its socket open from its first
    // question on: that one is not a leak.
    ASSERT_NE(getMasterName(), nullptr);
    StderrCapture err;
    int before = vorn::test::openDescriptors();
    Exchange ex = askSched();
    EXPECT_EQ(ex.cc, -1);
    EXPECT_EQ(ex.serrno, 50);
    if (c.baseError >= 0) {
        EXPECT_EQ(vnerrno, c.baseError);
    }
    EXPECT_EQ(sim.requests().size(), 1u);
    EXPECT_EQ(count(err.text(), "Keep trying"), 0);
    EXPECT_EQ(vorn::test::openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, SchedConnLateFailure,
                         ::testing::Values(LateFailure{"Hang", "hang\n", 12},
                                           LateFailure{"CloseWithoutReply", "close\n", -1},
                                           LateFailure{"LengthAbove256MiB", "oversize 268435457\n", 82},
                                           LateFailure{"TruncatedBody", "truncated 0 100 0000\n", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The wait on a scheduler that never answers ends at the caller's deadline
// or at the operator's receive bound, whichever comes first; without either
// it would not end.
struct DeadlineCase {
    const char *name;
    const char *recvTimeout;  // VN_API_RECVTIMEOUT, null for unset
    int deadlineMs;
};

class SchedConnDeadline : public SchedConn, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(SchedConnDeadline, SilentSchedulerWaitEndsAtTheFirstBound)
{
    SchedSim sim("hang\n");
    vorn::test::batchTestEnvironment(env_, sim.port());
    if (GetParam().recvTimeout != nullptr)
        setenv("VN_API_RECVTIMEOUT", GetParam().recvTimeout, 1);
    else
        unsetenv("VN_API_RECVTIMEOUT");
    ASSERT_EQ(vnInit("test"), 0);
    const auto start = vorn::Clock::now();
    const vorn::CallDeadline bounded(start + std::chrono::milliseconds(GetParam().deadlineMs));
    Exchange ex = askSched();
    EXPECT_EQ(ex.cc, -1);
    EXPECT_EQ(ex.serrno, SE_LIB_CALL);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    // The later bound is a minute or more away: ending well before it shows
    // that the earlier one ended the wait.
    EXPECT_LT(vorn::Clock::now() - start, std::chrono::seconds(30));
}

INSTANTIATE_TEST_SUITE_P(Bounds, SchedConnDeadline,
                         ::testing::Values(DeadlineCase{"DeadlineWithoutOperatorBound", nullptr, 3000},
                                           DeadlineCase{"DeadlineOverOperatorsNoLimit", "0", 3000},
                                           DeadlineCase{"DeadlineBeforeOperatorsBound", "60", 3000},
                                           DeadlineCase{"OperatorsBoundBeforeDeadline", "1", 120000}),
                         [](const auto &info) { return std::string(info.param.name); });

// Ports that cannot be used fail at once with 53 instead of being tried.
struct BadPort {
    const char *name;
    const char *value;
};

class SchedConnBadPort : public ::testing::TestWithParam<BadPort> {};

TEST_P(SchedConnBadPort, NoPortNoRetry)
{
    unsetenv("VN_NTRIES");
    unsetenv("VN_DEBUG");
    TempDir env;
    vorn::test::batchTestEnvironment(env, 0);
    setenv("VN_SCHED_PORT", GetParam().value, 1);
    ASSERT_EQ(vnInit("test"), 0);
    StderrCapture err;
    EXPECT_EQ(askSched().serrno, 53);
    EXPECT_EQ(getSchedPort(), 0);
    EXPECT_EQ(err.text().find("Keep trying"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, SchedConnBadPort,
                         ::testing::Values(BadPort{"Zero", "0"}, BadPort{"Negative", "-5"},
                                           BadPort{"AboveRange", "70000"},
                                           BadPort{"NotANumberAndNoService", "x"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SchedConn, DebugPortWhenTheParameterIsNotANumber)
{
    vorn::test::batchTestEnvironment(env_, 0);
    setenv("VN_SCHED_PORT", "x", 1);
    setenv("VN_DEBUG", "1", 1);
    ASSERT_EQ(vnInit("test"), 0);
    EXPECT_EQ(ntohs(getSchedPort()), 40000);
}

TEST_F(SchedConn, OtherDaemonPorts)
{
    vorn::test::batchTestEnvironment(env_, 0);
    setenv("VN_JM_PORT", "0", 1);
    setenv("VN_SERVICE_PORT", "65535", 1);
    ASSERT_EQ(vnInit("test"), 0);
    vnserrno = 0;
    EXPECT_EQ(getJmPort(), 0);
    EXPECT_EQ(vnserrno, SE_SERVICE);
    EXPECT_EQ(ntohs(getServicePort()), 65535);
    char *reply = nullptr;
    VNHeader hdr{};
    std::string req = vorn::test::requestFrame(1, "");
    EXPECT_EQ(cmdCallJM_("ip-127-0-0-1", req.data(), 16, &reply, &hdr, nullptr), -1);
    EXPECT_EQ(vnserrno, SE_SERVICE);
    EXPECT_EQ(pingDaemon("ip-127-0-0-1", VN_DAEMON_JM), -1);
    EXPECT_EQ(pingDaemon("ip-127-0-0-1", 9), -1);
    EXPECT_EQ(vnserrno, SE_BAD_CMD);
}

// A connection of its own: the handshake first, the channel left open for the
// caller, a queued request only with a channel to hold it.
TEST_F(SchedConn, HandshakeAndOpenChannels)
{
    SchedSim sim("reply 0 0000002a\n");
    start(sim.port());
    std::string req = vorn::test::requestFrame(6, "");
    char *reply = nullptr;
    VNHeader hdr{};
    int chfd = -1;
    ASSERT_EQ(call_server("ip-127-0-0-1", getSchedPort(), req.data(), 16, &reply, &hdr, 1, 2, &chfd, nullptr,
                          nullptr, 0),
              4);
    free(reply);
    EXPECT_GE(chanSock_(chfd), 0);
    closeSession(chfd);
    ASSERT_EQ(sim.requests().size(), 2u);
    EXPECT_EQ(sim.requests()[0], "1024 0 ");
    EXPECT_EQ(sim.requests()[1], "6 0 ");

    EXPECT_EQ(pingDaemon("ip-127-0-0-1", VN_DAEMON_SCHED), 0);

    for (int flags : {CALL_SERVER_USE_SOCKET, CALL_SERVER_ENQUEUE_ONLY}) {
        vnserrno = 0;
        EXPECT_EQ(call_server("ip-127-0-0-1", getSchedPort(), req.data(), 16, &reply, &hdr, 1, 2, nullptr,
                              nullptr, nullptr, flags | CALL_SERVER_NO_HANDSHAKE),
                  -2);
        EXPECT_EQ(vnserrno, SE_BAD_ARG);
    }
    int before = vorn::test::openDescriptors();
    chfd = -1;
    EXPECT_EQ(call_server("ip-127-0-0-1", getSchedPort(), req.data(), 16, &reply, &hdr, 1, 2, &chfd, nullptr,
                          nullptr, CALL_SERVER_ENQUEUE_ONLY | CALL_SERVER_NO_HANDSHAKE),
              0);
    EXPECT_EQ(reply, nullptr);
    EXPECT_GE(chfd, 0);
    closeSession(chfd);
    EXPECT_EQ(vorn::test::openDescriptors(), before);
}

TEST_F(SchedConn, HandshakeRefusedGivesTheDaemonsCode)
{
    SchedSim sim("handshake 60\nreply 0\n");
    start(sim.port());
    int before = vorn::test::openDescriptors();
    std::string req = vorn::test::requestFrame(6, "");
    char *reply = nullptr;
    VNHeader hdr{};
    EXPECT_EQ(call_server("ip-127-0-0-1", getSchedPort(), req.data(), 16, &reply, &hdr, 1, 2, nullptr, nullptr,
                          nullptr, 0),
              -2);
    EXPECT_EQ(vnserrno, SE_TIME_OUT);
    EXPECT_EQ(pingDaemon("ip-127-0-0-1", VN_DAEMON_SCHED), -1);
    EXPECT_EQ(vorn::test::openDescriptors(), before);
}

TEST_F(SchedConn, ExtraBlockFollowsTheRequest)
{
    SchedSim sim("reply 0\n");
    start(sim.port());
    int chfd = vnSchedConnect();
    ASSERT_GE(chfd, 0);
    std::string req = vorn::test::requestFrame(7, "");
    char block[] = "ab";
    lenData jf{2, block};
    char *reply = nullptr;
    VNHeader hdr{};
    EXPECT_EQ(callSchedChan(chfd, req.data(), 16, &reply, &hdr, &jf), 0);
    vnSchedClose(chfd);
    // The stand-in reads the block's length word and bytes as body bytes of
    // a message that announced none; they show as the next "request".
    ASSERT_GE(sim.requests().size(), 1u);
    EXPECT_EQ(sim.requests()[0], "7 0 ");
}

// Replies read from a plain socket: the header, then a body of at most 16 MiB.
TEST(GetServerMsg, BodiesAndFaults)
{
    struct Case {
        const char *name;
        std::string bytes;
        int cc;
        int serrno;
    };
    auto hdr = [](uint32_t len) {
        uint32_t w[4] = {0, htonl(len), htonl(10253u << 16), 0};
        return std::string(reinterpret_cast<char *>(w), 16);
    };
    const Case cases[] = {
        {"empty body", hdr(0), 0, 0},
        {"body", hdr(4) + "abcd", 4, 0},
        {"short header", hdr(0).substr(0, 10), -1, 51},
        {"short body", hdr(8) + "abcd", -1, 51},
        {"above 16 MiB", hdr(16777217), -1, 57},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vorn::test::Pair p = vorn::test::socketPair();
        vorn::test::sendAll(p.peer.get(), c.bytes);
        p.peer.reset();
        vnserrno = 0;
        VNHeader h{};
        char *body = nullptr;
        int fd = p.ours.release();
        int cc = getServerMsg(fd, &h, &body);
        EXPECT_EQ(cc, c.cc);
        EXPECT_EQ(vnserrno, c.serrno);
        if (cc > 0) {
            EXPECT_EQ(std::string(body, static_cast<size_t>(cc)), "abcd");
        }
        free(body);
        // A failure closes the socket; a success leaves it to the caller.
        EXPECT_EQ(close(fd) == 0, cc >= 0);
    }
    EXPECT_EQ(vnSchedVersion, 10253);
}

TEST(ReadNextPacket, NoChannel)
{
    char *msg = nullptr;
    VNHeader h{};
    EXPECT_EQ(readNextPacket(&msg, 1, &h, -1), -1);
    EXPECT_EQ(vnserrno, SE_CONN_NONEXIST);
}

}  // namespace

namespace {

// The authentication program in VN_SERVERDIR prints a token and records the
// variables it was given.
TEST(GetAuthTokens, ServerNamedForSchedulerOrJobManager)
{
    TempDir env, server;
    vorn::test::writeFile(server.file("vnauth"),
                          "#!/bin/sh\necho \"$VN_AUTH_CLIENT $VN_AUTH_SERVER $2\" >> " + server.file("seen") +
                              "\nprintf TOKEN\n");
    chmod(server.file("vnauth").c_str(), 0755);
    vorn::test::batchTestEnvironment(env, 0);
    setenv("VN_SERVERDIR", server.path().c_str(), 1);
    setenv("VN_AUTH", "vnauth", 1);
    ASSERT_EQ(vnInit("test"), 0);

    vnAuth auth{};
    ASSERT_EQ(getAuthTokens(&auth, nullptr), 0);
    EXPECT_EQ(std::string(auth.k.vnauth.data, static_cast<size_t>(auth.k.vnauth.len)), "TOKEN");
    ASSERT_EQ(getAuthTokens(&auth, "hostA"), 0);
    EXPECT_EQ(vorn::test::readFile(server.file("seen")), "user vnsched@c1 ip-127-0-0-1\nuser vnjm hostA\n");

    unlink(server.file("vnauth").c_str());
    vnserrno = 0;
    EXPECT_EQ(getAuthTokens(&auth, "hostA"), -1);
    EXPECT_EQ(vnserrno, SE_LIB_CALL);
}

}  // namespace

namespace {

// The stand-in's host reply as a scrape receives it: 964 bytes for one host
// at version 10253, decoded by the host reply codec.
TEST(SchedStandIn, HostReplyDecodes)
{
    TempDir env;
    SchedSim sim("hosts 0 0 h1,maxJobs=8,run=3,ssusp=1,reserve=2,gpu=2,status=0x800\n");
    vorn::test::batchTestEnvironment(env, sim.port());
    ASSERT_EQ(vnInit("test"), 0);
    Exchange ex = askSched();
    ASSERT_EQ(ex.cc, 964);
    XDR xdrs;
    xdrmem_create(&xdrs, ex.body.data(), static_cast<u_int>(ex.body.size()), XDR_DECODE);
    hostDataReply reply{};
    ASSERT_TRUE(xdr_hostDataReply(&xdrs, &reply, &ex.hdr));
    xdr_destroy(&xdrs);
    ASSERT_EQ(reply.numHosts, 1);
    const hostInfoEnt &h = reply.hosts[0];
    EXPECT_STREQ(h.host, "h1");
    EXPECT_EQ(h.maxJobs, 8);
    EXPECT_EQ(h.numRUN, 3);
    EXPECT_EQ(h.numSSUSP, 1);
    EXPECT_EQ(h.numRESERVE, 2);
    EXPECT_EQ(h.hStatus, 0x800);
    EXPECT_EQ(h.load[11], 2.0f);
    xdr_vnfree(vorn::codec<xdr_hostDataReply>, &reply, &ex.hdr);
}

}  // namespace

namespace {

// A daemon that knows no master: asked again with the notice, up to the
// bound, and the scheduler never reached.
TEST(MasterLookup, NoMasterRetriedUpToTheBound)
{
    setenv("VN_NTRIES", "2", 1);
    TempDir env;
    SchedSim sim("reply 0\n");
    vorn::test::batchTestEnvironment(env, sim.port());
    vorn::sim::Answer noMaster;
    noMaster.kind = vorn::sim::Answer::Code;
    noMaster.code = 8;
    vorn::test::clusterDaemon().setAnswer(LS_GET_MASTINFO, noMaster);
    ASSERT_EQ(vnInit("test"), 0);
    StderrCapture err;
    Exchange ex = askSched();
    EXPECT_EQ(ex.cc, -1);
    EXPECT_EQ(ex.serrno, 50);
    EXPECT_EQ(count(err.text(), "VNLS not responding ... still trying\n"), 1);
    EXPECT_EQ(vorn::test::clusterDaemon().requests(LS_GET_MASTINFO).size(), 2u);
    EXPECT_TRUE(sim.requests().empty());
}

TEST(MasterLookup, CpuFactorOfAModel)
{
    TempDir env;
    vorn::test::batchTestEnvironment(env, 0);
    ASSERT_EQ(vnInit("test"), 0);
    // The stand-in gives every model the factor 1.
    float *factor = getCpuFactor("fast", 0);
    ASSERT_NE(factor, nullptr);
    EXPECT_EQ(*factor, 1.0f);
    EXPECT_EQ(vorn::test::clusterDaemon().requests(LS_GET_CPUF).size(), 1u);
}

}  // namespace

// The cluster-information client against the loopback stand-in of its
// daemon: master lookup, redirections, retries, time-outs, malformed replies,
// host and shared-file-system results and who owns them.
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/admins.h"
#include "core/channel.h"
#include "core/chantable.h"
#include "core/hostcache.h"
#include "core/identity.h"
#include "lsclient/lsclient.h"
#include "lsclient/lsrequest.h"
#include "core/support/apitimeouts.h"
#include "core/support/bewriter.h"
#include "core/support/datagramfault.h"
#include "core/support/tempdir.h"
#include "vnls/vnls.h"
#include "vorn/error.h"
#include "vorn/hostcache.h"
#include "vorn/lsapi.h"
#include "vorn/params.h"

namespace {

using vorn::sim::Answer;
using vorn::sim::Options;
using vorn::sim::Request;
using vorn::sim::Scenario;
using vorn::sim::SimHost;
using vorn::sim::VnlsStandIn;
using vorn::test::BeWriter;
using vorn::test::Bytes;

// The buffer starts zeroed and gethostname gets one byte less than its size, so a name that fills
// it still ends in a null byte. strcspn stops at the first dot or, if there is none, at the
// terminator: "node7.example" becomes "node7" and "node7" stays as it is.
std::string ownShortName()
{
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    name[std::strcspn(name, ".")] = '\0';
    return name;
}

// The process's environment: a configuration directory whose "hosts" file
// gives the own host 127.0.1.1, the stand-in's UDP port and short time-outs.
class ClientEnv {
public:
    // The variables must be in place before the client reads them, which happens on its first
    // request and not here: tests change VN_SERVER_HOSTS or the time-outs after construction and
    // still see the effect. What the client reads then stays in process-wide state, so a test
    // counts on starting in a process where no request has been made.
    explicit ClientEnv(unsigned short udpPort)
    {
        vorn::test::writeFile(dir_.file("hosts"), "127.0.1.1 " + ownShortName() + "\n");
        setenv("VN_ENVDIR", dir_.path().c_str(), 1);
        unsetenv("VN_CONFDIR");
        unsetenv("HOSTS_FILE");
        unsetenv("VN_SERVER_HOSTS");
        setenv("VN_LS_PORT", std::to_string(udpPort).c_str(), 1);
        setenv("VN_API_CONNTIMEOUT", "1", 1);
        setenv("VN_API_RECVTIMEOUT", "2", 1);
        vorn::lsClientInit();
    }

    // The "unset" server-hosts behaviour: the row cleared after the fill.
    static void clearServerHosts()
    {
        // The table has to be filled first, since a later fill would put a value back into the
        // row. The value is heap memory, hence free, and the null keeps the freed pointer from
        // being read or freed again. A failed ASSERT leaves this function but does not stop the
        // test that called it.
        ASSERT_EQ(initenv_(nullptr, nullptr), 0);
        free(genParams_[VN_SERVER_HOSTS].paramValue);
        genParams_[VN_SERVER_HOSTS].paramValue = nullptr;
    }

private:
    // VN_ENVDIR names this directory, so the ClientEnv object has to live as long as the test
    // makes client calls.
    vorn::test::TempDir dir_;
};

// Load index i gets r15s + i, so one number fixes the whole row and a decoder that shifts the row
// by one place is noticed. With r15s 0.5, index 0 is 0.5 and index 10 is 10.5. Swap is half the
// memory: 70000 gives 35000. The address is left at the SimHost default.
SimHost host(const std::string &name, const std::string &type, const std::string &model, int cpus, int mem,
             int gpus, float r15s)
{
    SimHost h;
    h.name = name;
    h.type = type;
    h.model = model;
    h.maxCpus = cpus;
    h.maxMem = mem;
    h.maxSwap = mem / 2;
    h.maxGpus = gpus;
    for (int i = 0; i < 13; i++)
        h.li[static_cast<size_t>(i)] = r15s + static_cast<float>(i);
    // Index 11 is the GPU slot and must be set after the loop, which would otherwise leave r15s +
    // 11 there. For gpu01 it holds 4, not 12.5.
    h.li[11] = static_cast<float>(gpus);
    return h;
}

// The three hosts cover different decoding paths. node01 has 70000 of memory, more than 16 bits
// can hold; gpu01 has GPUs; odd01 has a type and model that the dictionary lacks and an address of
// zero. Several tests rely on this order and on these numbers.
Scenario threeHosts()
{
    Scenario s;
    s.models = {{"x86", 2.5f}};
    s.types = {"linux"};
    s.hosts = {host("node01", "linux", "x86", 8, 70000, 0, 0.5f), host("gpu01", "linux", "x86", 32, 1024, 4, 1.5f),
               host("odd01", "", "", 1, 16, 0, 2.5f)};
    s.hosts[2].addr = "0.0.0.0";
    s.sharedFS = {{"/share", "nfs1", 100.0f, 25.0f}, {"/scratch", "nfs2", 10.0f, 5.0f}};
    return s;
}

Answer silent()
{
    Answer a;
    a.kind = Answer::Silent;
    return a;
}

Answer code(int c)
{
    Answer a;
    a.kind = Answer::Code;
    a.code = c;
    return a;
}

// The port is the new master's TCP port. The datagram that follows a redirection goes to the given
// address at the UDP port the client already uses, so tests that fail before any TCP connection
// can pass 1 here.
Answer redirect(const std::string &addr, unsigned short port)
{
    Answer a = code(VNE_WRONG_MASTER);
    a.redirectName = "elsewhere";
    a.redirectAddr = addr;
    a.redirectPort = port;
    return a;
}

// The order of the requests is kept, so a comparison with a list checks both which daemons were
// asked and in what turn.
std::vector<std::string> destinations(const std::vector<Request> &reqs)
{
    std::vector<std::string> out;
    for (const Request &r : reqs)
        out.push_back(r.destination);
    return out;
}

// The 16 bytes of a request header as the client must send it.
BeWriter requestHeader(unsigned refCode, int opCode, unsigned length)
{
    BeWriter w;
    // The reference takes the upper 16 bits of the first word and the operation code the lower:
    // 1001 and 5 give 0x03E90005. The length counts the body alone, so a request without a body
    // has 0 here although 16 bytes are sent.
    w.u32(refCode << 16 | static_cast<unsigned>(opCode)).u32(length).u32(0x280D0000u).u32(0);
    return w;
}

TEST(LsMaster, WithoutServerHostsTheLocalDaemonIsAsked)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    // This comes after the ClientEnv is built, because it fills the parameter table from the
    // environment that the constructor has just set.
    ClientEnv::clearServerHosts();

    ASSERT_STREQ(vnGetMasterName(), "ip-127-0-0-1") << vnSysMsg();
    std::vector<Request> reqs = vnls.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].destination, "127.0.0.1");
    EXPECT_FALSE(reqs[0].tcp);
    // The first request of a process: refCode 1001, no body.
    EXPECT_EQ(Bytes(reqs[0].bytes.begin(), reqs[0].bytes.end()), requestHeader(1001, 5, 0).bytes());
    // The master's reply came by datagram, but it carries the TCP port, which the client keeps in
    // network byte order for later connections.
    EXPECT_EQ(ntohs(sockIds_[LIM_SLOT_MASTER_TCP].sin_port), vnls.tcpPort());
}

TEST(LsMaster, EmptyServerHostsAskTheOwnHost)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());

    ASSERT_STREQ(vnGetMasterName(), "ip-127-0-0-1") << vnSysMsg();
    EXPECT_EQ(destinations(vnls.requests()), std::vector<std::string>{"127.0.1.1"});
}

TEST(LsMaster, ServerHostsAreAskedInTurnThenTheLocalDaemonTwice)
{
    Options options;
    options.udpAddrs = {"127.0.0.1", "127.0.1.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    VnlsStandIn vnls(threeHosts(), options);
    vnls.setAnswer(LS_GET_MASTINFO, silent());
    ClientEnv env(vnls.udpPort());
    // Set after the constructor, which unsets this variable, and before the first request, which
    // reads it.
    setenv("VN_SERVER_HOSTS", "ip-127-0-0-2 nosuchhost.invalid ip-127-0-0-3 ip-127-0-0-4", 1);

    EXPECT_EQ(vnGetMasterName(), nullptr);
    EXPECT_EQ(vnerrno, VNERR_VNLS_DOWN);
    std::vector<Request> reqs = vnls.requests();
    EXPECT_EQ(destinations(reqs), (std::vector<std::string>{"127.0.1.1", "127.0.0.2", "127.0.0.3", "127.0.0.4",
                                                            "127.0.0.1"}));
    // One request, sent on and on under the same reference.
    for (const Request &r : reqs)
        EXPECT_EQ(r.refCode, reqs[0].refCode);
    // The client waits its 20 ms step before each further server host.
    for (size_t i = 2; i < 4; i++)
        EXPECT_GE(reqs[i].at - reqs[i - 1].at, std::chrono::milliseconds(15)) << i;
}

TEST(LsMaster, AServerHostThatAnswersEndsTheRound)
{
    Options options;
    options.udpAddrs = {"127.0.0.1", "127.0.1.1", "127.0.0.2"};
    VnlsStandIn vnls(threeHosts(), options);
    vnls.silenceAddress("127.0.1.1");
    ClientEnv env(vnls.udpPort());
    setenv("VN_SERVER_HOSTS", "ip-127-0-0-2", 1);

    ASSERT_STREQ(vnGetMasterName(), "ip-127-0-0-1") << vnSysMsg();
    EXPECT_EQ(destinations(vnls.requests()), (std::vector<std::string>{"127.0.1.1", "127.0.0.2"}));
}

TEST(LsMaster, SilentDaemonFailsAfterTwoWaitsOnTheLocalDaemon)
{
    VnlsStandIn vnls(threeHosts());
    vnls.setAnswer(LS_GET_MASTINFO, silent());
    ClientEnv env(vnls.udpPort());
    ClientEnv::clearServerHosts();

    EXPECT_EQ(vnGetMasterName(), nullptr);
    EXPECT_EQ(vnerrno, VNERR_VNLS_DOWN);
    EXPECT_STREQ(vnSysMsg(), "VNLS is down. Try later");
    EXPECT_EQ(destinations(vnls.requests()), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

// An outdated datagram arrives ahead of the real answer. The client has to discard it and go on
// waiting for the same request: one recorded request shows that it neither gave up nor sent again.
TEST(LsMaster, LateAnswerToAnEarlierRequestIsDropped)
{
    VnlsStandIn vnls(threeHosts());
    vnls.staleDatagramFirst(true);
    ClientEnv env(vnls.udpPort());
    ASSERT_STREQ(vnGetMasterName(), "ip-127-0-0-1") << vnSysMsg();
    EXPECT_EQ(vnls.requests().size(), 1u);
}

TEST(LsMaster, AnswerFromAForeignPortIsIgnored)
{
    VnlsStandIn vnls(threeHosts());
    vnls.answerFromForeignPort(true);
    ClientEnv env(vnls.udpPort());

    EXPECT_EQ(vnGetMasterName(), nullptr);
    EXPECT_EQ(vnerrno, VNERR_VNLS_DOWN);
    EXPECT_EQ(destinations(vnls.requests()), (std::vector<std::string>{"127.0.1.1", "127.0.0.1"}));
}

// Two sockets may share a UDP port number when they are bound to different loopback addresses. The
// shared number is needed because the client has one configured UDP port, which it uses for
// whichever daemon it is sent to.
Options at127005(unsigned short udpPort)
{
    Options o;
    o.udpAddrs = {"127.0.0.5"};
    o.udpPort = udpPort;
    return o;
}

// The local daemon on 127.0.0.1 and another on 127.0.0.5 at the same UDP
// port, with the server hosts unset so that the first request goes local.
struct TwoDaemons {
    VnlsStandIn local{threeHosts()};
    VnlsStandIn other;
    ClientEnv env{local.udpPort()};

    explicit TwoDaemons(Scenario otherScenario = threeHosts()) : other(otherScenario, at127005(local.udpPort()))
    {
        ClientEnv::clearServerHosts();
    }
};

TEST(LsRedirect, WrongMasterIsFollowedOnceAndKept)
{
    Scenario masterScenario = threeHosts();
    // The second daemon gives a name of its own, so the name returned shows that its answer was
    // used and not the "elsewhere" of the redirection.
    masterScenario.masterName = "ip-127-0-0-5";
    TwoDaemons d(masterScenario);
    VnlsStandIn &local = d.local;
    VnlsStandIn &master = d.other;
    local.setAnswer(LS_GET_MASTINFO, redirect("127.0.0.5", master.tcpPort()));

    ASSERT_STREQ(vnGetMasterName(), "ip-127-0-0-5") << vnSysMsg();
    ASSERT_EQ(local.requests().size(), 1u);
    ASSERT_EQ(master.requests().size(), 1u);
    EXPECT_EQ(master.requests()[0].refCode, local.requests()[0].refCode);
    // The master's UDP channel is open now: the next request that is not for
    // the local daemon goes there.
    ASSERT_NE(vnGetClusterInfo(nullptr, nullptr, nullptr, 0, 0), nullptr) << vnSysMsg();
    EXPECT_EQ(local.requests().size(), 1u);
    EXPECT_EQ(master.requests(LS_GET_CLUSINFO).size(), 1u);
}

TEST(LsRedirect, SameMasterAnnouncedTwiceFailsWith12)
{
    TwoDaemons d;
    d.local.setAnswer(LS_GET_MASTINFO, redirect("127.0.0.5", 1));
    d.other.setAnswer(LS_GET_MASTINFO, redirect("127.0.0.5", 1));

    EXPECT_EQ(vnGetMasterName(), nullptr);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
}

// The announced master changes at every step, so the check for a repeated master does not end this
// loop; a limit on redirections does. The sends go local, other, local, other, local: three to one
// daemon, two to the other, and the redirection in the fifth answer is not followed.
TEST(LsRedirect, DaemonsNamingEachOtherAreCutOff)
{
    TwoDaemons d;
    d.local.setAnswer(LS_GET_MASTINFO, redirect("127.0.0.5", 1));
    d.other.setAnswer(LS_GET_MASTINFO, redirect("127.0.0.1", 1));

    EXPECT_EQ(vnGetMasterName(), nullptr);
    EXPECT_EQ(vnerrno, VNERR_NO_MASTER);
    // The first send and four redirections.
    EXPECT_EQ(d.local.requests().size() + d.other.requests().size(), 5u);
}

// The first lookup leads to a refused connection, the second to one that is accepted, hence two
// master requests. The refused attempt never delivered its question, so a single LS_GET_SFS
// request is recorded.
TEST(LsTcp, RefusedConnectionAsksTheMasterAgainOnce)
{
    VnlsStandIn vnls(threeHosts());
    vnls.refuseTcp(1);
    ClientEnv env(vnls.udpPort());

    sharedFSInfo *fs = vnGetSharedFSInfo();
    ASSERT_NE(fs, nullptr) << vnSysMsg();
    EXPECT_EQ(fs->nFS, 2);
    EXPECT_EQ(vnls.requests(LS_GET_MASTINFO).size(), 2u);
    EXPECT_EQ(vnls.requests(LS_GET_SFS).size(), 1u);
}

TEST(LsTcp, SecondRefusalFailsWith5AndForgetsTheMaster)
{
    VnlsStandIn vnls(threeHosts());
    vnls.refuseTcp(-1);
    ClientEnv env(vnls.udpPort());

    EXPECT_EQ(vnGetSharedFSInfo(), nullptr);
    EXPECT_EQ(vnerrno, VNERR_VNLS_DOWN);
    EXPECT_EQ(vnls.requests(LS_GET_MASTINFO).size(), 2u);
    EXPECT_EQ(sockIds_[LIM_SLOT_MASTER_TCP].sin_addr.s_addr, 0u);
    EXPECT_EQ(sockIds_[LIM_SLOT_MASTER_TCP].sin_port, 0);
}

// A malformed or unwelcome answer: the call fails with an error number and
// the process goes on.
struct BadReply {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing; one
    // with a capture would not convert.
    void (*arm)(VnlsStandIn &);
    // Chooses the call under test, and with it whether the fault is armed after a good master
    // lookup or before the first one.
    bool overTcp;
    int vnerrno;
};

// Codes 30 and 19 show the rule for answer codes without an error number of their own: the caller
// gets 10000 plus the code, so 30 becomes 10030. Codes 7 and 8 are mapped to 6 and 4 instead. A
// truncated reply gives 2 over TCP but 1 over UDP, and a redirection to address zero counts as an
// unknown master.
const BadReply BAD_REPLIES[] = {
    {"TcpTruncated", [](VnlsStandIn &v) { v.truncateReplies(true); }, true, 2},
    {"TcpOversizedLength", [](VnlsStandIn &v) { v.oversizedLength(true); }, true, 82},
    {"TcpClosedBeforeReply", [](VnlsStandIn &v) { v.closeBeforeReply(true); }, true, 2},
    {"TcpMasterUnknown", [](VnlsStandIn &v) { v.setAnswer(LS_GET_SFS, code(8)); }, true, 4},
    {"TcpInvalidRequestCode", [](VnlsStandIn &v) { v.setAnswer(LS_GET_SFS, code(7)); }, true, 6},
    {"TcpCodeAbove26", [](VnlsStandIn &v) { v.setAnswer(LS_GET_SFS, code(30)); }, true, 10030},
    {"TcpRedirectToZero", [](VnlsStandIn &v) { v.setAnswer(LS_GET_SFS, redirect("0.0.0.0", 1)); }, true, 4},
    {"UdpTruncated", [](VnlsStandIn &v) { v.truncateReplies(true); }, false, 1},
    {"UdpMasterUnknown", [](VnlsStandIn &v) { v.setAnswer(LS_GET_MASTINFO, code(8)); }, false, 4},
    {"UdpCode19", [](VnlsStandIn &v) { v.setAnswer(LS_GET_MASTINFO, code(19)); }, false, 10019},
};

class LsBadReply : public testing::TestWithParam<BadReply> {};

TEST_P(LsBadReply, FailsWithAnError)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    // The TCP cases need the master's address first. A fault such as truncated replies would also
    // spoil the datagram that brings it, so it is armed after the lookup has succeeded.
    if (GetParam().overTcp) {
        ASSERT_NE(vnGetMasterName(), nullptr);
        GetParam().arm(vnls);
        EXPECT_EQ(vnGetSharedFSInfo(), nullptr);
    } else {
        GetParam().arm(vnls);
        EXPECT_EQ(vnGetMasterName(), nullptr);
    }
    EXPECT_EQ(vnerrno, GetParam().vnerrno) << vnSysMsg();
}

// The generator turns the row's name into the test name, as in
// Cases/LsBadReply.FailsWithAnError/TcpTruncated, instead of a bare row number.
INSTANTIATE_TEST_SUITE_P(Cases, LsBadReply, testing::ValuesIn(BAD_REPLIES),
                         [](const testing::TestParamInfo<BadReply> &info) { return std::string(info.param.name); });

TEST(LsSetUp, PortMustBeANumberFrom1To65535)
{
    for (const char *port : {"65536", "70000", "0", "abc", "-1"}) {
        SCOPED_TRACE(port);
        // Set-up is retried on each request until it succeeds.
        setenv("VN_LS_PORT", port, 1);
        ASSERT_EQ(initenv_(nullptr, nullptr), 0);
        free(genParams_[VN_LS_PORT].paramValue);
        genParams_[VN_LS_PORT].paramValue = strdup(port);
        EXPECT_EQ(vnGetMasterName(), nullptr);
        EXPECT_EQ(vnerrno, VNERR_VNLS_NREG);
    }
}

TEST(LsSetUp, TimeOutsBelowOneTakeTheirDefaults)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    setenv("VN_API_CONNTIMEOUT", "0", 1);
    setenv("VN_API_RECVTIMEOUT", "-3", 1);
    // The lookup makes the client read its time-outs, so the two variables below mean something
    // only after it.
    ASSERT_NE(vnGetMasterName(), nullptr) << vnSysMsg();
    EXPECT_EQ(conntimeout_, std::chrono::seconds(5));
    EXPECT_EQ(recvtimeout_, std::chrono::seconds(30));
}

// Every value in a fresh process, since the time-outs are read once: the
// bound in milliseconds that the connect, the datagram wait and the TCP reply
// wait are given. A value longer than poll can wait is cut, never wrapped.
TEST(LsSetUp, TimeOutValues)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // The largest int, which is the longest time-out poll accepts in milliseconds. 2147483 seconds
    // are 2147483000 ms and still fit, while 2147484 seconds are 2147484000 ms and are cut to this
    // bound.
    const milliseconds longest(2147483647);
    struct Case {
        const char *value;  // null: unset
        milliseconds conn;
        milliseconds recv;
    };
    // A leading blank and a plus sign are accepted, but a trailing letter as in "7s" makes the
    // whole value invalid and brings the defaults back. The value of twenty nines does not even
    // fit in 64 bits and must end at the longest wait, not at a default or a negative number.
    const Case cases[] = {
        {nullptr, seconds(5), seconds(30)},
        {"0", seconds(5), seconds(30)},
        {"-4", seconds(5), seconds(30)},
        {"1", seconds(1), seconds(1)},
        {" +3", seconds(3), seconds(3)},
        {"2147483", seconds(2147483), seconds(2147483)},
        {"2147484", longest, longest},
        {"99999999999", longest, longest},
        {"99999999999999999999", longest, longest},
        {"abc", seconds(5), seconds(30)},
        {"7s", seconds(5), seconds(30)},
    };
    for (const Case &c : cases) {
        // The result packs the checks into one number: 1 means the lookup failed, 2 a wrong
        // connect time-out, 4 a wrong receive time-out and 6 both wrong. Zero is the sole success.
        const int got = vorn::test::withApiTimeouts(c.value, [&c] {
            if (vnGetMasterName() == nullptr)
                return 1;
            return (conntimeout_ == c.conn ? 0 : 2) + (recvtimeout_ == c.recv ? 0 : 4);
        });
        EXPECT_EQ(got, 0) << (c.value != nullptr ? c.value : "unset");
    }
}

TEST(LsHostInfo, HostsWithAndWithoutGpus)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());

    int n = 0;
    hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, EXTENDED_INFO);
    ASSERT_NE(hosts, nullptr) << vnSysMsg();
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(hosts[0].hostName, "node01");
    EXPECT_STREQ(hosts[0].hostType, "linux");
    EXPECT_STREQ(hosts[0].hostModel, "x86");
    EXPECT_FLOAT_EQ(hosts[0].cpuFactor, 2.5f);
    EXPECT_EQ(hosts[0].maxCpus, 8);
    EXPECT_EQ(hosts[0].maxMem, 70000);
    EXPECT_EQ(hosts[0].maxSwap, 35000);
    EXPECT_EQ(hosts[0].maxGpus, 0);
    EXPECT_EQ(hosts[0].gpuInfo.nGpus, 0);
    EXPECT_STREQ(hosts[0].ip, "127.0.0.1");
    ASSERT_EQ(hosts[0].numIndex, 13);
    EXPECT_FLOAT_EQ(hosts[0].li[R15S], 0.5f);
    // Memory is load index 10, so 0.5 + 10 is expected. This is the current load value and is
    // separate from maxMem above.
    EXPECT_FLOAT_EQ(hosts[0].li[MEM], 10.5f);

    EXPECT_STREQ(hosts[1].hostName, "gpu01");
    EXPECT_EQ(hosts[1].maxGpus, 4);
    EXPECT_FLOAT_EQ(hosts[1].li[GPU], 4.0f);
    EXPECT_FLOAT_EQ(hosts[1].li[R15S], 1.5f);

    // Indices the dictionary does not hold, and an address of 0.
    EXPECT_STREQ(hosts[2].hostType, "unknown");
    EXPECT_STREQ(hosts[2].hostModel, "unknown");
    EXPECT_FLOAT_EQ(hosts[2].cpuFactor, 1.0f);
    EXPECT_STREQ(hosts[2].ip, "");

    std::vector<Request> reqs = vnls.requests(LS_GET_HOSTINFO);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].tcp);
}

TEST(LsHostInfo, RequestBytesOfAllHostsWithExtendedInfo)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    ASSERT_NE(vnGetHostInfo(nullptr, nullptr, nullptr, 0, EXTENDED_INFO), nullptr) << vnSysMsg();

    std::vector<Request> reqs = vnls.requests(LS_GET_HOSTINFO);
    ASSERT_EQ(reqs.size(), 1u);
    BeWriter body;
    // The last count covers the names that follow it, and the own short name is among them. It is
    // therefore 1 although the caller named no host.
    body.i32(0).i32(2048).str(" ").i32(0).str(" ").i32(1).str(ownShortName());
    // The reference is copied from the recorded request, because the master lookup before it has
    // already used one.
    BeWriter expected = requestHeader(reqs[0].refCode, 6, static_cast<unsigned>(body.size()));
    expected.raw(body.bytes());
    EXPECT_EQ(vorn::test::hex(Bytes(reqs[0].bytes.begin(), reqs[0].bytes.end())), vorn::test::hex(expected.bytes()));
}

// The three calls give a negative count, a count without a list, and a name that cannot be
// resolved. Only host-information requests are ruled out at the end; other traffic, such as a
// query about the unknown name, is not checked.
TEST(LsHostInfo, ArgumentsAreCheckedBeforeAnythingIsSent)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    char *names[] = {const_cast<char *>("nosuchhost.invalid")};
    EXPECT_EQ(vnGetHostInfo(nullptr, nullptr, names, -1, 0), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);
    EXPECT_EQ(vnGetHostInfo(nullptr, nullptr, nullptr, 2, 0), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);
    EXPECT_EQ(vnGetHostInfo(nullptr, nullptr, names, 1, 0), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
    EXPECT_TRUE(vnls.requests(LS_GET_HOSTINFO).empty());
}

TEST(LsResults, SecondCallOverwritesTheFirst)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    sharedFSInfo *first = vnGetSharedFSInfo();
    ASSERT_NE(first, nullptr) << vnSysMsg();
    ASSERT_EQ(first->nFS, 2);

    Scenario changed = threeHosts();
    changed.sharedFS = {{"/other", "nfs9", 1.0f, 0.5f}};
    vnls.setScenario(changed);
    sharedFSInfo *second = vnGetSharedFSInfo();
    // The same pointer comes back, so what the caller held from the first call now shows the new
    // contents. A caller that needs the old values must copy them before asking again.
    ASSERT_EQ(second, first);
    ASSERT_EQ(second->nFS, 1);
    EXPECT_STREQ(second->mount[0], "/other");
}

// A host without resources has a null list, which becomes an empty vector whatever n says. The
// strings are copied, so the result does not depend on the client's storage.
std::vector<std::string> namesOf(char **list, int n)
{
    return list == nullptr ? std::vector<std::string>{} : std::vector<std::string>(list, list + n);
}

// Replies of 3, 2 and then 100 hosts make the client's records shrink and grow. The shrinking step
// would show leftovers of the earlier reply, the growing one storage that was not enlarged or
// pointers into memory that has moved. The pointer hosts is not used again after the second call.
TEST(LsResults, NextHostCallReplacesEveryRecord)
{
    Scenario first = threeHosts();
    first.resources = {"cs", "fs", "gpu", "ssd"};
    first.hosts[0].resources = {"cs", "ssd"};
    first.hosts[0].dynResources = {"fs"};
    first.hosts[1].resources = {"gpu"};
    first.hosts[1].dynResources = {"fs", "ssd"};
    VnlsStandIn vnls(first);
    ClientEnv env(vnls.udpPort());
    int n = 0;
    hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, EXTENDED_INFO);
    ASSERT_NE(hosts, nullptr) << vnSysMsg();
    ASSERT_EQ(n, 3);
    EXPECT_EQ(namesOf(hosts[0].resources, hosts[0].nRes), (std::vector<std::string>{"cs", "ssd"}));
    EXPECT_EQ(namesOf(hosts[0].DResources, hosts[0].nDRes), (std::vector<std::string>{"fs"}));
    EXPECT_EQ(namesOf(hosts[1].resources, hosts[1].nRes), (std::vector<std::string>{"gpu"}));
    EXPECT_EQ(namesOf(hosts[1].DResources, hosts[1].nDRes), (std::vector<std::string>{"fs", "ssd"}));
    EXPECT_EQ(hosts[2].resources, nullptr);
    EXPECT_STREQ(hosts[1].ip, "127.0.0.1");

    // Fewer hosts, one without an address where an address was, none with
    // resources, another model and other loads.
    Scenario second;
    second.types = {"aix"};
    second.models = {{"ppc", 4.0f}};
    second.hosts = {host("new01", "aix", "ppc", 2, 512, 0, 7.0f), host("new02", "", "", 4, 256, 0, 8.0f)};
    second.hosts[1].addr = "0.0.0.0";
    // A host may send fewer load indices than the usual 13. Its row is then 8, 9, 10, so numIndex
    // is 3 and the value at R1M, index 1, is 9.
    second.hosts[1].li.resize(3);
    vnls.setScenario(second);
    hostInfo *again = vnGetHostInfo(nullptr, &n, nullptr, 0, EXTENDED_INFO);
    ASSERT_NE(again, nullptr) << vnSysMsg();
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(again[0].hostName, "new01");
    EXPECT_STREQ(again[0].hostType, "aix");
    EXPECT_FLOAT_EQ(again[0].cpuFactor, 4.0f);
    EXPECT_EQ(again[0].maxMem, 512);
    EXPECT_FLOAT_EQ(again[0].li[R15S], 7.0f);
    EXPECT_STREQ(again[1].hostName, "new02");
    EXPECT_STREQ(again[1].hostModel, "unknown");
    EXPECT_STREQ(again[1].ip, "");
    EXPECT_EQ(again[1].ip4_addr, 0u);
    ASSERT_EQ(again[1].numIndex, 3);
    EXPECT_FLOAT_EQ(again[1].li[R1M], 9.0f);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(again[i].nRes, 0) << i;
        EXPECT_EQ(again[i].resources, nullptr) << i;
        EXPECT_EQ(again[i].nDRes, 0) << i;
        EXPECT_EQ(again[i].DResources, nullptr) << i;
    }

    // Many more hosts than before, each with a resource of its own.
    Scenario third = threeHosts();
    third.hosts.clear();
    for (int i = 0; i < 100; i++) {
        third.resources.push_back("res" + std::to_string(i));
        third.hosts.push_back(host("h" + std::to_string(i), "linux", "x86", 1, i, 0, static_cast<float>(i)));
        third.hosts.back().resources = {"res" + std::to_string(i)};
    }
    vnls.setScenario(third);
    hostInfo *many = vnGetHostInfo(nullptr, &n, nullptr, 0, EXTENDED_INFO);
    ASSERT_NE(many, nullptr) << vnSysMsg();
    ASSERT_EQ(n, 100);
    for (int i = 0; i < n; i++) {
        // The right-hand side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(many[i].hostName, "h" + std::to_string(i));
        EXPECT_EQ(namesOf(many[i].resources, many[i].nRes), (std::vector<std::string>{"res" + std::to_string(i)}));
        EXPECT_FLOAT_EQ(many[i].li[R15S], static_cast<float>(i));
        EXPECT_STREQ(many[i].ip, "127.0.0.1");
    }
}

// Host records are kept apart from the shared-file-system, master and cluster-name results, so
// those calls leave them intact. The load checked last is 1.5 + 1 for gpu01.
TEST(LsResults, HostRecordsSurviveUnrelatedCalls)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    int n = 0;
    hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, EXTENDED_INFO);
    ASSERT_NE(hosts, nullptr) << vnSysMsg();
    ASSERT_NE(vnGetSharedFSInfo(), nullptr);
    ASSERT_NE(vnGetMasterName(), nullptr);
    ASSERT_NE(vnGetClusterName(), nullptr);
    EXPECT_STREQ(hosts[1].hostName, "gpu01");
    EXPECT_STREQ(hosts[1].hostModel, "x86");
    EXPECT_FLOAT_EQ(hosts[1].li[R1M], 2.5f);
}

TEST(LsSharedFS, NoneAndSeveral)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    sharedFSInfo *fs = vnGetSharedFSInfo();
    ASSERT_NE(fs, nullptr) << vnSysMsg();
    ASSERT_EQ(fs->nFS, 2);
    EXPECT_STREQ(fs->mount[1], "/scratch");
    EXPECT_STREQ(fs->server[0], "nfs1");
    EXPECT_FLOAT_EQ(fs->sizeGB[0], 100.0f);
    EXPECT_FLOAT_EQ(fs->freeGB[0], 25.0f);

    Scenario none = threeHosts();
    none.sharedFS.clear();
    vnls.setScenario(none);
    fs = vnGetSharedFSInfo();
    ASSERT_NE(fs, nullptr) << vnSysMsg();
    // A cluster without shared file systems gives a valid record with a count of 0. Null is kept
    // for failure, so callers have to test the two separately.
    EXPECT_EQ(fs->nFS, 0);
    // Each question goes on a new connection, with no request body.
    std::vector<Request> reqs = vnls.requests(LS_GET_SFS);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].bytes.size(), 16u);
    EXPECT_NE(reqs[0].source, reqs[1].source);
}

Scenario namedCluster(std::vector<std::pair<std::string, int>> admins)
{
    Scenario s = threeHosts();
    s.clusterName = "vorncluster";
    s.admins = std::move(admins);
    return s;
}

TEST(LsCluster, NameIsAskedOnceAndSummaryCarriesTheAdministrators)
{
    VnlsStandIn vnls(namedCluster({{"alice", 1001}, {"bob", 1002}}));
    ClientEnv env(vnls.udpPort());

    ASSERT_STREQ(vnGetClusterName(), "vorncluster") << vnSysMsg();
    ASSERT_STREQ(vnGetClusterName(), "vorncluster");
    EXPECT_EQ(vnls.requests(LS_GET_CLUSNAME).size(), 1u);
    // The result is 1 for a match and 0 for a difference, the reverse of what strcmp would
    // suggest.
    EXPECT_EQ(vnClusterNameCmp("vorncluster"), 1);
    EXPECT_EQ(vnClusterNameCmp("other"), 0);

    char *other[] = {const_cast<char *>("other")};
    // The cluster name is already known here, so a foreign name is turned down without a
    // cluster-information request.
    EXPECT_EQ(vnGetClusterInfo(nullptr, nullptr, other, 1, 0), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_CLUSTER);
    EXPECT_TRUE(vnls.requests(LS_GET_CLUSINFO).empty());

    int n = 0;
    clusterInfo *c = vnGetClusterInfo(nullptr, &n, nullptr, 0, 0);
    ASSERT_NE(c, nullptr) << vnSysMsg();
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(c->clusterName, "vorncluster");
    EXPECT_STREQ(c->managerName, "vnadmin");
    ASSERT_EQ(c->nAdmins, 2);
    EXPECT_STREQ(c->admins[1], "bob");
    EXPECT_EQ(c->adminIds[1], 1002);
    EXPECT_EQ(isUserAdmin("alice"), 1);
    // The manager's name is a field apart from the administrator list, and being the manager does
    // not make a user an administrator here.
    EXPECT_EQ(isUserAdmin("vnadmin"), 0);
}

// The administrator tests of the base ask the daemon through this client once
// it has started: nothing but the client's start routes them here.
TEST(LsCluster, PrimaryAdministratorAndCacheAreAskedOfTheDaemon)
{
    VnlsStandIn vnls(namedCluster({{"nobody", 65534}, {"root", 0}}));
    ClientEnv env(vnls.udpPort());

    // The primary administrator is the first entry of the daemon's list, so the order of the pairs
    // above matters.
    ASSERT_STREQ(getVNAdmin(), "nobody") << vnSysMsg();
    EXPECT_EQ(vnls.requests(LS_GET_CLUSNAME).size(), 1u);
    EXPECT_EQ(vnls.requests(LS_GET_CLUSINFO).size(), 1u);

    // Loads the administrator list that the isVNAdmin_ checks below are made against, so it has to
    // come before them.
    getVNAdmins_();
    EXPECT_EQ(isVNAdmin_("root"), 1);
    EXPECT_EQ(isVNAdmin_("vnadmin"), 0);
}

TEST(LsResolve, NamesTheSystemCannotResolveAreAskedOfTheDaemon)
{
    Scenario s = threeHosts();
    s.hosts[0].name = "farnode";
    s.hosts[0].addr = "10.9.8.7";
    VnlsStandIn vnls(s);
    ClientEnv env(vnls.udpPort());

    hostent *h = Gethostbyname_("farnode");
    ASSERT_NE(h, nullptr) << vnSysMsg();
    in_addr addr;
    // The address is copied out because h_addr_list holds char pointers, and because later lookups
    // may reuse the hostent. The copy then serves for the reverse lookup.
    std::memcpy(&addr, h->h_addr_list[0], sizeof addr);
    EXPECT_STREQ(inet_ntoa(addr), "10.9.8.7");
    EXPECT_EQ(vnls.requests(LS_GET_HOSTBYNAME).size(), 1u);

    EXPECT_EQ(vnGetHostByName(const_cast<char *>("nowhere")), nullptr);
    hostent *back = vnGetHostByAddr(&addr);
    ASSERT_NE(back, nullptr) << vnSysMsg();
    EXPECT_STREQ(back->h_name, "farnode");
}

// The stand-in's answers, checked against bytes written by hand from the wire
// tables, so that the client's decoders are not only checked against the
// encoders the stand-in shares with them.
TEST(LsGolden, MasterAndHostReplies)
{
    Scenario s;
    s.hosts = {host("node01", "", "", 4, 2048, 0, 0.0f)};
    VnlsStandIn vnls(s);
    Request req;
    req.code = LS_GET_MASTINFO;
    req.refCode = 1001;
    std::vector<uint8_t> master = vnls.reply(req);
    BeWriter m;
    m.u32(1001u << 16 | 1).u32(32).u32(0x280D0000u).u32(0);
    m.u32(0x0000000C).u32(0x69702D31).u32(0x32372D30).u32(0x2D302D31).u32(4).u32(0x7F000001).u32(2);
    m.u32(static_cast<uint32_t>(vnls.tcpPort()) << 16);
    EXPECT_EQ(vorn::test::hex(Bytes(master.begin(), master.end())), vorn::test::hex(m.bytes()));

    req.code = LS_GET_HOSTINFO;
    std::vector<uint8_t> hosts = vnls.reply(req);
    BeWriter body;
    body.i32(1).i32(0).i32(0).i32(0).i32(0);  // nHost, nIndex, empty dictionary
    // Memory and CPU count share a word here, 2048 in the upper half and 4 in the lower. The upper
    // half cannot hold more than 65535, and the memory appears once more as a full word at the end
    // of the record.
    body.u32(144).str("node01").u32(128u << 16 | 128u).u32(2048u << 16 | 4u).i32(0);
    body.i32(1).i32(0).i32(0).i32(1024).i32(0).i32(0).i32(1).i32(4);  // flags .. cores_per_socket
    body.i32(0);                                                      // nRInt
    // The address travels as the number its network-order bytes make here.
    body.u32(inet_addr("127.0.0.1")).i32(1).i32(0).i32(0).i32(0).u32(1).i32(13);  // ext, blocks, hostid
    for (int i = 0; i < 13; i++)
        body.f32(i == GPU ? 0.0f : static_cast<float>(i));
    body.i32(2048);
    BeWriter h;
    h.u32(1001u << 16 | 1).u32(static_cast<uint32_t>(body.size())).u32(0x280D0000u).u32(0).raw(body.bytes());
    EXPECT_EQ(vorn::test::hex(Bytes(hosts.begin(), hosts.end())), vorn::test::hex(h.bytes()));
}

TEST(LsScenario, TextFormat)
{
    // The text has no line that declares a type; "lin" enters the type list through the host line.
    // Of the four plain numbers there, the last is the GPU count, and li= sets the number of load
    // indices, three in this case.
    Scenario s = vorn::sim::parseScenario("# demo\ncluster c9\nmaster ip-127-0-0-1\nmodel m1 3.5\n"
                                          "host n1 lin m1 8 4096 1024 2 li=1,2,3 addr=127.0.0.9\n"
                                          "fs /share nfs1 100 25\n");
    EXPECT_EQ(s.clusterName, "c9");
    ASSERT_EQ(s.hosts.size(), 1u);
    EXPECT_EQ(s.hosts[0].maxGpus, 2);
    EXPECT_EQ(s.hosts[0].li, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(s.types, std::vector<std::string>{"lin"});
    ASSERT_EQ(s.models.size(), 1u);
    EXPECT_FLOAT_EQ(s.models[0].second, 3.5f);
    ASSERT_EQ(s.sharedFS.size(), 1u);
    // A host line that stops after the type and a line with an unknown first word both throw, so a
    // mistake in a scenario file is not passed over.
    EXPECT_THROW(vorn::sim::parseScenario("host n1 lin\n"), std::runtime_error);
    EXPECT_THROW(vorn::sim::parseScenario("bogus\n"), std::runtime_error);
}

}  // namespace

namespace {

TEST(LsHostInfo, TypeModelAndFactorOfOneHost)
{
    VnlsStandIn vnls(threeHosts());
    ClientEnv env(vnls.udpPort());
    char node[] = "ip-127-0-0-1";
    Scenario s = threeHosts();
    // The remaining host is called node01, not the name asked for, and its type, model and factor
    // are expected all the same.
    s.hosts.resize(1);
    vnls.setScenario(s);
    ASSERT_STREQ(vnGetHostType(node), "linux") << vnSysMsg();
    ASSERT_STREQ(vnGetHostModel(node), "x86");
    float *factor = vnGetHostFactor(node);
    ASSERT_NE(factor, nullptr);
    EXPECT_FLOAT_EQ(*factor, 2.5f);
    // Each asks for the one host it names.
    std::vector<Request> reqs = vnls.requests(LS_GET_HOSTINFO);
    ASSERT_EQ(reqs.size(), 3u);
    BeWriter body;
    // The count is 2 for one named host because the own short name goes in front of it. Three
    // recorded requests for three calls show that no call reuses the answer of another.
    body.i32(1).i32(0).str(" ").i32(0).str("-").i32(2).str(ownShortName()).str(node);
    EXPECT_EQ(vorn::test::hex(Bytes(reqs[0].bytes.begin() + 16, reqs[0].bytes.end())),
              vorn::test::hex(body.bytes()));
}

TEST(LsArguments, SharedResourceNamesAndIndexNames)
{
    char a[] = "licA";
    char c[] = "licC";
    char *names[] = {a, nullptr, c};
    int n = 3;
    EXPECT_EQ(vnGetSharedResourceInfo(names, &n, nullptr, 0), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_RESOURCE);
    // On a bad name, n returns its position: the null is at index 1. The caller can so tell which
    // entry was refused, but has to set n again before the next call.
    EXPECT_EQ(n, 1);
    n = -1;
    EXPECT_EQ(vnGetSharedResourceInfo(names, &n, nullptr, 0), nullptr);
    EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);

    std::vector<resItem> table(3);
    std::strcpy(table[0].name, "r15s");
    table[0].flags = 0x7;
    std::strcpy(table[1].name, "static");
    table[1].flags = 0x5;
    std::strcpy(table[2].name, "mem");
    table[2].flags = 0x27;
    static vnInfo info;
    info.nRes = 3;
    info.resTable = table.data();
    // The entry with flags 0x5 is left out; 0x7 and 0x27 both have the bit 0x2 that it lacks. The
    // names keep the table's order and a null ends the list, so a caller needs no count.
    char **idx = vnGetIdxNames(&info);
    ASSERT_NE(idx, nullptr);
    EXPECT_STREQ(idx[0], "r15s");
    EXPECT_STREQ(idx[1], "mem");
    EXPECT_EQ(idx[2], nullptr);
}

}  // namespace

namespace {

// The stand-alone program, as the exporter's end-to-end test starts it: the
// ports it prints, then one host-information query answered from its
// scenario file.
TEST(LsProgram, AnswersFromAScenarioFile)
{
    vorn::test::TempDir dir;
    vorn::test::writeFile(dir.file("scenario"), "cluster c1\n"
                                                "host node01 linux x86 8 4096 1024 0 li=0.5,1,1.5,0.25,0,3,120,0,50,"
                                                "900,2000,0,0\n"
                                                "fs /share nfs1 100 25\n");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::string program = std::string(VORN_BINARY_DIR) + "/sim/bin/vnls";
        execl(program.c_str(), "vnls", "-f", dir.file("scenario").c_str(), static_cast<char *>(nullptr));
        // Reached if execl fails. _exit leaves without running the exit handlers or flushing the
        // stdio buffers that the child inherited from the test process.
        _exit(127);
    }
    // The parent must drop its write end. Otherwise fgets would wait forever when the program ends
    // without printing its ports, since the pipe would never reach end of file.
    close(out[1]);
    char line[128] = "";
    FILE *f = fdopen(out[0], "r");
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    unsigned udp = 0;
    unsigned tcp = 0;
    ASSERT_EQ(std::sscanf(line, "vnls udp=%u tcp=%u", &udp, &tcp), 2) << line;

    ClientEnv env(static_cast<unsigned short>(udp));
    int n = 0;
    hostInfo *hosts = vnGetHostInfo(nullptr, &n, nullptr, 0, EXTENDED_INFO);
    // Skipped after a failed host query, so that the error text printed below still belongs to the
    // first failure.
    sharedFSInfo *fs = hosts != nullptr ? vnGetSharedFSInfo() : nullptr;
    // The program is stopped and reaped before the results are checked, so a failing ASSERT below
    // leaves no process behind. The results live in the client's memory and stay readable after
    // the daemon has gone.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::fclose(f);
    ASSERT_NE(hosts, nullptr) << vnSysMsg();
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(hosts[0].hostName, "node01");
    EXPECT_FLOAT_EQ(hosts[0].li[MEM], 2000.0f);
    ASSERT_NE(fs, nullptr) << vnSysMsg();
    EXPECT_FLOAT_EQ(fs->freeGB[0], 25.0f);
    // Zero is expected after SIGTERM, so the program has to handle the signal and return; a
    // process killed by the signal would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The client's wait for a datagram that a signal interrupts still gets the
// answer; one whose datagram is gone once the socket was readable ends at
// its bound instead of blocking.
TEST(LsDatagram, ReceiveOutlivesInterruptsAndVanishedDatagrams)
{
    struct Case {
        const char *what;
        vorn::test::DatagramFault fault;
        int error;  // vnerrno of a failed wait, 0 when the answer comes
    };
    const Case cases[] = {
        {"interrupted", vorn::test::DatagramFault::Interrupted, 0},
        {"gone after readable", vorn::test::DatagramFault::Gone, VNERR_TIME_OUT},
    };
    ASSERT_EQ(chanInit_(), 0);
    // There is no ClientEnv here, so the bound of the datagram wait is set directly. It is short
    // because the second case has to run into it.
    conntimeout_ = std::chrono::milliseconds(300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int chan = createLimSock_(nullptr);
        ASSERT_GE(chan, 0);
        struct sockaddr_in at = {};
        socklen_t len = sizeof at;
        ASSERT_EQ(getsockname(chanSock_(chan), reinterpret_cast<sockaddr *>(&at), &len), 0);
        // The port comes from getsockname, but a socket without a fixed address may report the
        // wildcard, so loopback is filled in as the address to send to.
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int peer = socket(AF_INET, SOCK_DGRAM, 0);
        // The datagram is sent before the wait begins, so the socket is already readable when
        // rcvreply_ runs and the fault alone decides the outcome.
        ASSERT_EQ(sendto(peer, "answer", 6, 0, reinterpret_cast<sockaddr *>(&at), sizeof at), 6);
        std::vector<char> buffer(LIM_UDP_REPLY_MAX);
        vnerrno = 0;
        {
            // The inner block ends the fault before the sockets are closed and the next case
            // starts. met() confirms that the fault really occurred; without it the interrupted
            // case would also pass on an undisturbed receive.
            vorn::test::DatagramFaultOnce fault(c.fault, true);
            const int n = rcvreply_(chan, buffer.data());
            EXPECT_TRUE(fault.met());
            if (c.error == 0) {
                EXPECT_EQ(n, 6);
                EXPECT_EQ(std::string(buffer.data(), 6), "answer");
            } else {
                EXPECT_EQ(n, -1);
                EXPECT_EQ(vnerrno, c.error);
            }
        }
        close(peer);
        chanClose_(chan);
    }
}

}  // namespace

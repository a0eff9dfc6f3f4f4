// The remote-execution client against the daemon's stand-in: connecting,
// requests and their records, a task run through a call-back with messages
// both ways, replies out of order, daemons that fall silent, close mid-message
// or reset, and the local pieces (sequence numbers, the socket pool, the
// root drop, the local pipe).
#include "rexclient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/password.h"
#include "core/support/bewriter.h"
#include "core/signals.h"
#include "core/support/programdir.h"
#include "core/support/sockets.h"
#include "core/support/tempdir.h"
#include "exec/support/rexenv.h"
#include "rextables.h"
#include "vorn/error.h"

namespace {

using vorn::sim::ExeAnswer;
using vorn::sim::ExeScript;
using vorn::sim::ExeTaskMessage;
using vorn::test::RexEnv;

::testing::AssertionResult hasRecord(const std::vector<std::string> &lines, const std::string &part)
{
    std::string all;
    for (const std::string &l : lines) {
        if (l.find(part) != std::string::npos)
            return ::testing::AssertionSuccess();
        all += "\n  " + l;
    }
    return ::testing::AssertionFailure() << "no record with \"" << part << "\" in:" << all;
}

ExeScript withAnswer(int code, ExeAnswer answer)
{
    ExeScript s;
    s.answers[code] = std::move(answer);
    return s;
}

// A listening socket for the daemon's call-back and its port.
struct CallbackPort {
    int fd = -1;
    unsigned short port = 0;
    CallbackPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~CallbackPort()
    {
        if (fd >= 0)
            close(fd);
    }
};

exeBill billFor(unsigned short port, const char *cwd, char **argv)
{
    exeBill bill{};
    bill.retport = htons(port);
    snprintf(bill.cwd, sizeof bill.cwd, "%s", cwd);
    bill.argv = argv;
    return bill;
}

// Sends bill on s with cb listening for the call-back: the accepted socket
// (the client closes the listener), or -1 with cb left as it was.
int sendWithCallback(int s, CallbackPort &cb, exeBill &bill, timeval tv)
{
    int rd = cb.fd;
    if (sendCmdBill_(s, EXE_EXEC, &bill, &rd, &tv) < 0)
        return -1;
    cb.fd = -1;
    return rd;
}

std::string readLine(int fd)
{
    std::string out;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        out += c;
    return out;
}

// Connects to hostA and reads the connect reply: the socket.
int connectA()
{
    const int s = vnConnect("hostA");
    EXPECT_GE(s, 0) << vnSysMsg();
    EXPECT_EQ(lsConnWait_("hostA"), 0) << vnSysMsg();
    return s;
}

TEST(RexClient, ConnectAuthenticatesOnceAndReadsTheReplyLazily)
{
    vorn::test::TempDir keys;
    vorn::test::writeFile(keys.file("key"), "0123456789abcdef\n");
    chmod(keys.file("key").c_str(), 0600);
    setenv("VN_PASSWD_KEYFILE", keys.file("key").c_str(), 1);
    const std::string token(64, 'a');
    setenv("VN_TOKEN", token.c_str(), 1);
    setenv("VN_TOKEN2", str2hex(encrypt_password("mapuser")), 1);
    RexEnv env;

    const int s = vnConnect("hostA");
    ASSERT_GE(s, 0) << vnSysMsg();
    EXPECT_EQ(vnConnect("hostA.cluster"), s);
    EXPECT_TRUE(vnIsConnected("hostA"));
    EXPECT_FALSE(vnIsConnected("hostB"));
    EXPECT_EQ(lsConnWait_("hostA"), 0);
    EXPECT_EQ(lsConnWait_("hostA"), 0);
    EXPECT_EQ(lsConnWait_("hostB"), -1);
    const auto lines = env.records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(hasRecord(lines, "op=1 ref=0 "));
    EXPECT_TRUE(hasRecord(lines, "user=" + vorn::test::currentUser() + " kind=1 "));
    EXPECT_TRUE(hasRecord(lines, "passwd=" + std::string(64, 'a') + " umap=mapuser"));

    const int b = vnConnect("hostB");
    ASSERT_GE(b, 0);
    EXPECT_NE(b, s);
    EXPECT_EQ(vnConnect("nosuchhost"), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_HOST);
}

// The authentication program in VN_SERVERDIR makes the connect request's
// credential; a program that prints nothing or too much makes none, and the
// connection is not made.
TEST(RexClient, ConnectCarriesTheAuthenticationProgramsToken)
{
    setenv("VN_AUTH", "vnauth", 1);
    RexEnv env;
    env.programs().script("vnauth", "printf 'tok-%s' \"$2\"\n");
    ASSERT_GE(vnConnect("hostA"), 0) << vnSysMsg();
    ASSERT_EQ(lsConnWait_("hostA"), 0);
    EXPECT_TRUE(hasRecord(env.records(), "kind=3 "));
    EXPECT_TRUE(hasRecord(env.records(), "token=tok-hostA"));

    struct Case {
        const char *name;
        const char *body;
    };
    const Case cases[] = {
        {"nothing", "exit 0\n"},
        {"5000 bytes", "printf '%05000d' 0\n"},
    };
    for (const Case &c : cases) {
        env.programs().script("vnauth", c.body);
        vnerrno = 0;
        EXPECT_EQ(vnConnect("hostB"), -1) << c.name;
        EXPECT_EQ(vnerrno, VNERR_AUTH_FAILED) << c.name;
        EXPECT_FALSE(vnIsConnected("hostB")) << c.name;
    }
    EXPECT_EQ(env.records().size(), 1u);
}

TEST(RexClient, ARefusedConnectionIsDroppedAtItsFirstRequest)
{
    ExeAnswer denied;
    denied.replyCode = EXEE_DENIED;
    RexEnv env(withAnswer(EXE_CONNECT, denied));
    ASSERT_GE(vnConnect("hostA"), 0);
    EXPECT_EQ(vnRchdir("hostA", "/tmp"), -1);
    EXPECT_EQ(vnerrno, VNERR_DENIED);
    EXPECT_FALSE(vnIsConnected("hostA"));
}

TEST(RexClient, RequestsCarryTheirRecords)
{
    ExeScript script;
    RexEnv env(script);
    char e0[] = "A=1";
    char e1[] = "B=two";
    char *envp[] = {e0, e1, nullptr};
    EXPECT_EQ(vnRsetenv("hostA", envp), 0) << vnSysMsg();
    EXPECT_EQ(vnRsetenv("hostA", nullptr), 0);
    EXPECT_EQ(vnRsetenvAsync("hostA", envp), 0);
    EXPECT_EQ(vnRchdir("hostA", "/scratch/run"), 0) << vnSysMsg();
    EXPECT_EQ(vnRchdir("hostA", "c:work"), 0);
    EXPECT_EQ(lsRSig_("hostA", 12, SIGTERM, 2), 0) << vnSysMsg();
    const auto lines = env.records();
    EXPECT_TRUE(hasRecord(lines, "op=4 ref=1 res=0 len=24 env=A=1|B=two"));
    EXPECT_TRUE(hasRecord(lines, "op=14 ref=2 "));
    EXPECT_TRUE(hasRecord(lines, "op=8 ref=3 res=0 len=16 dir=/scratch/run"));
    EXPECT_TRUE(hasRecord(lines, "dir=c:work"));
    EXPECT_TRUE(hasRecord(lines, "op=6 ref=5 res=0 len=12 rid=12 whatid=2 sig=" + std::to_string(sig_encode(SIGTERM))));
    EXPECT_EQ(lines.size(), 6u);
}

TEST(RexClient, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    RexEnv env;
    struct Case {
        const char *name;
        int rc;
    };
    const std::string tooLong = "/" + std::string(VN_EXE_PATHLEN, 'd');
    EXPECT_EQ(sendSig_("hostA", 1, SIGTERM, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
    connectA();
    const Case cases[] = {
        {"relative dir", vnRchdir("hostA", "relative/dir")},
        {"dir over 4095", vnRchdir("hostA", tooLong.c_str())},
        {"signal 65", sendSig_("hostA", 1, 65, 1)},
        {"negative signal", sendSig_("hostA", 1, -1, 1)},
        {"options 4 alone", sendSig_("hostA", 1, SIGTERM, 4)},
        {"lsRSig_ negative rid", lsRSig_("hostA", -1, SIGTERM, 1)},
        {"lsRSig_ options 4", lsRSig_("hostA", 1, SIGTERM, 4)},
        {"vnRkill negative", vnRkill(-3, SIGTERM)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, -1) << c.name;
    }
    vnerrno = 0;
    EXPECT_EQ(sendSig_("hostA", 1, 65, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);
    EXPECT_EQ(env.records().size(), 1u);
    EXPECT_TRUE(vnIsConnected("hostA"));
}

vorn::test::Bytes fromHex(const std::string &text)
{
    vorn::test::Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Directories up to the longest the request holds (4095 characters) go out
// whole, in frames written here word by word from the wire layout; a longer
// one is refused before anything is sent and the connection stays.
TEST(RexClient, DirectoryChangeFramesUpToTheLongestDirectory)
{
    ExeScript script;
    script.recordFrames = true;
    RexEnv env(script);
    connectA();
    std::vector<vorn::test::Bytes> expected;
    for (size_t length = 4092; length <= 4095; length++) {
        const std::string dir = "/" + std::string(length - 1, 'd');
        ASSERT_EQ(vnRchdir("hostA", dir.c_str()), 0) << length << ": " << vnSysMsg();
        const uint32_t ref = static_cast<uint32_t>(expected.size() + 1);  // the connect request took 0
        const uint32_t body = 4 + static_cast<uint32_t>((length + 3) / 4 * 4);
        // refCode << 16 | request code 8, body length, version 10253 << 16, 0.
        expected.push_back(vorn::test::BeWriter().u32(ref << 16 | 8).u32(body).u32(10253u << 16).u32(0)
                               .str(dir).bytes());
    }
    const std::string tooLong = "/" + std::string(4095, 'd');
    vnerrno = 0;
    EXPECT_EQ(vnRchdir("hostA", tooLong.c_str()), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);
    EXPECT_TRUE(vnIsConnected("hostA"));

    const auto lines = env.records();
    ASSERT_EQ(lines.size(), 1 + expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const size_t at = lines[i + 1].find(" frame=");
        ASSERT_NE(at, std::string::npos) << lines[i + 1];
        EXPECT_EQ(vorn::test::hex(fromHex(lines[i + 1].substr(at + 7))), vorn::test::hex(expected[i]))
            << 4092 + i;
    }
}

struct RefusalCase {
    int code;
    int request;
    int rc;
    int err;
    bool kept;
};

class RexRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RexRefusal, MapsTheReplyCodeAndKeepsOrDropsTheConnection)
{
    const RefusalCase c = GetParam();
    ExeAnswer answer;
    answer.replyCode = c.code;
    RexEnv env(withAnswer(c.request, answer));
    connectA();
    char e0[] = "A=1";
    char *envp[] = {e0, nullptr};
    int rc = 0;
    switch (c.request) {
    case EXE_CHDIR:
        rc = vnRchdir("hostA", "/x");
        break;
    case EXE_SETENV:
        rc = vnRsetenv("hostA", envp);
        break;
    case EXE_RKILL:
        rc = sendSig_("hostA", 1, SIGKILL, c.kept ? 1 | 4 : 1);
        break;
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(vnerrno, c.err);
    EXPECT_EQ(vnIsConnected("hostA") != 0, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Codes, RexRefusal,
                         ::testing::Values(RefusalCase{EXEE_DIRW, EXE_CHDIR, -2, VNERR_DIR_ACCESS, true},
                                           RefusalCase{EXEE_CWD, EXE_CHDIR, -1, VNERR_NO_DIR, true},
                                           RefusalCase{EXEE_NOMORECONN, EXE_SETENV, -1, VNERR_VNEXE_NOMORECONN, false},
                                           RefusalCase{EXEE_KILLFAIL, EXE_RKILL, -1, VNERR_RES_KILL, false},
                                           RefusalCase{EXEE_KILLFAIL, EXE_RKILL, -1, VNERR_RES_KILL, true},
                                           RefusalCase{EXEE_REUID, EXE_CHDIR, -1, VN_EXE_UNKNOWN_ACK_BASE + 14, true},
                                           RefusalCase{77, EXE_CHDIR, -1, VN_EXE_UNKNOWN_ACK_BASE + 77, true}));

// The numbers as the daemon's reply codes and the base error table give
// them, written out independently of the library's own table.
TEST(RexClient, ReplyCodeTable)
{
    const int rows[][2] = {{0, 0},   {2, 28},  {3, 29},  {4, 30},  {5, 31},  {6, 33},  {7, 34},
                           {8, 35},  {9, 36},  {10, 37}, {11, 37}, {12, 38}, {13, 39}, {15, 54},
                           {16, 43}, {17, 44}, {18, 52}, {19, 55}, {20, 57}, {22, 84}, {23, 87},
                           {1, 10001}, {14, 10014}, {21, 10021}, {24, 10024}, {-1, 9999}};
    for (const auto &row : rows) {
        EXPECT_EQ(resRC2LSErr_(row[0]), row[1]) << row[0];
        EXPECT_EQ(vnerrno, row[1]);
    }
}

// A command request whose daemon calls back; then a task on the connection
// with messages both ways, an empty data message, an end of file.
TEST(RexClient, RunATaskAndExchangeMessages)
{
    ExeScript script;
    script.echoTaskMessages = true;
    ExeAnswer chdir;
    chdir.before = {ExeTaskMessage{7, "", 0}};
    script.answers[EXE_CHDIR] = chdir;
    RexEnv env(script);
    const int s = connectA();

    CallbackPort cb;
    char a0[] = "/bin/echo";
    char a1[] = "hi";
    char *argv[] = {a0, a1, nullptr};
    exeBill bill = billFor(cb.port, "/home", argv);
    bill.rpid = 7;
    bill.rppid = 1;
    sigset_t before;
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &before);
    const int rd = sendWithCallback(s, cb, bill, {10, 0});
    ASSERT_GE(rd, 0) << vnSysMsg();
    sigprocmask(SIG_SETMASK, nullptr, &after);
    for (int sig = 1; sig < NSIG; sig++)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
    EXPECT_EQ(readLine(rd), "callback");
    close(rd);
    EXPECT_TRUE(hasRecord(env.records(), "op=3 ref=1 res=0 len=292 cwd=/home argv=/bin/echo|hi rpid=7 rppid=1"));

    ASSERT_EQ(tid_register(7, s, 0, "hostA", 1), 0);
    char hello[] = "hello";
    EXPECT_EQ(lsMsgSnd_(7, hello, 5, 0), 5) << vnSysMsg();
    char buf[64] = {};
    EXPECT_EQ(lsMsgRcv_(7, buf, sizeof buf, 0), 5) << vnSysMsg();
    EXPECT_STREQ(buf, "hello");
    EXPECT_TRUE(hasRecord(env.records(), "op=11 ref=2 res=7 len=5 data=hello"));

    // An empty data message is not an end of file.
    EXPECT_EQ(lsMsgSnd_(7, hello, 0, 0), 0);
    EXPECT_EQ(lsMsgRcv_(7, buf, sizeof buf, 0), 0);
    // A message longer than the buffer is lost.
    char big[] = "0123456789";
    EXPECT_EQ(lsMsgSnd_(7, big, 10, 0), 10);
    int len = 0;
    int ids[] = {7};
    int ready = 0;
    ASSERT_EQ(lsMsgWait_(1, ids, &ready, 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(lsMsgRdy_(7, &len), 1);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(lsMsgRcv_(7, buf, 4, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_MSG_SYS);
    EXPECT_EQ(lsMsgRdy_(7, &len), 0);

    // The end of file arrives while another reply is awaited.
    EXPECT_EQ(vnRchdir("hostA", "/"), 0);
    EXPECT_EQ(lsMsgRdy_(7, &len), 1);
    EXPECT_EQ(lsMsgRcv_(7, buf, sizeof buf, 0), 0);
    EXPECT_EQ(lsMsgRcv_(7, buf, sizeof buf, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_RES_INVCHILD);
    EXPECT_EQ(lsMsgRdy_(99, &len), -1);
}

TEST(RexClient, CallBackTakesOnlyTheDaemonsAddress)
{
    ExeScript script;
    script.strangerFirst = true;
    RexEnv env(script);
    const int s = connectA();
    CallbackPort cb;
    char *argv[] = {nullptr};
    exeBill bill = billFor(cb.port, "/", argv);
    const int rd = sendWithCallback(s, cb, bill, {10, 0});
    ASSERT_GE(rd, 0) << vnSysMsg();
    EXPECT_EQ(readLine(rd), "callback");
    close(rd);
}

TEST(RexClient, CallBackThatNeverComesTimesOut)
{
    RexEnv env;
    const int s = connectA();
    CallbackPort cb;
    char *argv[] = {nullptr};
    // The daemon calls back a port nobody listens on.
    exeBill bill = billFor(vorn::test::closedPort(), "/", argv);
    const int listener = cb.fd;
    EXPECT_EQ(sendWithCallback(s, cb, bill, {0, 300000}), -1);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);
    EXPECT_EQ(cb.fd, listener);
}

int appCalls = 0;
int countApp(LS_REQUEST_T *req, void *extra)
{
    appCalls++;
    *static_cast<int *>(extra) = req->seqno;
    return 0;
}

// Protocol releases of the usage reply: before and after the threads, the
// per-host details and the GPU usage came in.
class RexUsageVersions : public ::testing::TestWithParam<unsigned short> {};

TEST_P(RexUsageVersions, AsynchronousUsageCompletesDuringAnotherWait)
{
    ExeScript script;
    script.deferRusage = true;
    script.rusageVersion = GetParam();
    RexEnv env(script);
    connectA();
    jRusage ru{};
    int seen = -1;
    LS_REQUEST_T *req = lsGetIRProcRusage_("hostA", 3, 4711, &ru, countApp, &seen);
    ASSERT_NE(req, nullptr) << vnSysMsg();
    EXPECT_EQ(req->tid, 3);
    EXPECT_EQ(lsReqTest_(req), 0);
    ASSERT_EQ(vnRchdir("hostA", "/"), 0) << vnSysMsg();
    EXPECT_EQ(lsReqTest_(req), 1);
    EXPECT_EQ(appCalls, 1);
    EXPECT_EQ(seen, req->seqno);
    EXPECT_EQ(req->rc, EXEE_OK);
    EXPECT_EQ(ru.mem, vorn::sim::kFakeRusageMem);
    EXPECT_EQ(ru.utime, vorn::sim::kFakeRusageUtime);
    EXPECT_EQ(ru.npids, vorn::sim::kFakeRusagePids);
    EXPECT_EQ(ru.nthreads, GetParam() > VN_RELEASE_50 ? 4 : 0);
    EXPECT_EQ(lsReqWait_(req, 0), 0);
    lsReqFree_(req);
    freeJUsage(&ru);
    EXPECT_TRUE(hasRecord(env.records(), "op=10 ref=1 res=0 len=12 rid=4711 whatid=2 options=0"));
}

INSTANTIATE_TEST_SUITE_P(Releases, RexUsageVersions,
                         ::testing::Values(VN_RELEASE_50, VN_RELEASE_920, VN_RELEASE_9210, VN_RELEASE_9221 + 1,
                                           VN_PROTO_VERSION));

TEST(RexClient, SynchronousUsageByProcessAndByTask)
{
    RexEnv env;
    jRusage ru{};
    EXPECT_EQ(lsGetRProcRusage("hostA", 10, &ru, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
    const int s = connectA();
    ASSERT_EQ(lsGetRProcRusage("hostA", 10, &ru, 1), 0) << vnSysMsg();
    EXPECT_EQ(ru.mem, vorn::sim::kFakeRusageMem);
    freeJUsage(&ru);

    ASSERT_EQ(tid_register(21, s, 0, "hostA", 1), 0);
    ASSERT_EQ(lsRGetRusage(21, &ru, 0), 0) << vnSysMsg();
    EXPECT_EQ(ru.npids, vorn::sim::kFakeRusagePids);
    freeJUsage(&ru);

    jRusage *direct = vnGetResourceUsage(21);
    ASSERT_NE(direct, nullptr) << vnSysMsg();
    EXPECT_EQ(direct->utime, vorn::sim::kFakeRusageUtime);
    freeJUsage(direct);
    free(direct);
    const auto lines = env.records();
    EXPECT_TRUE(hasRecord(lines, "rid=10 whatid=2 options=1"));
    EXPECT_TRUE(hasRecord(lines, "rid=21 whatid=1 options=0"));
}

TEST(RexClient, ReplyForNoPendingRequestKeepsTheFraming)
{
    ExeAnswer chdir;
    chdir.strayReplies = {4000};
    RexEnv env(withAnswer(EXE_CHDIR, chdir));
    const int s = connectA();
    EXPECT_EQ(vnRchdir("hostA", "/"), -1);
    EXPECT_EQ(vnerrno, VNERR_PROTOCOL_VNEXE);
    // The stray reply's body was read with it: the next header is the
    // awaited reply.
    VNHeader hdr;
    ASSERT_EQ(expectReturnCode_(s, _getcurseqno_("hostA"), &hdr), 0);
    EXPECT_EQ(hdr.opCode, EXEE_OK);
}

TEST(RexClient, MessageForAnUnknownTaskIsDroppedWithoutLosingTheFraming)
{
    ExeAnswer chdir;
    chdir.before = {ExeTaskMessage{999, "lost bytes", 1}, ExeTaskMessage{5, "kept", 1}};
    RexEnv env(withAnswer(EXE_CHDIR, chdir));
    const int s = connectA();
    ASSERT_EQ(tid_register(5, s, 0, "hostA", 1), 0);
    EXPECT_EQ(vnRchdir("hostA", "/"), -1);
    char buf[32] = {};
    EXPECT_EQ(lsMsgRcv_(5, buf, sizeof buf, 0), 4) << vnSysMsg();
    EXPECT_STREQ(buf, "kept");
    VNHeader hdr;
    ASSERT_EQ(expectReturnCode_(s, _getcurseqno_("hostA"), &hdr), 0);
}

TEST(RexClient, TaskMessageAndLateReplyArriveBeforeTheAwaitedReply)
{
    ExeScript script;
    script.deferRusage = true;
    ExeAnswer chdir;
    chdir.before = {ExeTaskMessage{8, "early", 1}};
    script.answers[EXE_CHDIR] = chdir;
    RexEnv env(script);
    const int s = connectA();
    ASSERT_EQ(tid_register(8, s, 0, "hostA", 1), 0);
    jRusage ru1{};
    jRusage ru2{};
    LS_REQUEST_T *r1 = lsIRGetRusage_(8, &ru1, nullptr, nullptr, 0);
    LS_REQUEST_T *r2 = lsIRGetRusage_(8, &ru2, nullptr, nullptr, 2);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r2, nullptr);
    ASSERT_EQ(vnRchdir("hostA", "/"), 0) << vnSysMsg();
    EXPECT_TRUE(lsReqTest_(r1));
    EXPECT_TRUE(lsReqTest_(r2));
    int len = 0;
    EXPECT_EQ(lsMsgRdy_(8, &len), 1);
    EXPECT_EQ(len, 5);
    lsReqFree_(r1);
    lsReqFree_(r2);
    freeJUsage(&ru1);
    freeJUsage(&ru2);
    const auto lines = env.records();
    EXPECT_TRUE(hasRecord(lines, "rid=8 whatid=1 options=0"));
    EXPECT_TRUE(hasRecord(lines, "rid=8 whatid=2 options=0"));
}

TEST(RexClient, DaemonClosingMidMessageDropsTheConnection)
{
    ExeAnswer cut;
    cut.closeMidMessage = true;
    RexEnv env(withAnswer(EXE_SETENV, cut));
    const int s = connectA();
    ASSERT_EQ(tid_register(2, s, 0, "hostA", 1), 0);
    char e0[] = "A=1";
    char *envp[] = {e0, nullptr};
    EXPECT_EQ(vnRsetenv("hostA", envp), -1);
    EXPECT_EQ(vnerrno, VNERR_MSG_SYS);
    EXPECT_FALSE(vnIsConnected("hostA"));
    EXPECT_EQ(tid_find(2), nullptr);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
    char buf[8];
    // Each receive on the lost task gives up one of its two references.
    EXPECT_EQ(lsMsgRcv_(2, buf, sizeof buf, 0), -1);
    EXPECT_NE(tidFindIgnoreConn_(2), nullptr);
    EXPECT_EQ(lsMsgRcv_(2, buf, sizeof buf, 0), -1);
    EXPECT_EQ(tidFindIgnoreConn_(2), nullptr);
    // A later request connects afresh.
    EXPECT_EQ(vnRchdir("hostA", "/"), 0) << vnSysMsg();
}

// Writes on a connection the daemon reset must fail, not end the process;
// the broken pipe takes the connection and its tasks down.
TEST(RexClient, ProcessSurvivesAResetPeer)
{
    ExeAnswer reset;
    reset.reset = true;
    RexEnv env(withAnswer(EXE_NONEXE, reset));
    const int s = connectA();
    ASSERT_EQ(tid_register(4, s, 0, "hostA", 1), 0);
    ASSERT_EQ(tid_register(6, s, 0, "hostA", 1), 0);
    char data[] = "payload";
    EXPECT_EQ(lsMsgSnd_(4, data, 7, 0), -1);
    // The reset may be reported once before writes see the broken pipe.
    int sends = 0;
    while (tidFindIgnoreConn_(4)->sock != -1 && sends < 5) {
        EXPECT_EQ(lsMsgSnd_(4, data, 7, 0), -1);
        sends++;
    }
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
    EXPECT_FALSE(vnIsConnected("hostA"));
    EXPECT_EQ(tid_find(6), nullptr);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);

    // On a socket the caller holds, the caller's descriptor is cleared.
    int sock = vnConnect("hostB");
    ASSERT_GE(sock, 0);
    ASSERT_EQ(lsConnWait_("hostB"), 0);
    ASSERT_EQ(tid_register(9, sock, 0, "hostB", 1), 0);
    for (sends = 0; sock != -1 && sends < 5; sends++)
        EXPECT_EQ(lsMsgSnd2_(&sock, EXE_NONEXE, data, 7, 0), -1);
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
    // The connection is gone from the tables with its tasks, and the next
    // request connects afresh instead of writing to the dead socket.
    EXPECT_FALSE(vnIsConnected("hostB"));
    EXPECT_EQ(tid_find(9), nullptr);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
    EXPECT_EQ(vnRchdir("hostB", "/"), 0) << vnSysMsg();
    EXPECT_TRUE(hasRecord(env.records(), "dir=/"));
}

TEST(RexClient, SignalsToEveryConnectedHost)
{
    RexEnv env;
    EXPECT_EQ(vnRkill(0, SIGTERM), 0);  // nothing connected: nothing to do
    ASSERT_GE(vnConnect("hostA"), 0);
    ASSERT_GE(vnConnect("hostB"), 0);
    EXPECT_EQ(vnRkill(0, SIGUSR1), 0) << vnSysMsg();
    const auto lines = env.records();
    int kills = 0;
    for (const std::string &l : lines)
        kills += l.find("op=6 ") != std::string::npos && l.find("rid=0 whatid=1") != std::string::npos;
    EXPECT_EQ(kills, 2);
    EXPECT_EQ(vnRkill(33, SIGTERM), -1);
    EXPECT_EQ(vnerrno, VNERR_RES_INVCHILD);
}

TEST(RexClient, TerminalSetUpSendsTheCapturedSettings)
{
    RexEnv env;
    const int s = connectA();
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave, &t);
    t.c_lflag |= ECHO | ICANON;
    cfsetospeed(&t, B4800);
    tcsetattr(slave, TCSANOW, &t);
    setenv("LINES", "50", 1);
    unsetenv("COLUMNS");
    ASSERT_EQ(do_rstty_(s, slave, 1), 0) << vnSysMsg();
    // Later set-ups send the settings captured by the first.
    t.c_lflag |= ECHO;
    tcsetattr(slave, TCSANOW, &t);
    ASSERT_EQ(do_rstty2_(s, slave, 0, 1), 0);
    EXPECT_EQ(vnRchdir("hostA", "/"), 0);
    const auto lines = env.records();
    ASSERT_EQ(lines.size(), 4u);
    // Not the terminal's foreground: end of file is control-D and the line
    // settings are on; redirected output turns echo off.
    EXPECT_NE(lines[1].find("op=5 "), std::string::npos);
    EXPECT_NE(lines[1].find("veof=4 rows=50 cols=80"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("ospeed=" + std::to_string(B4800)), std::string::npos) << lines[1];
    const auto lflagAt = lines[1].find("lflag=");
    const unsigned lflag = std::stoul(lines[1].substr(lflagAt + 6), nullptr, 16);
    EXPECT_EQ(lflag & ECHO, 0u);
    EXPECT_NE(lflag & ICANON, 0u);
    EXPECT_EQ(lines[2].substr(0, 6), "op=15 ");
    EXPECT_EQ(lines[2].substr(lines[2].find("iflag")), lines[1].substr(lines[1].find("iflag")));
    close(master);
    close(slave);

    if (!isatty(0) && !isatty(1)) {
        EXPECT_EQ(rstty_("hostA"), 0);
        EXPECT_EQ(env.records().size(), 4u);
    }
    EXPECT_EQ(vnRstty("hostA"), 0);
}

TEST(RexSequence, NumbersWrapTo10After65534)
{
    for (int i = 0; i <= VN_EXE_SEQ_MAX; i++)
        ASSERT_EQ(nextRequestSN_(), i);
    EXPECT_EQ(nextRequestSN_(), 10);
    EXPECT_EQ(nextRequestSN_(), 11);
}

// Runs body in a forked child so it cannot disturb the test runner's
// descriptors or identity; the child's exit status is the result.
int inChild(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

bool isCloexecSocket(int fd)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM
        && (fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST(RexSocketPool, OpensFifteenAtTwentyAndStopsAtAnOccupiedTarget)
{
    EXPECT_EQ(inChild([] {
                  if (opensocks_(0) != 15)
                      return 1;
                  for (int fd = 20; fd <= 34; fd++) {
                      if (!isCloexecSocket(fd))
                          return 2;
                  }
                  return fcntl(35, F_GETFD) < 0 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  int p[2];
                  if (pipe(p) != 0 || dup2(p[0], 25) != 25)
                      return 1;
                  vnerrno = 0;
                  if (opensocks_(300) != 5 || vnerrno != VNERR_SOCK_SYS)
                      return 2;
                  struct stat st;
                  if (fstat(25, &st) != 0 || !S_ISFIFO(st.st_mode))
                      return 3;
                  return isCloexecSocket(24) ? 0 : 4;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  for (int fd = 20; fd < 30; fd++)
                      dup2(2, fd);
                  return opensocks_(3) == -1 ? 0 : 1;
              }),
              0);
}

TEST(RexInit, PortZeroFailsAndDropsRootUnlessAsked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    vorn::test::TempDir conf;
    vorn::test::ProgramDir progs;
    setenv("VN_EXE_PORT", "65536", 1);
    vorn::test::initRexParams(conf, progs);
    EXPECT_EQ(inChild([] {
                  if (setresuid(65534, 0, 0) != 0)
                      return 1;
                  if (vnInitRex(3, 0) != -1 || vnerrno != VNERR_VNEXE_NREG)
                      return 2;
                  return getuid() == 65534 && geteuid() == 65534 ? 0 : 3;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  if (setresuid(65534, 0, 0) != 0)
                      return 1;
                  if (vnInitRex(3, 1) != -1)
                      return 2;
                  return geteuid() == 0 ? 0 : 3;
              }),
              0);
}

TEST(RexInit, PortIsKeptToItsLow16Bits)
{
    vorn::test::TempDir conf;
    vorn::test::ProgramDir progs;
    setenv("VN_EXE_PORT", "65536", 1);
    vorn::test::initRexParams(conf, progs);
    EXPECT_EQ(vnInitRex(3, 1), -1);
    EXPECT_EQ(vnerrno, VNERR_VNEXE_NREG);
}

// The port is read as a whole decimal number, with blanks before it and a
// sign allowed; the client then reaches the daemon there. Anything else is
// refused. Each case fills the parameters afresh in a process of its own.
TEST(RexInit, PortTexts)
{
    ExeScript script;
    script.addresses = {"127.0.0.3", "127.0.0.4"};
    vorn::sim::FakeExe daemon(script);
    const std::string port = std::to_string(daemon.port());
    vorn::test::TempDir conf;
    vorn::test::ProgramDir progs;
    struct Case {
        std::string text;
        int result;  // 0: connected; else the vnerrno of vnInitRex
    };
    const Case cases[] = {
        {port, 0},
        {" " + port, 0},
        {"+" + port, 0},
        {"  +" + port, 0},
        {"abc", VNERR_VNEXE_NREG},
        {"+", VNERR_VNEXE_NREG},
        {" ", VNERR_VNEXE_NREG},
        {port + "x", VNERR_VNEXE_NREG},
        {"0", VNERR_VNEXE_NREG},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inChild([&] {
                      setenv("VN_EXE_PORT", c.text.c_str(), 1);
                      vorn::test::initRexParams(conf, progs);
                      if (vnInitRex(1, 0) != 1)
                          return vnerrno;
                      return vnConnect("hostA") >= 0 && lsConnWait_("hostA") == 0 ? 0 : 100;
                  }),
                  c.result)
            << "\"" << c.text << "\"";
    }
}

TEST(RexPopen, WaitsForOutputWithinTheTimeOut)
{
    vorn::test::ProgramDir progs;
    progs.script("slow", "sleep 3\necho late\n");
    progs.script("quick", "echo hello\n");
    timeval shortWait{0, 200000};
    vnerrno = 0;
    EXPECT_EQ(vnPopen(progs.file("slow").c_str(), "r", &shortWait), nullptr);
    EXPECT_EQ(vnerrno, VNERR_TIME_OUT);

    timeval wait{10, 0};
    FILE *fp = vnPopen(progs.file("quick").c_str(), "r", &wait);
    ASSERT_NE(fp, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "hello\n");
    EXPECT_EQ(vnPclose(fp), 0);
    // A time-out too long for the clock's arithmetic is no limit.
    timeval forever{std::numeric_limits<time_t>::max(), 0};
    fp = vnPopen(progs.file("quick").c_str(), "r", &forever);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(vnPclose(fp), 0);
    // A stream vnPopen did not open is not its to close.
    FILE *other = tmpfile();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(vnPclose(other), -1);
    EXPECT_EQ(fclose(other), 0);

    vnerrno = 0;
    EXPECT_EQ(vnPopen(progs.file("missing").c_str(), "r", nullptr), nullptr);
    EXPECT_EQ(vnerrno, 0);
    EXPECT_EQ(vnPclose(nullptr), -1);
}

// The processes whose environment holds entry ("NAME=value"); a process
// that has ended shows an empty environment.
std::vector<pid_t> processesCarrying(const std::string &entry)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    while (dirent *e = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string env = vorn::test::readFile("/proc/" + std::to_string(pid) + "/environ");
        if (env.rfind(entry + '\0', 0) == 0 || env.find('\0' + entry + '\0') != std::string::npos)
            found.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

// Whether pid ends within ms; one that has already gone counts.
bool endsWithin(pid_t pid, int ms)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = poll(&p, 1, ms) == 1;
    close(fd);
    return ended;
}

// A command still running at the time-out is ended with everything it
// started: the call comes back long before the command would have finished,
// and no process it ran is left. The processes are told apart by an
// environment entry the command inherits.
TEST(RexPopen, ACommandPastItsTimeOutIsEndedWithItsGroup)
{
    struct Case {
        const char *name;
        const char *body;
    };
    const Case cases[] = {
        {"the command", "exec sleep 25\n"},
        {"a child it left behind", "sleep 25 &\nexec sleep 25\n"},
    };
    vorn::test::ProgramDir progs;
    for (const Case &c : cases) {
        const std::string value = std::to_string(getpid()) + "-" + c.name;
        setenv("VORN_POPEN_MARK", value.c_str(), 1);
        progs.script("cmd", c.body);
        timeval wait{1, 0};
        vnerrno = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(vnPopen(progs.file("cmd").c_str(), "r", &wait), nullptr) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(vnerrno, VNERR_TIME_OUT) << c.name;
        // Far below the command's 25 s, far above the time-out.
        EXPECT_LT(took, std::chrono::seconds(15)) << c.name;
        // Killed members the library does not reap are reaped by whoever
        // inherits them, a moment later.
        for (const pid_t pid : processesCarrying("VORN_POPEN_MARK=" + value))
            EXPECT_TRUE(endsWithin(pid, 10000)) << c.name << ": process " << pid << " still runs";
    }
}

TEST(RexWait, DescriptorsAndNothingToWaitFor)
{
    RexEnv env;
    EXPECT_EQ(lsMsgWait_(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int fds[] = {p[0]};
    int out[] = {0};
    int ready = -1;
    timeval tv{0, 50000};
    ASSERT_EQ(lsMsgWait_(0, nullptr, nullptr, 1, fds, &ready, out, &tv, 0), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(out[0], -1);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    ASSERT_EQ(lsMsgWait_(0, nullptr, nullptr, 1, fds, &ready, out, &tv, 0), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(out[0], p[0]);
    int bad[] = {-1};
    EXPECT_EQ(lsMsgWait_(0, nullptr, nullptr, 1, bad, &ready, out, &tv, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_ARGS);
    int tids[] = {77};
    EXPECT_EQ(lsMsgWait_(1, tids, &ready, 0, nullptr, nullptr, nullptr, &tv, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_RES_INVCHILD);
    close(p[0]);
    close(p[1]);
}

// The state letter of a process ("S" sleeping, "R" running ...).
char processState(pid_t pid)
{
    const std::string stat = vorn::test::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A wait asked for no count of what it waits on (only the tasks' or only
// the descriptors' count given) sleeps until something comes, and then
// takes it and returns instead of finding it ready again and again. The
// wait runs in a child; the test speaks for the daemon over a socket pair.
TEST(RexWait, BlocksUntilSomethingComesWhenItsCountIsNotAskedFor)
{
    RexEnv env;
    struct Case {
        const char *name;
        bool task;  // wait on a task's connection, else on a plain descriptor
    };
    const Case cases[] = {{"task without a task count", true}, {"descriptor without a descriptor count", false}};
    for (const Case &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        const int taskid = 7;
        ASSERT_EQ(tid_register(taskid, sv[0], 0, "hostA", 1), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            int ids[] = {taskid};
            int fds[] = {sv[0]};
            int out[] = {0};
            int ready = -1;
            if (c.task) {
                if (lsMsgWait_(1, ids, nullptr, 0, nullptr, &ready, nullptr, nullptr, 0) != 0)
                    _exit(1);
                int len = 0;
                _exit(lsMsgRdy_(taskid, &len) == 1 && len == 5 ? 0 : 2);
            }
            if (lsMsgWait_(0, nullptr, &ready, 1, fds, nullptr, out, nullptr, 0) != 0)
                _exit(1);
            _exit(out[0] == sv[0] && ready == 0 ? 0 : 2);
        }
        ASSERT_GT(pid, 0);
        // Nothing has come: the wait must sleep.
        bool asleep = false;
        for (int i = 0; i < 1000 && !asleep; i++) {
            asleep = processState(pid) == 'S';
            if (!asleep)
                usleep(10000);
        }
        EXPECT_TRUE(asleep) << c.name;
        // A task message (task id in refCode, request code 11, 5 bytes,
        // version 10253 with reserved 1), or a byte on the descriptor.
        const vorn::test::Bytes message = vorn::test::BeWriter()
                                              .u32(static_cast<uint32_t>(taskid) << 16 | 11)
                                              .u32(5)
                                              .u32(10253u << 16 | 1)
                                              .u32(0)
                                              .raw({'h', 'e', 'l', 'l', 'o'})
                                              .bytes();
        ASSERT_EQ(write(sv[1], message.data(), message.size()), static_cast<ssize_t>(message.size()));
        // A wait that spins never returns; far longer than a loaded machine
        // needs to return from one that blocks.
        const bool ended = endsWithin(pid, 20000);
        EXPECT_TRUE(ended) << c.name << ": the wait did not return";
        if (!ended)
            kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
        tid_remove(taskid);
        tid_remove(taskid);
        close(sv[0]);
        close(sv[1]);
    }
}

}  // namespace

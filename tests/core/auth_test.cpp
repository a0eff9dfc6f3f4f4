// Request authentication against the stand-in authentication program: the
// record each VN_AUTH value gives, token sizes, the variables handed to the
// program, and the server side's checker with its refusals, reuse, restart
// and identity. The token must never reach the log.
#include "core/auth.h"
#include "core/childwait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/support/fakecluster.h"
#include "core/support/logcapture.h"
#include "core/support/programdir.h"
#include "core/support/tempdir.h"
#include "vorn/bounds.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

using vorn::test::currentUser;
using vorn::test::LogCapture;
using vorn::test::ProgramDir;
using vorn::test::readFile;
using vorn::test::TempDir;

// Splits text at newlines. A final newline adds no empty entry and empty text gives no lines, so
// the size of the result counts the records a program wrote.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The stand-in program as VN_SERVERDIR/vnauth, its record files, and the
// parameter tables filled with the VN_AUTH value the test chose.
class Auth : public ::testing::Test {
protected:
    // Sets the environment first and calls initParams() last, so the parameters are read with the
    // chosen VN_AUTH in place. A null leaves VN_AUTH untouched, while "" sets it to an empty
    // value. Tests that need a FAKE_VNAUTH_MODE set it before the checker is started, as the
    // program inherits it.
    void start(const char *vnAuth)
    {
        if (vnAuth != nullptr)
            setenv("VN_AUTH", vnAuth, 1);
        progs.program("vnauth", "fake_vnauth");
        setenv("FAKE_VNAUTH_ARGS", progs.sharedFile("args").c_str(), 1);
        setenv("FAKE_VNAUTH_PIDS", progs.sharedFile("pids").c_str(), 1);
        setenv("FAKE_VNAUTH_REQUESTS", progs.sharedFile("requests").c_str(), 1);
        vorn::test::initParams(conf.path(), progs.path());
    }

    // Reads as empty when the program wrote nothing, which the tests take as proof that it did not
    // run.
    std::string recorded(const char *name) const { return readFile(progs.file(name)); }

    TempDir conf;
    ProgramDir progs;
};

struct KindCase {
    const char *vnAuth;
    vnAuthKind kind;
};

class AuthKind : public Auth, public ::testing::WithParamInterface<KindCase> {};

TEST_P(AuthKind, KindFollowsVnAuthAndOnlyVnauthRunsTheProgram)
{
    start(GetParam().vnAuth);
    vnAuth auth;
    // Filling the record with a nonzero pattern exposes any field checked below that the call
    // forgets to set, k.filler included.
    std::memset(&auth, 0x55, sizeof auth);
    ASSERT_EQ(getClientAuthTokens(&auth, "hostA"), 0);
    EXPECT_EQ(auth.kind, GetParam().kind);
    EXPECT_EQ(auth.uid, static_cast<int>(getuid()));
    EXPECT_EQ(auth.gid, static_cast<int>(getgid()));
    EXPECT_EQ(std::string(auth.vnUserName), currentUser());
    EXPECT_EQ(auth.k.filler, 0);
    EXPECT_EQ(recorded("args"), "");
}

// An empty VN_AUTH is a set value; unset, it would default to "vnauth".
INSTANTIATE_TEST_SUITE_P(Values, AuthKind,
                         ::testing::Values(KindCase{"", CLIENT_SETUID}, KindCase{"ident", CLIENT_IDENT},
                                           KindCase{"other", CLIENT_SETUID}));

class AuthTokenSize : public Auth, public ::testing::WithParamInterface<int> {};

TEST_P(AuthTokenSize, TokenOfOneTo4096BytesIsTakenWhole)
{
    const int bytes = GetParam();
    setenv("FAKE_VNAUTH_BYTES", std::to_string(bytes).c_str(), 1);
    start("vnauth");
    vnAuth auth = {};
    vnerrno = 0;
    const int rc = getClientAuthTokens(&auth, "hostA");
    // The program runs for every size, the refused ones too: the size is judged on its output, not
    // beforehand.
    EXPECT_EQ(recorded("args"), std::to_string(getuid()) + " -c hostA\n");
    if (bytes < 1 || bytes > 4096) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(vnerrno, VNERR_AUTH_FAILED);
        return;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(auth.kind, CLIENT_AUTH);
    ASSERT_EQ(auth.k.vnauth.len, bytes);
    const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(bytes), 13);
    EXPECT_EQ(std::string(auth.k.vnauth.data, shown), std::string("SECRET-TOKEN-", shown));
    // A shorter token is followed by a NUL, but this is not checked for a full 4096 bytes. Code
    // using the token has to go by len.
    if (bytes < 4096) {
        EXPECT_EQ(auth.k.vnauth.data[bytes], '\0');
    }
}

// Both limits are tested from each side: 0 and 1 at the lower, 4095, 4096 and 4097 at the upper.
INSTANTIATE_TEST_SUITE_P(Bounds, AuthTokenSize, ::testing::Values(0, 1, 32, 4095, 4096, 4097));

TEST_F(Auth, MissingProgramGivesAuthenticationFailed)
{
    start("vnauth");
    // Removed only after start(), so the parameters are in order and just the program itself is
    // missing.
    unlink(progs.file("vnauth").c_str());
    vnAuth auth = {};
    EXPECT_EQ(getClientAuthTokens(&auth, "hostA"), -1);
    EXPECT_EQ(vnerrno, VNERR_AUTH_FAILED);
}

TEST(AuthPath, ProgramPathThatDoesNotFitRunsNothing)
{
    // Padded with "/." so that the path cut to 4095 characters would end in
    // ".../vn": a program of that name must not be run instead of vnauth.
    TempDir conf;
    ProgramDir progs;
    TempDir out;
    // The script leaves a marker file and prints a plausible answer, so running it by mistake
    // would show both in the result and on disk.
    progs.script("vn", "touch " + out.file("ran") + "\necho GOOD\n");
    std::string dir = progs.path();
    // Each "/." adds two characters and still names the same directory. The loop ends at 4091 or
    // 4092, and a single "/" makes up the odd case. With "/vn" that is 4095, while the full
    // "/vnauth" would need 4099.
    while (dir.size() < 4092 - 1)
        dir += "/.";
    if (dir.size() < 4092)
        dir += "/";
    ASSERT_EQ(dir.size() + std::strlen("/vn"), 4095u);
    setenv("VN_AUTH", "vnauth", 1);
    vorn::test::initParams(conf.path(), dir);

    vnAuth auth = {};
    vnerrno = 0;
    EXPECT_EQ(getClientAuthTokens(&auth, "hostA"), -1);
    EXPECT_EQ(vnerrno, VNERR_AUTH_FAILED);

    // With an administrator available, the refusal of the server side below cannot be put down to
    // a missing one.
    vorn::test::installFakeCluster().admins = {currentUser()};
    auth.kind = CLIENT_AUTH;
    auth.k.vnauth.len = 4;
    std::memcpy(auth.k.vnauth.data, "GOOD", 4);
    sockaddr_in from = {};
    vnerrno = 0;
    EXPECT_EQ(verifyAuthTokens(&auth, &from), -1);
    EXPECT_EQ(vnerrno, VNERR_AUTH_FAILED);
    EXPECT_EQ(readFile(out.file("ran")), "");
    // touch creates an empty file, which reads the same as a missing one, so only this check tells
    // that the script never ran.
    EXPECT_NE(access(out.file("ran").c_str(), F_OK), 0);
}

TEST(AuthEnv, VariablesFollowThePrefixAndNullIsEmpty)
{
    TempDir conf;
    ProgramDir progs;
    // The prefix takes the place of "VN" in the variable names, so VN_AUTH_CLIENT must stay unset.
    setenv("VN_ENV_PREFIX", "AB", 1);
    vorn::test::initParams(conf.path(), progs.path());
    EXPECT_EQ(putAuthClientEnvVar("user"), 0);
    EXPECT_STREQ(getenv("AB_AUTH_CLIENT"), "user");
    EXPECT_EQ(getenv("VN_AUTH_CLIENT"), nullptr);
    // Null still sets the variable, to an empty text, instead of leaving it out.
    EXPECT_EQ(putAuthServerEnvVar(nullptr), 0);
    EXPECT_STREQ(getenv("AB_AUTH_SERVER"), "");
    EXPECT_EQ(putAuthAuxDataEnvVar("d"), 0);
    EXPECT_EQ(putAuthAuxStatusEnvVar("s"), 0);
    EXPECT_STREQ(getenv("AB_AUTH_AUX_DATA"), "d");
    EXPECT_STREQ(getenv("AB_AUTH_AUX_STATUS"), "s");
    // Each variable keeps its own text.
    EXPECT_STREQ(getenv("AB_AUTH_CLIENT"), "user");
}

TEST(AuthEnv, TextThatDoesNotFitIsRefusedAndNothingChanges)
{
    // "VN_AUTH_SERVER=" is 15 characters; with the NUL, 4112 value
    // characters fill the 4128 bytes.
    ASSERT_EQ(putAuthServerEnvVar("old"), 0);
    // 15 + 4113 + 1 is 4129, one byte more than fits. The call returns -2 and the earlier value
    // has to survive.
    EXPECT_EQ(putAuthServerEnvVar(std::string(4113, 'v').c_str()), -2);
    EXPECT_STREQ(getenv("VN_AUTH_SERVER"), "old");
    EXPECT_EQ(putAuthServerEnvVar(std::string(5000, 'v').c_str()), -2);
    EXPECT_STREQ(getenv("VN_AUTH_SERVER"), "old");
    EXPECT_EQ(putAuthServerEnvVar(std::string(4112, 'v').c_str()), 0);
    EXPECT_EQ(std::strlen(getenv("VN_AUTH_SERVER")), 4112u);
}

// The server side with the checker running as the administrator: nobody
// when the tests run as root, else the tester.
class AuthCheck : public Auth {
protected:
    void SetUp() override
    {
        admin = vorn::test::runningAsRoot() ? "nobody" : currentUser();
        vorn::test::installFakeCluster().admins = {admin};
        // Unset variables appear as NULL in the request line, so a value inherited from the
        // tester's environment would change the lines expected below.
        unsetenv("VN_AUTH_CLIENT");
        unsetenv("VN_AUTH_SERVER");
        unsetenv("VN_AUTH_AUX_DATA");
        unsetenv("VN_AUTH_AUX_STATUS");
    }

    // Builds by hand the record a client would send. The token is copied without a NUL and must
    // fit the data array; a user name too long for its field is cut by snprintf.
    vnAuth record(const std::string &token, const std::string &user = "alice") const
    {
        vnAuth auth = {};
        auth.uid = 1001;
        auth.gid = 100;
        std::snprintf(auth.vnUserName, sizeof auth.vnUserName, "%s", user.c_str());
        auth.kind = CLIENT_AUTH;
        auth.k.vnauth.len = static_cast<int>(token.size());
        std::memcpy(auth.k.vnauth.data, token.data(), token.size());
        return auth;
    }

    // A fixed peer, so that the request lines can be compared as text. The port is stored in
    // network order and must appear as 4321.
    sockaddr_in from = [] {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(4321);
        inet_pton(AF_INET, "10.1.2.3", &a.sin_addr);
        return a;
    }();
    std::string admin;
};

TEST_F(AuthCheck, OtherAuthenticationRunsNothing)
{
    start("ident");
    // The record itself is a proper CLIENT_AUTH one, so the refusal comes from the "ident" setting
    // alone.
    vnAuth auth = record("GOOD");
    EXPECT_EQ(verifyAuthTokens(&auth, &from), -1);
    EXPECT_EQ(recorded("pids"), "");
}

TEST_F(AuthCheck, OneCheckerAnswersEveryCheckAndStaysAfterARefusal)
{
    start("vnauth");
    // Only two of the four variables are set; the auxiliary ones must show up as NULL NULL.
    putAuthClientEnvVar("user");
    putAuthServerEnvVar("vnexe");
    vnAuth good = record("GOOD-1234");
    vnAuth bad = record("BAD");
    LogCapture log;
    EXPECT_EQ(verifyAuthTokens(&good, &from), 0);
    EXPECT_EQ(verifyAuthTokens(&bad, &from), -1);
    EXPECT_TRUE(log.has("verifyAuthTokens: vnauth <1001 100 alice 10.1.2.3 4321 3 user vnexe NULL NULL> "
                        "len=3 failed, rc=0",
                        LOG_ERR))
        << log.all();
    // The third check comes after a refusal and must be answered by the same process: one line in
    // pids, three in requests. The sixth field is the token length, 9 for "GOOD-1234" and 3 for
    // "BAD".
    EXPECT_EQ(verifyAuthTokens(&good, &from), 0);
    EXPECT_EQ(lines(recorded("pids")).size(), 1u);
    EXPECT_EQ(recorded("requests"), "1001 100 alice 10.1.2.3 4321 9 user vnexe NULL NULL\n"
                                    "1001 100 alice 10.1.2.3 4321 3 user vnexe NULL NULL\n"
                                    "1001 100 alice 10.1.2.3 4321 9 user vnexe NULL NULL\n");
}

TEST_F(AuthCheck, CheckerThatEndedIsReapedAndReplaced)
{
    setenv("FAKE_VNAUTH_MODE", "once", 1);
    start("vnauth");
    vnAuth good = record("GOOD");
    ASSERT_EQ(verifyAuthTokens(&good, &from), 0);
    std::vector<std::string> pids = lines(recorded("pids"));
    ASSERT_EQ(pids.size(), 1u);
    // atoi() stops at the first blank, so the ids after the process id on that line do no harm.
    const pid_t first = std::atoi(pids[0].c_str());
    ASSERT_GT(first, 0);
    // Let it end, but leave it unreaped for the library to notice.
    siginfo_t info;
    // waitid() blocks until the checker has ended, and WNOWAIT keeps it waitable. Without the wait
    // the next check could still meet a living process, and without the flag there would be
    // nothing left to reap.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOWAIT), 0);

    EXPECT_EQ(verifyAuthTokens(&good, &from), 0);
    EXPECT_EQ(lines(recorded("pids")).size(), 2u);
    // The ended checker was waited for: no zombie is left behind.
    int status;
    EXPECT_EQ(waitpid(first, &status, WNOHANG), -1);
    // ECHILD means the process is no longer a child of ours, so somebody has already collected it.
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(AuthCheck, CheckerThatDiesAtOnceFailsTheCheckNotTheServer)
{
    setenv("FAKE_VNAUTH_MODE", "exit", 1);
    start("vnauth");
    vnAuth good = record(std::string(4096, 'G'));
    LogCapture log;
    // Repeated to show that a failed check leaves nothing behind that would upset the next one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(verifyAuthTokens(&good, &from), -1);
    // Whether the write or the read fails first depends on how soon the checker is gone, so either
    // message will do.
    EXPECT_TRUE(log.has("verifyAuthTokens: b_write_fix <") || log.has("verifyAuthTokens: b_read_fix <"))
        << log.all();
    // Writing to a pipe without a reader raises SIGPIPE. If the library blocks the signal
    // meanwhile, it must also take it away, or it would strike once unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A checker that takes a request and never answers is ended with its
// process group at the bound, the check fails, and the next check starts a
// new checker.
TEST_F(AuthCheck, CheckerThatNeverAnswersIsEndedAtTheBound)
{
    // A short bound keeps the test quick, as the silent checker always uses it up.
    vorn::setChildTimeout(1);
    setenv("FAKE_VNAUTH_MODE", "silent", 1);
    start("vnauth");
    vnAuth good = record("GOOD");
    LogCapture log;
    EXPECT_EQ(verifyAuthTokens(&good, &from), -1);
    EXPECT_TRUE(log.has("verifyAuthTokens: b_read_fix <", LOG_ERR)) << log.all();
    std::vector<std::string> pids = lines(recorded("pids"));
    ASSERT_EQ(pids.size(), 1u);
    const pid_t first = std::atoi(pids[0].c_str());
    ASSERT_GT(first, 0);
    // Killed with its group and reaped.
    EXPECT_EQ(kill(-first, 0), -1);
    // Signal 0 only asks whether the group exists. An unreaped zombie would still count as a
    // member, so ESRCH shows that the checker was waited for too.
    EXPECT_EQ(errno, ESRCH);

    // The next checker answers; the usual bound lets a loaded machine start it.
    vorn::setChildTimeout(VN_CHILD_TIMEOUT);
    setenv("FAKE_VNAUTH_MODE", "", 1);
    EXPECT_EQ(verifyAuthTokens(&good, &from), 0);
    // A second line in pids shows that a new checker was started for this answer.
    EXPECT_EQ(lines(recorded("pids")).size(), 2u);
}

TEST_F(AuthCheck, RecordsThatWouldBreakTheRequestLineAreRefused)
{
    start("vnauth");
    struct Case {
        const char *what;
        vnAuth auth;
    };
    // Blanks separate the fields of a request and a newline ends it, so the second name would read
    // as a request of its own. The 220-letter name gives 9 + 220 + 37 = 266 characters, over the
    // limit of 255.
    std::vector<Case> cases = {
        {"blank in name", record("GOOD", "al ice")},
        {"newline in name", record("GOOD", "alice\n1 1 x 1.2.3.4 1 4")},
        {"tab in name", record("GOOD", "al\tice")},
        {"control character in name", record("GOOD", "al\x01ice")},
        {"empty name", record("GOOD", "")},
        {"line over 255 characters", record("GOOD", std::string(220, 'a'))},
        {"token length 0", record("")},
    };
    Case setuid = {"setuid kind", record("GOOD")};
    setuid.auth.kind = CLIENT_SETUID;
    setuid.auth.k.filler = 4;
    cases.push_back(setuid);
    Case overlong = {"token length 4097", record("GOOD")};
    // Only the length is wrong here; it has to be refused before that many bytes are taken from
    // the record.
    overlong.auth.k.vnauth.len = 4097;
    cases.push_back(overlong);
    Case unterminated = {"name without end", record("GOOD")};
    // Fills the whole array and leaves no NUL, so the search for the end of the name must stop at
    // the size of the field.
    std::memset(unterminated.auth.vnUserName, 'a', sizeof unterminated.auth.vnUserName);
    cases.push_back(unterminated);

    LogCapture log;
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verifyAuthTokens(&c.auth, &from), -1);
    }
    // A blank in a variable's value would shift the fields just as one in the name does, so even a
    // good record is refused while it is set.
    putAuthAuxDataEnvVar("two words");
    vnAuth good = record("GOOD");
    EXPECT_EQ(verifyAuthTokens(&good, &from), -1);
    EXPECT_TRUE(log.has("value of VN_AUTH_AUX_DATA")) << log.all();
    // Every refusal above comes before a checker is started, so neither file has a line.
    EXPECT_EQ(recorded("pids"), "");
    EXPECT_EQ(recorded("requests"), "");

    // A name of the greatest length that still fits is sent.
    putAuthAuxDataEnvVar("d");
    // The fixed part is 43 characters with its newline and the "d" set above, which leaves 212 for
    // the name and makes the line exactly 255.
    vnAuth longest = record("GOOD", std::string(255 - std::strlen("1001 100  10.1.2.3 4321 4 NULL NULL d NULL\n"), 'a'));
    EXPECT_EQ(verifyAuthTokens(&longest, &from), 0);
}

TEST_F(AuthCheck, CheckerRunsAsTheAdministratorWithoutRootGroups)
{
    if (!vorn::test::runningAsRoot())
        GTEST_SKIP() << "changing to another user needs root";
    // Gives the test process groups that a checker would inherit if they were not dropped; without
    // this the check below could pass by luck.
    vorn::test::holdRootGroups();
    start("vnauth");
    vnAuth good = record("GOOD");
    ASSERT_EQ(verifyAuthTokens(&good, &from), 0);
    std::vector<std::string> pids = lines(recorded("pids"));
    ASSERT_EQ(pids.size(), 1u);
    // Everything after the process id is compared as a whole, so one extra or different id fails
    // the test.
    EXPECT_EQ(pids[0].substr(pids[0].find(' ')), " 65534 65534 65534");
}

TEST_F(AuthCheck, NoAdministratorMeansNoChecker)
{
    start("vnauth");
    // With no answer from the cluster there is no administrator to run as, and the checker must
    // not be started under another identity instead.
    vorn::test::installFakeCluster().answers = false;
    vnAuth good = record("GOOD");
    EXPECT_EQ(verifyAuthTokens(&good, &from), -1);
    EXPECT_EQ(recorded("pids"), "");
}

TEST_F(AuthCheck, TokenNeverReachesTheLog)
{
    start("vnauth");
    // Both classes are switched on so that the code logs its details; with them off, finding no
    // token would prove little.
    logclass = LC_TRACE | LC_AUTH;
    LogCapture log;
    vnAuth client = {};
    ASSERT_EQ(getClientAuthTokens(&client, "hostA"), 0);
    // Makes sure that the word searched for at the end really is in the client's token.
    ASSERT_EQ(std::string(client.k.vnauth.data, 6), "SECRET");
    vnAuth good = record("GOOD-SECRET");
    vnAuth bad = record("BAD-SECRET");
    EXPECT_EQ(verifyAuthTokens(&good, &from), 0);
    EXPECT_EQ(verifyAuthTokens(&bad, &from), -1);
    // These two lines show that both sides did log, giving lengths only: 32 for the client's token
    // and 11 for "GOOD-SECRET".
    EXPECT_TRUE(log.has("getAuthTokens: " + progs.file("vnauth") + " data length 32")) << log.all();
    EXPECT_TRUE(log.has("wrote 11 bytes")) << log.all();
    EXPECT_EQ(log.all().find("SECRET"), std::string::npos) << log.all();
}

}  // namespace

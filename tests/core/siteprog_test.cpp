// Site-program runners against /bin/sh stand-ins: captured output, the abort
// status, programs that are missing or cannot run, the state a child starts
// with, eexec's input, and the identities the programs take.
#include "core/siteprog.h"
#include "core/childproc.h"
#include "core/childwait.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/support/logcapture.h"
#include "core/support/programdir.h"
#include "core/support/tempdir.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

using vorn::test::currentUser;
using vorn::test::LogCapture;
using vorn::test::ProgramDir;
using vorn::test::readFile;
using vorn::test::TempDir;

class SiteProg : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VN_SUB_ABORT_VALUE");
        unsetenv("VN_ENV_PREFIX");
        unsetenv("VNUSER");
        vorn::test::initParams(conf.path(), progs.path());
    }

    std::string captured(const lenData &ed) const
    {
        return ed.data != nullptr ? std::string(ed.data, static_cast<std::size_t>(ed.len)) : "";
    }

    TempDir conf;
    ProgramDir progs;
};

TEST_F(SiteProg, EsubThatWritesNothingGivesNoData)
{
    progs.script("esub", "exit 0\n");
    lenData ed = {7, reinterpret_cast<char *>(&ed)};
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    EXPECT_EQ(ed.len, 0);
    EXPECT_EQ(ed.data, nullptr);
}

TEST_F(SiteProg, LargeOutputIsCapturedWholeAndEndsWithNul)
{
    // 40000 bytes: the buffer has to grow twice.
    progs.script("esub", "head -c 40000 /dev/zero | tr '\\0' x\n");
    lenData ed;
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    ASSERT_EQ(ed.len, 40000);
    EXPECT_EQ(captured(ed), std::string(40000, 'x'));
    EXPECT_EQ(ed.data[40000], '\0');
    std::free(ed.data);
}

struct AbortCase {
    const char *abortValue;  // null: unset
    const char *esubBody;
    int expected;
    const char *output;
};

class SiteProgAbort : public SiteProg, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(SiteProgAbort, AbortValueDecidesTheOutcome)
{
    const AbortCase &c = GetParam();
    if (c.abortValue != nullptr)
        setenv("VN_SUB_ABORT_VALUE", c.abortValue, 1);
    progs.script("esub", c.esubBody);
    lenData ed;
    EXPECT_EQ(runEsub_(&ed, nullptr), c.expected);
    EXPECT_EQ(captured(ed), c.output);
    std::free(ed.data);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SiteProgAbort,
    ::testing::Values(AbortCase{"97", "echo out; exit 97\n", -2, ""},
                      AbortCase{"97", "echo out; exit 0\n", 0, "out\n"},
                      AbortCase{"97", "echo out; kill -9 $$\n", -2, ""},
                      AbortCase{nullptr, "echo out; exit 97\n", 0, "out\n"},
                      AbortCase{nullptr, "echo out; kill -9 $$\n", 0, "out\n"},
                      // Not an integer: counts as unset rather than as 0.
                      AbortCase{"yes", "echo out; exit 0\n", 0, "out\n"},
                      AbortCase{"", "echo out; exit 0\n", 0, "out\n"},
                      AbortCase{"97x", "echo out; exit 97\n", 0, "out\n"}));

TEST_F(SiteProg, NonIntegerAbortValueIsReportedOnce)
{
    setenv("VN_SUB_ABORT_VALUE", "yes", 1);
    progs.script("esub", "exit 0\n");
    LogCapture log;
    lenData ed;
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    std::string all = log.all();
    std::size_t first = all.find("is not an integer");
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_EQ(all.find("is not an integer", first + 1), std::string::npos) << all;
}

TEST(SiteProgPrefix, AbortValueAndUserNamesFollowTheEnvironmentPrefix)
{
    TempDir conf;
    ProgramDir progs;
    setenv("VN_ENV_PREFIX", "AB", 1);
    vorn::test::initParams(conf.path(), progs.path());
    setenv("AB_SUB_ABORT_VALUE", "3", 1);
    setenv("VN_SUB_ABORT_VALUE", "4", 1);
    progs.script("esub", "exit 3\n");
    lenData ed;
    EXPECT_EQ(runEsub_(&ed, nullptr), -2);

    progs.script("eexec", "exit 0\n");
    setenv("VNUSER", currentUser().c_str(), 1);
    setenv("ABUSER", "no-such-user-here", 1);
    lenData none = {0, nullptr};
    EXPECT_EQ(runEexec_("", 1, &none, nullptr), -1);
    EXPECT_EQ(vnerrno, VNERR_BADUSER);
}

TEST_F(SiteProg, MissingEsubIsMinusOneWithError76)
{
    lenData ed;
    vnerrno = 0;
    EXPECT_EQ(runEsub_(&ed, nullptr), -1);
    EXPECT_EQ(vnerrno, VNERR_SITE_PROGRAM);
    EXPECT_EQ(runEsub_(&ed, progs.path().c_str()), -1);
    EXPECT_EQ(ed.data, nullptr);
}

TEST_F(SiteProg, EsubThatCannotBeExecutedIsAFailureNotAnEmptySuccess)
{
    vorn::test::writeFile(progs.file("esub"), "#!/bin/sh\necho out\n");  // no exec bit
    LogCapture log;
    lenData ed;
    EXPECT_EQ(runEsub_(&ed, nullptr), -2);
    EXPECT_EQ(ed.data, nullptr);
    EXPECT_TRUE(log.has("getEData: execvp(" + progs.file("esub") + ") failed")) << log.all();
}

struct LateCase {
    const char *name;
    const char *body;  // after the line that records the program's process id
};

class SiteProgLate : public SiteProg, public ::testing::WithParamInterface<LateCase> {};

// A program still at work at the bound (writing nothing more, leaving a
// child that holds its output, or running on after closing it) fails the
// run as one that could not be run, with nothing of its process group left.
TEST_P(SiteProgLate, IsEndedWithItsGroupAndFails)
{
    vorn::setChildTimeout(1);
    const std::string pidFile = progs.sharedFile("pid");
    progs.script("esub", "echo $$ > " + pidFile + "\n" + GetParam().body);
    LogCapture log;
    lenData ed = {7, reinterpret_cast<char *>(&ed)};
    vnerrno = 0;
    EXPECT_EQ(runEsub_(&ed, nullptr), -2);
    EXPECT_EQ(ed.data, nullptr);
    EXPECT_EQ(vnerrno, VNERR_EXECV_SYS);
    EXPECT_TRUE(log.has("getEData: <" + progs.file("esub") + "> still running after its time-out", LOG_ERR))
        << log.all();
    const pid_t pgid = std::atoi(readFile(pidFile).c_str());
    ASSERT_GT(pgid, 0);
    // Members other than the program itself are reaped by whoever inherits
    // them, which a loaded machine may take a while to get to.
    bool gone = false;
    for (int i = 0; i < 1200 && !gone; ++i) {
        gone = kill(-pgid, 0) != 0 && errno == ESRCH;
        if (!gone)
            usleep(50000);
    }
    EXPECT_TRUE(gone);
}

INSTANTIATE_TEST_SUITE_P(Programs, SiteProgLate,
                         ::testing::Values(LateCase{"WritesThenHangs", "echo part\nexec sleep 1000\n"},
                                           LateCase{"LeavesAChildHoldingItsOutput",
                                                    "sleep 1000 &\necho part\nexit 0\n"},
                                           LateCase{"ClosesItsOutputAndRunsOn", "exec >&-\nexec sleep 1000\n"}),
                         [](const ::testing::TestParamInfo<LateCase> &info) { return info.param.name; });

TEST_F(SiteProg, EsubWithPathGetsDashRAndEmptyPathSearchesPath)
{
    progs.script("esub", "echo \"$0 $*\"\n");
    lenData ed;
    ASSERT_EQ(runEsub_(&ed, progs.path().c_str()), 0);
    EXPECT_EQ(captured(ed), progs.file("esub") + " -r\n");
    std::free(ed.data);

    setenv("PATH", (progs.path() + ":" + std::getenv("PATH")).c_str(), 1);
    ASSERT_EQ(runEsub_(&ed, ""), 0);
    EXPECT_EQ(captured(ed), progs.file("esub") + " -r\n");
    std::free(ed.data);

    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    EXPECT_EQ(captured(ed), progs.file("esub") + " \n");
    std::free(ed.data);
}

TEST_F(SiteProg, ScriptWithoutInterpreterLineRunsThroughTheShell)
{
    vorn::test::writeFile(progs.file("esub"), "echo plain\n");
    chmod(progs.file("esub").c_str(), 0755);
    lenData ed;
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    EXPECT_EQ(captured(ed), "plain\n");
    std::free(ed.data);
}

TEST_F(SiteProg, ChildStartsWithCleanSignalsAndNoInheritedDescriptors)
{
    // A descriptor the library left open without close-on-exec, a blocked
    // and an ignored signal: none of them may reach the program.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, nullptr), 0);
    signal(SIGTERM, SIG_IGN);
    // The shell checks the descriptor with a builtin, then replaces itself
    // with grep, which reads its own masks: a shell blocks every signal for
    // a moment while it forks, so its own status would show that instead of
    // what the program was started with.
    progs.script("esub",
                 "[ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked\n"
                 "exec grep -E '^Sig(Blk|Ign)' /proc/self/status\n");
    lenData ed;
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    EXPECT_EQ(captured(ed), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    std::free(ed.data);
    signal(SIGTERM, SIG_DFL);
    close(leaked);
}

// A process that raised its soft open-file limit hands the programs it runs
// the limit it was given, as a shell reports it.
TEST_F(SiteProg, ChildRunsWithTheOpenFileLimitTheProcessWasGiven)
{
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur <= 64)
        GTEST_SKIP() << "the soft open-file limit is no more than 64 already";
    vorn::setChildOpenFiles(64);
    progs.script("esub", "ulimit -Sn\nulimit -Hn\n");
    lenData ed;
    ASSERT_EQ(runEsub_(&ed, nullptr), 0);
    const std::string hard = files.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(files.rlim_max);
    EXPECT_EQ(captured(ed), "64\n" + hard + "\n");
    std::free(ed.data);
}

TEST_F(SiteProg, GetEDataRefusesAnUnknownUser)
{
    char prog[] = "/bin/true";
    char *argv[] = {prog, nullptr};
    lenData ed;
    EXPECT_EQ(getEData(&ed, argv, "no-such-user-here"), -1);
    EXPECT_EQ(vnerrno, VNERR_BADUSER);
    EXPECT_EQ(getEData(&ed, argv, nullptr), -1);
}

TEST_F(SiteProg, GetEDataRunsAsAnotherUserWithoutRootGroups)
{
    if (!vorn::test::runningAsRoot())
        GTEST_SKIP() << "changing to another user needs root";
    vorn::test::holdRootGroups();
    progs.script("who", "id -u; id -g; id -G\n");
    std::string prog = progs.file("who");
    char *argv[] = {prog.data(), nullptr};
    lenData ed;
    ASSERT_EQ(getEData(&ed, argv, "nobody"), 0);
    EXPECT_EQ(captured(ed), "65534\n65534\n65534\n");
    std::free(ed.data);
}

TEST_F(SiteProg, EexecGetsItsDataOnStandardInputInItsOwnProcessGroup)
{
    TempDir out;
    setenv("PATH", (progs.path() + ":" + std::getenv("PATH")).c_str(), 1);
    setenv("VNUSER", currentUser().c_str(), 1);
    progs.script("eexec", "echo \"$* $(cut -d' ' -f5 /proc/$$/stat) $$\" > " + out.file("args")
                              + "\ncat > " + out.file("stdin") + "\n");
    char data[] = "job data\n";
    lenData in = {static_cast<int>(std::strlen(data)), data};
    ASSERT_EQ(runEexec_("-r", 12, &in, ""), 0);
    EXPECT_EQ(readFile(out.file("stdin")), "job data\n");
    std::string args = readFile(out.file("args"));
    ASSERT_EQ(args.substr(0, 3), "-r ");
    // "-r <pgid> <pid>": the program leads its own process group.
    std::string ids = args.substr(3, args.size() - 4);
    std::size_t blank = ids.find(' ');
    ASSERT_NE(blank, std::string::npos) << args;
    EXPECT_EQ(ids.substr(0, blank), ids.substr(blank + 1)) << args;
}

TEST_F(SiteProg, EexecThatIgnoresItsInputDoesNotKillTheCaller)
{
    progs.script("eexec", "exit 0\n");
    setenv("USER", currentUser().c_str(), 1);
    // More than a pipe holds, so the write is still going when eexec ends.
    std::string big(1 << 20, 'd');
    lenData in = {static_cast<int>(big.size()), big.data()};
    LogCapture log;
    EXPECT_EQ(runEexec_("", 1, &in, nullptr), 0);
    EXPECT_TRUE(log.has("runEexec_: b_write_fix(1048576) failed")) << log.all();
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);

    LogCapture quiet;
    EXPECT_EQ(runEexec_("-p", 1, &in, nullptr), 0);
    EXPECT_FALSE(quiet.has("b_write_fix")) << quiet.all();
}

TEST_F(SiteProg, EexecWithoutAUserOrProgramIsNotStarted)
{
    lenData none = {0, nullptr};
    vnerrno = 0;
    EXPECT_EQ(runEexec_("", 1, &none, nullptr), -1);
    EXPECT_EQ(vnerrno, VNERR_SITE_PROGRAM);

    progs.script("eexec", "exit 0\n");
    unsetenv("USER");
    EXPECT_EQ(runEexec_("", 1, &none, nullptr), -1);
    EXPECT_EQ(vnerrno, VNERR_BADUSER);
    setenv("VNUSER", "no-such-user-here", 1);
    EXPECT_EQ(runEexec_("", 1, &none, nullptr), -1);
    EXPECT_EQ(vnerrno, VNERR_BADUSER);
}

TEST_F(SiteProg, EexecThatCannotRunIsReportedAsNotStarted)
{
    vorn::test::writeFile(progs.file("eexec"), "#!/bin/sh\nexit 0\n");  // no exec bit
    setenv("USER", currentUser().c_str(), 1);
    lenData none = {0, nullptr};
    LogCapture log;
    EXPECT_EQ(runEexec_("", 1, &none, nullptr), -1);
    EXPECT_TRUE(log.has("runEexec_: execvp(" + progs.file("eexec") + ") failed")) << log.all();
}

TEST_F(SiteProg, EexecRunsAsVnuserWithoutRootGroups)
{
    if (!vorn::test::runningAsRoot())
        GTEST_SKIP() << "changing to another user needs root";
    vorn::test::holdRootGroups();
    TempDir out;
    chmod(out.path().c_str(), 0777);
    setenv("VNUSER", "nobody", 1);
    progs.script("eexec", "id -u > " + out.file("id") + "; id -G >> " + out.file("id") + "\n");
    lenData none = {0, nullptr};
    ASSERT_EQ(runEexec_("", 1, &none, nullptr), 0);
    EXPECT_EQ(readFile(out.file("id")), "65534\n65534\n");
}

TEST_F(SiteProg, EgroupOutputIsTheResultAndNothingIsNull)
{
    progs.script("egroup", "echo \"$1 $2: a b c\"\n");
    char *members = runEGroup_("-u", "grp1");
    ASSERT_NE(members, nullptr);
    EXPECT_STREQ(members, "-u grp1: a b c\n");
    std::free(members);

    progs.script("egroup", "exit 0\n");
    EXPECT_EQ(runEGroup_("-m", "hg"), nullptr);
}

TEST_F(SiteProg, MissingEgroupIsNullAndLogged)
{
    LogCapture log;
    EXPECT_EQ(runEGroup_("-u", "grp1"), nullptr);
    EXPECT_TRUE(log.has("runEGroup_: stat(" + progs.file("egroup") + ") failed")) << log.all();
}

TEST_F(SiteProg, EgroupRunsAsTheManagerForRoot)
{
    if (!vorn::test::runningAsRoot())
        GTEST_SKIP() << "changing to another user needs root";
    vorn::test::holdRootGroups();
    progs.script("egroup", "id -u; id -G\n");
    setenv("VN_MANAGERID", "65534", 1);
    char *out = runEGroup_("-u", "g");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "65534\n65534\n");
    std::free(out);

    setenv("VN_MANAGERID", "not-a-uid", 1);
    LogCapture log;
    EXPECT_EQ(runEGroup_("-u", "g"), nullptr);
    EXPECT_TRUE(log.has("runEGroup_: getUserByUid")) << log.all();
}

}  // namespace

// The process-information client: the daemon's files parsed line by line,
// and getJInfo_ against the loopback stand-in of the daemon with process and
// container files made per case. The client keeps its settings and lists for
// the whole process: one scenario per process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/params.h"
#include "core/support/memory_limit.h"
#include "core/support/tempdir.h"
#include "exec/psfile.h"
#include "vnps/fake_vnps.h"
#include "vorn/error.h"
#include "vorn/psinfo.h"

namespace {

using vorn::sim::FakeVnps;
using vorn::sim::VnpsMode;
using vorn::test::TempDir;
using vorn::test::writeFile;

// One process line of the daemon's file.
struct Proc {
    // Brace initialisers fill these members by position, so their order is part of every process
    // table below: Proc{100, 1, 100, 5} sets utime to 5. Moving or inserting a member shifts those
    // values without a compile error.
    int pid, ppid, pgid;
    int utime = 0, stime = 0, proc_size = 0, resident = 0;
    int status = 0, nthreads = 1, diskread = 0, diskwrite = 0;
    std::vector<vorn::PsGpu> gpus = {};
    std::string cmd = "cmd";
    int stack = 128;
    // Last in the struct but fourth on the printed line, so the positional initialisers can leave
    // it at 7.
    int jobid = 7;

    std::string line() const
    {
        // Sixteen numbers come first, with the two zeros standing for cutime and cstime. Proc{10,
        // 1, 10} prints as "10 1 10 7 0 0 0 0 0 0 128 0 1 0 0 0 cmd".
        std::string s = std::to_string(pid) + " " + std::to_string(ppid) + " " + std::to_string(pgid) + " " +
                        std::to_string(jobid) + " " + std::to_string(utime) + " " + std::to_string(stime) +
                        " 0 0 " + std::to_string(proc_size) + " " + std::to_string(resident) + " " +
                        std::to_string(stack) + " " + std::to_string(status) + " " + std::to_string(nthreads) +
                        " " + std::to_string(diskread) + " " + std::to_string(diskwrite) + " " +
                        std::to_string(gpus.size());
        // Five numbers follow for each GPU. The count printed just before is gpus.size(), so a
        // line built here cannot disagree with its own count.
        for (const auto &g : gpus)
            s += " " + std::to_string(g.gpuid) + " " + std::to_string(g.gmem) + " " + std::to_string(g.gut) + " " +
                 std::to_string(g.gmut) + " " + std::to_string(g.gmaxmem);
        return s + " " + cmd + "\n";
    }
};

std::string lines(const std::vector<Proc> &procs)
{
    std::string s;
    for (const Proc &p : procs)
        s += p.line();
    return s;
}

// Has the signature of the ownHostName hook and returns 0 for success. The name it gives must stay
// equal to the suffix of psFile() and cFile(), or the client would look for other files.
int jobHost(char *buf, std::size_t size)
{
    std::snprintf(buf, size, "%s", "jobhost");
    return 0;
}

// The client's setting: this host is "jobhost" at 127.0.0.2, the daemon's
// files are in a temporary directory, and the cgroup root is a version 2
// tree in it.
class PsEnv {
public:
    // Has to run before the first client call, because the client keeps the settings it has read.
    // A null sleepTime removes the variable, so that the built-in default applies.
    explicit PsEnv(const char *sleepTime = "1000")
    {
        mkdir(dir_.file("etc").c_str(), 0755);
        mkdir(dir_.file("info").c_str(), 0755);
        mkdir(dir_.file("cgroup").c_str(), 0755);
        writeFile(dir_.file("etc/hosts"), "127.0.0.2 jobhost\n");
        // The presence of cgroup.controllers at the root is what marks a cgroup tree as version 2.
        writeFile(dir_.file("cgroup/cgroup.controllers"), "cpu\n");
        setenv("VN_ENVDIR", dir_.file("etc").c_str(), 1);
        unsetenv("VN_CONFDIR");
        setenv("VN_PS_INFODIR", dir_.file("info").c_str(), 1);
        if (sleepTime != nullptr)
            setenv("VN_PS_SLEEPTIME", sleepTime, 1);
        else
            unsetenv("VN_PS_SLEEPTIME");
        // These are cleared so that values inherited from the caller's shell cannot change the
        // results. A test that needs one of them sets it after constructing PsEnv, otherwise it is
        // removed again here.
        unsetenv("VN_PS_SLEEPTIME_UPDATE");
        unsetenv("VN_PS_UPDATE_INTERVAL");
        unsetenv("ENABLE_CONTAINER_RUSAGE");
        setenv("CGROUP_ROOT", dir_.file("cgroup").c_str(), 1);
        setenv("CGROUP_CPU", "y", 1);
        // A process-wide hook that is not put back, which is acceptable only because each scenario
        // runs in a process of its own.
        vorn::ownHostName = jobHost;
    }

    std::string psFile() const { return dir_.file("info/vnps.info.jobhost"); }
    std::string cFile() const { return dir_.file("info/vnps.info.c.jobhost"); }
    std::string cgroup(const std::string &rel) const { return dir_.file("cgroup/" + rel); }

    // Writes the container file, aged by the seconds given.
    void containers(const std::string &text, int age = 0) const
    {
        writeFile(cFile(), text);
        // Sets the mode explicitly, since the one given at creation depends on the umask.
        chmod(cFile().c_str(), 0644);
        const timespec t = {std::time(nullptr) - age, 0};
        const timespec times[2] = {t, t};
        // Has to come after the write, which sets the modification time to now. An age of 60
        // leaves a file that looks a minute old.
        utimensat(AT_FDCWD, cFile().c_str(), times, 0);
    }

private:
    TempDir dir_;
};

// Keeps the order of the result, so the tests check the order of the walk as well as its members.
std::vector<int> pidsOf(const jRusage *r)
{
    std::vector<int> out;
    for (int i = 0; i < r->npids; ++i)
        out.push_back(r->pidInfo[i].pid);
    return out;
}

std::vector<int> groupsOf(const jRusage *r)
{
    // The pointer pair copies npgids entries; with a count of zero the vector is empty.
    return std::vector<int>(r->pgid, r->pgid + r->npgids);
}

TEST(PsFile, OneProcessLine)
{
    vorn::lsPidInfo p;
    ASSERT_TRUE(vorn::parsePsLine("100 1 100 7 10 20 30 40 4000 3000 128 6 2 5 6 2 "
                                  "0 512 30 40 1024 1 256 10 20 2048 job.sh",
                                  p));
    // Listed in the order of the line, so the index in a failure message is the position of the
    // field on the line.
    const int want[] = {100, 1, 100, 7, 10, 20, 30, 40, 4000, 3000, 128, 6, 2, 5, 6, 2};
    const int got[] = {p.pid, p.ppid, p.pgid, p.jobid, p.utime, p.stime, p.cutime, p.cstime, p.proc_size,
                       p.resident_size, p.stack_size, p.status, p.nthreads, p.diskread, p.diskwrite, p.ngpus};
    for (std::size_t i = 0; i < std::size(want); ++i)
        EXPECT_EQ(got[i], want[i]) << "field " << i;
    // Stops the test on a wrong count, because the checks below index the second element.
    ASSERT_EQ(p.gpus.size(), 2u);
    EXPECT_EQ(p.gpus[1].gpuid, 1);
    EXPECT_EQ(p.gpus[1].gmem, 256);
    EXPECT_EQ(p.gpus[1].gut, 10);
    EXPECT_EQ(p.gpus[1].gmut, 20);
    EXPECT_EQ(p.gpus[1].gmaxmem, 2048);
    EXPECT_EQ(p.command, "job.sh");
}

TEST(PsFile, MalformedLinesAreRefused)
{
    // Fifteen numbers, everything up to but not including the GPU count. ok.substr(2) drops the
    // first "1 " so that a bad pid can take its place while the other fields stay valid.
    const std::string ok = "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 ";
    const struct {
        const char *name;
        std::string line;
    } cases[] = {
        {"short", "100 1 100 7 10"},
        {"no gpu count", ok},
        {"negative gpu count", ok + "-1 cmd"},
        {"missing gpu group", ok + "2 0 1 2 3 4 cmd"},
        {"letters", ok + "x cmd"},
        {"number out of range", "99999999999 " + ok.substr(2) + "0 cmd"},
        {"number with junk", "12a " + ok.substr(2) + "0 cmd"},
        {"over-long", ok + "0 " + std::string(4096, 'c')},
    };
    // Each case breaks one thing: "missing gpu group" announces two groups and brings one, and
    // 99999999999 is above the int maximum of 2147483647.
    for (const auto &c : cases) {
        vorn::lsPidInfo p;
        EXPECT_FALSE(vorn::parsePsLine(c.line, p)) << c.name;
    }
}

TEST(PsFile, KeepsTheFirst128Gpus)
{
    // The sixteenth number announces 130 GPUs, two more than are kept.
    std::string line = "5 1 5 7 0 0 0 0 0 0 0 0 1 0 0 130";
    for (int g = 0; g < 130; ++g)
        line += " " + std::to_string(g) + " 1 2 3 4";
    line += " many";
    vorn::lsPidInfo p;
    ASSERT_TRUE(vorn::parsePsLine(line, p));
    // The announced count is stored as it came, so ngpus may exceed gpus.size(), and loops over
    // the GPUs must use the vector's size. The two surplus groups still have to be read past, or
    // the command would begin with their numbers.
    EXPECT_EQ(p.ngpus, 130);
    ASSERT_EQ(p.gpus.size(), static_cast<std::size_t>(VN_PS_MAXGPUS));
    EXPECT_EQ(p.gpus.back().gpuid, 127);
    EXPECT_EQ(p.command, "many");
}

TEST(PsFile, WholeFile)
{
    std::vector<vorn::lsPidInfo> procs;
    EXPECT_FALSE(vorn::readPSBuf("", procs));
    // Digits without a line end are not accepted as the port line.
    EXPECT_FALSE(vorn::readPSBuf("4242", procs));
    // The garbage line is skipped and reading goes on to process 11, while process 12, behind the
    // 0xff byte, is not taken. That leaves two entries.
    const std::string text = "4242\n" + Proc{10, 1, 10}.line() + "garbage\n" + Proc{11, 10, 10}.line() +
                             std::string("\xff", 1) + Proc{12, 10, 10}.line();
    ASSERT_TRUE(vorn::readPSBuf(text, procs));
    ASSERT_EQ(procs.size(), 2u);
    EXPECT_EQ(procs[1].pid, 11);
    std::string withNul = "4242\n" + Proc{10, 1, 10}.line();
    // Appended as a single character, because a NUL inside a C string literal would end the text
    // there.
    withNul += '\0';
    withNul += Proc{12, 10, 10}.line();
    ASSERT_TRUE(vorn::readPSBuf(withNul, procs));
    // One entry, not three: each read replaces the list instead of adding to it, and the process
    // behind the NUL is left out.
    EXPECT_EQ(procs.size(), 1u);

    int port = 0;
    // Only the first line counts; the process data after it does not disturb the port.
    EXPECT_TRUE(vorn::psPortOf("16330\n1 2 3", port));
    EXPECT_EQ(port, 16330);
    // The accepted range excludes 0 and negative numbers, and 70000 lies above the largest port,
    // 65535.
    for (const char *bad : {"", "x\n", "0\n", "70000\n", "-5\n"})
        EXPECT_FALSE(vorn::psPortOf(bad, port)) << bad;
}

// A block is a "name:id" line followed by lines of five numbers: pid, utime, stime, mem and swap.
// Lines with another shape are skipped, so "not five" and the four numbers of pid 11 add nothing.
TEST(PsFile, ContainerBlocks)
{
    std::vector<vorn::crusage> list;
    ASSERT_TRUE(vorn::readCInfoBuf("web-1:abc:def\n10 1 2 300 4\nnot five\n11 1 1 1\n12 2 3 100 1\n"
                                   "db:xyz\n20 5 5 5 5\n",
                                   list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "web-1");
    // The split is at the first colon; later colons belong to the id.
    EXPECT_EQ(list[0].id, "abc:def");
    EXPECT_EQ(list[0].pids, (std::vector<int>{10, 12}));
    EXPECT_EQ(list[0].utime, 3);
    EXPECT_EQ(list[0].stime, 5);
    EXPECT_EQ(list[0].mem, 400);
    EXPECT_EQ(list[0].swap, 5);
    EXPECT_EQ(list[1].pids, (std::vector<int>{20}));

    std::string bad;
    // Process lines need a block to belong to. Without a header the read fails, empties the list
    // left by the earlier call and hands back the offending line.
    EXPECT_FALSE(vorn::readCInfoBuf("no colon here\n10 1 2 3 4\n", list, &bad));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(bad, "no colon here");
    EXPECT_FALSE(vorn::readCInfoBuf("", list, &bad));
}

// A job of group 100 whose process 101 started a child in group 200.
const std::vector<Proc> jobProcs = {
    {100, 1, 100, 10, 20, 4000, 3000, 0, 2, 5, 6, {{0, 512, 30, 40, 1024}}, "job.sh"},
    {101, 100, 100, 1, 2, 100, 50, 0, 1, 1, 1, {{0, 256, 10, 20, 1024}, {1, 128, 5, 6, 1024}},
     "a-command-longer-than-nineteen"},
    {102, 101, 200, 3, 4, 10, 5},
    {201, 1, 200, 5, 5, 20, 10},
    {103, 100, 100, 100, 100, 100, 100, VN_PS_ZOMBIE},
    {104, 100, 100, 1000, 0, 0, 0, 0, 1, 0, 0, {}, "(vnexe)"},
    {105, 100, 100, 1000, 0, 0, 0, 0, 1, 0, 0, {}, "(12345)"},
    {1, 0, 100},
    {300, 1, 300, 9, 9, 9, 9},
};

// Group 100 is the start. Process 101 has the child 102 in group 200, which brings in that whole
// group, including 201, whose parent is 1. Process 1 is left out although its group is 100, and
// 300 is unrelated.
TEST(PsUsage, SumsTheJobsGroupsAndTheirChildren)
{
    PsEnv env;
    FakeVnps vnps(env.psFile(), lines(jobProcs) + "garbage line\n");
    int groups[] = {100};
    const jRusage *r = getJInfo_(1, groups, 0, 70000, nullptr);
    ASSERT_NE(r, nullptr);
    // The group found through 101 is walked directly after 101, before the remaining members 103
    // to 105 of the first group.
    EXPECT_EQ(pidsOf(r), (std::vector<int>{100, 101, 102, 201, 103, 104, 105}));
    EXPECT_EQ(groupsOf(r), (std::vector<int>{100, 200}));
    // The zombie 103 and the commands in parentheses, 104 and 105, are listed as pids but add
    // nothing to the sums. Counting 104 alone would raise utime from 19 to 1019.
    EXPECT_EQ(r->utime, 10 + 1 + 3 + 5);
    EXPECT_EQ(r->stime, 20 + 2 + 4 + 5);
    // mem adds up resident sizes and swap adds up proc_size.
    EXPECT_EQ(r->mem, 3000 + 50 + 5 + 10);
    EXPECT_EQ(r->swap, 4000 + 100 + 10 + 20);
    EXPECT_EQ(r->nthreads, 2 + 1 + 1 + 1);
    EXPECT_EQ(r->io, 11 + 2);
    EXPECT_EQ(r->gmem, 512 + 256 + 128);
    EXPECT_EQ(r->ncontainers, 0);
    ASSERT_EQ(r->nHosts, 1);
    const pidHostExt &h = r->pidHostExt[0];
    EXPECT_STREQ(h.hostname, "jobhost");
    // Four and not seven: the per-host list holds just the processes that were summed.
    ASSERT_EQ(h.nPids, 4);
    EXPECT_EQ(h.pidExt[1].pid, 101);
    EXPECT_EQ(h.pidExt[1].cputime, 3);
    EXPECT_EQ(h.pidExt[1].gmem, 384);
    // The command is cut to 19 characters.
    EXPECT_STREQ(h.pidExt[1].cmd, "a-command-longer-th");
    ASSERT_EQ(h.ngpus, 2);
    EXPECT_EQ(h.gpuUsage[0].gpuid, 0);
    // Usage is added per GPU over the processes: 30 + 10 on GPU 0 here, and 40 + 20 for the memory
    // access below.
    EXPECT_EQ(h.gpuUsage[0].gut, 40);
    EXPECT_EQ(h.gpuUsage[0].gmaccess, 60);
    EXPECT_EQ(h.gpuUsage[1].gut, 5);

    // One refresh request carrying the options and the top process's low
    // 16 bits.
    const auto reqs = vnps.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].opCode, 0);
    // The field has 16 bits: 70000 - 65536 leaves 4464.
    EXPECT_EQ(reqs[0].reserved, 70000 & 0xffff);

    // Within the sleep time the list in memory serves, and the result is
    // made afresh.
    r = getJInfo_(1, groups, 0, 70000, nullptr);
    ASSERT_NE(r, nullptr);
    // Still 19 and not 38, so a second call does not add to the totals of the first.
    EXPECT_EQ(r->utime, 19);
    EXPECT_EQ(vnps.requests().size(), 1u);
}

TEST(PsUsage, DeepChainOfChildrenIsWalkedWithoutRecursion)
{
    // Each process started the next in a group of its own: a walk that
    // recursed per child would run out of stack long before the end.
    PsEnv env;
    constexpr int depth = 100000;
    std::string text;
    // Process 1000 + i has parent 999 + i and a group equal to its own pid. Only group 1000 is
    // passed in, so each further process is reachable solely through its parent.
    for (int i = 0; i < depth; ++i)
        text += Proc{1000 + i, i == 0 ? 1 : 999 + i, 1000 + i, 1}.line();
    FakeVnps vnps(env.psFile(), text);
    int groups[] = {1000};
    const jRusage *r = getJInfo_(1, groups, 0, 1000, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->npids, depth);
    EXPECT_EQ(r->npgids, depth);
    // Each process carries a utime of 1, so the sum shows that none was missed or counted twice.
    EXPECT_EQ(r->utime, depth);
    EXPECT_EQ(r->pidInfo[depth - 1].pid, 1000 + depth - 1);
}

TEST(PsUsage, FileTooLargeForMemoryFailsTheCall)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "no address-space limit under the address sanitizer";
    PsEnv env;
    std::string text;
    // A line has at least 44 characters, so the file is above eight million bytes, against the
    // 4194304 given to the limit below.
    for (int i = 0; i < 200000; ++i)
        text += Proc{1000 + i, 1, 1000, 1}.line();
    FakeVnps vnps(env.psFile(), text);
    text.clear();
    // clear() alone keeps the capacity; this asks for the buffer itself to be released before the
    // child is started.
    text.shrink_to_fit();
    // The limit applies to a whole process, so it is set in a child. The results stay apart: 100
    // means the limit could not be set, 1 that the call succeeded against expectation, 0 that it
    // returned null.
    const int status = vorn::test::runInChild([] {
        if (!vorn::test::limitAddressSpace(4u << 20))
            return 100;
        int groups[] = {1000};
        return getJInfo_(1, groups, 0, 1000, nullptr) == nullptr ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(PsUsage, ForcedRefreshReadsTheNewFile)
{
    PsEnv env;
    FakeVnps vnps(env.psFile(), Proc{100, 1, 100, 1}.line(), VnpsMode::Echo, Proc{100, 1, 100, 5}.line());
    int groups[] = {100};
    const jRusage *r = getJInfo_(1, groups, 0, 100, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->utime, 5);  // the daemon rewrote its file before answering
    vnps.rewrite(Proc{100, 1, 100, 9}.line());
    r = getJInfo_(1, groups, VN_PS_FORCE_UPDATE, 100, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->utime, 5);
    const auto reqs = vnps.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].opCode, VN_PS_FORCE_UPDATE);
}

struct SleepCase {
    const char *name;
    // Null stands for an unset variable.
    const char *value;
    std::size_t requests;  // after two calls in a row
};

class PsSleepTime : public ::testing::TestWithParam<SleepCase> {};

TEST_P(PsSleepTime, RefreshesOfTwoCallsInARow)
{
    PsEnv env(GetParam().value);
    FakeVnps vnps(env.psFile(), Proc{100, 1, 100}.line());
    int groups[] = {100};
    ASSERT_NE(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
    ASSERT_NE(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
    // One request means that the second call was served from memory. Zero keeps nothing, so both
    // calls ask; "-5" and "soon" give the same count as no setting at all.
    EXPECT_EQ(vnps.requests().size(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Values, PsSleepTime,
                         ::testing::Values(SleepCase{"Default", nullptr, 1}, SleepCase{"Negative", "-5", 1},
                                           SleepCase{"Zero", "0", 2}, SleepCase{"NotANumber", "soon", 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PsUsage, StaleProcessAsksForItsGroup)
{
    PsEnv env;
    Proc stale{100, 1, 100, 1};
    // The -1 marks the entry as stale; the other process lines here carry 128.
    stale.stack = -1;
    FakeVnps vnps(env.psFile(), stale.line());
    int groups[] = {100};
    EXPECT_EQ(getJInfo_(1, groups, 0, 500, nullptr), nullptr);
    const auto reqs = vnps.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].reserved, 500);
    // The first request names the top process 500. As the group's only process is stale, the
    // client asks once more, forced and naming group 100, and gives up when the entry is still
    // stale.
    EXPECT_EQ(reqs[1].opCode, VN_PS_FORCE_UPDATE);
    EXPECT_EQ(reqs[1].reserved, 100);
}

TEST(PsUsage, PeriodicOnlyDoesNotRetryEarly)
{
    PsEnv env;
    // Set after PsEnv, whose constructor removes it, and before the first call, which reads it.
    setenv("VN_PS_SLEEPTIME_UPDATE", "Y", 1);
    FakeVnps vnps(env.psFile(), Proc{300, 1, 300}.line());
    int groups[] = {100};
    EXPECT_EQ(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
    // Group 100 is not in the file, yet no second, forced request goes out as it does for the
    // stale process above.
    EXPECT_EQ(vnps.requests().size(), 1u);
}

// A child that sleeps until killed, in a process group of its own when asked.
pid_t sleeper(bool ownGroup)
{
    // The child never exits by itself, so the caller has to kill it and wait for it.
    const pid_t p = fork();
    if (p == 0) {
        if (ownGroup)
            setpgid(0, 0);
        for (;;)
            pause();
    }
    // Made in the parent as well as in the child, because either may run first after the fork.
    // Whoever comes second changes nothing, and the group exists by the time the pid is returned.
    if (ownGroup)
        setpgid(p, p);
    return p;
}

TEST(PsUsage, ProcessesEscapedIntoTheCgroupAreAdded)
{
    PsEnv env;
    const pid_t escaped = sleeper(true);
    const pid_t inGroup = sleeper(false);
    // The directory name ends in 500, the top process passed to the call below.
    mkdir(env.cgroup("qel.7.500").c_str(), 0755);
    // The 0 is no usable pid and must be passed over. The second sleeper shares this test's group,
    // which is in the list given to the call, so it does not count as escaped.
    writeFile(env.cgroup("qel.7.500/cgroup.procs"),
              "0\n" + std::to_string(escaped) + "\n" + std::to_string(inGroup) + "\n");
    FakeVnps vnps(env.psFile(), Proc{500, 1, 100, 1}.line());
    int groups[] = {100, static_cast<int>(getpgrp())};
    const jRusage *r = getJInfo_(2, groups, 0, 500, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(groupsOf(r), (std::vector<int>{100, escaped}));
    ASSERT_EQ(r->npids, 2);
    EXPECT_EQ(r->pidInfo[1].pid, escaped);
    // The sleeper's real parent is this test, but an entry made from the cgroup reports 1 as
    // parent and 0 as job.
    EXPECT_EQ(r->pidInfo[1].ppid, 1);
    EXPECT_EQ(r->pidInfo[1].pgid, escaped);
    EXPECT_EQ(r->pidInfo[1].jobid, 0);
    // The added process brings no usage; the 1 comes from process 500.
    EXPECT_EQ(r->utime, 1);
    for (pid_t p : {escaped, inGroup}) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}

TEST(PsUsage, EscapedProcessAloneIsFound)
{
    PsEnv env;
    const pid_t escaped = sleeper(true);
    mkdir(env.cgroup("qel.7.500").c_str(), 0755);
    writeFile(env.cgroup("qel.7.500/cgroup.procs"), std::to_string(escaped) + "\n");
    FakeVnps vnps(env.psFile(), "");
    // The base table is filled before the client's own fill, which must keep
    // the cgroup root of the environment.
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    int groups[] = {100};
    const jRusage *r = getJInfo_(1, groups, 0, 500, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(groupsOf(r), (std::vector<int>{escaped}));
    // Neither the daemon's file nor group 100 has a process, but the escaped one is enough for a
    // result, so no forced retry follows.
    EXPECT_EQ(vnps.requests().size(), 1u);
    kill(escaped, SIGKILL);
    waitpid(escaped, nullptr, 0);
}

const std::vector<Proc> containerProcs = {{100, 1, 100, 1}, {301, 1, 300, 2}, {302, 301, 300, 4}};

// The block is named "jobctr-7" while the caller passes "ctr-7": the file carries the caller's
// name behind "job". The block "other" must not match, though it lists process 100.
TEST(PsContainer, ContainerProcessesBringTheirGroups)
{
    PsEnv env;
    env.containers("other:zzz\n100 0 0 0 0\njobctr-7:abc123\n301 1 2 3 4\n");
    FakeVnps vnps(env.psFile(), lines(containerProcs));
    int groups[] = {100};
    const jRusage *r = getJInfo_(1, groups, 0, 100, "ctr-7");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(groupsOf(r), (std::vector<int>{100, 300}));
    // The container lists 301 alone, but its group 300 is taken whole, so 302 counts too: 1 + 2 +
    // 4.
    EXPECT_EQ(r->utime, 7);
    ASSERT_EQ(r->ncontainers, 1);
    EXPECT_STREQ(r->containers[0].id, "abc123");
    // No container name: the caller's groups alone.
    r = getJInfo_(1, groups, 0, 100, "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(groupsOf(r), (std::vector<int>{100}));
    EXPECT_EQ(r->ncontainers, 0);
}

TEST(PsContainer, SwitchedOff)
{
    PsEnv env;
    // Set after PsEnv, which clears the variable. The container file is fresh and would match, so
    // the switch is the only reason for its absence from the result.
    setenv("ENABLE_CONTAINER_RUSAGE", "N", 1);
    env.containers("jobctr-7:abc123\n301 1 2 3 4\n");
    FakeVnps vnps(env.psFile(), lines(containerProcs));
    int groups[] = {100};
    const jRusage *r = getJInfo_(1, groups, 0, 100, "ctr-7");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(groupsOf(r), (std::vector<int>{100}));
    EXPECT_EQ(r->ncontainers, 0);
}

// PsEnv gets a null sleep time here, because the usual 1000 is the longer of the two periods and
// would keep a file of 60 seconds valid.
TEST(PsContainer, OldFileLeavesThePreviousList)
{
    // The file lives for the longer of the interval and the sleep time.
    PsEnv env(nullptr);
    env.containers("jobctr-7:abc123\n301 1 2 3 4\n");
    FakeVnps vnps(env.psFile(), lines(containerProcs));
    int groups[] = {100};
    ASSERT_NE(getJInfo_(1, groups, 0, 100, "ctr-7"), nullptr);
    // Older than the 30 seconds of the default interval: not read.
    env.containers("jobctr-7:new999\n302 1 2 3 4\n", 60);
    // Forced, because an ordinary call could be answered from memory and would not show whether
    // the old file was passed over.
    const jRusage *r = getJInfo_(1, groups, VN_PS_FORCE_UPDATE, 100, "ctr-7");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->ncontainers, 1);
    EXPECT_STREQ(r->containers[0].id, "abc123");
    // The same text with a current time is accepted, so it was the age and not the content that
    // kept it out before.
    env.containers("jobctr-7:new999\n302 1 2 3 4\n");
    r = getJInfo_(1, groups, VN_PS_FORCE_UPDATE, 100, "ctr-7");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->containers[0].id, "new999");
}

TEST(PsContainer, OldFileIsNeverRead)
{
    // The file lives for the longer of the interval and the sleep time.
    PsEnv env(nullptr);
    env.containers("jobctr-7:abc123\n301 1 2 3 4\n", 60);
    FakeVnps vnps(env.psFile(), lines(containerProcs));
    int groups[] = {100};
    const jRusage *r = getJInfo_(1, groups, 0, 100, "ctr-7");
    ASSERT_NE(r, nullptr);
    // No earlier list exists to fall back on, so the result covers the caller's group alone.
    EXPECT_EQ(r->ncontainers, 0);
    EXPECT_EQ(groupsOf(r), (std::vector<int>{100}));
}

TEST(PsDaemon, WrongServerIsRefused)
{
    PsEnv env;
    FakeVnps vnps(env.psFile(), Proc{100, 1, 100}.line(), VnpsMode::WrongRef);
    int groups[] = {100};
    EXPECT_EQ(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
    // The wrong reference ends the call at once, without a second request.
    EXPECT_EQ(vnps.requests().size(), 1u);
}

TEST(PsDaemon, RefusedConnection)
{
    PsEnv env;
    FakeVnps vnps(env.psFile(), Proc{100, 1, 100}.line(), VnpsMode::Refuse);
    int groups[] = {100};
    // Cleared first, so that the code checked below can only come from this call.
    vnerrno = 0;
    EXPECT_EQ(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
    EXPECT_EQ(vnerrno, VNERR_CONN_SYS);
}

TEST(PsDaemon, SilentDaemonTimesOutSlow)
{
    PsEnv env;
    FakeVnps vnps(env.psFile(), Proc{100, 1, 100}.line(), VnpsMode::Silent);
    int groups[] = {100};
    EXPECT_EQ(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
}

// Files a daemon running as root would never leave: each is refused.
struct FileCase {
    const char *name;
    void (*spoil)(const std::string &path);
};

class PsUntrustedFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(PsUntrustedFile, IsNotUsed)
{
    PsEnv env;
    FakeVnps vnps(env.psFile(), Proc{100, 1, 100}.line());
    GetParam().spoil(env.psFile());
    int groups[] = {100};
    vnerrno = 0;
    EXPECT_EQ(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
    // The file is checked before anything is sent: no request reaches the port it names.
    EXPECT_TRUE(vnps.requests().empty());
}

// Each case departs from a good file in one respect. 0664 and 0646 add a single write bit to 0644,
// and NoPort restores 0644 so that only the missing port number can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Files, PsUntrustedFile,
    ::testing::Values(
        FileCase{"Link",
                 [](const std::string &p) {
                     // The content stays intact and readable under the new name, so only the
                     // symbolic link can be what is refused.
                     rename(p.c_str(), (p + ".real").c_str());
                     symlink((p + ".real").c_str(), p.c_str());
                 }},
        FileCase{"GroupWritable", [](const std::string &p) { chmod(p.c_str(), 0664); }},
        FileCase{"OthersWritable", [](const std::string &p) { chmod(p.c_str(), 0646); }},
        FileCase{"Fifo",
                 [](const std::string &p) {
                     // A plain blocking open of a FIFO for reading waits for a writer, and none
                     // ever comes, so the client must turn it down without hanging.
                     unlink(p.c_str());
                     mkfifo(p.c_str(), 0644);
                 }},
        FileCase{"Missing", [](const std::string &p) { unlink(p.c_str()); }},
        FileCase{"NoPort", [](const std::string &p) { writeFile(p, "port\n"); chmod(p.c_str(), 0644); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PsDaemon, UntrustedFileSetsTheFileError)
{
    PsEnv env;
    FakeVnps vnps(env.psFile(), Proc{100, 1, 100}.line());
    chmod(env.psFile().c_str(), 0666);
    int groups[] = {100};
    vnerrno = 0;
    EXPECT_EQ(getJInfo_(1, groups, 0, 100, nullptr), nullptr);
    // A different code from that of a refused connection, so a caller can tell a bad file from a
    // daemon that is not there.
    EXPECT_EQ(vnerrno, VNERR_FILE_SYS);
}

}  // namespace

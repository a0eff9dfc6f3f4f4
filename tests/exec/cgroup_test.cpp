// Cgroup control on version 1 and version 2 trees made in temporary
// directories: set-up, limits, removal, the sweep, the kill of the processes
// left in a job's cgroup, and the control mask. Every scenario runs in its
// own process (the sweep counter and the parameter tables live for the whole
// process).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/support/logcapture.h"
#include "core/support/memory_limit.h"
#include "core/support/tempdir.h"
#include "exec/support/cgrouptree.h"
#include "exec/support/ptys.h"
#include "vorn/cgroup.h"
#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/params.h"

namespace {

using vorn::test::CgroupTree;
using vorn::test::exists;
using vorn::test::makeTree;
using vorn::test::Ptys;
using vorn::test::PtsDevice;
using vorn::test::ptsDevices;
using vorn::test::readFile;
using vorn::test::writeFile;

// The parser searches for case-sensitive substrings, so "cpumem" sets two bits while "CPU" sets
// none. Null and empty text both give 0, and "remove" overrides whatever else the text names, so
// "remove cpu" does not carry the CPU bit.
TEST(CgroupMask, TextToMask)
{
    const struct {
        const char *text;
        int mask;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"cpu", VN_CGROUP_CPU},
        {"cpumem", VN_CGROUP_CPU | VN_CGROUP_MEM},  // substrings, not words
        {"gpu acct", VN_CGROUP_GPU | VN_CGROUP_ACCT},
        {"cpu mem gpu acct", 15},
        {"remove cpu", VN_CGROUP_REMOVE},  // remove stands alone
        {"CPU", 0},
        {"none", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cgroup_str2int(c.text), c.mask) << (c.text ? c.text : "(null)");
}

// The words come out in a fixed order, cpu, mem, gpu, acct, separated by single spaces. The remove
// bit hides the others here too, and a mask with no known bit, such as 0 or 16, gives an empty
// string rather than null.
TEST(CgroupMask, MaskToText)
{
    const struct {
        int mask;
        const char *text;
    } cases[] = {
        {0, ""},
        {VN_CGROUP_CPU | VN_CGROUP_MEM, "cpu mem"},
        {15, "cpu mem gpu acct"},
        {VN_CGROUP_ACCT, "acct"},
        {VN_CGROUP_REMOVE | VN_CGROUP_CPU, "remove"},
        {16, ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(cgroup_int2str(c.mask), c.text) << c.mask;
}

// The parameter table takes CGROUP_ROOT from the environment once per
// process, so each layout is its own scenario.
class CgroupLayout : public ::testing::TestWithParam<int> {};

// Parameter 0 stands for a tree with neither layout. Even then cgroupversion has to fill in the
// root, because building a std::string from the null that root starts with is undefined.
TEST_P(CgroupLayout, VersionFromTheRoot)
{
    CgroupTree tree(GetParam());
    const char *root = nullptr;
    EXPECT_EQ(cgroupversion(&root), GetParam());
    EXPECT_EQ(std::string(root), tree.root());
}

// In the version 1 layout the path is the hierarchy, then vorn, the job and the process id.
// vnConstrainMem takes no job and files the process under vnexe instead.
TEST(CgroupMemory, Version1CreatesLimitsAndAddsTheProcess)
{
    CgroupTree tree(1);
    // The limit 1ull << 33 is 8589934592, more than 32 bits can hold, so a limit cut to 32 bits on
    // its way to the file would show up here as 0.
    EXPECT_EQ(tree.write([] { return vnSConstrainMem("123", 1ull << 33, 4242, VN_CGROUP_MEM); }), 0);
    EXPECT_EQ(readFile(tree.path("memory/vorn/123/4242/memory.limit_in_bytes")), "8589934592\n");
    EXPECT_EQ(readFile(tree.path("memory/vorn/123/4242/tasks")), "4242\n");

    EXPECT_EQ(tree.write([] { return vnConstrainMem(4096, 77, VN_CGROUP_MEM); }), 0);
    EXPECT_EQ(readFile(tree.path("memory/vorn/vnexe/77/memory.limit_in_bytes")), "4096\n");

    // Without "mem" in the mask nothing is made.
    EXPECT_EQ(tree.write([] { return vnSConstrainMem("124", 4096, 1, VN_CGROUP_CPU); }), 0);
    EXPECT_FALSE(exists(tree.path("memory/vorn/124")));
}

// Version 2 has one directory for each job and process, named qel.<job>.<process>, which memory
// and CPU control share. That is why the memory removal returns 0 and leaves it in place: deleting
// it would take away the CPU side as well.
TEST(CgroupMemory, Version2UsesTheProcessDirectory)
{
    CgroupTree tree(2);
    EXPECT_EQ(tree.write([] { return vnSConstrainMem("123", 1048576, 4242, VN_CGROUP_MEM); }), 0);
    EXPECT_EQ(readFile(tree.path("qel.123.4242/memory.max")), "1048576\n");
    EXPECT_EQ(readFile(tree.path("qel.123.4242/cgroup.procs")), "4242\n");
    // The memory removal leaves the shared directory to the CPU removal.
    EXPECT_EQ(tree.write([] { return vnSRemoveCgroupMem("123", 4242, VN_CGROUP_MEM); }), 0);
    EXPECT_TRUE(exists(tree.path("qel.123.4242")));
}

// Removing the process directory also removes the job directory above it once that is empty. vnexe
// is the exception, since it is the common parent for processes without a job and has to outlive
// each of them. A second removal of the same process finds nothing and reports -1.
TEST(CgroupMemory, RemovalTakesTheJobDirectoryButKeepsVnexe)
{
    CgroupTree tree(1);
    makeTree(tree.root(), "memory/vorn/123/4242");
    makeTree(tree.root(), "memory/vorn/vnexe/77");
    EXPECT_EQ(tree.write([] { return vnSRemoveCgroupMem("123", 4242, VN_CGROUP_MEM); }), 0);
    EXPECT_FALSE(exists(tree.path("memory/vorn/123")));
    EXPECT_EQ(tree.write([] { return vnRemoveCgroupMem(77, VN_CGROUP_MEM); }), 0);
    EXPECT_FALSE(exists(tree.path("memory/vorn/vnexe/77")));
    EXPECT_TRUE(exists(tree.path("memory/vorn/vnexe")));
    // Nothing left to remove.
    EXPECT_EQ(tree.write([] { return vnSRemoveCgroupMem("123", 4242, VN_CGROUP_MEM); }), -1);
}

// One set of arguments for vnConstrainCPU with the file contents expected from both layouts. A
// null expectation means that the file must not exist, which is stricter than not checking it.
struct CpuCase {
    const char *name;
    int mask;
    int numCPUs;
    int maxJobs;
    int jobSlots;
    const char *shares;  // null: no file
    const char *period;
    const char *quota;
    const char *v2Max;
};

// The numbers follow from slots divided by maxJobs. For Slots that is 2/8: shares are 1024 * 2/8 =
// 256 and the quota is 100000 * 16 CPUs * 2/8 = 400000. For Wide it is 64/1: shares are 65536 and
// the quota is 100000 * 512 * 64 = 3276800000, above the signed 32-bit maximum of 2147483647.
// AccountingOnly has maxJobs 0, which is accepted because no share is worked out without the CPU
// bit.
const CpuCase cpuCases[] = {
    {"Slots", VN_CGROUP_CPU, 16, 8, 2, "256\n", "100000\n", "400000\n", "400000 100000\n"},
    // The quota passes the 32-bit range and is written in full.
    {"Wide", VN_CGROUP_CPU, 512, 1, 64, "65536\n", "100000\n", "3276800000\n", "3276800000 100000\n"},
    {"AccountingOnly", VN_CGROUP_ACCT, 16, 0, 2, nullptr, nullptr, nullptr, nullptr},
};

class CgroupCpuLimits : public ::testing::TestWithParam<CpuCase> {};

// The process is added to tasks whatever the mask, so accounting works without limits. Only the
// three limit files depend on the CPU bit.
TEST_P(CgroupCpuLimits, Version1SharesPeriodAndQuota)
{
    const CpuCase &c = GetParam();
    CgroupTree tree(1);
    EXPECT_EQ(tree.write([&] { return vnConstrainCPU("55", c.numCPUs, c.maxJobs, c.jobSlots, 900, c.mask); }), 0);
    const std::string dir = tree.path("cpu,cpuacct/vorn/55/900/");
    EXPECT_EQ(readFile(dir + "tasks"), "900\n");
    const struct {
        const char *file;
        const char *want;
    } files[] = {{"cpu.shares", c.shares}, {"cpu.cfs_period_us", c.period}, {"cpu.cfs_quota_us", c.quota}};
    // A null expectation is tested by the file's absence, because an unwanted limit file would
    // mean that an accounting-only job was being throttled.
    for (const auto &f : files) {
        if (f.want == nullptr)
            EXPECT_FALSE(exists(dir + f.file)) << f.file;
        else
            EXPECT_EQ(readFile(dir + f.file), f.want) << f.file;
    }
}

// Version 2 puts both values in one file, quota first and then period, so the Slots row reads
// "400000 100000". There is no expectation for shares in this layout.
TEST_P(CgroupCpuLimits, Version2CpuMax)
{
    const CpuCase &c = GetParam();
    CgroupTree tree(2);
    EXPECT_EQ(tree.write([&] { return vnConstrainCPU("55", c.numCPUs, c.maxJobs, c.jobSlots, 900, c.mask); }), 0);
    EXPECT_EQ(readFile(tree.path("qel.55.900/cgroup.procs")), "900\n");
    if (c.v2Max == nullptr)
        EXPECT_FALSE(exists(tree.path("qel.55.900/cpu.max")));
    else
        EXPECT_EQ(readFile(tree.path("qel.55.900/cpu.max")), c.v2Max);
}

// The generator turns the name field into part of the test name, so each row's name must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CgroupCpuLimits, ::testing::ValuesIn(cpuCases),
                         [](const ::testing::TestParamInfo<CpuCase> &info) { return std::string(info.param.name); });

// The limits divide by the number of allowed jobs, so zero and negative values have to be refused
// before any directory is made. Otherwise a failed set-up would leave an empty cgroup behind. Both
// layouts' paths are checked on each run, and the one that does not apply is simply absent.
TEST_P(CgroupLayout, NoJobsAllowedFailsBeforeAnythingIsMade)
{
    if (GetParam() == 0)
        GTEST_SKIP() << "no layout to write";
    CgroupTree tree(GetParam());
    for (int maxJobs : {0, -3})
        EXPECT_EQ(tree.write([&] { return vnConstrainCPU("55", 16, maxJobs, 2, 900, VN_CGROUP_CPU); }), -1);
    EXPECT_FALSE(exists(tree.path("cpu,cpuacct/vorn")));
    EXPECT_FALSE(exists(tree.path("qel.55.900")));
}

// The tree has only a memory hierarchy. The set-up may create directories below a hierarchy but
// must not make up the hierarchy itself: on a real host that would be a plain directory that
// controls nothing, and the call would seem to succeed.
TEST(CgroupCpu, MissingHierarchyIsNotCreated)
{
    CgroupTree tree(1, {"memory"});
    EXPECT_EQ(tree.write([] { return vnConstrainCPU("55", 16, 8, 2, 900, VN_CGROUP_CPU); }), -1);
    EXPECT_FALSE(exists(tree.path("cpu,cpuacct")));
}

// The accounting bit alone is enough for the removal, since CPU control and accounting share the
// cpu,cpuacct hierarchy.
TEST(CgroupCpu, Version1RemovalTakesTheJobToo)
{
    CgroupTree tree(1);
    makeTree(tree.root(), "cpu,cpuacct/vorn/55/900");
    EXPECT_EQ(tree.write([] { return vnRmCgroupCPU("55", 900, VN_CGROUP_ACCT); }), 0);
    EXPECT_FALSE(exists(tree.path("cpu,cpuacct/vorn/55")));
}

// The first call deletes the directory that the memory removal leaves alone, and repeating it
// reports -1 because nothing is left.
TEST(CgroupCpu, Version2RemovalTakesTheProcessDirectory)
{
    CgroupTree tree(2);
    makeTree(tree.root(), "qel.55.900");
    EXPECT_EQ(tree.write([] { return vnRmCgroupCPU("55", 900, VN_CGROUP_CPU); }), 0);
    EXPECT_FALSE(exists(tree.path("qel.55.900")));
    EXPECT_EQ(tree.write([] { return vnRmCgroupCPU("55", 900, VN_CGROUP_CPU); }), -1);
}

// The job id becomes part of a path, so an id that is null, empty, a dot name or contains a slash
// could point outside the job's own place in the tree. Set-up and removal both have to refuse it,
// as a removal with such an id could delete a directory that belongs to something else.
TEST_P(CgroupLayout, JobIdsLeavingTheTreeAreRefused)
{
    const char *const bad[] = {nullptr, "", ".", "..", "a/b", "../escape", "/abs"};
    {
        const int v = GetParam();
        if (v == 0)
            GTEST_SKIP() << "no layout to write";
        CgroupTree tree(v);
        // Without a gpu.yaml vnConstrainGPU returns -1 whatever the job id, so a file is written
        // before the loop.
        writeFile(tree.conf() + "/gpu.yaml", "gpuconf: []\n");
        for (const char *job : bad) {
            const std::string label = job ? job : "(null)";
            EXPECT_EQ(tree.write([&] { return vnSConstrainMem(job, 4096, 7, VN_CGROUP_MEM); }), -1) << label;
            EXPECT_EQ(tree.write([&] { return vnConstrainCPU(job, 4, 4, 1, 7, VN_CGROUP_CPU); }), -1) << label;
            EXPECT_EQ(tree.write([&] { return vnRmCgroupCPU(job, 7, VN_CGROUP_CPU); }), -1) << label;
            EXPECT_EQ(tree.write([&] { return vnConstrainGPU(job, 0, nullptr, 7, VN_CGROUP_GPU); }), -1) << label;
            EXPECT_EQ(tree.write([&] { return vnRmCgroupGPU(job, 7, VN_CGROUP_GPU); }), -1) << label;
            // The memory removal is checked on version 1 only, because on version 2 it leaves the
            // shared directory alone and has no path of its own to delete.
            if (v == 1) {
                EXPECT_EQ(tree.write([&] { return vnSRemoveCgroupMem(job, 7, VN_CGROUP_MEM); }), -1) << label;
            }
        }
        EXPECT_FALSE(exists(tree.dir().file("escape")));
        EXPECT_FALSE(exists(tree.path("qel.")));
        EXPECT_FALSE(exists(tree.path("memory/vorn/a")));
    }
}

// These values apply to every TEST_P of CgroupLayout. Value 0 matters only to VersionFromTheRoot;
// the tests that write into a layout skip it.
INSTANTIATE_TEST_SUITE_P(Versions, CgroupLayout, ::testing::Values(0, 1, 2));

// The first 100 set-ups leave old directories alone and the 101st sweeps. The 50 memory calls and
// 50 CPU calls bring the shared counter to 100, so 31/1 must still be there before the last call.
// This relies on the counter starting at zero, so no other set-up may run earlier in the same
// process.
TEST(CgroupSweep, EveryHundredAndFirstSetUpSweepsVersion1)
{
    CgroupTree tree(1);
    const std::string top = "cpu,cpuacct/vorn/";
    makeTree(tree.root(), top + "31/1");         // empty: goes, and its job with it
    makeTree(tree.root(), top + "32/1");         // still holds a process: stays
    makeTree(tree.root(), top + "32/2");         // empty: goes, the job stays
    // A process id in cgroup.procs is what marks a directory as in use. It protects 32/1, and
    // through it job 32, while its neighbour 32/2 goes.
    writeFile(tree.path(top + "32/1/cgroup.procs"), "4711\n");
    makeTree(tree.root(), top + "vnexe/3");      // goes, vnexe stays
    makeTree(tree.root(), top + "other/4");      // not a job: stays
    makeTree(tree.root(), top + "33/name");      // not a process: stays

    // Memory and CPU set-ups count towards the same sweep.
    for (int call = 1; call <= 50; ++call)
        ASSERT_EQ(tree.write([&] { return vnSConstrainMem("40", 4096, call, VN_CGROUP_MEM); }), 0);
    for (int call = 51; call <= 100; ++call)
        ASSERT_EQ(tree.write([&] { return vnConstrainCPU("40", 4, 4, 1, call, VN_CGROUP_ACCT); }), 0);
    EXPECT_TRUE(exists(tree.path(top + "31/1")));

    ASSERT_EQ(tree.write([] { return vnConstrainCPU("40", 4, 4, 1, 101, VN_CGROUP_ACCT); }), 0);
    EXPECT_FALSE(exists(tree.path(top + "31")));
    EXPECT_TRUE(exists(tree.path(top + "32/1")));
    EXPECT_FALSE(exists(tree.path(top + "32/2")));
    EXPECT_FALSE(exists(tree.path(top + "vnexe/3")));
    EXPECT_TRUE(exists(tree.path(top + "vnexe")));
    EXPECT_TRUE(exists(tree.path(top + "other/4")));
    EXPECT_TRUE(exists(tree.path(top + "33/name")));
}

// On a unified tree the sweep works among directories that belong to others, so it may take only
// those named in the qel form. system.slice has no processes listed either and must survive on its
// name alone.
TEST(CgroupSweep, Version2RemovesEmptyJobDirectories)
{
    CgroupTree tree(2);
    makeTree(tree.root(), "qel.9.9");
    makeTree(tree.root(), "qel.8.8");
    writeFile(tree.path("qel.8.8/cgroup.procs"), "4711\n");
    makeTree(tree.root(), "system.slice");
    for (int call = 1; call <= 100; ++call)
        ASSERT_EQ(tree.write([&] { return vnConstrainCPU("40", 4, 4, 1, call, VN_CGROUP_ACCT); }), 0);
    EXPECT_TRUE(exists(tree.path("qel.9.9")));
    ASSERT_EQ(tree.write([] { return vnConstrainCPU("40", 4, 4, 1, 101, VN_CGROUP_ACCT); }), 0);
    EXPECT_FALSE(exists(tree.path("qel.9.9")));
    EXPECT_TRUE(exists(tree.path("qel.8.8")));
    EXPECT_TRUE(exists(tree.path("system.slice")));
}

// Children that sleep until killed, in the test's own process group.
std::vector<pid_t> sleepers(int n)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        const pid_t p = fork();
        if (p == 0) {
            // pause returns after a handled signal, so the loop keeps the child here. If it left
            // the loop, it would go on running the test's code as a second copy.
            for (;;)
                pause();
        }
        pids.push_back(p);
    }
    return pids;
}

std::string procsText(const std::vector<pid_t> &pids)
{
    // A process outside the reader's pid namespace shows as 0, and the
    // caller itself may be listed.
    std::string text = "0\n" + std::to_string(getpid()) + "\n";
    for (pid_t p : pids)
        text += std::to_string(p) + "\n";
    return text;
}

// Reaps each child and checks that SIGKILL ended it. waitpid blocks, so a child that was never
// signalled makes the test hang instead of fail. WTERMSIG has a meaning only once WIFSIGNALED is
// true, hence the order of the two.
void expectKilled(const std::vector<pid_t> &pids)
{
    for (pid_t p : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << p;
    }
}

// The number 3000 names the cgroup directory and is not itself in the list. The job id 12 is not
// passed, so the kill has to find the directory from the process id alone.
TEST(CgroupKill, Version1KillsOnlyTheListedChildren)
{
    CgroupTree tree(1);
    const std::vector<pid_t> kids = sleepers(2);
    makeTree(tree.root(), "cpu,cpuacct/vorn/12/3000");
    writeFile(tree.path("cpu,cpuacct/vorn/12/3000/cgroup.procs"), procsText(kids));
    // The capture has to exist before the kill, as the messages checked below are logged during
    // that call.
    vorn::test::LogCapture log;
    tree.write([] {
        vnKillAllProcsInCgroups(3000, LOG_INFO);
        return 0;
    });
    expectKilled(kids);
    for (pid_t p : kids)
        EXPECT_TRUE(log.has("In task process <3000>, escaped process <" + std::to_string(p) + "> killed", LOG_INFO));
    // The test's own process id is in the list, so it must be passed over: reaching this line
    // shows that it was not killed, and the log must not claim that it was.
    EXPECT_FALSE(log.has("escaped process <" + std::to_string(getpid()) + ">"));
}

// The second directory ends in 30001, which begins with 3000. Matching by prefix instead of the
// whole number would kill another job's processes.
TEST(CgroupKill, Version2FindsTheJobDirectoryByTopProcess)
{
    CgroupTree tree(2);
    const std::vector<pid_t> kids = sleepers(1);
    const std::vector<pid_t> others = sleepers(1);
    makeTree(tree.root(), "qel.12.3000");
    makeTree(tree.root(), "qel.13.30001");
    writeFile(tree.path("qel.12.3000/cgroup.procs"), procsText(kids));
    writeFile(tree.path("qel.13.30001/cgroup.procs"), procsText(others));
    tree.write([] {
        vnKillAllProcsInCgroups(3000, LOG_INFO);
        return 0;
    });
    expectKilled(kids);
    // With WNOHANG a result of 0 means that the child is still running. It is then killed and
    // reaped here, since nothing else would end it.
    EXPECT_EQ(waitpid(others[0], nullptr, WNOHANG), 0);
    kill(others[0], SIGKILL);
    waitpid(others[0], nullptr, 0);
}

// Of the seven lines three count: 12, 34 (the text after the number is ignored) and 56, which has
// no newline at the end. 0, -5 and abc are dropped, and so is the line of 200 nines, which fits no
// process id and must not break the reading of the line after it.
TEST(CgroupProcesses, ListsOnlyPositivePids)
{
    CgroupTree tree(1);
    makeTree(tree.root(), "cpu,cpuacct/vorn/vnexe/77");
    writeFile(tree.path("cpu,cpuacct/vorn/vnexe/77/cgroup.procs"),
              "12\n0\n-5\nabc\n34 trailing\n" + std::string(200, '9') + "\n56");
    int *pids = nullptr;
    ASSERT_EQ(findPSfromCgroup(77, &pids), 3);
    EXPECT_EQ(std::vector<int>(pids, pids + 3), (std::vector<int>{12, 34, 56}));
    // The caller owns the array and releases it with free. An unknown process, process 0 and a
    // null output pointer all give a count of 0, not an error.
    free(pids);
    EXPECT_EQ(findPSfromCgroup(78, &pids), 0);
    EXPECT_EQ(findPSfromCgroup(0, &pids), 0);
    EXPECT_EQ(findPSfromCgroup(77, nullptr), 0);
}

TEST(CgroupProcesses, NeedsTheCpuOrAccountingSwitch)
{
    unsetenv("CGROUP_CPU");
    CgroupTree tree(2);
    unsetenv("CGROUP_CPU");
    // The table keeps a value it has already loaded, so unsetting the environment variable is not
    // enough. The stored value is freed and set to null so that the switch reads as unset.
    free(genParams_[CGROUP_CPU].paramValue);
    genParams_[CGROUP_CPU].paramValue = nullptr;
    // The directory and its process id are valid, so the count of 0 can only come from the missing
    // switch.
    makeTree(tree.root(), "qel.1.77");
    writeFile(tree.path("qel.1.77/cgroup.procs"), "12\n");
    int *pids = nullptr;
    EXPECT_EQ(findPSfromCgroup(77, &pids), 0);
}

// Writes a configuration with one vendor. The device listing takes its directory and name prefix
// from first_device. The quotes keep a value such as "0" a string in YAML, and discovery_file
// names the configuration directory because that path is known to exist.
void gpuYaml(const CgroupTree &tree, const std::string &firstDevice)
{
    writeFile(tree.conf() + "/gpu.yaml", "gpuconf:\n"
                                         "  - vendor: acme\n"
                                         "    discovery_file: " + tree.conf() + "\n"
                                         "    first_device: \"" + firstDevice + "\"\n");
}

// Pseudo-terminals stand in for GPUs, since they are real character devices that a test can open
// without privileges. Ids are positions in the device list. With devices 136:0, 136:1 and 136:2
// and id 1 granted, the denials are "c 136:0 rwm" and "c 136:2 rwm".
TEST(CgroupGpu, DeniesTheDevicesTheJobWasNotGiven)
{
    Ptys ptys(3);
    ASSERT_TRUE(ptys.ok(3));
    CgroupTree tree(1);
    gpuYaml(tree, ptys.name(0));
    const std::vector<PtsDevice> devs = ptsDevices();
    ASSERT_GE(devs.size(), 3u);
    // The count passed below is 1, so only the first entry is a granted device and the 99 lies
    // outside the array as the callee sees it.
    const int gpus[] = {1, 99};
    ASSERT_EQ(tree.write([&] { return vnConstrainGPU("12", 1, gpus, 3000, VN_CGROUP_GPU); }), 0);
    std::string want;
    // At most 128 devices are handled, so the expected text stops there on a host with more
    // terminals open.
    for (std::size_t i = 0; i < devs.size() && i < 128; ++i) {
        if (i != 1)
            want += "c " + std::to_string(devs[i].major) + ":" + std::to_string(devs[i].minor) + " rwm\n";
    }
    EXPECT_EQ(readFile(tree.path("devices/vorn/12/3000/devices.deny")), want);
    EXPECT_EQ(readFile(tree.path("devices/vorn/12/3000/tasks")), "3000\n");
}

TEST(CgroupGpu, Version2HostHasNoDevicesHierarchy)
{
    // Devices are confined through the version 1 layout only; it is not
    // made up on a unified tree.
    Ptys ptys(1);
    // A real device is needed here: with none the call would return 0 and never get as far as the
    // missing hierarchy.
    ASSERT_TRUE(ptys.ok(1));
    CgroupTree tree(2);
    gpuYaml(tree, ptys.name(0));
    EXPECT_EQ(tree.write([] { return vnConstrainGPU("12", 0, nullptr, 3000, VN_CGROUP_GPU); }), -1);
    EXPECT_FALSE(exists(tree.path("devices")));
}

// The directory exists but holds no gpu device, which is a normal state for a host and gives 0. A
// listing that fails is an error instead, as the next tests show.
TEST(CgroupGpu, NoDeviceMeansNothingToDo)
{
    CgroupTree tree(1);
    makeTree(tree.dir().path(), "nodev");
    gpuYaml(tree, tree.dir().file("nodev/gpu0"));
    EXPECT_EQ(tree.write([] { return vnConstrainGPU("12", 0, nullptr, 3000, VN_CGROUP_GPU); }), 0);
    EXPECT_FALSE(exists(tree.path("devices/vorn")));
}

// The case without a file has to come first, because a configuration that has been loaded stays in
// use for the rest of the process.
TEST(CgroupGpu, FailedListingOrConfigurationFails)
{
    CgroupTree tree(1);
    // No configuration.
    EXPECT_EQ(tree.write([] { return vnConstrainGPU("12", 0, nullptr, 3000, VN_CGROUP_GPU); }), -1);
    // A device name that is only a number has no prefix to list.
    gpuYaml(tree, "0");
    EXPECT_EQ(tree.write([] { return vnConstrainGPU("12", 0, nullptr, 3000, VN_CGROUP_GPU); }), -1);
    EXPECT_FALSE(exists(tree.path("devices/vorn")));
}

TEST(CgroupGpu, UnreadableDeviceDirectoryFails)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any directory";
    CgroupTree tree(1);
    makeTree(tree.dir().path(), "locked");
    chmod(tree.dir().file("locked").c_str(), 0);
    // The configuration is loaded once per process and reused.
    gpuYaml(tree, tree.dir().file("locked/gpu0"));
    EXPECT_EQ(tree.write([] { return vnConstrainGPU("12", 0, nullptr, 3000, VN_CGROUP_GPU); }), -1);
    // Mode 0 would keep a recursive removal of the temporary directory from listing this one.
    chmod(tree.dir().file("locked").c_str(), 0755);
}

// A directory in place of devices.deny makes the open fail even for root, which a change of file
// mode would not. The process is still added to tasks, so the -1 is the only sign that the devices
// are not confined.
TEST(CgroupGpu, AnUnwrittenDenialFailsTheCall)
{
    Ptys ptys(2);
    ASSERT_TRUE(ptys.ok(2));
    CgroupTree tree(1);
    gpuYaml(tree, ptys.name(0));
    // The denials file cannot be opened for appending.
    makeTree(tree.root(), "devices/vorn/12/3000/devices.deny");
    EXPECT_EQ(tree.write([] { return vnConstrainGPU("12", 0, nullptr, 3000, VN_CGROUP_GPU); }), -1);
    EXPECT_EQ(readFile(tree.path("devices/vorn/12/3000/tasks")), "3000\n");
}

// The last call finds no directory for job 12 any more but still returns 0, because a mask without
// the GPU bit means there is nothing to do.
TEST(CgroupGpu, RemovalKeepsVnexe)
{
    CgroupTree tree(1);
    makeTree(tree.root(), "devices/vorn/12/3000");
    makeTree(tree.root(), "devices/vorn/vnexe/7");
    EXPECT_EQ(tree.write([] { return vnRmCgroupGPU("12", 3000, VN_CGROUP_GPU); }), 0);
    EXPECT_FALSE(exists(tree.path("devices/vorn/12")));
    EXPECT_EQ(tree.write([] { return vnRmCgroupGPU("vnexe", 7, VN_CGROUP_GPU); }), 0);
    EXPECT_TRUE(exists(tree.path("devices/vorn/vnexe")));
    EXPECT_EQ(tree.write([] { return vnRmCgroupGPU("12", 3000, VN_CGROUP_MEM); }), 0);
}

// When memory runs out the removal must return -1 with VNERR_MALLOC and let no exception through
// to its caller. The outcome is passed back as a small number because test assertions would
// themselves need memory at that point.
TEST(CgroupRemove, DevicesRemovalOutOfMemoryFailsWithTheMemoryError)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    CgroupTree tree(1);
    makeTree(tree.root(), "devices/vorn/12/3000");
    // 0: -1 with the memory error; 1: another result; 2: wrong error; 3: an
    // exception came out; -1: the child died.
    const int got = tree.write([] {
        return vorn::test::runWithMemoryExhausted([] {
            // Cleared first so that an error left over from an earlier call cannot pass for the
            // one expected here.
            vnerrno = 0;
            try {
                if (vnRmCgroupGPU("12", 3000, VN_CGROUP_GPU) != -1)
                    return 1;
            } catch (...) {
                return 3;
            }
            return vnerrno == VNERR_MALLOC ? 0 : 2;
        });
    });
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(exists(tree.path("devices/vorn/12/3000")));
}

}  // namespace

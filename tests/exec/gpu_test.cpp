// GPU handling: "gpu.yaml" and the vendor choice, metrics lines and the
// metrics command with its cache file, GPUs that disappear and come back,
// device numbers from pseudo-terminals standing in for GPU devices, device
// names and container options. The configuration, the vendor and the
// disappeared GPUs live for the whole process: one scenario per process.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/params.h"
#include "core/support/logcapture.h"
#include "core/support/memory_limit.h"
#include "core/support/tempdir.h"
#include "exec/gpuinternal.h"
#include "exec/support/ptys.h"
#include "vorn/cgroup.h"
#include "vorn/error.h"
#include "vorn/gpu.h"
#include "vorn/log.h"
#include "vorn/params.h"

namespace {

using vorn::test::PtsDevice;
using vorn::test::ptsDevices;
using vorn::test::Ptys;
using vorn::test::readFile;
using vorn::test::TempDir;
using vorn::test::writeFile;

// A configuration directory with the metrics cache moved into it.
class GpuEnv {
public:
    // Everything a load depends on is set here, so a GpuEnv must exist before initenv_ or the
    // first library call of a test. The environment variables and vorn::gpuCachePath belong to the
    // whole process and are not put back when the object goes.
    GpuEnv()
    {
        mkdir(conf().c_str(), 0755);
        setenv("VN_ENVDIR", conf().c_str(), 1);
        unsetenv("VN_CONFDIR");
        setenv("CGROUP_ROOT", dir_.file("cgroup").c_str(), 1);
        vorn::gpuCachePath = cache();
    }

    std::string conf() const { return dir_.file("etc"); }
    std::string cache() const { return dir_.file("vnnv.out"); }
    std::string file(const std::string &name) const { return dir_.file(name); }

    // Writes gpu.yaml from the vendor entries given as YAML text.
    void yaml(const std::string &specs) const { writeFile(conf() + "/gpu.yaml", "gpuconf:\n" + specs); }

    // One vendor whose discovery file exists.
    std::string vendor(const std::string &name, const std::string &extra = "") const
    {
        // The configuration directory itself serves as the discovery file: the constructor has
        // made it, so this vendor counts as present. The text in extra becomes further keys of the
        // same list item, so it must be indented by four spaces and end with a newline.
        return "  - vendor: " + name + "\n    discovery_file: " + conf() + "\n    first_device: /dev/" + name +
               "0\n" + extra;
    }

    // A vendor whose metrics command prints readings.
    std::string metricsVendor(const std::string &readings, const std::string &delay = "") const
    {
        // The command stands in double quotes in the YAML, so neither path may contain a double
        // quote or a backslash. An empty delay only leaves a space at the end.
        const std::string cmd = std::string(VORN_BINARY_DIR) + "/sim/bin/gpu-metrics " + readings + " " + delay;
        return vendor("acme", "    metrics_cmd: \"" + cmd + "\"\n");
    }

    // A null result means that either initenv_ or reading gpu.yaml failed. The 0 makes vn_gpuconf
    // read the file as it is now; with 1 it hands back the configuration already loaded. The tests
    // never free the result.
    gpuConf *load() const
    {
        if (initenv_(nullptr, nullptr) < 0)
            return nullptr;
        return vn_gpuconf(conf().c_str(), 0);
    }

private:
    TempDir dir_;
};

// A block with no GPUs yet; frees what the library appended.
struct Block {
    // The braces zero the block, so nGpus starts at 0 and gpus at null, and free() in the
    // destructor is harmless when nothing was appended.
    gpu_info info{};
    ~Block() { free(info.gpus); }
};

TEST(GpuConf, LoadsVendorsInFileOrder)
{
    GpuEnv env;
    env.yaml("  - vendor: NVIDIA\n"
             "    discovery_file: /nonexistent/nvidia\n"
             "    metrics_cmd: smi --query\n"
             "    device_envname: GPU_LIST\n"
             "    fixed_devices: [/dev/ctl, /dev/uvm]\n"
             "    first_device: /dev/nvidia0\n"
             "    second_device: /dev/nvidia-caps0\n"
             "    unknown_key: ignored\n"
             "  - vendor: other\n"
             "    discovery_file: /nonexistent/other\n"
             "    first_device: /dev/dri/card0\n");
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    ASSERT_EQ(conf->gpuspecs_count, 2);
    const gpuspec &a = conf->gpuspecs[0];
    EXPECT_STREQ(a.vendor, "NVIDIA");
    EXPECT_STREQ(a.metrics_cmd, "smi --query");
    EXPECT_STREQ(a.device_envname, "GPU_LIST");
    ASSERT_EQ(a.fixed_devices_count, 2);
    EXPECT_STREQ(a.fixed_devices[1], "/dev/uvm");
    EXPECT_STREQ(a.second_device, "/dev/nvidia-caps0");
    const gpuspec &b = conf->gpuspecs[1];
    EXPECT_STREQ(b.first_device, "/dev/dri/card0");
    // A key left out of the entry comes back as a null pointer, not as an empty string.
    EXPECT_EQ(b.metrics_cmd, nullptr);
    EXPECT_EQ(b.fixed_devices_count, 0);
    // The same pointer, not merely equal contents: asking with 1 does not build a second
    // configuration.
    EXPECT_EQ(vn_gpuconf(env.conf().c_str(), 1), conf);
}

TEST(GpuConf, NoVendorsNoConfiguration)
{
    GpuEnv env;
    // In turn: an empty list, a document without the gpuconf key, an empty file, and a vendor that
    // lacks both its discovery file and its first device.
    const char *const docs[] = {"gpuconf: []\n", "other: 1\n", "", "gpuconf:\n  - vendor: x\n"};
    for (const char *doc : docs) {
        writeFile(env.conf() + "/gpu.yaml", doc);
        EXPECT_EQ(vn_gpuconf(env.conf().c_str(), 0), nullptr) << doc;
    }
    EXPECT_EQ(vn_gpuconf(env.file("missing").c_str(), 0), nullptr);
}

TEST(GpuVendor, FirstPresentDiscoveryFileWins)
{
    GpuEnv env;
    const std::string late = env.file("late");
    // Only the first entry's file is missing at this point, so the scan passes index 0 and stops
    // at index 1, although index 2 is present as well.
    env.yaml("  - vendor: absent\n    discovery_file: " + late + "\n    first_device: /dev/a0\n" +
             env.vendor("second") + env.vendor("third"));
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(gputype_(conf), 1);
    // Once chosen, the vendor stays for the process.
    writeFile(late, "");
    // A new scan would now give 0, because the first entry's file exists; 1 shows that the
    // remembered choice is used.
    EXPECT_EQ(gputype_(conf), 1);
}

TEST(GpuVendor, NoneFoundIsAskedAgain)
{
    GpuEnv env;
    const std::string late = env.file("late");
    env.yaml("  - vendor: late\n    discovery_file: " + late + "\n    first_device: /dev/a0\n");
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    // Only a successful choice is remembered. If -1 were kept too, the call after the file appears
    // could not give 0.
    EXPECT_EQ(gputype_(conf), -1);
    EXPECT_STREQ(gpuDeviceEnv(), "");
    writeFile(late, "");
    EXPECT_EQ(gputype_(conf), 0);
}

TEST(GpuVendor, ReloadWithFewerVendorsChoosesAgain)
{
    GpuEnv env;
    env.yaml("  - vendor: a\n    discovery_file: /nonexistent/a\n    first_device: /dev/a0\n"
             "  - vendor: b\n    discovery_file: /nonexistent/b\n    first_device: /dev/b0\n" +
             env.vendor("c"));
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    // Index 2 is now remembered. The reload below leaves a list of one entry, where that index
    // would point past the end, so the choice has to be made afresh and gives 0.
    ASSERT_EQ(gputype_(conf), 2);
    env.yaml(env.vendor("only"));
    // The configuration is taken anew from this call, and the pointer from before the reload is
    // not used again.
    conf = vn_gpuconf(env.conf().c_str(), 0);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(gputype_(conf), 0);
    EXPECT_STREQ(vorn::chosenVendor(conf)->vendor, "only");
}

// One input line with the values expected from it. In an applied case a null uuid or model means
// that the long text cut to its limit is expected.
struct LineCase {
    const char *name;
    const char *line;
    bool applied;
    const char *uuid;
    const char *model;
    int total, temp, freeMem;
    float ut, mut;
    int power;
};

TEST(GpuMetricsLine, FieldsOfOneReading)
{
    const std::string longUuid(50, 'u');
    const std::string longModel(70, 'm');
    const std::string cut = longUuid + "," + longModel + ",0,1,0,20,30,5";
    // Field order is uuid, model, total memory, temperature, free memory, GPU use in percent,
    // memory use in percent, power. Memory use is worked out when the total is known: (40960 -
    // 20480) / 40960 gives 0.5 and the 10 in the line is ignored. With a total of 0 the percentage
    // is taken instead, 25 giving 0.25. In the GPU-3 line the empty fields drop out, leaving 100,
    // 40, 50, 1, 2, 3 after the model, hence (100 - 50) / 100. Text without digits reads as 0.
    const LineCase cases[] = {
        {"eight fields", "GPU-1, A100, 40960, 45, 20480, 50, 10, 250", true, "GPU-1", "A100", 40960, 45, 20480,
         0.5f, 0.5f, 250},
        {"no total memory", "GPU-2, T4,0,30,0,7,25,70", true, "GPU-2", "T4", 0, 30, 0, 0.07f, 0.25f, 70},
        {"empty fields do not count", "GPU-3,,, V100,,100,40,,50,1,2,3", true, "GPU-3", "V100", 100, 40, 50,
         0.01f, 0.5f, 3},
        {"seven fields", "GPU-4, A100, 1, 2, 3, 4, 5", false, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
        {"empty model", "GPU-5, , 1, 2, 3, 4, 5, 6", false, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
        {"cut to size", cut.c_str(), true, nullptr, nullptr, 0, 1, 0, 0.2f, 0.3f, 5},
        {"no digits", "GPU-6, X, [N/A], 2, 3, 4, 5, 6", true, "GPU-6", "X", 0, 2, 3, 0.04f, 0.05f, 6},
    };
    for (const LineCase &c : cases) {
        Block b;
        EXPECT_EQ(vorn::applyMetricsLine(c.line, &b.info), c.applied) << c.name;
        if (!c.applied) {
            // A refused line must not leave a half-filled entry behind.
            EXPECT_EQ(b.info.nGpus, 0) << c.name;
            continue;
        }
        ASSERT_EQ(b.info.nGpus, 1) << c.name;
        const gpuAttr &g = b.info.gpus[0];
        EXPECT_EQ(g.id, 0);
        // The limit counts the characters that are kept, without the terminating zero.
        EXPECT_EQ(std::string(g.uuid), c.uuid ? c.uuid : longUuid.substr(0, VN_GPU_UUID_MAX)) << c.name;
        EXPECT_EQ(std::string(g.gModel), c.model ? c.model : longModel.substr(0, VN_GPU_MODEL_MAX)) << c.name;
        EXPECT_EQ(g.gTotalMem, c.total) << c.name;
        EXPECT_EQ(g.gTemp, c.temp) << c.name;
        EXPECT_EQ(g.gFreeMem, c.freeMem) << c.name;
        EXPECT_FLOAT_EQ(g.gUt, c.ut) << c.name;
        EXPECT_FLOAT_EQ(g.gMut, c.mut) << c.name;
        EXPECT_EQ(g.power, c.power) << c.name;
    }
}

TEST(GpuMetricsLine, KnownUuidIsUpdatedInPlace)
{
    Block b;
    ASSERT_TRUE(vorn::applyMetricsLine("GPU-a, A, 10, 1, 5, 1, 1, 1", &b.info));
    ASSERT_TRUE(vorn::applyMetricsLine("GPU-b, B, 10, 1, 5, 1, 1, 1", &b.info));
    // The uuid decides which entry a line belongs to. This third line overwrites entry 0, so the
    // count stays at 2 and GPU-b keeps position and id 1.
    ASSERT_TRUE(vorn::applyMetricsLine("GPU-a, A2, 10, 99, 5, 1, 1, 1", &b.info));
    ASSERT_EQ(b.info.nGpus, 2);
    EXPECT_STREQ(b.info.gpus[0].gModel, "A2");
    EXPECT_EQ(b.info.gpus[0].gTemp, 99);
    EXPECT_EQ(b.info.gpus[1].id, 1);
}

// Four lines, of which two are usable: GPU-ccc has only seven fields and GPU-ddd a blank model.
// That is why a full reading of this text counts 2.
const char *const twoGpus =
    "GPU-aaa, NVIDIA A100, 40960, 45, 20480, 50, 10, 250\n"
    "GPU-bbb, Tesla T4, 16384, 30, 16384, 0, 0, 70\n"
    "GPU-ccc, short, 1, 2, 3, 4, 5\n"
    "GPU-ddd, , 1, 2, 3, 4, 5, 6\n";

TEST(GpuMetrics, CommandReadingRewritesTheCache)
{
    GpuEnv env;
    writeFile(env.file("readings"), twoGpus);
    env.yaml(env.metricsVendor(env.file("readings")));
    // A link planted at the cache path is replaced, never written through.
    writeFile(env.file("victim"), "keep\n");
    ASSERT_EQ(symlink(env.file("victim").c_str(), env.cache().c_str()), 0);
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    Block b;
    // Without a fork function the call itself runs the command, so the readings are in the block
    // and the cache is written when it returns.
    EXPECT_EQ(gpuMetrics(conf, &b.info, nullptr), 2);
    ASSERT_EQ(b.info.nGpus, 2);
    EXPECT_FLOAT_EQ(b.info.gpus[0].gMut, 0.5f);
    // The cache holds the readings as stored, not the command's raw output: the seventh field of
    // GPU-aaa is the computed 50 instead of 10, and the two refused lines are gone.
    EXPECT_EQ(readFile(env.cache()), "GPU-aaa, NVIDIA A100, 40960, 45, 20480, 50, 50, 250\n"
                                     "GPU-bbb, Tesla T4, 16384, 30, 16384, 0, 0, 70\n");
    struct stat st;
    // lstat looks at the path itself. stat would follow a link that was still there and report the
    // regular file behind it.
    ASSERT_EQ(lstat(env.cache().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(env.file("victim")), "keep\n");
}

// A cache that cannot be written (here its directory is gone; a full disk
// alike) keeps the readings of the command and says so in the log.
TEST(GpuMetrics, CacheThatCannotBeWrittenIsLogged)
{
    GpuEnv env;
    writeFile(env.file("readings"), twoGpus);
    env.yaml(env.metricsVendor(env.file("readings")));
    // This replaces the path set by the constructor. The directory "gone" is never made, so
    // creating the file fails with the error text expected below.
    vorn::gpuCachePath = env.file("gone/vnnv.out");
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    Block b;
    vorn::test::LogCapture log;
    EXPECT_EQ(gpuMetrics(conf, &b.info, nullptr), 2);
    EXPECT_TRUE(log.has("gpuMetrics: cannot write " + env.file("gone/vnnv.out") +
                            ": No such file or directory",
                        LOG_ERR))
        << log.all();
}

TEST(GpuMetrics, CommandThatCannotRunKeepsTheBlock)
{
    GpuEnv env;
    env.yaml(env.vendor("acme"));  // no metrics command
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    Block b;
    ASSERT_TRUE(vorn::applyMetricsLine("GPU-a, A, 10, 1, 5, 1, 1, 1", &b.info));
    // The 1 is the GPU already in the block, not a new reading. Without a configuration or a block
    // the result is 0.
    EXPECT_EQ(gpuMetrics(conf, &b.info, nullptr), 1);
    EXPECT_STREQ(b.info.gpus[0].gModel, "A");
    EXPECT_EQ(gpuMetrics(nullptr, &b.info, nullptr), 0);
    EXPECT_EQ(gpuMetrics(conf, nullptr, nullptr), 0);
}

// The caller's fork: counts the children it starts.
int forks = 0;
// Kept at namespace scope because the fork function is passed as a plain function and has no other
// way to tell the test which process to wait for.
pid_t lastChild = -1;
// Returns in both processes, as fork does. The counter that the test checks is the parent's; the
// child's copy is lost when it ends.
pid_t countingFork()
{
    ++forks;
    lastChild = fork();
    return lastChild;
}
// Behaves like a fork that failed. No child can then rewrite the cache, so whatever gpuMetrics
// returns comes from the file the test has put there.
pid_t failingFork()
{
    ++forks;
    return -1;
}

TEST(GpuMetrics, BackgroundChildRefreshesTheCache)
{
    GpuEnv env;
    writeFile(env.file("readings"), twoGpus);
    env.yaml(env.metricsVendor(env.file("readings")));
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    Block b;
    // No cache yet: nothing read, a child started.
    EXPECT_EQ(gpuMetrics(conf, &b.info, countingFork), 0);
    EXPECT_EQ(forks, 1);
    // While it runs, no other child and no reading.
    EXPECT_EQ(gpuMetrics(conf, &b.info, countingFork), 0);
    EXPECT_EQ(forks, 1);
    // Reaped by someone else: the next call knows it has ended.
    int status = -1;
    // Waiting here does two things: the child has finished writing the cache before the next call
    // reads it, and its exit status is already taken, so the library cannot collect it again.
    ASSERT_EQ(waitpid(lastChild, &status, 0), lastChild);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The 2 comes from the cache that the first child wrote. The same call starts another child
    // for the next refresh, so forks goes to 2.
    EXPECT_EQ(gpuMetrics(conf, &b.info, countingFork), 2);
    EXPECT_EQ(forks, 2);
    EXPECT_EQ(b.info.nGpus, 2);
    waitpid(lastChild, nullptr, 0);
    // Ended and unreaped: the library reaps it and starts the next.
    EXPECT_EQ(gpuMetrics(conf, &b.info, countingFork), 2);
    EXPECT_EQ(forks, 3);
    // Waits for the last child, so that it is no longer using the directory when env goes out of
    // scope.
    waitpid(lastChild, nullptr, 0);
}

TEST(GpuMetrics, UntrustedCacheIsNotRead)
{
    GpuEnv env;
    env.yaml(env.vendor("acme"));
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    // The contents are valid and would give two readings if the link were followed, so the 0 below
    // can only come from refusing the link.
    writeFile(env.file("forged"), twoGpus);
    ASSERT_EQ(symlink(env.file("forged").c_str(), env.cache().c_str()), 0);
    Block b;
    EXPECT_EQ(gpuMetrics(conf, &b.info, failingFork), 0);
    EXPECT_EQ(b.info.nGpus, 0);
    // Removes the link itself, so the next write creates a regular file at the cache path.
    unlink(env.cache().c_str());
    writeFile(env.cache(), twoGpus);
    // Mode 0200 takes away read permission and leaves the contents alone. The same file gives 2
    // readings once the mode is 0644, so the mode alone makes the difference.
    chmod(env.cache().c_str(), 0200);
    EXPECT_EQ(gpuMetrics(conf, &b.info, failingFork), 0);
    chmod(env.cache().c_str(), 0644);
    EXPECT_EQ(gpuMetrics(conf, &b.info, failingFork), 2);
}

int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    // Moving on by one character also counts overlapping matches: "aa" occurs twice in "aaa". An
    // empty search text ends too, since find gives npos once the position is past the end.
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST(GpuHandler, DisappearsAndReappearsOnce)
{
    GpuEnv env;
    env.yaml(env.vendor("acme"));
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    vorn::test::LogCapture log;
    Block b;
    writeFile(env.cache(), twoGpus);
    ASSERT_EQ(gpuMetrics(conf, &b.info, failingFork), 2);
    EXPECT_EQ(malfunctionGPUHandler(&b.info, 0), 0);

    writeFile(env.cache(), "GPU-aaa, NVIDIA A100, 40960, 45, 20480, 50, 10, 250\n");
    ASSERT_EQ(gpuMetrics(conf, &b.info, failingFork), 1);
    // A GPU missing from the newest reading keeps its place and uuid in the block. The emptied
    // model marks it as absent, and this is what the handlers go by.
    EXPECT_STREQ(b.info.gpus[1].gModel, "");
    // The first call after the loss counts and logs GPU 1. The next one returns 0 because the loss
    // is already remembered, and so the message appears exactly once in the log.
    EXPECT_EQ(malfunctionGPUHandler(&b.info, 0), 1);
    EXPECT_EQ(malfunctionGPUHandler(&b.info, 7), 0);
    EXPECT_EQ(normalfunctionGPUHandler(&b.info), 0);
    EXPECT_EQ(occurrences(log.all(), "malfunctionGPUHandler: GPU <1> GPU-bbb disappears"), 1) << log.all();
    EXPECT_TRUE(log.has("GPU <1> GPU-bbb disappears", LOG_ERR));

    writeFile(env.cache(), twoGpus);
    ASSERT_EQ(gpuMetrics(conf, &b.info, failingFork), 2);
    // The model is filled again, so the GPU counts as back and is forgotten as disappeared; the
    // malfunction handler then has nothing to report.
    EXPECT_EQ(normalfunctionGPUHandler(&b.info), 1);
    EXPECT_EQ(malfunctionGPUHandler(&b.info, 0), 0);
    EXPECT_TRUE(log.has("normalfunctionGPUHandler: GPI <1> GPU-bbb appears", LOG_INFO)) << log.all();
}

TEST(GpuDevices, NamesByPosition)
{
    const std::string longName(VN_GPU_DEVNAME_MAX, 'x');
    // The position is added to the number at the end of the first name: 128 + 1 gives davinci129.
    // Without such a number the position is simply appended, as in gpu3. The prefix is the name
    // without its trailing digits. A null position or a name that gets too long gives an empty
    // text.
    const struct {
        const char *first;
        const char *seq;
        const char *name;
        const char *prefix;
    } cases[] = {
        {"/dev/nvidia0", "2", "/dev/nvidia2", "/dev/nvidia"},
        {"/dev/davinci128", "1", "/dev/davinci129", "/dev/davinci"},
        {"/dev/gpu", "3", "/dev/gpu3", "/dev/gpu"},
        {"/dev/dri/renderD128", "0", "/dev/dri/renderD128", "/dev/dri/renderD"},
        {"", "1", "", ""},
        {nullptr, "1", "", ""},
        {"/dev/nvidia0", nullptr, "", "/dev/nvidia"},
        {longName.c_str(), "1", "", longName.c_str()},  // 128 characters with the number
    };
    for (const auto &c : cases) {
        const std::string label = std::string(c.first ? c.first : "(null)") + " " + (c.seq ? c.seq : "(null)");
        EXPECT_STREQ(gpuDeviceName(c.first, c.seq), c.name) << label;
        EXPECT_STREQ(gpuDevicePrefix(c.first), c.prefix) << label;
    }
}

TEST(GpuDevices, MajorMinorOfCharacterDevicesInNameOrder)
{
    Ptys ptys(2);
    ASSERT_TRUE(ptys.ok(2));
    GpuEnv env;
    // The first device is a pseudo-terminal, so its prefix covers every terminal in that
    // directory, including those of other processes. The expected list is therefore read from the
    // system and not assumed to hold just the two opened here.
    env.yaml("  - vendor: acme\n    discovery_file: " + env.conf() + "\n    first_device: " + ptys.name(0) + "\n");
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    int major[VN_MAX_GPUS], minor[VN_MAX_GPUS], n = -1;
    ASSERT_EQ(gpuMajorMinor(conf, major, minor, &n), 0);
    const std::vector<PtsDevice> devs = ptsDevices();
    // The output arrays have VN_MAX_GPUS places, so the count stops there even if more terminals
    // are open.
    ASSERT_EQ(n, static_cast<int>(std::min<std::size_t>(devs.size(), VN_MAX_GPUS)));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(major[i], devs[static_cast<std::size_t>(i)].major) << devs[static_cast<std::size_t>(i)].name;
        EXPECT_EQ(minor[i], devs[static_cast<std::size_t>(i)].minor) << devs[static_cast<std::size_t>(i)].name;
    }
}

TEST(GpuDevices, OnlyCharacterDevicesNamedLikeTheFirstCount)
{
    Ptys ptys(1);
    ASSERT_TRUE(ptys.ok(1));
    GpuEnv env;
    const std::string devdir = env.file("dev");
    mkdir(devdir.c_str(), 0755);
    // A link to a real device, a plain file and a name without a number.
    ASSERT_EQ(symlink(ptys.name(0).c_str(), (devdir + "/gpu1").c_str()), 0);
    writeFile(devdir + "/gpu2", "");
    ASSERT_EQ(symlink(ptys.name(0).c_str(), (devdir + "/gpuctl").c_str()), 0);
    // Shell text in the name is only a name.
    env.yaml("  - vendor: acme\n    discovery_file: " + env.conf() + "\n    first_device: \"" + devdir +
             "/gpu;touch " + env.file("ran") + ";0\"\n");
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    int major[VN_MAX_GPUS], minor[VN_MAX_GPUS], n = -1;
    EXPECT_EQ(gpuMajorMinor(conf, major, minor, &n), 0);
    EXPECT_EQ(n, 0);
    // The file "ran" would exist if the device name had ever been handed to a shell.
    EXPECT_NE(access(env.file("ran").c_str(), F_OK), 0);

    // The prefix now ends in "gpu" and matches the entries made above. gpu1 is a link, gpu2 a
    // plain file, and gpuctl has no number after the prefix, so none of them counts.
    env.yaml("  - vendor: acme\n    discovery_file: " + env.conf() + "\n    first_device: " + devdir + "/gpu0\n");
    conf = vn_gpuconf(env.conf().c_str(), 0);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(gpuMajorMinor(conf, major, minor, &n), 0);
    EXPECT_EQ(n, 0);
}

TEST(GpuDevices, ContainerOptions)
{
    GpuEnv env;
    env.yaml("  - vendor: Nvidia\n    discovery_file: " + env.conf() + "\n    first_device: /dev/nvidia0\n");
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    char buf[256] = "old";
    EXPECT_EQ(gpuDeviceString(conf, buf, sizeof buf, "0,1"), 0);
    // For this vendor the option replaces the old contents of the buffer, and the vendor name
    // matches although it is not written in capitals. The other vendors' options are appended
    // instead.
    EXPECT_STREQ(buf, " --gpus '\"device=0,1\"'");

    // Anything but digits and commas, or a text that does not fit, leaves
    // the buffer as it was.
    const char *const refused[] = {"0' --privileged '", "0;1", "0 1", "-1"};
    for (const char *gpus : refused) {
        std::strcpy(buf, "old");
        EXPECT_EQ(gpuDeviceString(conf, buf, sizeof buf, gpus), -1) << gpus;
        EXPECT_STREQ(buf, "old") << gpus;
    }
    // The option for "0,1" has 22 characters and needs 23 bytes with the terminating zero, so 20
    // are too few.
    char small[20] = "old";
    EXPECT_EQ(gpuDeviceString(conf, small, sizeof small, "0,1"), -1);
    EXPECT_STREQ(small, "old");
    // An empty list is no error: there is nothing to add, and the buffer keeps its text.
    EXPECT_EQ(gpuDeviceString(conf, buf, sizeof buf, ""), 0);
    EXPECT_STREQ(buf, "old");
}

TEST(GpuDevices, DeviceOptionsOfOtherVendors)
{
    GpuEnv env;
    env.yaml("  - vendor: acme\n    discovery_file: " + env.conf() +
             "\n    first_device: /dev/dri/card0\n    second_device: /dev/dri/renderD128\n"
             "    fixed_devices: [/dev/kfd]\n");
    gpuConf *conf = env.load();
    ASSERT_NE(conf, nullptr);
    char buf[512] = "run";
    EXPECT_EQ(gpuDeviceString(conf, buf, sizeof buf, "0,2"), 0);
    // Both device names move by the same position: for 2, card0 becomes card2 and renderD128
    // becomes renderD130. The fixed device comes once at the end, not once for each GPU.
    EXPECT_STREQ(buf, "run --device /dev/dri/card0:/dev/dri/card0 --device /dev/dri/renderD128:/dev/dri/renderD128"
                      " --device /dev/dri/card2:/dev/dri/card2 --device /dev/dri/renderD130:/dev/dri/renderD130"
                      " --device /dev/kfd");
    // sizeof a literal includes its terminating zero, so this buffer fits the result with no byte
    // to spare. The next one is a byte shorter and must be refused without a partial text.
    char exact[sizeof " --device /dev/dri/card0:/dev/dri/card0 --device /dev/dri/renderD128:/dev/dri/renderD128"
                      " --device /dev/kfd"] = "";
    EXPECT_EQ(gpuDeviceString(conf, exact, sizeof exact, "0"), 0);
    char tooSmall[sizeof exact - 1] = "";
    EXPECT_EQ(gpuDeviceString(conf, tooSmall, sizeof tooSmall, "0"), -1);
    EXPECT_STREQ(tooSmall, "");
}

TEST(GpuDevices, EnvironmentName)
{
    GpuEnv env;
    EXPECT_EQ(initenv_(nullptr, nullptr), 0);
    EXPECT_STREQ(gpuDeviceEnv(), "");
    char buf[64] = "old";
    // No gpu.yaml exists yet. That is a success with nothing to add, not an error.
    EXPECT_EQ(dockerGPUparams(buf, sizeof buf, "0"), 0);
    EXPECT_STREQ(buf, "old");
    env.yaml(env.vendor("acme", "    device_envname: \"\"\n"));
    // Nothing has been loaded so far, so the call reads the new file by itself. The empty name in
    // it selects the default.
    EXPECT_STREQ(gpuDeviceEnv(), VN_GPU_DEFAULT_ENVNAME);
    env.yaml(env.vendor("acme", "    device_envname: ACME_DEVICES\n"));
    // A loaded configuration is not read again on its own, so the changed name shows only after
    // this explicit reload.
    vn_gpuconf(env.conf().c_str(), 0);
    EXPECT_STREQ(gpuDeviceEnv(), "ACME_DEVICES");
    EXPECT_EQ(dockerGPUparams(buf, sizeof buf, "1"), 0);
    EXPECT_STREQ(buf, "old --device /dev/acme1:/dev/acme1");
}

TEST(GpuDevices, RenumberedForTheDevicesCgroup)
{
    GpuEnv env;
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    // Eleven entries take 21 characters, but "0,1,2,3,4,5,6,7,8,9,10" takes 22. The list is
    // rewritten in place, so it is left alone when the new text would be longer.
    const std::string eleven = "0,0,0,0,0,0,0,0,0,0,0";
    const struct {
        std::string in;
        int mask;
        std::string out;
    } cases[] = {
        {"3,5", VN_CGROUP_GPU, "0,1"},
        {"7", VN_CGROUP_GPU, "0"},
        {"12,13,14", VN_CGROUP_GPU, "0,1,2"},
        {eleven, VN_CGROUP_GPU, eleven},  // "0,...,10" would not fit
        {"3,5", 0, "3,5"},
        {",3", VN_CGROUP_GPU, ",3"},
    };
    for (const auto &c : cases) {
        // The buffer is exactly as long as the text and its terminating zero, leaving no slack
        // behind the list.
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        adjustGPUForCgroup(buf.data(), c.mask);
        EXPECT_EQ(std::string(buf.data()), c.out) << c.in;
    }
}

// Stands in for the host name lookup through vorn::ownHostName, so the result does not depend on
// the machine running the test. It returns 0 for success.
int namedHost(char *buf, std::size_t size)
{
    std::snprintf(buf, size, "%s", "node1.example.com");
    return 0;
}

TEST(GpuDevices, AllocationOfThisHost)
{
    GpuEnv env;
    writeFile(env.conf() + "/hosts", "127.0.0.2 node1.example.com\n127.0.0.3 node10\n");
    vorn::ownHostName = namedHost;
    ASSERT_EQ(initenv_(nullptr, nullptr), 0);
    const struct {
        const char *text;
        std::vector<int> gpus;
    } cases[] = {
        {"node10:9 node1:3,4 node1:5", {3, 4}},
        {"  node0:1\tnode1:0", {0}},
        {"node0:1", {}},
        {"", {}},
        {nullptr, {}},
    };
    for (const auto &c : cases) {
        // Starts at -1 so that a call that fails to set the count is noticed. For an empty or null
        // text it must become 0, which makes the range below empty.
        int n = -1;
        const int *gpus = gpusAllocatedOnTheHost(c.text, &n);
        EXPECT_EQ(std::vector<int>(gpus, gpus + n), c.gpus) << (c.text ? c.text : "(null)");
    }
}

TEST(GpuTools, FirstToolPresent)
{
    TempDir root;
    vorn::gpuToolRoot = root.path();
    EXPECT_EQ(GPUtype(), 0);
    // Parents come first, because mkdir makes only one level at a time.
    for (const char *dir : {"/usr", "/usr/bin", "/usr/sbin"})
        mkdir((root.path() + dir).c_str(), 0755);
    writeFile(root.path() + "/usr/bin/nvidia-smi", "");
    EXPECT_EQ(GPUtype(), VN_GPU_TOOL_NVIDIA);
    writeFile(root.path() + "/usr/sbin/efsmi", "");
    // Each tool added is found in preference to those already there, which fixes the order:
    // rocm-smi before efsmi before nvidia-smi.
    EXPECT_EQ(GPUtype(), VN_GPU_TOOL_EFSMI);
    writeFile(root.path() + "/usr/bin/rocm-smi", "");
    EXPECT_EQ(GPUtype(), VN_GPU_TOOL_ROCM);
}

TEST(GpuTools, RunningOutOfMemoryGivesNoToolAndTheMemoryError)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    TempDir root;
    vorn::gpuToolRoot = root.path();
    for (const char *dir : {"/usr", "/usr/bin"})
        mkdir((root.path() + dir).c_str(), 0755);
    writeFile(root.path() + "/usr/bin/nvidia-smi", "");
    // Shows that the tool is found while there is memory, so a 0 in the child below is due to the
    // shortage and not to the setup.
    ASSERT_EQ(GPUtype(), VN_GPU_TOOL_NVIDIA);
    // 0: no tool, with the memory error; 1: a tool; 2: wrong error; 3: an
    // exception came out; -1: the child died.
    const int got = vorn::test::runWithMemoryExhausted([] {
        // Cleared first, so that an error left over from an earlier call cannot pass for the
        // memory error.
        vnerrno = 0;
        try {
            if (GPUtype() != 0)
                return 1;
        } catch (...) {
            return 3;
        }
        return vnerrno == VNERR_MALLOC ? 0 : 2;
    });
    EXPECT_EQ(got, 0);
}

TEST(GpuGroups, GroupOptionsOfAUser)
{
    const passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string text = dockerAddGroupString(pw->pw_name, pw->pw_gid);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // user's primary group comes first.
    EXPECT_EQ(text.rfind("--group-add " + std::to_string(pw->pw_gid) + " ", 0), 0u) << text;
    // The closing space lets another option be added directly after the text.
    EXPECT_EQ(text.back(), ' ');
    EXPECT_STREQ(dockerAddGroupString(nullptr, 0), "");
}

}  // namespace

// Every configuration file reader against files that do not read whole: a
// read that fails or is interrupted at any point of the file, and a FIFO, a
// device, a file past the bound or one that grows while it is read. Each gives
// the whole file's result or its own failure, never the file's first part.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "core/boundedfile.h"
#include "core/support/logcapture.h"
#include "core/support/memory_limit.h"
#include "core/support/tempdir.h"
#include "vorn/bounds.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/error.h"
#include "vorn/gpu.h"
#include "vorn/hostcache.h"
#include "vorn/log.h"
#include "vorn/params.h"

namespace vorn::test {
namespace {

// The seam's state: reads are cut to a few kilobytes, so that a small file
// takes several, and one of them may fail.
struct Faults {
    int calls = 0;
    int failAt = 0;  // the read (from 1) that fails; 0: none
    int err = 0;
    std::string growing;  // a file made longer before every read
};
Faults faults;

constexpr std::size_t READ_CAP = 4096;

ssize_t faultyRead(int fd, void *buf, std::size_t count)
{
    if (++faults.calls == faults.failAt) {
        errno = faults.err;
        return -1;
    }
    struct stat st {}, grown {};
    if (!faults.growing.empty() && ::fstat(fd, &st) == 0 && ::stat(faults.growing.c_str(), &grown) == 0 &&
        st.st_dev == grown.st_dev && st.st_ino == grown.st_ino) {
        // Always a megabyte (sparse, no disk) ahead of the reader.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (::truncate(faults.growing.c_str(), at + (off_t{1} << 20)) != 0)
            return -1;
    }
    return ::read(fd, buf, std::min(count, READ_CAP));
}

class FaultyReads {
public:
    explicit FaultyReads(int failAt = 0, int err = 0, std::string growing = {})
    {
        faults = Faults{0, failAt, err, std::move(growing)};
        vorn::confRead = faultyRead;
    }
    ~FaultyReads() { vorn::confRead = ::read; }
    FaultyReads(const FaultyReads &) = delete;
    FaultyReads &operator=(const FaultyReads &) = delete;
    int calls() const { return faults.calls; }
};

// What a reader gave: "failed" when it took its failure path, else a digest
// of its whole result.
using Run = std::function<std::string(const std::string &dir, const std::string &path)>;

struct Reader {
    const char *name;
    const char *file;
    std::string text;  // long enough for several capped reads
    Run run;
};

std::string condText()
{
    std::string t;
    for (int i = 0; i < 600; ++i) {
        if (i % 50 == 0)
            t += "#if c" + std::to_string(i / 50) + "\n";
        if (i % 50 == 25)
            t += "#else\n";
        t += "line " + std::to_string(i) + " of the conditional file\n";
        if (i % 50 == 49)
            t += "#endif\n";
    }
    return t;
}

std::string readCond(const std::string &, const std::string &path)
{
    lsConf *conf = vnGetConf(path.c_str());
    if (conf == nullptr)
        return vnerrno == VNERR_NO_FILE ? "failed" : "vnerrno " + std::to_string(vnerrno);
    for (int i = 0; i < conf->numConds; i += 2)
        conf->values[i] = 1;
    std::string all;
    int lines = 0, lineNum = 0;
    while (const char *line = getNextLineC_conf(conf, &lineNum, 1)) {
        ++lines;
        all += std::to_string(lineNum) + ":" + line + "\n";
    }
    vnFreeConf(conf);
    return std::to_string(lines) + " lines, " + std::to_string(std::hash<std::string>{}(all));
}

std::string sharedText()
{
    std::string t = "Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING DESCRIPTION\n";
    for (int i = 0; i < 300; ++i)
        t += "res" + std::to_string(i) + " Boolean () () (a host resource)\n";
    t += "End Resource\nBegin Cluster\nCLUSTERNAME SERVERS\nwhole (ip-10-0-0-1)\nEnd Cluster\n";
    return t;
}

std::string readShared(const std::string &, const std::string &path)
{
    const sharedConf *conf = vnReadShared(path.c_str());
    if (conf == nullptr)
        return vnerrno == VNERR_NO_FILE ? "failed" : "vnerrno " + std::to_string(vnerrno);
    const vnInfo *info = conf->vnInfo;
    return std::to_string(info->nRes) + " resources, last " + info->resTable[info->nRes - 1].name + ", cluster " +
           (conf->clusterName != nullptr ? conf->clusterName : "(none)");
}

std::string clusterText()
{
    std::string t = "Begin ClusterAdmins\nADMINISTRATORS = root\nEnd ClusterAdmins\n"
                    "Begin Host\nHOSTNAME MODEL TYPE SERVER RESOURCES\n";
    for (int i = 0; i < 400; ++i)
        t += "ip-10-0-" + std::to_string(i / 250) + "-" + std::to_string(i % 250 + 1) + " xeon LINUX 1 (fs)\n";
    t += "End Host\n";
    return t;
}

std::string readCluster(const std::string &, const std::string &path)
{
    // The built-in dictionary.
    const sharedConf *shared = vnReadShared("/nonexistent/vn.shared");
    if (shared == nullptr)
        return "no dictionary";
    const clusterConf *conf = vnReadCluster_ex(path.c_str(), shared->vnInfo, 0);
    if (conf == nullptr)
        return vnerrno == VNERR_NO_FILE ? "failed" : "vnerrno " + std::to_string(vnerrno);
    return std::to_string(conf->numHosts) + " hosts, last " +
           (conf->numHosts > 0 ? conf->hosts[conf->numHosts - 1].hostName : "(none)");
}

// The first switch turns vncrond off and the last turns tolbarin on: the
// file's first part gives 0, the whole 1, a failure the mask of no file, 2.
std::string tolbarinText()
{
    std::string t = "vncrond_enabled: n\n";
    for (int i = 0; i < 400; ++i)
        t += "# padding line " + std::to_string(i) + " of the switches file\n";
    return t + "tolbarin_enabled: y\n";
}

std::string readTolbarin(const std::string &dir, const std::string &)
{
    setenv("VN_ENVDIR", dir.c_str(), 1);
    const int mask = enabledServices();
    return mask == 2 ? "failed" : "mask " + std::to_string(mask);
}

std::string gpuText()
{
    std::string t = "gpuconf:\n";
    for (int i = 0; i < 250; ++i) {
        const std::string v = "vendor" + std::to_string(i);
        t += "  - vendor: " + v + "\n    discovery_file: /nonexistent/" + v + "\n    first_device: /dev/" + v + "\n";
    }
    return t;
}

std::string readGpu(const std::string &dir, const std::string &)
{
    gpuConf *conf = vn_gpuconf(dir.c_str(), 0);
    if (conf == nullptr)
        return "failed";
    return std::to_string(conf->gpuspecs_count) + " vendors, last " +
           conf->gpuspecs[conf->gpuspecs_count - 1].vendor;
}

void PrintTo(const Reader &r, std::ostream *os)
{
    *os << r.name;
}

const Reader READERS[] = {
    {"vnGetConf", "lsb.hosts", condText(), readCond},
    {"vnReadShared", "vn.shared", sharedText(), readShared},
    {"vnReadCluster", "vn.cluster.qel", clusterText(), readCluster},
    {"enabledServices", "tolbarin.yaml", tolbarinText(), readTolbarin},
    {"vn_gpuconf", "gpu.yaml", gpuText(), readGpu},
};

class ConfReaders : public ::testing::TestWithParam<Reader> {
protected:
    void SetUp() override
    {
        // Host names of the form ip-a-b-c-d resolve without a look-up.
        setenv("VN_ENVDIR", dir_.path().c_str(), 1);
        writeFile(dir_.file("vn.conf"), "");
        writeFile(dir_.file("hosts"), "");
        vnDnsSetMaster(1);
        path_ = dir_.file(GetParam().file);
    }

    std::string run() { return GetParam().run(dir_.path(), path_); }

    TempDir dir_;
    std::string path_;
};

// A failed read on any read of the file, the one that finds its end included,
// fails the reader with a line that names the file and the error; an
// interrupted read is made again and the whole file read.
TEST_P(ConfReaders, AFailedReadFailsTheWholeFile)
{
    writeFile(path_, GetParam().text);
    const std::string whole = run();
    ASSERT_NE(whole, "failed");
    int reads = 0;
    {
        FaultyReads cut;
        EXPECT_EQ(run(), whole) << "short reads";
        reads = cut.calls();
    }
    ASSERT_GE(reads, 4) << "the file does not need several reads";
    const std::string eio = std::string("cannot read ") + path_ + ": " + std::strerror(EIO);
    for (int at = 1; at <= reads; ++at) {
        for (const int err : {EIO, EINTR}) {
            SCOPED_TRACE("error " + std::to_string(err) + " on read " + std::to_string(at) + " of " +
                         std::to_string(reads));
            LogCapture log;
            FaultyReads fault(at, err);
            const std::string got = run();
            EXPECT_GE(fault.calls(), at) << "the failing read was never made";
            if (err == EINTR) {
                EXPECT_EQ(got, whole);
            } else {
                EXPECT_EQ(got, "failed");
                EXPECT_TRUE(log.has(eio, LOG_ERR)) << log.all();
            }
        }
    }
}

// Child exit codes of the refusal test.
constexpr int NOT_REFUSED = 1;
constexpr int NOT_LOGGED = 2;
constexpr int NO_LIMIT = 3;

struct Bad {
    const char *name;
    std::function<void(const std::string &path, const std::string &text)> make;
    const char *logged;  // after the file's name
    bool grows;
};

// Something other than a configuration file in its place is refused with a
// line that says why, at once and with memory within a few megabytes of the
// bound: the call returns in a child whose address space allows no more (a
// reader that blocks or reads without end is ended by the alarm).
TEST_P(ConfReaders, WhatIsNoBoundedFileIsRefused)
{
    const auto linkTo = [](const char *target) {
        return [target](const std::string &p, const std::string &) { ASSERT_EQ(symlink(target, p.c_str()), 0); };
    };
    const Bad bads[] = {
        {"FIFO", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         " is not a regular file", false},
        {"/dev/zero", linkTo("/dev/zero"), " is not a regular file", false},
        {"/dev/urandom", linkTo("/dev/urandom"), " is not a regular file", false},
        {"past the bound",
         [](const std::string &p, const std::string &) {
             writeFile(p, "");
             ASSERT_EQ(::truncate(p.c_str(), off_t{VN_CONF_FILE_MAX} + 1), 0);
         },
         " is larger than", false},
        {"growing while read", [](const std::string &p, const std::string &text) { writeFile(p, text); },
         " is larger than", true},
    };
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.name);
        ::unlink(path_.c_str());
        bad.make(path_, GetParam().text);
        const int rc = runInChild([&] {
            alarm(60);
            if (memoryLimitWorks && !limitAddressSpace(std::size_t{VN_CONF_FILE_MAX} + (8u << 20)))
                return NO_LIMIT;
            LogCapture log;
            FaultyReads grow(0, 0, bad.grows ? path_ : std::string());
            if (run() != "failed")
                return NOT_REFUSED;
            return log.has(path_ + bad.logged, LOG_ERR) ? 0 : NOT_LOGGED;
        });
        EXPECT_EQ(rc, 0) << "1: not refused, 2: not logged, 3: no limit, -1: died or hung";
    }
}

INSTANTIATE_TEST_SUITE_P(Each, ConfReaders, ::testing::ValuesIn(READERS),
                         [](const ::testing::TestParamInfo<Reader> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test

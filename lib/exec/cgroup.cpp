// Cgroup control of job processes on the version 1 layout (one hierarchy per
// controller, a "vorn" directory in each) and the version 2 layout (one
// directory per job process under the unified root), with the periodic sweep
// of what processes left behind.
#include "vorn/cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cedge.h"
#include "core/fd.h"
#include "vorn/gpu.h"
#include "vorn/log.h"
#include "vorn/params.h"

namespace {

// Layout names under the root.
constexpr const char *MEM_TOP = "/memory/vorn";
constexpr const char *CPU_TOP = "/cpu,cpuacct/vorn";
constexpr const char *DEV_TOP = "/devices/vorn";
constexpr std::string_view V2_PREFIX = "qel.";

constexpr long long CPU_SHARES_FULL = 1024;
constexpr long long CPU_PERIOD_US = 100000;

// The sweep runs on every SWEEP_EVERY-th call of the set-up functions.
constexpr int SWEEP_EVERY = 101;
int sweepCounter = 0;

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

const char *rootRow()
{
    return genParams_[CGROUP_ROOT].paramValue;
}

// A job id becomes a path component of directories made and files appended
// to as root, so it may not climb out of the hierarchy.
bool jobIdUsable(const char *job)
{
    return job != nullptr && job[0] != '\0' && std::strcmp(job, ".") != 0 && std::strcmp(job, "..") != 0 &&
           std::strchr(job, '/') == nullptr;
}

bool has(int mask, int bit)
{
    return (mask & bit) != 0;
}

// mkdir of one level: an existing directory counts as made. Parents are never
// made, so a missing controller hierarchy fails instead of appearing as a
// plain directory.
bool makeDir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirs(std::initializer_list<std::string> levels)
{
    for (const std::string &d : levels) {
        if (!makeDir(d))
            return false;
    }
    return true;
}

// Appends one value and a newline. The cgroup file system refuses a value at
// write or close time, so both count.
bool writeValue(const std::string &path, std::string_view value)
{
    vorn::Fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return false;
    std::string line(value);
    line += '\n';
    const ssize_t n = write(fd.get(), line.data(), line.size());
    const bool closed = close(fd.release()) == 0;
    return n == static_cast<ssize_t>(line.size()) && closed;
}

template <class T>
bool writeNumber(const std::string &path, T value)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return writeValue(path, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// A whole decimal number above 0.
bool positiveNumber(std::string_view name)
{
    long long v = 0;
    const auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
    return ec == std::errc() && p == name.data() + name.size() && v > 0;
}

// The number at the start of text, or 0.
long long leadingNumber(std::string_view text)
{
    long long v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() ? v : 0;
}

// A cgroup is empty when its process list cannot be read or holds nothing.
// dirFd is the directory that holds the cgroup named name.
bool cgroupIsEmpty(int dirFd, const std::string &name)
{
    vorn::Fd fd(openat(dirFd, (name + "/cgroup.procs").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return true;
    char c;
    return read(fd.get(), &c, 1) != 1;
}

bool needClean()
{
    if (sweepCounter < SWEEP_EVERY - 1) {
        ++sweepCounter;
        return false;
    }
    sweepCounter = 0;
    return true;
}

// The names in a directory, without "." and "..". An open dirFd is used
// and left open.
std::vector<std::string> entriesAt(int dirFd)
{
    std::vector<std::string> names;
    const int fd = dup(dirFd);
    if (fd < 0)
        return names;
    DirPtr d(fdopendir(fd));
    if (!d) {
        close(fd);
        return names;
    }
    rewinddir(d.get());
    while (const dirent *e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    return names;
}

// A directory by path (AT_FDCWD), or an entry of an open one that is no link.
vorn::Fd openDirAt(int dirFd, const char *name)
{
    const int noLink = dirFd == AT_FDCWD ? 0 : O_NOFOLLOW;
    return vorn::Fd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | noLink));
}

std::vector<std::string> entries(const std::string &dir)
{
    const vorn::Fd fd = openDirAt(AT_FDCWD, dir.c_str());
    return fd.valid() ? entriesAt(fd.get()) : std::vector<std::string>();
}

// Removes every empty cgroup in dirFd whose name passes wanted; the count
// removed. The sweep works relative to open directories, so a thousand jobs
// cost no thousand walks down the root's path.
template <class Wanted>
int removeEmptyIn(int dirFd, Wanted wanted)
{
    int removed = 0;
    for (const std::string &name : entriesAt(dirFd)) {
        if (wanted(name) && cgroupIsEmpty(dirFd, name) && unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
    }
    return removed;
}

void cleanUpOldCGroups(const std::string &top)
{
    if (!needClean())
        return;
    const vorn::Fd topFd = openDirAt(AT_FDCWD, top.c_str());
    if (!topFd.valid())
        return;
    for (const std::string &job : entriesAt(topFd.get())) {
        const bool vnexe = job == VN_CGROUP_VNEXE_JOB;
        if (!vnexe && !positiveNumber(job))
            continue;
        const vorn::Fd jobFd = openDirAt(topFd.get(), job.c_str());
        const int removed = jobFd.valid() ? removeEmptyIn(jobFd.get(), positiveNumber) : 0;
        // A job directory still holding processes stays.
        if (removed > 0 && !vnexe)
            unlinkat(topFd.get(), job.c_str(), AT_REMOVEDIR);
    }
}

void cleanUpOldCGroupsV2(const std::string &root)
{
    if (!needClean())
        return;
    const vorn::Fd rootFd = openDirAt(AT_FDCWD, root.c_str());
    if (rootFd.valid())
        removeEmptyIn(rootFd.get(), [](const std::string &name) {
            return name.compare(0, V2_PREFIX.size(), V2_PREFIX) == 0;
        });
}

// The three levels of a job process's cgroup in a version 1 hierarchy.
struct V1Dirs {
    std::string top;
    std::string job;
    std::string proc;

    V1Dirs(const char *root, const char *hierarchy, const char *jobId, int pid)
        : top(std::string(root) + hierarchy), job(top + "/" + jobId), proc(job + "/" + std::to_string(pid))
    {
    }
    bool make() const { return makeDirs({top, job, proc}); }
};

// "<root>/qel.<job>.<pid>"
std::string v2Dir(const char *root, const char *job, int pid)
{
    return std::string(root) + "/" + std::string(V2_PREFIX) + job + "." + std::to_string(pid);
}

// Removes the process's directory and then, unless the job is "vnexe" and
// vnexeStays, the job's; the result of the last removal.
int removeV1(const char *root, const char *hierarchy, const char *jobId, int pid, bool vnexeStays)
{
    const V1Dirs d(root, hierarchy, jobId, pid);
    if (rmdir(d.proc.c_str()) != 0)
        return -1;
    if (vnexeStays && std::strcmp(jobId, VN_CGROUP_VNEXE_JOB) == 0)
        return 0;
    return rmdir(d.job.c_str()) == 0 ? 0 : -1;
}

// The cgroup.procs file of the job whose top process is pid.
std::string procsFileOf(int pid, int version, const char *root)
{
    if (version == VN_CGROUP_V1) {
        const std::string top = std::string(root) + CPU_TOP;
        for (const std::string &job : entries(top)) {
            if (job != VN_CGROUP_VNEXE_JOB && leadingNumber(job) == 0)
                continue;
            for (const std::string &proc : entries(top + "/" + job)) {
                if (leadingNumber(proc) == pid)
                    return top + "/" + job + "/" + proc + "/cgroup.procs";
            }
        }
        return {};
    }
    for (const std::string &name : entries(root)) {
        if (name.compare(0, V2_PREFIX.size(), V2_PREFIX) != 0)
            continue;
        const std::size_t dot = name.find('.', V2_PREFIX.size());
        if (dot != std::string::npos && leadingNumber(std::string_view(name).substr(dot + 1)) == pid)
            return std::string(root) + "/" + name + "/cgroup.procs";
    }
    return {};
}

}  // namespace

extern "C" {

int cgroupversion(const char **root)
try {
    const char *r = rootRow();
    if (root != nullptr)
        *root = r;
    struct stat st;
    if (r == nullptr || stat(r, &st) != 0)
        return VN_CGROUP_NONE;
    const std::string controllers = std::string(r) + "/cgroup.controllers";
    return stat(controllers.c_str(), &st) == 0 ? VN_CGROUP_V2 : VN_CGROUP_V1;
} catch (const std::exception &) {
    return vorn::memoryFailure(VN_CGROUP_NONE);
}

int vnSConstrainMem(const char *job_id, uint64_t mem_limit, int pid, int cgroup_val)
try {
    const char *root = nullptr;
    const int version = cgroupversion(&root);
    if (version == VN_CGROUP_NONE || !has(cgroup_val, VN_CGROUP_MEM))
        return 0;
    if (!jobIdUsable(job_id))
        return -1;
    if (version == VN_CGROUP_V2) {
        const std::string dir = v2Dir(root, job_id, pid);
        return makeDir(dir) && writeNumber(dir + "/memory.max", mem_limit) &&
                       writeNumber(dir + "/cgroup.procs", pid)
                   ? 0
                   : -1;
    }
    const V1Dirs d(root, MEM_TOP, job_id, pid);
    if (!d.make() || !writeNumber(d.proc + "/memory.limit_in_bytes", mem_limit) ||
        !writeNumber(d.proc + "/tasks", pid))
        return -1;
    cleanUpOldCGroups(d.top);
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int vnConstrainMem(uint64_t mem_limit, int pid, int cgroup_val)
{
    return vnSConstrainMem(VN_CGROUP_VNEXE_JOB, mem_limit, pid, cgroup_val);
}

int vnSRemoveCgroupMem(const char *job_id, int pid, int cgroup_val)
try {
    const char *root = nullptr;
    const int version = cgroupversion(&root);
    if (version != VN_CGROUP_V1 || !has(cgroup_val, VN_CGROUP_MEM))
        return 0;
    if (!jobIdUsable(job_id))
        return -1;
    return removeV1(root, MEM_TOP, job_id, pid, true);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int vnRemoveCgroupMem(int pid, int cgroup_val)
{
    return vnSRemoveCgroupMem(VN_CGROUP_VNEXE_JOB, pid, cgroup_val);
}

int vnConstrainCPU(const char *job_id, int numCPUs, int maxJobs, int jobSlots, int pid, int cgroup_val)
try {
    const char *root = nullptr;
    const int version = cgroupversion(&root);
    if (version == VN_CGROUP_NONE || !has(cgroup_val, VN_CGROUP_CPU | VN_CGROUP_ACCT))
        return 0;
    if (!jobIdUsable(job_id))
        return -1;
    const bool limit = has(cgroup_val, VN_CGROUP_CPU);
    if (limit && maxJobs <= 0)
        return -1;
    // In 64 bits: slots times the period times the CPUs passes 2^31 on
    // large hosts.
    long long shares = 0;
    long long quota = 0;
    if (limit) {
        shares = static_cast<long long>(jobSlots) * CPU_SHARES_FULL / maxJobs;
        quota = static_cast<long long>(jobSlots) * CPU_PERIOD_US * numCPUs / maxJobs;
    }

    if (version == VN_CGROUP_V2) {
        const std::string dir = v2Dir(root, job_id, pid);
        if (!makeDir(dir))
            return -1;
        if (limit && !writeValue(dir + "/cpu.max", std::to_string(quota) + " " + std::to_string(CPU_PERIOD_US)))
            return -1;
        if (!writeNumber(dir + "/cgroup.procs", pid))
            return -1;
        cleanUpOldCGroupsV2(root);
        return 0;
    }
    const V1Dirs d(root, CPU_TOP, job_id, pid);
    if (!d.make())
        return -1;
    if (limit && (!writeNumber(d.proc + "/cpu.shares", shares) ||
                  !writeNumber(d.proc + "/cpu.cfs_period_us", CPU_PERIOD_US) ||
                  !writeNumber(d.proc + "/cpu.cfs_quota_us", quota)))
        return -1;
    if (!writeNumber(d.proc + "/tasks", pid))
        return -1;
    cleanUpOldCGroups(d.top);
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int vnRmCgroupCPU(const char *job_id, int pid, int cgroup_val)
try {
    const char *root = nullptr;
    const int version = cgroupversion(&root);
    if (version == VN_CGROUP_NONE || !has(cgroup_val, VN_CGROUP_CPU | VN_CGROUP_ACCT))
        return 0;
    if (!jobIdUsable(job_id))
        return -1;
    if (version == VN_CGROUP_V2)
        return rmdir(v2Dir(root, job_id, pid).c_str()) == 0 ? 0 : -1;
    return removeV1(root, CPU_TOP, job_id, pid, false);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int vnConstrainGPU(const char *job_id, int ngpus, const int *gpus, int pid, int cgroup_val)
try {
    const char *root = rootRow();
    if (root == nullptr || !has(cgroup_val, VN_CGROUP_GPU))
        return 0;
    if (!jobIdUsable(job_id))
        return -1;
    const char *confDir = genParams_[VN_CONFDIR].paramValue;
    gpuConf *conf = vn_gpuconf(confDir, 1);
    if (conf == nullptr)
        return -1;
    int major[VN_MAX_GPUS];
    int minor[VN_MAX_GPUS];
    int count = 0;
    // A listing that failed is not a host without GPUs.
    if (gpuMajorMinor(conf, major, minor, &count) < 0)
        return -1;
    if (count == 0)
        return 0;

    const V1Dirs d(root, DEV_TOP, job_id, pid);
    if (!d.make())
        return -1;
    const int given = gpus == nullptr ? 0 : std::max(ngpus, 0);
    bool denied = true;
    for (int i = 0; i < count; ++i) {
        bool own = false;
        for (int k = 0; k < given && !own; ++k)
            own = gpus[k] == i;
        if (own)
            continue;
        const std::string line = "c " + std::to_string(major[i]) + ":" + std::to_string(minor[i]) + " rwm";
        // The other lines still go in; the job must not keep this GPU unseen.
        if (!writeValue(d.proc + "/devices.deny", line))
            denied = false;
    }
    if (!writeNumber(d.proc + "/tasks", pid))
        return -1;
    cleanUpOldCGroups(d.top);
    return denied ? 0 : -1;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int vnRmCgroupGPU(const char *job_id, int pid, int cgroup_val)
try {
    const char *root = rootRow();
    if (root == nullptr || !has(cgroup_val, VN_CGROUP_GPU))
        return 0;
    if (!jobIdUsable(job_id))
        return -1;
    return removeV1(root, DEV_TOP, job_id, pid, true);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int findPSfromCgroup(int pid, int **retpids)
try {
    const char *root = nullptr;
    const int version = cgroupversion(&root);
    if (pid == 0 || version == VN_CGROUP_NONE || retpids == nullptr ||
        (genParams_[CGROUP_CPU].paramValue == nullptr && genParams_[CGROUP_ACCT].paramValue == nullptr))
        return 0;
    *retpids = nullptr;
    const std::string file = procsFileOf(pid, version, root);
    if (file.empty())
        return 0;
    std::unique_ptr<FILE, int (*)(FILE *)> fp(std::fopen(file.c_str(), "re"), std::fclose);
    if (!fp)
        return 0;
    std::vector<int> pids;
    std::string line;
    for (int c; (c = std::fgetc(fp.get())) != EOF || !line.empty();) {
        if (c != '\n' && c != EOF) {
            // Lines longer than a pid can be are cut, never grown.
            if (line.size() < 63)
                line += static_cast<char>(c);
            continue;
        }
        int v = 0;
        const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
        // Processes outside the reader's pid namespace show as 0.
        if (ec == std::errc() && p != line.data() && v > 0)
            pids.push_back(v);
        line.clear();
        if (c == EOF)
            break;
    }
    if (pids.empty())
        return 0;
    int *out = static_cast<int *>(std::malloc(pids.size() * sizeof(int)));
    if (out == nullptr)
        return 0;
    std::memcpy(out, pids.data(), pids.size() * sizeof(int));
    *retpids = out;
    return static_cast<int>(pids.size());
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

void vnKillAllProcsInCgroups(int pid, int log_level)
{
    int *pids = nullptr;
    const int n = findPSfromCgroup(pid, &pids);
    const pid_t self = getpid();
    for (int i = 0; i < n; ++i) {
        if (pids[i] <= 0 || pids[i] == self)
            continue;
        kill(pids[i], SIGKILL);
        vnSysLog(log_level, "%s: In task process <%d>, escaped process <%d> killed", "vnKillAllProcsInCgroups", pid,
                 pids[i]);
    }
    std::free(pids);
}

int cgroup_str2int(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    if (std::strstr(text, "remove") != nullptr)
        return VN_CGROUP_REMOVE;
    int mask = 0;
    if (std::strstr(text, "cpu") != nullptr)
        mask |= VN_CGROUP_CPU;
    if (std::strstr(text, "mem") != nullptr)
        mask |= VN_CGROUP_MEM;
    if (std::strstr(text, "gpu") != nullptr)
        mask |= VN_CGROUP_GPU;
    if (std::strstr(text, "acct") != nullptr)
        mask |= VN_CGROUP_ACCT;
    return mask;
}

char *cgroup_int2str(int mask)
try {
    static std::string text;
    text.clear();
    if (has(mask, VN_CGROUP_REMOVE)) {
        text = "remove";
    } else {
        const struct {
            int bit;
            const char *word;
        } words[] = {{VN_CGROUP_CPU, "cpu"}, {VN_CGROUP_MEM, "mem"}, {VN_CGROUP_GPU, "gpu"}, {VN_CGROUP_ACCT, "acct"}};
        for (const auto &w : words) {
            if (!has(mask, w.bit))
                continue;
            if (!text.empty())
                text += ' ';
            text += w.word;
        }
    }
    return text.data();
} catch (const std::exception &) {
    return vorn::memoryFailure(const_cast<char *>(""));
}

}  // extern "C"

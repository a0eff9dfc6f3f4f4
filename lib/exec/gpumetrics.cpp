// GPU metrics: the vendor's metrics command read into a host's GPU block,
// directly or through the cache file that a background child refreshes, and
// the GPUs that disappear from a reading and come back.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "core/childproc.h"
#include "core/cedge.h"
#include "core/fd.h"
#include "exec/gpuinternal.h"
#include "exec/safefile.h"
#include "exec/textlines.h"
#include "vorn/log.h"

namespace vorn {

// Reads the output of the vendor's metrics command into a host's GPU block, one GPU per line.
// Without a fork function the command runs in the calling process and its result is also written
// to the cache file. With one, a child refreshes the cache while the caller reads the copy already
// there, so readings lag behind by at least one call. A reading from the cache first clears the
// old values, and a GPU whose model stays empty is what the handlers at the end take as
// disappeared. They share one set of such GPUs, kept for the life of the process.
std::string gpuCachePath = VN_GPU_CACHE_FILE;
std::string gpuToolRoot;

}  // namespace vorn

namespace {

constexpr int METRICS_FIELDS = 8;
constexpr std::size_t METRICS_LINE_MAX = 4094;
// The background child lets its parent read the old copy first.
constexpr useconds_t CHILD_START_DELAY_US = 200000;
// Comes on top of the start delay, so the command starts about 1.2 seconds after the fork.
constexpr int CHILD_COMMAND_DELAY_S = 1;

// The metrics child started by the last call; -1 when none runs.
pid_t metricsChild = -1;

// GPUs that disappeared from a reading, by uuid.
std::set<std::string> &goneGpus()
{
    // Kept between calls, so a loss is logged once and a later reading can be recognised as a
    // return.
    static std::set<std::string> gone;
    return gone;
}

// A number as atoi reads one: blanks, a sign, digits; 0 without digits.
int fieldNumber(std::string_view f)
{
    std::size_t i = 0;
    while (i < f.size() && std::isspace(static_cast<unsigned char>(f[i])))
        ++i;
    // from_chars does not accept a plus sign, so it is skipped by hand.
    if (i < f.size() && f[i] == '+')
        ++i;
    long long v = 0;
    const auto [p, ec] = std::from_chars(f.data() + i, f.data() + f.size(), v);
    // Values beyond 32 bits are clamped: 3000000000 becomes INT32_MAX. Text after the digits is
    // ignored, so "45 %" gives 45.
    if (ec == std::errc::result_out_of_range || v > INT32_MAX || v < INT32_MIN)
        return v < 0 ? INT32_MIN : INT32_MAX;
    return ec == std::errc() ? static_cast<int>(v) : 0;
}

// Cuts src to max bytes and terminates it, so dst needs max + 1 bytes.
void copyBounded(char *dst, std::string_view src, std::size_t max)
{
    const std::size_t n = std::min(src.size(), max);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Returns the number of lines accepted, which can differ from the number of GPUs in the block.
int applyText(std::string_view text, gpu_info *gpu)
{
    int count = 0;
    vorn::forEachLine(text, [&](std::string_view line) {
        if (vorn::applyMetricsLine(line, gpu))
            ++count;
        return true;
    });
    return count;
}

// Keeps uuid and id, so the lines applied next find each GPU in its old place. The emptied model
// marks a GPU as absent until a line fills it again.
void clearReadings(gpu_info *gpu)
{
    for (int i = 0; i < gpu->nGpus; ++i) {
        gpuAttr &g = gpu->gpus[i];
        g.gModel[0] = '\0';
        g.gTotalMem = 0;
        g.gFreeMem = 0;
        g.gTemp = 0;
        g.gUt = 0;
        g.gMut = 0;
        g.power = 0;
    }
}

// Whole percentages as the cache file holds them.
std::string percent(float fraction)
{
    char buf[64];
    // A fraction of 0.756 is written as "76", which applyMetricsLine divides by 100 again to give
    // 0.76. The buffer has room for the largest float times 100, which has 41 digits.
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(fraction) * 100.0,
                                 std::chars_format::fixed, 0);
    return std::string(buf, r.ptr);
}

// Writes the eight fields in the order applyMetricsLine expects, so the file can be read back by
// the same code.
std::string cacheText(const gpu_info *gpu)
{
    std::string text;
    for (int i = 0; i < gpu->nGpus; ++i) {
        const gpuAttr &g = gpu->gpus[i];
        // A row without a uuid or a model would be refused when read back, so it is not written.
        if (g.uuid[0] == '\0' || g.gModel[0] == '\0')
            continue;
        text += std::string(g.uuid) + ", " + g.gModel + ", " + std::to_string(g.gTotalMem) + ", " +
                std::to_string(g.gTemp) + ", " + std::to_string(g.gFreeMem) + ", " + percent(g.gUt) + ", " +
                percent(g.gMut) + ", " + std::to_string(g.power) + "\n";
    }
    return text;
}

// Takes out of the shared set each GPU that has a model again in this block, and tells whether
// there was one. GPUs still missing stay in the set for later calls.
bool reappeared(gpu_info *gpu, const char *caller)
{
    bool any = false;
    auto &gone = goneGpus();
    for (auto it = gone.begin(); it != gone.end();) {
        int pos = -1;
        for (int i = 0; i < gpu->nGpus && pos < 0; ++i) {
            if (gpu->gpus[i].gModel[0] != '\0' && *it == gpu->gpus[i].uuid)
                pos = i;
        }
        if (pos < 0) {
            ++it;
            continue;
        }
        // Logged before the erase, which frees the string, and erase then gives the next valid
        // position.
        vnSysLog(LOG_INFO, "%s: GPI <%d> %s appears", caller, pos, it->c_str());
        it = gone.erase(it);
        any = true;
    }
    return any;
}

}  // namespace

namespace vorn {

bool applyMetricsLine(std::string_view line, gpu_info *gpu)
{
    if (gpu == nullptr || line.size() > METRICS_LINE_MAX)
        return false;
    std::string_view fields[METRICS_FIELDS];
    int n = 0;
    while (!line.empty() && n < METRICS_FIELDS) {
        const std::size_t comma = line.find(',');
        const std::string_view f = line.substr(0, comma);
        line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
        // Empty fields are not counted, so "a,,b" has two fields and the later ones move up.
        // Fields after the eighth are ignored.
        if (!f.empty())
            fields[n++] = f;
    }
    if (n < METRICS_FIELDS)
        return false;
    std::string_view model = fields[1];
    if (!model.empty() && model[0] == ' ')
        model.remove_prefix(1);
    if (model.empty())
        return false;
    // Shortened before the search: a stored uuid is cut to this length, and an uncut one would
    // never match it and would add the GPU again with each reading.
    const std::string_view uuid = fields[0].substr(0, VN_GPU_UUID_MAX);

    gpuAttr *g = nullptr;
    for (int i = 0; i < gpu->nGpus && g == nullptr; ++i) {
        if (uuid == gpu->gpus[i].uuid)
            g = &gpu->gpus[i];
    }
    if (g == nullptr) {
        // Grows the block by one entry; a null array works as an empty one. The array can move, so
        // pointers into gpus from before the call are no longer valid. On failure the old array
        // and nGpus remain as they were.
        void *p = std::realloc(gpu->gpus, sizeof(gpuAttr) * static_cast<std::size_t>(gpu->nGpus + 1));
        if (p == nullptr)
            return false;
        gpu->gpus = static_cast<gpuAttr *>(p);
        g = &gpu->gpus[gpu->nGpus];
        std::memset(g, 0, sizeof *g);
        // The id is the position in the array: the first GPU gets 0, and the count rises only once
        // its entry exists.
        g->id = gpu->nGpus++;
        copyBounded(g->uuid, uuid, VN_GPU_UUID_MAX);
    }
    copyBounded(g->gModel, model, VN_GPU_MODEL_MAX);
    g->gTotalMem = fieldNumber(fields[2]);
    g->gTemp = fieldNumber(fields[3]);
    g->gFreeMem = fieldNumber(fields[4]);
    g->gUt = static_cast<float>(fieldNumber(fields[5])) / 100;
    g->gMut = static_cast<float>(fieldNumber(fields[6])) / 100;
    // With a known total the memory share is worked out and replaces the command's own figure:
    // 16000 in total with 4000 free gives 0.75. Field seven counts only when the total is not
    // positive.
    if (g->gTotalMem > 0)
        g->gMut = static_cast<float>(static_cast<double>(g->gTotalMem) - g->gFreeMem) / g->gTotalMem;
    g->power = fieldNumber(fields[7]);
    return true;
}

bool runMetricsCommand(const char *cmd, int timeout, std::string &out)
{
    out.clear();
    Fd readEnd, writeEnd;
    if (cmd == nullptr || !makePipe(readEnd, writeEnd))
        return false;
    ChildSpec spec;
    spec.program = "/bin/sh";
    spec.argv = {"sh", "-c", cmd};
    spec.stdoutFd = writeEnd.get();
    // The shell leads its own process group, which lets the kill below reach the commands it
    // started as well.
    spec.newProcessGroup = true;
    const ChildStart start = startChild(spec);
    // The parent's copy of the write end must go, or the read would never see the end of the
    // output.
    writeEnd.reset();
    if (start.pid < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    bool ended = false;
    char buf[4096];
    for (;;) {
        // The remaining time is computed afresh in each round, so neither signals nor a steady
        // trickle of output extends the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd = {readEnd.get(), POLLIN, 0};
        const int r = poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        const ssize_t n = read(readEnd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only the end of the output counts as success. A timeout or a read error leaves this
            // false, and out may then hold part of the output.
            ended = n == 0;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    // A command that outlives its time is stopped with everything it started.
    if (!ended)
        kill(-start.pid, SIGKILL);
    int status = 0;
    // Reaps the shell after a kill as well, so no zombie is left. Its exit status does not affect
    // the result.
    waitChild(start.pid, &status);
    return ended;
}

}  // namespace vorn

extern "C" {

// The background half of gpuMetrics: waits, runs the command and replaces the cache with its raw
// output. When the command fails the old cache stays. Exceptions are caught here, so the forked
// child goes on to its _exit.
void cmd_output_to_file(gpuConf *conf, int delay)
try {
    if (delay > 0)
        sleep(static_cast<unsigned>(delay));
    const gpuspec *spec = vorn::chosenVendor(conf);
    std::string out;
    if (spec == nullptr || !vorn::runMetricsCommand(spec->metrics_cmd, VN_GPU_METRICS_TIMEOUT, out))
        return;
    if (!vorn::replaceFile(vorn::gpuCachePath, out))
        vnSysLog(LOG_ERR, "%s: cannot write %s: %m", "cmd_output_to_file", vorn::gpuCachePath.c_str());
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

}  // extern "C"

namespace {

int readMetrics(gpuConf *conf, struct gpu_info *gpu, vnForkFunc forkfunc);

}  // namespace

extern "C" {

int gpuMetrics(gpuConf *conf, struct gpu_info *gpu, vnForkFunc forkfunc)
try {
    // A command can print any amount; running out of memory on it keeps the
    // block as it is.
    return readMetrics(conf, gpu, forkfunc);
} catch (const std::exception &) {
    // The same value as for a failed reading: the number of GPUs already in the block.
    return gpu != nullptr ? gpu->nGpus : 0;
}

}  // extern "C"

namespace {

int readMetrics(gpuConf *conf, struct gpu_info *gpu, vnForkFunc forkfunc)
{
    if (gpu == nullptr || conf == nullptr || conf->gpuspecs_count <= 0)
        return 0;
    const gpuspec *spec = vorn::chosenVendor(conf);
    if (spec == nullptr)
        return 0;
    if (forkfunc != nullptr) {
        if (metricsChild > 0) {
            // An ended child is reaped here; a signal 0 would call it alive
            // until someone else reaped it.
            if (waitpid(metricsChild, nullptr, WNOHANG) == 0)
                return gpu->nGpus;
            metricsChild = -1;
        }
        const pid_t pid = forkfunc();
        if (pid == 0) {
            usleep(CHILD_START_DELAY_US);
            cmd_output_to_file(conf, CHILD_COMMAND_DELAY_S);
            // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
            // would otherwise run or be written twice.
            _exit(0);
        }
        // When the fork fails no child is remembered, but the existing cache is still read below.
        if (pid > 0)
            metricsChild = pid;
        vorn::Fd fd = vorn::openTrusted(vorn::gpuCachePath, vorn::FileOwner::Self, false);
        struct stat st;
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || (st.st_mode & S_IRUSR) == 0)
            return gpu->nGpus;
        std::string text;
        if (!vorn::readAll(fd.get(), text))
            return gpu->nGpus;
        // Cleared only once the file has been read, so a missing or unreadable cache does not make
        // the GPUs look gone.
        clearReadings(gpu);
        return applyText(text, gpu);
    }
    // Removed before the command runs, so a failed run leaves no older readings for others to
    // find.
    unlink(vorn::gpuCachePath.c_str());
    std::string out;
    if (!vorn::runMetricsCommand(spec->metrics_cmd, VN_GPU_METRICS_TIMEOUT, out))
        return gpu->nGpus;
    const int count = applyText(out, gpu);
    if (!vorn::replaceFile(vorn::gpuCachePath, cacheText(gpu)))
        vnSysLog(LOG_ERR, "%s: cannot write %s: %m", "gpuMetrics", vorn::gpuCachePath.c_str());
    return count;
}

}  // namespace

extern "C" {

// Adds GPUs without a model to the shared set and takes returned ones out; the result is 1 when
// either happened. A GPU that stays absent is reported once, because its uuid is already in the
// set on later calls.
int malfunctionGPUHandler(struct gpu_info *gpu, int n)
try {
    if (gpu == nullptr)
        return 0;
    bool changed = false;
    auto &gone = goneGpus();
    for (int i = 0; i < gpu->nGpus; ++i) {
        const gpuAttr &g = gpu->gpus[i];
        if (g.gModel[0] != '\0' || gone.count(g.uuid) != 0)
            continue;
        vnSysLog(LOG_ERR, "%s: GPU <%d> %s disappears", "malfunctionGPUHandler", i, g.uuid);
        gone.insert(g.uuid);
        changed = true;
    }
    if (reappeared(gpu, "malfunctionGPUHandler"))
        changed = true;
    return changed ? 1 : 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

// Handles returns alone and adds no losses to the set. The null check comes first because
// reappeared uses the block unchecked.
int normalfunctionGPUHandler(struct gpu_info *gpu)
{
    return gpu != nullptr && reappeared(gpu, "normalfunctionGPUHandler") ? 1 : 0;
}

}  // extern "C"

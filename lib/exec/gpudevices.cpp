// GPU devices of a host: their names by position, their device numbers for
// the devices cgroup, the options and lists under which a job or a container
// is given its GPUs, and the vendor tools present.
#include <dirent.h>
#include <grp.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exec/gpuinternal.h"
#include "core/cedge.h"
#include "vorn/cgroup.h"
#include "vorn/gpu.h"
#include "vorn/hostcache.h"
#include "vorn/params.h"

namespace {

// Turns a vendor entry of the GPU configuration and a host's /dev nodes into device names, major
// and minor numbers, and container options. Names are built by splitting the trailing number off
// the vendor's first device and adding a position to it; an empty string is the shared sign that
// no name could be made. The exported functions wrap these helpers, catch exceptions at the C
// boundary and return plain values. Several of them answer from static storage, so a result must
// be used or copied before the same function is called again.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where the trailing digits of name begin.
std::size_t trailingDigits(std::string_view name)
{
    // For "/dev/gpu10" the scan stops at 8, just after "gpu"; a name without trailing digits gives
    // its full length.
    std::size_t i = name.size();
    while (i > 0 && isDigit(name[i - 1]))
        --i;
    return i;
}

// The name without its trailing number: "/dev/gpu0" gives "/dev/gpu". A null or overlong name
// gives an empty string, which callers read as no usable device. The length check also keeps the
// result within the buffer of intoBuffer.
std::string prefixOf(const char *device)
{
    if (device == nullptr)
        return {};
    const std::string_view name(device);
    if (name.size() > VN_GPU_DEVNAME_MAX)
        return {};
    return std::string(name.substr(0, trailingDigits(name)));
}

// The number at the start of text after blanks (0 without one), as atoi
// reads a position.
bool positionOf(const char *text, long long &v)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    // from_chars leaves v alone when it finds no digits, so the zero set here is the answer for
    // text such as "abc".
    v = 0;
    const auto [p, ec] = std::from_chars(text, text + std::strlen(text), v);
    // Only a number too large for long long counts as failure; missing digits or trailing text do
    // not.
    return ec != std::errc::result_out_of_range;
}

// The device at position seq; empty when it cannot be named.
std::string deviceName(const char *first, long long seq)
{
    if (first == nullptr || first[0] == '\0')
        return {};
    const std::string_view name(first);
    const std::size_t d = trailingDigits(name);
    long long number = 0;
    // A first device without a number counts from 0, so "/dev/gpu" at position 2 gives
    // "/dev/gpu2". With a number the position is added to it: "/dev/gpu4" at position 3 gives
    // "/dev/gpu7".
    if (d < name.size()) {
        const auto [p, ec] = std::from_chars(name.data() + d, name.data() + name.size(), number);
        if (ec != std::errc())
            return {};
    }
    // The sum is checked because both the configured number and the position can be close to the
    // limit of long long.
    if (__builtin_add_overflow(number, seq, &number))
        return {};
    std::string out = std::string(name.substr(0, d)) + std::to_string(number);
    return out.size() <= VN_GPU_DEVNAME_MAX ? out : std::string();
}

// Copies text and its terminator into one static buffer, which gpuDevicePrefix and gpuDeviceName
// share: a call of either overwrites the result of the other. There is no length check here, so
// text must not exceed VN_GPU_DEVNAME_MAX; prefixOf and deviceName both keep to that.
char *intoBuffer(const std::string &text)
{
    static char buf[VN_GPU_DEVNAME_MAX + 1];
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return buf;
}

// Lets a unique_ptr own the directory stream, so it is closed on early returns and when an
// allocation throws.
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

}  // namespace

extern "C" {

// The result is never null: an unusable device gives an empty string. It lies in static storage
// and must not be freed.
char *gpuDevicePrefix(const char *device)
try {
    return intoBuffer(prefixOf(device));
} catch (const std::exception &) {
    return vorn::memoryFailure(const_cast<char *>(""));
}

// seq is a position as text, added to the number of firstdevice. A null or out-of-range seq gives
// the same empty string as a device that cannot be named.
char *gpuDeviceName(const char *firstdevice, const char *seq)
try {
    long long n = 0;
    if (seq == nullptr || !positionOf(seq, n))
        return intoBuffer({});
    return intoBuffer(deviceName(firstdevice, n));
} catch (const std::exception &) {
    return vorn::memoryFailure(const_cast<char *>(""));
}

// Fills major and minor, in the sorted order of the device names, for the chosen vendor's
// character devices. Each array that is passed needs room for VN_MAX_GPUS entries; null pointers
// are skipped. No vendor or no directory is success with no GPUs, while an unusable first device
// or an unreadable directory gives -1.
int gpuMajorMinor(gpuConf *conf, int *major, int *minor, int *numGpus)
try {
    // Set before the first return, so the caller finds 0 there on failure too.
    if (numGpus != nullptr)
        *numGpus = 0;
    const gpuspec *spec = vorn::chosenVendor(conf);
    if (spec == nullptr)
        return 0;
    const std::string prefix = prefixOf(spec->first_device);
    if (prefix.empty())
        return -1;
    // The prefix's directory is read directly: the prefix comes from a
    // configuration file and never passes through a shell.
    const std::size_t slash = prefix.rfind('/');
    // "/dev/gpu" splits into "/dev" and "gpu", "/gpu" into "/" and "gpu", and a bare "gpu" is
    // looked up in the current directory.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
    const std::string base = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
    if (!d)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    std::vector<std::pair<std::string, dev_t>> devices;
    while (const dirent *e = readdir(d.get())) {
        const std::string_view name(e->d_name);
        // A digit must follow the base at once: with base "gpu", "gpu0" passes while "gpuctl" and
        // "gpu" itself are left out.
        if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0 || !isDigit(name[base.size()]))
            continue;
        const std::string path = (dir == "/" ? "" : dir) + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a symbolic link to a device is not counted a second
        // time.
        if (lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            devices.emplace_back(e->d_name, st.st_rdev);
    }
    // The order of a listing: byte-wise by name, so 10 comes before 2.
    std::sort(devices.begin(), devices.end());
    // Devices beyond VN_MAX_GPUS are dropped after sorting, which keeps the writes inside the
    // caller's arrays.
    const int n = static_cast<int>(std::min<std::size_t>(devices.size(), VN_MAX_GPUS));
    for (int i = 0; i < n; ++i) {
        if (major != nullptr)
            major[i] = static_cast<int>(::major(devices[i].second));
        if (minor != nullptr)
            minor[i] = static_cast<int>(::minor(devices[i].second));
    }
    if (numGpus != nullptr)
        *numGpus = n;
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// gpustr is both input and output: one vendor's form replaces its text, the other appends to it,
// so it must hold a terminated string beforehand. The new text is built aside and copied at the
// end, so a return of -1 leaves gpustr as it was.
int gpuDeviceString(gpuConf *conf, char *gpustr, size_t size, const char *gpus)
try {
    if (conf == nullptr || conf->gpuspecs_count <= 0)
        return 0;
    const gpuspec *spec = vorn::chosenVendor(conf);
    if (spec == nullptr || gpustr == nullptr || gpus == nullptr)
        return -1;
    // The list lands inside quoted option text of a container command line.
    for (const char *c = gpus; *c != '\0'; ++c) {
        // Signs are refused along with other characters, so the positions parsed below cannot be
        // negative.
        if (!isDigit(*c) && *c != ',')
            return -1;
    }
    if (gpus[0] == '\0')
        return 0;
    std::string text;
    if (spec->vendor != nullptr && strcasecmp(spec->vendor, "NVIDIA") == 0) {
        // A list of "0,2" becomes --gpus '"device=0,2"', with the double quotes kept inside the
        // single ones so that the comma stays part of one value.
        text = std::string(" --gpus '\"device=") + gpus + "\"'";
    } else {
        text = gpustr;
        const bool second = !prefixOf(spec->second_device).empty();
        std::string_view list(gpus);
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view item = list.substr(0, comma);
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
            if (item.empty())
                continue;
            long long pos = 0;
            const auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), pos);
            if (ec != std::errc())
                return -1;
            // Position 1 with first device "/dev/gpu0" and second device "/dev/ctl0" adds
            // /dev/gpu1 and then /dev/ctl1, each mapped to the same path in the container.
            for (const char *dev : {spec->first_device, second ? spec->second_device : nullptr}) {
                if (dev == nullptr)
                    continue;
                const std::string name = deviceName(dev, pos);
                if (name.empty())
                    return -1;
                text += " --device " + name + ":" + name;
            }
        }
        // Fixed devices do not depend on the positions, so they are added once, after the loop
        // over the list.
        for (int i = 0; i < spec->fixed_devices_count; ++i) {
            if (spec->fixed_devices[i] != nullptr)
                text += std::string(" --device ") + spec->fixed_devices[i];
        }
    }
    // Equality fails too, because the terminator needs one more byte.
    if (text.size() >= size)
        return -1;
    std::memcpy(gpustr, text.c_str(), text.size() + 1);
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

int dockerGPUparams(char *gpustr, size_t size, const char *gpus)
{
    gpuConf *conf = vn_gpuconf(genParams_[VN_CONFDIR].paramValue, 1);
    if (conf == nullptr)
        return 0;
    return gpuDeviceString(conf, gpustr, size, gpus);
}

// Finds this host's entry in a blank-separated list such as "node0:0 node1:2,3"; on node1 the
// result is 2 and 3 with a count of 2. The array is static, must not be freed and is overwritten
// by the next call. Only its first *ngpus entries belong to the answer.
int *gpusAllocatedOnTheHost(const char *envValue, int *ngpus)
try {
    static int numbers[VN_MAX_GPUS];
    int count = 0;
    const char *host = vnGetHostName();
    if (host != nullptr && envValue != nullptr && envValue[0] != '\0') {
        const std::string_view full(host);
        const std::string_view shortName = full.substr(0, full.find('.'));
        std::string_view rest(envValue);
        bool done = false;
        while (!rest.empty() && !done) {
            const std::size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            // Without a further blank the search gives npos, and min turns that into the rest of
            // the text.
            const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
            const std::string_view entry = rest.substr(0, end);
            rest.remove_prefix(end);
            const std::size_t colon = entry.find(':');
            if (colon == std::string_view::npos || entry.substr(0, colon) != shortName)
                continue;
            done = true;
            std::string_view list = entry.substr(colon + 1);
            while (!list.empty() && count < VN_MAX_GPUS) {
                const std::size_t comma = list.find(',');
                const std::string_view item = list.substr(0, comma);
                list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
                int v = 0;
                const auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
                // An item that is not a number is passed over without ending the list.
                if (ec == std::errc())
                    numbers[count++] = v;
            }
        }
    }
    if (ngpus != nullptr)
        *ngpus = count;
    return numbers;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

// Rewrites a list in place as positions from 0, keeping its length in items: "2,5" becomes "0,1".
// Nothing changes unless CGROUP_ROOT is set, cgroup_val has the GPU bit and the text starts with a
// digit.
void adjustGPUForCgroup(char *gstr, int cgroup_val)
try {
    if (genParams_[CGROUP_ROOT].paramValue == nullptr || (cgroup_val & VN_CGROUP_GPU) == 0 || gstr == nullptr ||
        !isDigit(gstr[0]))
        return;
    const std::size_t n = static_cast<std::size_t>(std::count(gstr, gstr + std::strlen(gstr), ',')) + 1;
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(i);
    }
    // The caller's storage holds the old text and no more.
    if (text.size() > std::strlen(gstr))
        return;
    std::memcpy(gstr, text.c_str(), text.size() + 1);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

int GPUtype(void)
try {
    const struct {
        const char *path;
        int code;
    } tools[] = {
        {"/usr/bin/rocm-smi", VN_GPU_TOOL_ROCM},
        {"/dev/iluvatar0", VN_GPU_TOOL_ILUVATAR},
        {"/usr/sbin/efsmi", VN_GPU_TOOL_EFSMI},
        {"/usr/local/sbin/npu-smi", VN_GPU_TOOL_NPU},
        {"/usr/bin/nvidia-smi", VN_GPU_TOOL_NVIDIA},
    };
    // The order of the table decides on a host where several of these paths exist: the first one
    // found wins.
    for (const auto &t : tools) {
        if (access((vorn::gpuToolRoot + t.path).c_str(), F_OK) == 0)
            return t.code;
    }
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

// Groups 100 and 27 give "--group-add 100 --group-add 27 ", with a trailing blank so that more
// options can follow. The text stays valid until the next call.
char *dockerAddGroupString(const char *user, gid_t group)
try {
    static std::string text;
    text.clear();
    if (user == nullptr)
        return text.data();
    gid_t groups[VN_MAX_ADD_GROUPS];
    int n = VN_MAX_ADD_GROUPS;
    // A negative result means the user has more groups than the array holds; no options are then
    // given rather than a partial list.
    if (getgrouplist(user, group, groups, &n) < 0)
        return text.data();
    for (int i = 0; i < n; ++i)
        text += "--group-add " + std::to_string(groups[i]) + " ";
    return text.data();
} catch (const std::exception &) {
    return vorn::memoryFailure(const_cast<char *>(""));
}

}  // extern "C"

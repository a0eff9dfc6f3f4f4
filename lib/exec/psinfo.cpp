// Client of the process-information daemon: asks it to refresh its files,
// keeps the processes and containers they list, and sums a job's usage over
// its process groups, its escaped processes and its container.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fd.h"
#include "core/cedge.h"
#include "core/hostcache.h"
#include "core/sockio.h"
#include "core/xdr_frame.h"
#include "exec/psfile.h"
#include "exec/safefile.h"
#include "vorn/cgroup.h"
#include "vorn/error.h"
#include "vorn/log.h"
#include "vorn/psinfo.h"
#include "vorn/wire.h"

// Answers a query for a job's usage from process lists that the daemon writes to files. getJInfo
// sets up client once, calls refresh when the lists are too old, and has readPSInfo walk them with
// an Aggregation that adds the usage up in result. If that finds nothing, getJInfo may call itself
// once more with a forced refresh. client and result are shared by all calls without a lock, and
// the returned record points into result, so the next query overwrites what an earlier one
// returned.
config_param psParams[] = {
    {"VN_PS_INFODIR", nullptr},
    {"VN_PS_SLEEPTIME", nullptr},
    {"VN_LS_DEBUG", nullptr},
    {"VN_LOGDIR", nullptr},
    {"VN_PS_SLEEPTIME_UPDATE", nullptr},
    {"VN_PS_UPDATE_INTERVAL", nullptr},
    {"ENABLE_CONTAINER_RUSAGE", nullptr},
    {nullptr, nullptr},
};

namespace {

using vorn::crusage;
using vorn::lsPidInfo;

// Settings and lists that live for the whole process.
struct Client {
    // Stays false until a call has passed the refresh step, so a failed first refresh makes the
    // next call read the settings again.
    bool setUp = false;
    std::string psFile;
    std::string cFile;
    std::string hostName;
    sockaddr_in addr{};
    int sleepTime = VN_PS_DEFAULT_SLEEPTIME;
    int updateInterval = VN_PS_DEFAULT_UPDATE_INTERVAL;
    bool periodicOnly = false;
    bool containerOn = true;
    // Zero makes the age test in getJInfo succeed on the first call, which loads the lists.
    std::time_t lastRefresh = 0;
    std::vector<lsPidInfo> procs;
    std::vector<crusage> containers;
    // The group of a process whose stack_size of -1 stopped the walk; getJInfo passes it on as the
    // top process of the forced refresh.
    std::optional<int> refreshGroup;
};
Client client;

// The library-owned result and the storage its pointers lead into.
struct Result {
    jRusage rec{};
    std::vector<pidInfo> pids;
    std::vector<int> pgids;
    // Owns the characters that the entries of containers point to, so it must not change once
    // those are built.
    std::vector<std::string> containerIds;
    std::vector<containerInfo> containers;
    std::string hostName;
    std::vector<pidExt> exts;
    std::vector<gpuUsage> gpus;
    pidHostExt host{};

    // Invalidates the record handed out by the previous query, whose pointers lead into these
    // vectors.
    void clear()
    {
        rec = jRusage{};
        pids.clear();
        pgids.clear();
        containerIds.clear();
        containers.clear();
        exts.clear();
        gpus.clear();
        host = pidHostExt{};
    }
};
Result result;

bool psDebug()
{
    return (logclass & LC_PS) != 0;
}

// A whole decimal number of a setting; nullopt when unset or not a number.
std::optional<int> settingNumber(const char *text)
{
    if (text == nullptr)
        return std::nullopt;
    int v = 0;
    const char *end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, v);
    // The whole text must be the number: "30s", an empty string and a value beyond int all give
    // nullopt, and the caller's default stays.
    if (ec != std::errc() || p != end || p == text)
        return std::nullopt;
    return v;
}

bool settingIs(const char *text, const char *word)
{
    return text != nullptr && strcasecmp(text, word) == 0;
}

// Can run more than once, as long as client.setUp is false. Each setting is therefore put back to
// its default before the configured value is looked at.
bool setUpClient()
{
    for (config_param *row = psParams; row->paramName != nullptr; ++row) {
        // Releases the values of an earlier attempt before initenv_ fills the rows again; on the
        // first run they are null and free does nothing.
        std::free(row->paramValue);
        row->paramValue = nullptr;
    }
    if (initenv_(psParams, nullptr) < 0) {
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: initenv_() failed: %M", "getJInfo_");
        return false;
    }
    const char *host = vnGetHostName();
    if (host == nullptr) {
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: vnGetHostName() failed: %m", "getJInfo_");
        return false;
    }
    client.hostName = host;
    const char *dir = psParams[PS_INFODIR].paramValue;
    const std::string base = dir != nullptr ? dir : VN_PS_DEFAULT_INFODIR;
    // With directory "/run/ps" and host "n1" the two paths are "/run/ps/vnps.info.n1" and
    // "/run/ps/vnps.info.c.n1".
    client.psFile = base + "/vnps.info." + client.hostName;
    client.cFile = base + "/vnps.info.c." + client.hostName;

    client.sleepTime = VN_PS_DEFAULT_SLEEPTIME;
    if (auto v = settingNumber(psParams[PS_SLEEPTIME].paramValue)) {
        if (*v < 0) {
            if (psDebug())
                vnSysLog(LOG_DEBUG, "VN_PS_SLEEPTIME value <%s> must be a positive integer, defaulting to %d",
                         psParams[PS_SLEEPTIME].paramValue, VN_PS_DEFAULT_SLEEPTIME);
        } else {
            // Zero is accepted too, and the age test in getJInfo then asks for a refresh without
            // any waiting time.
            client.sleepTime = *v;
        }
    }
    client.updateInterval = VN_PS_DEFAULT_UPDATE_INTERVAL;
    if (auto v = settingNumber(psParams[PS_UPDATE_INTERVAL].paramValue)) {
        if (*v < 0)
            vnSysLog(LOG_DEBUG, "%s: VN_PS_UPDATE_INTERVAL value %s must be a positive integer, set to %d",
                     "getJInfo_", psParams[PS_UPDATE_INTERVAL].paramValue, VN_PS_DEFAULT_UPDATE_INTERVAL);
        else
            client.updateInterval = *v;
    }
    client.periodicOnly = settingIs(psParams[PS_SLEEPTIME_UPDATE].paramValue, "y");
    if (client.periodicOnly && psDebug())
        vnSysLog(LOG_DEBUG, "%s: Only to call VNPS each PS_SLEEP_TIME interval", "getJInfo_");
    // The two switches default differently: container usage is on unless the setting is "n", while
    // periodicOnly above needs an explicit "y".
    client.containerOn = !settingIs(psParams[PS_CONTAINER_RUSAGE].paramValue, "n");

    const hostent *hp = Gethostbyname_(host);
    // The address is copied into a sockaddr_in below, so any family but IPv4 is refused. The port
    // stays zero here, because refresh takes it from the process file for each request.
    if (hp == nullptr || hp->h_addrtype != AF_INET || hp->h_addr_list == nullptr ||
        hp->h_addr_list[0] == nullptr)
        return false;
    client.addr = sockaddr_in{};
    client.addr.sin_family = AF_INET;
    std::memcpy(&client.addr.sin_addr, hp->h_addr_list[0], sizeof client.addr.sin_addr);
    return true;
}

// Opens a file of the daemon, trying once more a second later. The daemon
// runs as root, so only files of root or of the caller that no one else may
// write are taken.
vorn::Fd openPSFile(const std::string &path)
{
    vorn::Fd fd = vorn::openTrusted(path, vorn::FileOwner::SelfOrRoot, true);
    if (!fd.valid()) {
        sleep(1);
        fd = vorn::openTrusted(path, vorn::FileOwner::SelfOrRoot, true);
    }
    if (!fd.valid()) {
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: fopen(%s) failed: %m", "openPSFile", path.c_str());
        vnerrno = VNERR_FILE_SYS;
    }
    return fd;
}

// The daemon's port from line 1 of the process file.
bool psPort(int &port)
{
    vorn::Fd fd = openPSFile(client.psFile);
    if (!fd.valid())
        return false;
    // The port stands at the start of the file, so one short read does and the process lines need
    // not be loaded.
    char buf[64];
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    return n > 0 && vorn::psPortOf(std::string_view(buf, static_cast<std::size_t>(n)), port);
}

void logInfoLine(std::string_view line)
{
    // The view is not NUL-terminated, so its length is passed as the precision.
    vnSysLog(LOG_DEBUG3, "VNPS info string is %.*s", static_cast<int>(line.size()), line.data());
}

bool readPSFile()
{
    vorn::Fd fd = openPSFile(client.psFile);
    if (!fd.valid()) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "readPSBuf", "openPSFile");
        return false;
    }
    std::string text;
    if (!vorn::readAll(fd.get(), text)) {
        vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "readPSBuf", "fread");
        return false;
    }
    if (text.empty()) {
        vnSysLog(LOG_ERR, "%s: %s(%s) failed, %m.", "readPSBuf", "stat", client.psFile.c_str());
        return false;
    }
    // Fails just when the text has no complete first line, and client.procs then still holds the
    // previous list.
    if (!vorn::readPSBuf(text, client.procs, psDebug() ? logInfoLine : nullptr)) {
        vnSysLog(LOG_ERR, "%s format error", "vnps.info");
        return false;
    }
    return true;
}

// Returns nothing, so container trouble does not fail the refresh. A missing, empty or outdated
// file leaves the previous list in place, while a bad first line empties it, since readCInfoBuf
// clears the list before parsing.
void readCInfoFile()
{
    vorn::Fd fd = vorn::openTrusted(client.cFile, vorn::FileOwner::SelfOrRoot, true);
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        if (errno == EPERM)
            vnSysLog(LOG_ERR, "%s: fopen(%s) failed: %m", "readCInfoFile", client.cFile.c_str());
        else
            vnSysLog(LOG_DEBUG1, "%s: stat(%s) failed: %m", "readCInfoFile", client.cFile.c_str());
        return;
    }
    // The longer of the two intervals decides. With an update interval of 30 and a sleep time of
    // 10, a file 30 seconds old is still read and one 31 seconds old is ignored.
    const std::time_t lifetime = std::max(client.updateInterval, client.sleepTime);
    if (st.st_size == 0 || std::time(nullptr) - st.st_mtime > lifetime)
        return;
    std::string text;
    if (!vorn::readAll(fd.get(), text)) {
        vnSysLog(LOG_ERR, "%s: fread(%s) failed: %m", "readCInfoFile", client.cFile.c_str());
        return;
    }
    std::string bad;
    if (!vorn::readCInfoBuf(text, client.containers, &bad)) {
        if (bad.empty())
            vnSysLog(LOG_ERR, "can't read vnps.info.c");
        else
            vnSysLog(LOG_ERR, "vnps.info.c error:%s", bad.c_str());
        return;
    }
    if (psDebug()) {
        for (const crusage &c : client.containers) {
            vnSysLog(LOG_DEBUG3, "%s:%s", c.id.c_str(), c.name.c_str());
            vnSysLog(LOG_DEBUG3, "utime=%d stime=%d mem=%d swap=%d, npids=%d", static_cast<int>(c.utime),
                     static_cast<int>(c.stime), static_cast<int>(c.mem), static_cast<int>(c.swap),
                     static_cast<int>(c.pids.size()));
        }
    }
}

// One refresh request: a header each way, the reply echoing refCode; then
// the files are read again.
bool refresh(int options, int cpgid)
{
    if (psDebug())
        vnSysLog(LOG_DEBUG, "%s: update now", "getJInfo_");
    // Stamped before the attempt, so a failed refresh also starts a new sleep time.
    client.lastRefresh = std::time(nullptr);
    vorn::Fd sock(TcpCreate_(0, 0));
    if (!sock.valid()) {
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: tcpCreate failed: %m", "getJInfo_");
        return false;
    }
    int port = 0;
    // Read anew for each request instead of being kept in client, so a changed port in the file is
    // picked up.
    if (!psPort(port))
        return false;
    sockaddr_in addr = client.addr;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (b_connect_(sock.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr, VN_PS_TIMEOUT) < 0) {
        vnerrno = VNERR_CONN_SYS;
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: b_connect() failed: %m", "getJInfo_");
        return false;
    }
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.opCode = static_cast<short>(options & 0xffff);
    // The low 16 bits of the clock tag this request, for the comparison with the reply below.
    hdr.refCode = static_cast<unsigned short>(std::time(nullptr) & 0xffff);
    // The daemon takes the top process from this 16-bit field.
    hdr.reserved = static_cast<unsigned short>(cpgid & 0xffff);
    int cc = writeEncodeHdr_(sock.get(), &hdr, b_write_fix);
    if (cc < 0) {
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: writeEncodeHdr failed cc=%d: %M", "getJInfo_", cc);
        return false;
    }
    struct timeval tv = {VN_PS_TIMEOUT, 0};
    cc = rd_select_(sock.get(), &tv);
    if (cc <= 0) {
        if (cc < 0 && psDebug())
            vnSysLog(LOG_DEBUG, "%s: rd_select_ cc=%d: %m", "getJInfo_", cc);
        return false;
    }
    // A reply that stops half-way must not hold the read for ever.
    struct timeval rtv = {VN_PS_TIMEOUT, 0};
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &rtv, sizeof rtv);
    VNHeader reply;
    char buf[VN_HEADER_LEN];
    cc = lsRecvMsg_(sock.get(), buf, sizeof buf, &reply, nullptr, nullptr, b_read_fix);
    if (cc < 0) {
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: lsRecvMsg_ failed cc=%d: %M", "getJInfo_", cc);
        return false;
    }
    sock.reset();
    // An answer with another tag did not come from the daemon expected here, so the files are not
    // read on the strength of it.
    if (reply.refCode != hdr.refCode) {
        if (psDebug())
            vnSysLog(LOG_DEBUG, "%s: recv refCode=%d not equal to send refCode=%d, server is not VNPS", "getJInfo_",
                     reply.refCode, hdr.refCode);
        return false;
    }
    if (psDebug())
        vnSysLog(LOG_DEBUG, "%s updated now", "getJInfo_");
    if (!readPSFile()) {
        vnSysLog(LOG_ERR, "%s: %s() failed.", "getJInfo_", "readPSFile");
        return false;
    }
    if (client.containerOn)
        readCInfoFile();
    return true;
}

// Commands of the daemons' own helper processes, never charged to a job.
bool daemonCommand(const std::string &cmd)
{
    if (cmd == "(vnexe)" || cmd == "(vnjm)")
        return true;
    // Also matches an opening parenthesis followed by a digit: "(17)" is a helper, "(abc)" is not.
    return cmd.size() >= 2 && cmd[0] == '(' && cmd[1] >= '0' && cmd[1] <= '9';
}

// Takes process groups and processes into the result. A process brings its
// whole group and its children's groups with it; the walk keeps its own
// stack, since a hostile file can chain any number of processes.
class Aggregation {
public:
    explicit Aggregation(const std::vector<lsPidInfo> &procs) : procs_(procs), taken_(procs.size(), 0)
    {
        // Indexes go in ascending, so every list keeps the order of procs. nextFree and the choice
        // of the smaller index in run() depend on that.
        for (std::size_t i = 0; i < procs.size(); ++i) {
            byGroup_[procs[i].pgid].push_back(i);
            byParent_[procs[i].ppid].push_back(i);
        }
    }

    // 1 when the group took a process, 0 when not, -1 on a process that
    // asks for a refresh.
    int addPGid(int pgid)
    {
        // run() pops every frame before it returns, even on -1, so each call starts from an empty
        // stack.
        stack_.push_back(Frame{Frame::Group, pgid});
        return run();
    }

    bool hasGroup(int pgid) const { return groups_.count(pgid) != 0; }

    void addGroup(int pgid)
    {
        // The set keeps a group from being listed twice in result.pgids.
        if (groups_.insert(pgid).second)
            result.pgids.push_back(pgid);
    }

    // A process of the list is taken once; one from the cgroup only when
    // the list did not give it.
    void addEscaped(const pidInfo &p)
    {
        for (const pidInfo &known : result.pids) {
            if (known.pid == p.pid)
                return;
        }
        result.pids.push_back(p);
    }

private:
    struct Frame {
        enum Kind { Group, Pid } kind;
        int key;             // group id, or index of the process
        std::size_t a = 0;   // position in the group list
        std::size_t b = 0;   // position in the children list
        bool started = false;
        bool summed = false;
    };

    static const std::vector<std::size_t> &listOf(const std::unordered_map<int, std::vector<std::size_t>> &m,
                                                  int key)
    {
        // One lasting empty vector, so that a reference can be returned for a key that has no
        // processes.
        static const std::vector<std::size_t> none;
        const auto it = m.find(key);
        return it == m.end() ? none : it->second;
    }

    // The first process of list at or after pos that is not yet taken.
    std::size_t nextFree(const std::vector<std::size_t> &list, std::size_t &pos) const
    {
        // pos lives in the caller's frame and just moves forward. That is enough because a taken
        // mark is not cleared, and it saves rescanning the list each time the frame resumes.
        while (pos < list.size() && taken_[list[pos]])
            ++pos;
        // The size of the list stands for "none". It is above every valid index, so std::min in
        // run() prefers a real process.
        return pos < list.size() ? list[pos] : procs_.size();
    }

    // Steps 1 to 7 of taking process i: 1 summed and to be walked, 0 or -1
    // finished.
    int enter(std::size_t i)
    {
        if (taken_[i])
            return 0;
        const lsPidInfo &p = procs_[i];
        // Process 1 is marked but not walked; going down from it would pull in every process whose
        // ppid is 1, whatever job it belongs to.
        if (p.pid <= 1) {
            taken_[i] = 1;
            return 0;
        }
        result.pids.push_back(pidInfo{p.pid, p.ppid, p.pgid, p.jobid});
        // A finished process appears in the pid list but adds no usage, and returning 0 keeps the
        // walk from going on to its children.
        if (p.status == VN_PS_ZOMBIE || p.status == VN_PS_EXITING) {
            taken_[i] = 1;
            return 0;
        }
        // The -1 unwinds the whole walk and stops the loop over groups in readPSInfo.
        if (p.stack_size == -1) {
            client.refreshGroup = p.pgid;
            return -1;
        }
        // A helper process adds no usage, yet it stays in the pid list and its children are still
        // walked.
        if (!daemonCommand(p.command))
            sum(p);
        if (psDebug())
            vnSysLog(LOG_DEBUG,
                     "%s: Got pid=%d ppid=%d pgid=%d utime=%d stime=%d cutime=%d cstime=%d proc_size=%d "
                     "resident_size=%d stack_size=%d status=%d nthreads=%d diskread=%d diskwrite=%d ngpus=%d cmd=%s",
                     "addPid", p.pid, p.ppid, p.pgid, p.utime, p.stime, p.cutime, p.cstime, p.proc_size,
                     p.resident_size, p.stack_size, p.status, p.nthreads, p.diskread, p.diskwrite, p.ngpus,
                     p.command.c_str());
        // Must be set before run() looks for the next process, or the walk would pick this one
        // again from its own group.
        taken_[i] = 1;
        return 1;
    }

    void sum(const lsPidInfo &p)
    {
        jRusage &r = result.rec;
        r.mem += p.resident_size;
        r.swap += p.proc_size;
        r.utime += p.utime;
        r.stime += p.stime;
        r.nthreads += p.nthreads;
        r.io += p.diskread + p.diskwrite;
        pidExt e{};
        e.pid = p.pid;
        e.pgid = p.pgid;
        e.cputime = p.utime + p.stime;
        e.utime = p.utime;
        e.stime = p.stime;
        e.mem = p.resident_size;
        e.swap = p.proc_size;
        e.nthreads = p.nthreads;
        e.diskread = p.diskread;
        e.diskwrite = p.diskwrite;
        for (const vorn::PsGpu &g : p.gpus) {
            e.gmem += g.gmem;
            // Maps a GPU id to its place in result.gpus. If id 3 comes first it gets place 0, and
            // a later process on GPU 3 adds to that same entry. Memory is summed per process
            // instead, in e.gmem.
            auto [it, fresh] = gpuIndex_.try_emplace(g.gpuid, result.gpus.size());
            if (fresh)
                result.gpus.push_back(gpuUsage{g.gpuid, 0, 0});
            result.gpus[it->second].gut += g.gut;
            result.gpus[it->second].gmaccess += g.gmut;
        }
        r.gmem += e.gmem;
        // A longer command is cut to the size of the field and still NUL-terminated.
        std::snprintf(e.cmd, sizeof e.cmd, "%s", p.command.c_str());
        result.exts.push_back(e);
    }

    // Does the work of two mutually recursive functions, one for groups and one for processes. ret
    // and returning carry a finished frame's result to the frame below it. Say pid 10 in group 10
    // has a child 11 in group 11: the frames are group 10, pid 10, group 11, pid 11. Group 11
    // finishes first and is recorded, then group 10.
    int run()
    {
        int ret = 0;
        bool returning = false;
        while (!stack_.empty()) {
            // A push can move the stack's storage, so f must not be used after one; both pushing
            // branches go straight to the next pass.
            Frame &f = stack_.back();
            if (f.kind == Frame::Group) {
                if (returning) {
                    if (ret < 0) {
                        stack_.pop_back();
                        continue;
                    }
                    // One summed member is enough for the group to be recorded; a group with
                    // nothing but finished processes yields 0 and is left out.
                    f.summed = f.summed || ret > 0;
                }
                const std::vector<std::size_t> &members = listOf(byGroup_, f.key);
                const std::size_t i = nextFree(members, f.a);
                if (i == procs_.size()) {
                    if (f.summed)
                        addGroup(f.key);
                    ret = f.summed ? 1 : 0;
                    returning = true;
                    stack_.pop_back();
                    continue;
                }
                stack_.push_back(Frame{Frame::Pid, static_cast<int>(i)});
                returning = false;
                continue;
            }
            const std::size_t self = static_cast<std::size_t>(f.key);
            if (!f.started) {
                ret = enter(self);
                // 0 means there is nothing to walk from this process, -1 that the walk is to be
                // abandoned; either way the frame below gets the result.
                if (ret <= 0) {
                    returning = true;
                    stack_.pop_back();
                    continue;
                }
                f.started = true;
            } else if (returning && ret < 0) {
                stack_.pop_back();
                continue;
            }
            // The next free process in list order that shares the group or
            // is a child.
            const lsPidInfo &p = procs_[self];
            const std::size_t g = nextFree(listOf(byGroup_, p.pgid), f.a);
            const std::size_t c = nextFree(listOf(byParent_, p.pid), f.b);
            const std::size_t j = std::min(g, c);
            if (j == procs_.size()) {
                // enter() has already summed this process, so the result is 1 even if its children
                // gave 0.
                ret = 1;
                returning = true;
                stack_.pop_back();
                continue;
            }
            // A child in another group that is not yet recorded goes through a group frame, so
            // that its whole group is taken and recorded. A group still being walked is not
            // recorded yet and may get a second frame; the taken marks prevent double counting.
            const int childGroup = procs_[j].pgid;
            if (childGroup != p.pgid && !hasGroup(childGroup))
                stack_.push_back(Frame{Frame::Group, childGroup});
            else
                stack_.push_back(Frame{Frame::Pid, static_cast<int>(j)});
            returning = false;
        }
        return ret;
    }

    // Held by reference and addressed by index throughout, so the list must not change while the
    // walk is in use.
    const std::vector<lsPidInfo> &procs_;
    std::vector<char> taken_;
    std::unordered_map<int, std::vector<std::size_t>> byGroup_;
    std::unordered_map<int, std::vector<std::size_t>> byParent_;
    // Holds positions in result.gpus, so an Aggregation has to start with that vector empty.
    std::unordered_map<int, std::size_t> gpuIndex_;
    std::set<int> groups_;
    std::vector<Frame> stack_;
};

// Builds the answer from the lists already in client, without contacting the daemon. Null means
// that neither the requested groups, nor the container, nor the cgroup gave a process.
jRusage *readPSInfo(int npgid, const int *pgid, int cpgid, const char *cName)
{
    std::vector<int> groupList(pgid, pgid + npgid);
    const crusage *container = nullptr;
    if (client.containerOn && cName != nullptr && cName[0] != '\0') {
        for (const crusage &c : client.containers) {
            // Matches part of a name, so "job7" finds "x_job7_a"; the first match in file order
            // wins.
            if (c.name.find(cName) != std::string::npos) {
                container = &c;
                break;
            }
        }
    }
    if (container != nullptr) {
        std::set<int> members(container->pids.begin(), container->pids.end());
        std::set<int> merged(groupList.begin(), groupList.end());
        bool any = false;
        for (const lsPidInfo &p : client.procs) {
            if (members.count(p.pid) != 0) {
                merged.insert(p.pgid);
                any = true;
            }
        }
        // Replaces the request with the sorted union of its groups and those of the container's
        // processes. Groups 9 and 4 plus a container process in group 6 become 4, 6, 9. If no
        // container process is in the list, the request stays as it was.
        if (any)
            groupList.assign(merged.begin(), merged.end());
    }

    // Has to come before the Aggregation, which writes straight into result.
    result.clear();
    Aggregation agg(client.procs);
    bool found = false;
    for (int g : groupList) {
        const int r = agg.addPGid(g);
        if (r < 0)
            break;
        found = found || r > 0;
    }

    int *cgPids = nullptr;
    const int n = findPSfromCgroup(cpgid, &cgPids);
    const std::set<int> known(groupList.begin(), groupList.end());
    for (int k = 0; k < n; ++k) {
        const int g = getpgid(cgPids[k]);
        // getpgid gives -1 for a process that has ended since the cgroup was read. Groups already
        // in the request were handled by the walk above.
        if (g < 0 || known.count(g) != 0)
            continue;
        agg.addGroup(g);
        // Reported with parent 1 and job 0. Just its identity is added, since usage is summed from
        // the daemon's list alone.
        agg.addEscaped(pidInfo{cgPids[k], 1, g, 0});
        vnSysLog(LOG_DEBUG, "%s: adding escaped pgid <%d>", "readPSInfo", g);
        found = true;
    }
    std::free(cgPids);

    if (!found)
        return nullptr;
    std::sort(result.pgids.begin(), result.pgids.end());
    if (container != nullptr)
        result.containerIds.push_back(container->id);
    // Pointers into the strings are taken after the last push_back, because a growing vector would
    // move them.
    for (const std::string &id : result.containerIds)
        result.containers.push_back(containerInfo{const_cast<char *>(id.c_str())});

    result.hostName = client.hostName;
    // From here on the vectors no longer grow, so their addresses can go into the record.
    result.host.hostname = result.hostName.data();
    result.host.nPids = static_cast<int>(result.exts.size());
    result.host.pidExt = result.exts.empty() ? nullptr : result.exts.data();
    result.host.ngpus = static_cast<int>(result.gpus.size());
    result.host.gpuUsage = result.gpus.empty() ? nullptr : result.gpus.data();

    jRusage &r = result.rec;
    r.npids = static_cast<int>(result.pids.size());
    r.pidInfo = result.pids.empty() ? nullptr : result.pids.data();
    r.npgids = static_cast<int>(result.pgids.size());
    r.pgid = result.pgids.empty() ? nullptr : result.pgids.data();
    r.ncontainers = static_cast<int>(result.containers.size());
    r.containers = result.containers.empty() ? nullptr : result.containers.data();
    r.nHosts = 1;
    r.pidHostExt = &result.host;
    return &r;
}

}  // namespace

namespace {

jRusage *getJInfo(int npgid, int *pgid, int options, int cpgid, const char *cName);

}  // namespace

extern "C" jRusage *getJInfo_(int npgid, int *pgid, int options, int cpgid, const char *cName)
try {
    // A file of the daemon can list any number of processes; running out of
    // memory on it fails the call instead of leaving the library.
    return getJInfo(npgid, pgid, options, cpgid, cName);
} catch (const std::exception &) {
    errno = ENOMEM;
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "readPSInfo", "malloc", 0);
    // Drops whatever was half built when the exception came.
    result.clear();
    return nullptr;
}

namespace {

jRusage *getJInfo(int npgid, int *pgid, int options, int cpgid, const char *cName)
{
    if (!client.setUp && !setUpClient())
        return nullptr;
    const bool forced = (options & VN_PS_FORCE_UPDATE) != 0;
    // With a sleep time of 10 and a refresh at second 100, a call at 109 uses the kept lists and
    // one at 110 refreshes them.
    if (forced || std::time(nullptr) - client.lastRefresh >= client.sleepTime) {
        if (!refresh(options, cpgid))
            return nullptr;
    }
    client.setUp = true;

    // An unusable group list counts as an empty one; the container and the cgroup can still supply
    // processes.
    if (npgid < 0 || (npgid > 0 && pgid == nullptr))
        npgid = 0;
    client.refreshGroup.reset();
    jRusage *r = readPSInfo(npgid, pgid, cpgid, cName);
    // A forced call returns even a null result, which limits the self-call below to one level.
    if (r != nullptr || forced)
        return r;
    // In this mode an empty answer does not force a refresh before the sleep time is over.
    if (client.periodicOnly && std::time(nullptr) - client.lastRefresh < client.sleepTime)
        return nullptr;
    // Prefers the group that asked for fresh data during the walk; the value goes to the daemon in
    // the request header.
    const int top = client.refreshGroup.value_or(cpgid);
    client.refreshGroup.reset();
    return getJInfo(npgid, pgid, options | VN_PS_FORCE_UPDATE, top, cName);
}

}  // namespace

// The setting of a scheduler query test.
#include "batch/support/queryenv.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>

#include "batch/batch_xdr.h"
#include "vorn/vnsched.h"

namespace vorn::test {

namespace {

constexpr int NIDX = VN_NUM_BUILTIN_INDEX;

VNHeader currentHeader()
{
    VNHeader hdr{};
    hdr.version = VN_PROTO_VERSION;
    return hdr;
}

// Encodes into a 4 MiB buffer (1 << 22 bytes) and then cuts it to the position the stream reached.
// A record that does not encode, for example because it is larger than that, ends the test
// program.
template <typename T>
Wire encodeBody(T *record, bool_t (*codec)(XDR *, T *, VNHeader *))
{
    Wire out(1 << 22);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(out.data()), static_cast<u_int>(out.size()), XDR_ENCODE);
    VNHeader hdr = currentHeader();
    if (!codec(&xdrs, record, &hdr))
        abort();
    out.resize(XDR_GETPOS(&xdrs));
    xdr_destroy(&xdrs);
    return out;
}

// Returns a writable pointer to a kept copy of s. A deque leaves its elements in place when it
// grows at the end; in a vector, growth would move short strings and leave earlier pointers
// dangling.
char *text(std::deque<std::string> &keep, const std::string &s)
{
    keep.push_back(s);
    return keep.back().data();
}

Message answerOf(int code, Wire body)
{
    Message m;
    m.opCode = static_cast<unsigned>(code);
    m.body = std::move(body);
    return m;
}

}  // namespace

Message hostAnswer(const std::vector<HostSpec> &hosts, int code, int invalidHost)
{
    std::vector<hostInfoEnt> records(hosts.size());
    std::vector<std::vector<float>> floats;
    std::vector<std::vector<int>> ints;
    std::deque<std::string> keep;

    for (size_t i = 0; i < hosts.size(); i++) {
        hostInfoEnt &h = records[i];
        h.host = text(keep, hosts[i].name);
        h.windows = text(keep, "");
        h.hCtrlMsg = text(keep, "");
        h.hgroups = text(keep, "");
        h.queues = text(keep, "");
        h.cpuFactor = 1.0f;
        h.maxJobs = hosts[i].maxJobs;
        h.numRUN = hosts[i].numRUN;
        h.attr = hosts[i].hidden ? VN_HIDDEN_RECORD : 0;
        h.nIdx = NIDX;
        // The outer vector may reallocate as it grows, but moving an inner vector keeps its heap
        // buffer, so the pointers already stored in the records stay valid.
        for (float **v : {&h.load, &h.loadSched, &h.loadStop, &h.realLoad}) {
            floats.emplace_back(NIDX, 0.0f);
            *v = floats.back().data();
        }
        for (int **v : {&h.busySched, &h.busyStop}) {
            // One int for each full 32 indices and one more, so the array is never empty: 40
            // indices would give 2 ints.
            ints.emplace_back(NIDX / 32 + 1, 0);
            *v = ints.back().data();
        }
    }
    hostDataReply reply{};
    reply.numHosts = static_cast<int>(records.size());
    reply.invalidHost = invalidHost;
    reply.nIdx = NIDX;
    reply.hosts = records.data();
    return answerOf(code, encodeBody(&reply, xdr_hostDataReply));
}

Message queueAnswer(const std::vector<QueueSpec> &queues, int code, int invalidQueue)
{
    std::vector<queueInfoEnt> records(queues.size());
    std::deque<std::string> keep;

    for (size_t i = 0; i < queues.size(); i++) {
        queueInfoEnt &q = records[i];
        // Comes before the assignments so that the fields set below have the last word.
        initQueueInfo(&q);
        q.queue = text(keep, queues[i].name);
        q.userList = text(keep, queues[i].userList);
        q.hostList = text(keep, queues[i].hostList);
        q.qAttrib = queues[i].hidden ? VN_HIDDEN_RECORD : 0;
    }
    queueInfoReply reply{};
    reply.numQueues = static_cast<int>(records.size());
    reply.invalidQueue = invalidQueue;
    reply.queues = records.data();
    return answerOf(code, encodeBody(&reply, xdr_queueInfoReply));
}

Message ugroupAnswer(const std::vector<UGroupSpec> &groups, int code)
{
    std::vector<ugroupInfoEnt> records(groups.size());
    std::deque<std::string> keep;

    for (size_t i = 0; i < groups.size(); i++) {
        ugroupInfoEnt &g = records[i];
        g.group = text(keep, groups[i].name);
        g.memberList = text(keep, groups[i].members);
        g.admin = text(keep, "");
        g.user_shares = text(keep, "");
        g.attr = groups[i].attr;
    }
    ugroupInfoReply reply{};
    reply.ngroups = static_cast<int>(records.size());
    reply.groups = records.data();
    return answerOf(code, encodeBody(&reply, xdr_ugroupInfoReply));
}

SeenRequest decodeInfoReq(const Message &request)
{
    SeenRequest seen;
    infoReq req{};
    XDR xdrs;
    // The memory stream takes a non-const pointer, so it works on a copy of the body.
    Wire body = request.body;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(body.data()), static_cast<u_int>(body.size()), XDR_DECODE);
    VNHeader hdr = currentHeader();
    // A body that does not decode yields an empty result, with options 0 and no names.
    if (!xdr_infoReq(&xdrs, &req, &hdr))
        return seen;
    xdr_destroy(&xdrs);
    seen.options = req.options;
    seen.user = req.auth_user != nullptr ? req.auth_user : "";
    seen.resReq = req.resReq != nullptr ? req.resReq : "";
    // Option bits 0x80 and 0x100 each put one more string after the counted names. With numNames 2
    // and both bits set, names[0] and names[1] are names, while names[2] and names[3] are items.
    const int items = ((req.options & 0x80) ? 1 : 0) + ((req.options & 0x100) ? 1 : 0);
    for (int i = 0; i < req.numNames + items; i++)
        (i < req.numNames ? seen.names : seen.items).push_back(req.names[i] != nullptr ? req.names[i] : "");
    return seen;
}

QueryEnv::QueryEnv(const Message &answer, const std::string &yaml)
    : sched_(std::make_unique<FakeSched>([answer](const Message &) { return answer; }))
{
    // A child that gives up root still reads the configuration.
    chmod(confdir_.path().c_str(), 0755);
    chmod(estream_.path().c_str(), 0755);
    if (!yaml.empty()) {
        std::string doc = yaml;
        // Only the first match is replaced, and the search is case-sensitive, so the estream_dir
        // key itself is not hit. 7 is the length of the placeholder.
        const size_t at = doc.find("ESTREAM");
        if (at != std::string::npos)
            doc.replace(at, 7, estream_.path());
        writeFile(confdir_.file("vn.yaml"), doc);
    }
    setenv("VN_ENVDIR", confdir_.path().c_str(), 1);
    setenv("VN_CONFDIR", confdir_.path().c_str(), 1);
    setenv("VN_LS_PORT", std::to_string(ls_.port()).c_str(), 1);
    setenv("VN_SCHED_PORT", std::to_string(sched_->port()).c_str(), 1);
    setenv("VN_NTRIES", "2", 1);
    setenv("VN_API_CONNTIMEOUT", "1", 1);
    setenv("VN_API_RECVTIMEOUT", "3", 1);
    unsetenv("VN_CMD_LOGDIR");
    // Administration requests carry the plain user credential: no
    // authentication program is needed.
    setenv("VN_AUTH", "none", 1);
    // Runs after the variables are set, so that initialisation sees this test's directories and
    // ports.
    if (vnInit("batchquery-test") != 0)
        abort();
}

// Swaps the script only: the port stays the same and the requests recorded so far are kept.
void QueryEnv::answer(const Message &answer)
{
    sched_->answerWith([answer](const Message &) { return answer; });
}

// The file holds the same bytes the scheduler would send, header and body, and replaces an earlier
// snapshot of that name.
void QueryEnv::snapshot(const std::string &name, const Message &message) const
{
    Wire bytes = frame(message);
    std::ofstream(estream_.file(name), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text ends inside the general section, so lines in extra need a two-space indent to belong to
// it and a final newline of their own.
std::string clusterYaml(const std::string &extra)
{
    return "cluster:\n  name: c1\n  administrators: [vadmin]\n  hosts:\n    - name: h1\n"
           "queues:\n  - name: normal\n    priority: 30\n"
           "general:\n  default_queue: normal\n  estream_dir: ESTREAM\n" +
           extra;
}

int asNobody(const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        // Leaves without running the exit handlers or flushing the stdio buffers inherited from
        // the parent. Only the low 8 bits of the result survive, so 256 would come back as 0.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace vorn::test

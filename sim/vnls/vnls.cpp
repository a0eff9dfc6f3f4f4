// The loopback stand-in of the cluster-information daemon: scenario reading,
// answers built with the library's own codecs, and the UDP and TCP loops.
#include "vnls/vnls.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "lsclient/clusterinfo_xdr.h"
#include "lsclient/lsrequest.h"
#include "core/xdr_frame.h"

namespace vorn::sim {

namespace {

// Plays the cluster-information daemon for tests: a scenario text becomes a Scenario, and two
// threads answer requests from it, one polling the UDP sockets, the other serving TCP connections
// one at a time. Both loops decode the header, log the request, have reply() build a whole frame,
// let holdReply() wait out the delay, and then apply the switched-on faults while sending. The
// answers, scenario, silenced addresses and log are shared with the test's thread under mu_.
// Sockets and ports are set before the threads start and closed after they are joined, so the
// loops read them without a lock.
constexpr size_t MAX_REQUEST_BODY = 1 << 20;
// Upper bound on one poll, and so roughly how long an idle loop takes to notice stop_.
constexpr int POLL_MS = 20;

// The result is in network byte order, ready for s_addr and the address fields of the replies.
// Only dotted IPv4 text is accepted; a host name throws.
in_addr_t addrOf(const std::string &text)
{
    in_addr a = {};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        throw std::runtime_error("bad address " + text);
    return a.s_addr;
}

std::string textOf(const sockaddr_in &a)
{
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// The caller owns the returned descriptor. With port 0 the system picks a free port, which
// portOf() then reads back.
int boundSocket(int type, const std::string &addr, unsigned short port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    // Only a listener needs to rebind past its old connections; on a datagram
    // socket the option would let a second stand-in share the port and take
    // the other's requests.
    if (type == SOCK_STREAM) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addrOf(addr);
    sa.sin_port = htons(port);
    // The descriptor is closed before the throw because no caller has seen it yet; bindUdp() can
    // only clean up the sockets it has stored.
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        close(fd);
        throw std::runtime_error("cannot bind " + addr + ":" + std::to_string(port) + ": " + strerror(errno));
    }
    return fd;
}

// The kernel's arrival time of a datagram, on the steady clock; the time of
// reading when the kernel gave none.
std::chrono::steady_clock::time_point arrivalTime(msghdr &msg)
{
    // The kernel stamps with the wall clock, while delays are measured on the steady clock, so the
    // stamp is turned into an age and taken off the steady time. A datagram stamped 3 ms ago and
    // read at steady time 50.000 s counts as arrived at 49.997 s.
    const auto now = std::chrono::steady_clock::now();
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec arrived;
        // Copied out byte by byte, since the control data need not be aligned for a timespec.
        std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
        const auto since = std::chrono::system_clock::now().time_since_epoch()
                           - (std::chrono::seconds(arrived.tv_sec) + std::chrono::nanoseconds(arrived.tv_nsec));
        return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(since);
    }
    return now;
}

unsigned short portOf(int fd)
{
    sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// The whole word must be a number: for "1.5x" the conversion succeeds but stops at the x, so the
// end check throws. An empty word throws too, which makes "li=1,,2" an error.
float number(const std::string &word, int line)
{
    float v = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || p != word.data() + word.size())
        throw std::runtime_error("line " + std::to_string(line) + ": bad number " + word);
    return v;
}

// Same rule as number(): "12a", an empty word and a value too large for int all throw. A leading
// plus sign is refused as well, as from_chars does not take one.
int integer(const std::string &word, int line)
{
    int v = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || p != word.data() + word.size())
        throw std::runtime_error("line " + std::to_string(line) + ": bad integer " + word);
    return v;
}

// Takes a list of names or a list of pairs whose first member is the name. The first match wins,
// so the position of a name is also its index in the dictionary sent to clients.
template <typename T>
int indexIn(const std::vector<T> &list, const std::string &name)
{
    for (size_t i = 0; i < list.size(); i++) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (list[i] == name)
                return static_cast<int>(i);
        } else if (list[i].first == name) {
            return static_cast<int>(i);
        }
    }
    return VN_UNKNOWN_INDEX;
}

// Encodes record through codec behind nothing; empty on failure.
std::vector<uint8_t> encode(vnXdrCodec codec, void *record, size_t cap = 1 << 20)
{
    // The buffer starts at full capacity because the memory stream cannot grow; a codec that runs
    // out of room fails. Afterwards it is cut to the stream position, so only the bytes written go
    // into the frame.
    std::vector<uint8_t> out(cap);
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(out.data()), static_cast<u_int>(cap), XDR_ENCODE);
    VNHeader hdr;
    initVNHeader_(&hdr);
    bool ok = codec(&xdrs, record, &hdr, nullptr);
    out.resize(ok ? XDR_GETPOS(&xdrs) : 0);
    xdr_destroy(&xdrs);
    return out;
}

// Gives xdr_float the three-argument form that codec<> is used with in cpuFactorReply(); the
// header is not needed for a bare float.
bool_t encodeFloat(XDR *xdrs, float *f, VNHeader *)
{
    return xdr_float(xdrs, f);
}

// A TCP read may return fewer bytes than asked for, so it repeats until n have come. End of file
// and errors both give false, and buf may then hold a partial message; n of 0 gives true without
// reading.
bool readAll(int fd, uint8_t *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

void writeAll(int fd, const uint8_t *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        // Without MSG_NOSIGNAL, a client that has already closed would raise SIGPIPE and by
        // default end the whole test process. Here the send fails and the rest of the data is
        // dropped.
        ssize_t w = send(fd, buf + done, n - done, MSG_NOSIGNAL);
        if (w <= 0)
            return;
        done += static_cast<size_t>(w);
    }
}

}  // namespace

// Reads one item per line, the first word naming its kind. Order matters for types and models,
// whose dictionary index is the place of their first mention, whether on a line of their own or on
// a host line. The first bad line throws, so no partial scenario is returned.
Scenario parseScenario(const std::string &text)
{
    Scenario s;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // A repeated type is ignored, so indexes already handed out by position do not shift. "-" and
    // an empty name mean no type and are not entered.
    auto addType = [&s](const std::string &t) {
        if (t != "-" && !t.empty() && indexIn(s.types, t) == VN_UNKNOWN_INDEX)
            s.types.push_back(t);
    };
    // The set flag lets a model line win over a host line in either order. A host naming M first
    // enters it with 1.0, and a later "model M 2.5" changes that entry in place; if the model line
    // came first, the host leaves 2.5 alone.
    auto addModel = [&s](const std::string &m, float factor, bool set) {
        if (m == "-" || m.empty())
            return;
        int i = indexIn(s.models, m);
        if (i == VN_UNKNOWN_INDEX)
            s.models.emplace_back(m, factor);
        else if (set)
            s.models[static_cast<size_t>(i)].second = factor;
    };
    while (std::getline(in, line)) {
        lineNo++;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // A # counts only at the start of the first word. Surplus words on most items are ignored,
        // but on a host line each word after the eighth must be a known field, so a trailing
        // remark there throws.
        if (w.empty() || w[0][0] == '#')
            continue;
        // The count includes the item word itself: need(3) for "admin" asks for a name and an id.
        // It has to run before w is indexed.
        auto need = [&](size_t n) {
            if (w.size() < n)
                throw std::runtime_error("line " + std::to_string(lineNo) + ": too few fields");
        };
        if (w[0] == "cluster") {
            need(2);
            s.clusterName = w[1];
        } else if (w[0] == "master") {
            need(2);
            s.masterName = w[1];
        } else if (w[0] == "manager") {
            need(2);
            s.managerName = w[1];
        } else if (w[0] == "admin") {
            need(3);
            s.admins.emplace_back(w[1], integer(w[2], lineNo));
        } else if (w[0] == "type") {
            need(2);
            addType(w[1]);
        } else if (w[0] == "model") {
            need(3);
            addModel(w[1], number(w[2], lineNo), true);
        } else if (w[0] == "host") {
            need(8);
            SimHost h;
            h.name = w[1];
            // "-" becomes an empty name, which addType() and addModel() skip, so hostsReply()
            // later finds no such entry and sends the unknown index.
            h.type = w[2] == "-" ? "" : w[2];
            h.model = w[3] == "-" ? "" : w[3];
            h.maxCpus = integer(w[4], lineNo);
            h.maxMem = integer(w[5], lineNo);
            h.maxSwap = integer(w[6], lineNo);
            h.maxGpus = integer(w[7], lineNo);
            for (size_t i = 8; i < w.size(); i++) {
                if (w[i].rfind("li=", 0) == 0) {
                    // The list replaces what h.li held instead of adding to it, so of two li=
                    // fields the last counts. "li=0.5,2" gives two values and "li=" gives none.
                    h.li.clear();
                    std::istringstream values(w[i].substr(3));
                    for (std::string v; std::getline(values, v, ',');)
                        h.li.push_back(number(v, lineNo));
                } else if (w[i].rfind("addr=", 0) == 0) {
                    h.addr = w[i].substr(5);
                    // Called only for its check: a bad address fails here, while the scenario is
                    // read, and not on a server thread when a reply is built.
                    addrOf(h.addr);
                } else if (w[i].rfind("tmp=", 0) == 0) {
                    h.maxTmp = integer(w[i].substr(4), lineNo);
                } else {
                    throw std::runtime_error("line " + std::to_string(lineNo) + ": unknown field " + w[i]);
                }
            }
            addType(h.type);
            // 1.0 is the factor of a model that no model line describes.
            addModel(h.model, 1.0f, false);
            s.hosts.push_back(h);
        } else if (w[0] == "fs") {
            need(5);
            s.sharedFS.push_back({w[1], w[2], number(w[3], lineNo), number(w[4], lineNo)});
        } else {
            throw std::runtime_error("line " + std::to_string(lineNo) + ": unknown item " + w[0]);
        }
    }
    return s;
}

// Throws when the file cannot be opened, and passes on the errors of parseScenario().
Scenario loadScenario(const std::string &path)
{
    std::ifstream f(path);
    if (!f)
        throw std::runtime_error("cannot open " + path);
    std::stringstream text;
    text << f.rdbuf();
    return parseScenario(text.str());
}

void VnlsStandIn::bindUdp()
{
    // Every address shares one port. The system picks it free on the first
    // address only, and another test may hold it on a later one: then all
    // are given up and a new port is picked, a bounded number of times.
    constexpr int kPortPicks = 64;
    for (int pick = 1;; ++pick) {
        // Each attempt starts from the requested port. When that is 0, the first bind takes any
        // free port, say 40123, and portOf() stores it, so the remaining addresses ask for 40123
        // explicitly.
        udpPort_ = options_.udpPort;
        try {
            for (const std::string &addr : options_.udpAddrs) {
                int fd = boundSocket(SOCK_DGRAM, addr, udpPort_);
                udpPort_ = portOf(fd);
                udpFds_.push_back(fd);
                udpAddrs_.push_back(addr);
                // Arrival times are the kernel's, so that a stand-in slow to
                // be scheduled does not bunch up requests sent apart.
                int one = 1;
                setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
                // A second socket on the same address but another port, used by udpLoop() when
                // replies should come from a source the client did not ask. udpFds_, udpAddrs_ and
                // foreignFds_ must stay parallel, as the loop uses one index for all three.
                foreignFds_.push_back(boundSocket(SOCK_DGRAM, addr, 0));
            }
            return;
        } catch (const std::runtime_error &) {
            for (int fd : udpFds_)
                close(fd);
            for (int fd : foreignFds_)
                close(fd);
            udpFds_.clear();
            udpAddrs_.clear();
            foreignFds_.clear();
            // A port fixed by the caller is not retried, since another attempt would ask for the
            // same one. Otherwise the error of the 64th attempt is passed on.
            if (options_.udpPort != 0 || pick == kPortPicks)
                throw;
        }
    }
}

// At least one address is ensured first, because the TCP sockets and the master's reply use
// udpAddrs[0]. The threads come last: they start polling at once and read the descriptors and
// ports without a lock.
VnlsStandIn::VnlsStandIn(Scenario scenario, Options options)
    : scenario_(std::move(scenario)), options_(std::move(options))
{
    if (options_.udpAddrs.empty())
        options_.udpAddrs.push_back("127.0.0.1");
    bindUdp();
    tcpFd_ = boundSocket(SOCK_STREAM, options_.udpAddrs[0], options_.tcpPort);
    listen(tcpFd_, 64);
    tcpPort_ = portOf(tcpFd_);
    // Bound but never listening: a connect to it is refused.
    refusingFd_ = boundSocket(SOCK_STREAM, options_.udpAddrs[0], 0);
    refusingPort_ = portOf(refusingFd_);
    udp_ = std::thread([this] { udpLoop(); });
    tcp_ = std::thread([this] { tcpLoop(); });
}

VnlsStandIn::~VnlsStandIn()
{
    {
        // stop_ is set under the mutex that holdReply() waits with. Otherwise the change could
        // fall between its test of stop_ and its going to sleep, and the wake-up would be lost
        // until the delay ran out.
        std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    // Both threads must have ended before the sockets are closed, or a loop could poll a
    // descriptor number that has been reused for something else.
    udp_.join();
    tcp_.join();
    for (int fd : udpFds_)
        close(fd);
    for (int fd : foreignFds_)
        close(fd);
    close(tcpFd_);
    close(refusingFd_);
}

// Replaces the earlier answer for this code and holds until the next call. A reply already being
// built keeps the copy it took.
void VnlsStandIn::setAnswer(int reqCode, Answer answer)
{
    std::lock_guard<std::mutex> lock(mu_);
    answers_[reqCode] = answer;
}

void VnlsStandIn::setScenario(Scenario scenario)
{
    std::lock_guard<std::mutex> lock(mu_);
    scenario_ = std::move(scenario);
}

// Concerns UDP only: udpLoop() still logs requests to this address but sends nothing. The text
// must equal the entry in udpAddrs exactly, as strings are compared.
void VnlsStandIn::silenceAddress(const std::string &addr)
{
    std::lock_guard<std::mutex> lock(mu_);
    silent_.push_back(addr);
}

std::vector<Request> VnlsStandIn::requests() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

// Filters the copy made by requests(), which takes mu_ itself; taking the lock here as well would
// deadlock, because the mutex is not recursive.
std::vector<Request> VnlsStandIn::requests(int code) const
{
    std::vector<Request> out;
    for (const Request &r : requests()) {
        if (r.code == code)
            out.push_back(r);
    }
    return out;
}

// Both loops call this before they answer, so a client that has its reply can rely on finding the
// request in requests().
void VnlsStandIn::log(const Request &req)
{
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(req);
}

// The header's length counts the body alone, without the header. The reference number is the
// request's own, by which the client can match the reply, and is cut to 16 bits.
std::vector<uint8_t> VnlsStandIn::frame(unsigned refCode, int code, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out(VN_HEADER_LEN);
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.refCode = static_cast<unsigned short>(refCode);
    hdr.opCode = static_cast<short>(code);
    hdr.length = static_cast<unsigned>(body.size());
    xdr_packVNHeader(reinterpret_cast<char *>(out.data()), &hdr);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The whole reply frame for a request, or empty for silence.
std::vector<uint8_t> VnlsStandIn::reply(const Request &req)
{
    // Answer and scenario are copied under the lock and used after it is released. Encoding
    // therefore does not hold up the test's thread, and a setScenario() in the middle cannot mix
    // two scenarios in one reply.
    Answer answer;
    Scenario s;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = answers_.find(req.code);
        if (it != answers_.end())
            answer = it->second;
        s = scenario_;
    }
    if (answer.kind == Answer::Silent)
        return {};
    if (answer.kind == Answer::Code) {
        std::vector<uint8_t> body;
        // Only this code carries a body, the address of the master to go to instead; other
        // scripted codes go out as a bare header.
        if (answer.code == VNE_WRONG_MASTER) {
            masterInfo m = {};
            snprintf(m.hostName, sizeof m.hostName, "%s", answer.redirectName.c_str());
            m.addr = addrOf(answer.redirectAddr);
            m.portno = htons(answer.redirectPort);
            body = encode(codec<xdr_masterInfo>, &m);
        }
        return frame(req.refCode, answer.code, body);
    }

    // A constant with nothing to destroy: a stand-in owned by a static object
    // still answers while the other statics are destroyed at exit, and a
    // table destroyed under its threads would be read after its end.
    using Handler = Reply (VnlsStandIn::*)(const Request &, const Scenario &);
    static constexpr std::pair<int, Handler> handlers[] = {
        {LS_GET_CLUSNAME, &VnlsStandIn::clusterNameReply},
        {LS_GET_MASTINFO, &VnlsStandIn::masterReply},
        {LS_GET_HOSTINFO, &VnlsStandIn::hostsReply},
        {LS_GET_CPUF, &VnlsStandIn::cpuFactorReply},
        {LS_GET_CLUSINFO, &VnlsStandIn::clusterSummaryReply},
        {LS_GET_MASTINFO2, &VnlsStandIn::masterReply},
        {LS_GET_SFS, &VnlsStandIn::sharedFSReply},
        {LS_GET_HOSTBYNAME, &VnlsStandIn::dnsReply},
        {LS_GET_HOSTBYADDR, &VnlsStandIn::dnsReply},
    };
    const auto *handler = std::find_if(std::begin(handlers), std::end(handlers),
                                       [&req](const auto &h) { return h.first == req.code; });
    // A code outside the table still gets an answer, an error with no body, so the client need not
    // wait for its timeout.
    if (handler == std::end(handlers))
        return frame(req.refCode, VNE_INVALID_REQ_CODE, {});
    Reply r = (this->*handler->second)(req, s);
    return frame(req.refCode, r.code, r.body);
}

// The master, at the first UDP address and the TCP port (or the refusing
// port while refusals are asked for).
VnlsStandIn::Reply VnlsStandIn::masterReply(const Request &, const Scenario &s)
{
    masterInfo m = {};
    snprintf(m.hostName, sizeof m.hostName, "%s", s.masterName.c_str());
    m.addr = addrOf(options_.udpAddrs[0]);
    unsigned short port = tcpPort_;
    // refuseTcp_ is a countdown: with 2, the next two master replies name the refusing port and
    // the third the real one. A negative value is not counted down, so refusals go on until it is
    // changed.
    int left = refuseTcp_.load();
    if (left != 0) {
        port = refusingPort_;
        if (left > 0)
            refuseTcp_--;
    }
    m.portno = htons(port);
    return {VNE_NO_ERR_EX, encode(codec<xdr_masterInfo>, &m)};
}

VnlsStandIn::Reply VnlsStandIn::clusterNameReply(const Request &, const Scenario &s)
{
    // stringLen takes a pointer to writable characters, so it points at a local copy, which lives
    // until the encoding is done.
    std::string name = s.clusterName;
    stringLen str = {name.data(), VN_MAXLSFNAMELEN};
    return {VNE_NO_ERR_EX, encode(codec<xdr_stringLen>, &str)};
}

// Every host of the scenario with its load vector; types and models not in
// the dictionary go out as unknown.
VnlsStandIn::Reply VnlsStandIn::hostsReply(const Request &, const Scenario &s)
{
    // The records sent hold bare pointers into the local vectors below and into s, so these must
    // stay alive and unchanged in size until encode() has run.
    std::vector<std::string> typeNames = s.types;
    std::vector<std::string> modelNames;
    shortVnInfo dict = {};
    dict.nTypes = static_cast<int>(typeNames.size());
    for (size_t i = 0; i < typeNames.size(); i++)
        dict.hostTypes[i] = typeNames[i].data();
    for (const auto &m : s.models)
        modelNames.push_back(m.first);
    dict.nModels = static_cast<int>(modelNames.size());
    // Pointers are taken in a second pass, once modelNames is complete. Growing the vector can
    // move its strings, and short ones carry their characters with them, which would leave earlier
    // pointers dangling.
    for (size_t i = 0; i < modelNames.size(); i++) {
        dict.hostModels[i] = modelNames[i].data();
        dict.cpuFactors[i] = s.models[i].second;
    }
    std::vector<std::string> resNames = s.resources;
    std::vector<char *> resPtrs;
    for (std::string &r : resNames)
        resPtrs.push_back(r.data());
    dict.nRes = static_cast<int>(resPtrs.size());
    dict.resName = resPtrs.empty() ? nullptr : resPtrs.data();
    // A host's bitmaps when the dictionary has resources: one bit per
    // resource it names, as many words as the dictionary needs.
    int words = resPtrs.empty() ? 0 : dict.nRes / 32 + 1;
    // Resource 33 is bit 1 of word 1 (33 / 32 = 1, 33 % 32 = 1). With 31 resources there is one
    // word, with 32 there are already two. The range test is what drops names not in the
    // dictionary, so VN_UNKNOWN_INDEX must not be below nRes.
    auto bitmap = [&](const std::vector<std::string> &names) {
        std::vector<int> map(static_cast<size_t>(words), 0);
        for (const std::string &n : names) {
            int i = indexIn(s.resources, n);
            if (i < dict.nRes)
                map[static_cast<size_t>(i / 32)] |= static_cast<int>(1u << (i % 32));
        }
        return map;
    };
    std::vector<std::vector<int>> resMaps, dresMaps;
    resMaps.reserve(s.hosts.size());
    dresMaps.reserve(s.hosts.size());
    std::vector<shortHInfo> hosts(s.hosts.size());
    char windows[] = "-";
    for (size_t i = 0; i < s.hosts.size(); i++) {
        const SimHost &sh = s.hosts[i];
        shortHInfo &h = hosts[i];
        snprintf(h.hostName, sizeof h.hostName, "%s", sh.name.c_str());
        h.hTypeIndx = indexIn(s.types, sh.type);
        h.hModelIndx = indexIn(s.models, sh.model);
        h.maxCpus = sh.maxCpus;
        h.maxMem = sh.maxMem;
        h.maxSwap = sh.maxSwap;
        h.maxTmp = sh.maxTmp;
        h.maxGpus = sh.maxGpus;
        h.windows = windows;
        h.flags = 1;
        h.sockets = 1;
        h.cores_per_socket = sh.maxCpus;
        h.ip4_addr = addrOf(sh.addr);
        h.ext = 1;
        h.hostid = static_cast<unsigned>(i + 1);
        h.numIndex = static_cast<int>(sh.li.size());
        // Borrowed from the scenario copy; the cast only satisfies the field's type, since
        // encoding reads the values.
        h.li = const_cast<float *>(sh.li.data());
        resMaps.push_back(bitmap(sh.resources));
        dresMaps.push_back(bitmap(sh.dynResources));
        h.nRInt = words;
        h.resBitMaps = resMaps.back().data();
        h.DResBitMaps = dresMaps.back().data();
    }
    hostInfoReply r = {};
    r.nHost = static_cast<int>(hosts.size());
    r.nIndex = 0;
    r.shortLsInfo = &dict;
    r.hostMatrix = hosts.data();
    // The room grows with the host count: 10 hosts get 256 + 10 * 512 = 5376 bytes, which must
    // also hold the dictionary. A reply that does not fit makes encode() return an empty body, so
    // larger records need a larger figure here.
    return {VNE_NO_ERR_EX, encode(codec<xdr_hostInfoReply>, &r, 256 + hosts.size() * 512)};
}

VnlsStandIn::Reply VnlsStandIn::clusterSummaryReply(const Request &, const Scenario &s)
{
    shortVnInfo dict = {};
    std::vector<std::string> adminNames;
    std::vector<int> adminIds;
    for (const auto &a : s.admins) {
        adminNames.push_back(a.first);
        adminIds.push_back(a.second);
    }
    std::vector<char *> adminPtrs;
    // Pointers are taken only after adminNames has stopped growing, for the same reason as in
    // hostsReply(). Names and ids are parallel lists.
    for (std::string &a : adminNames)
        adminPtrs.push_back(a.data());
    shortCInfo c = {};
    snprintf(c.clName, sizeof c.clName, "%s", s.clusterName.c_str());
    snprintf(c.masterName, sizeof c.masterName, "%s", s.masterName.c_str());
    snprintf(c.managerName, sizeof c.managerName, "%s", s.managerName.c_str());
    c.numServers = static_cast<int>(s.hosts.size());
    c.nAdmins = static_cast<int>(adminNames.size());
    c.admins = adminPtrs.data();
    c.adminIds = adminIds.data();
    clusterInfoReply r = {1, &dict, &c};
    return {VNE_NO_ERR_EX, encode(codec<xdr_clusterInfoReply>, &r)};
}

VnlsStandIn::Reply VnlsStandIn::sharedFSReply(const Request &, const Scenario &s)
{
    // The reply wants four parallel arrays, so the list is split by column, entry i of each
    // describing the same file system. The name pointers follow in a second pass, when the strings
    // no longer move.
    std::vector<std::string> mounts;
    std::vector<std::string> servers;
    std::vector<char *> mountPtrs;
    std::vector<char *> serverPtrs;
    std::vector<float> sizes;
    std::vector<float> frees;
    for (const SimFS &f : s.sharedFS) {
        mounts.push_back(f.mount);
        servers.push_back(f.server);
        sizes.push_back(f.sizeGB);
        frees.push_back(f.freeGB);
    }
    for (size_t i = 0; i < mounts.size(); i++) {
        mountPtrs.push_back(mounts[i].data());
        serverPtrs.push_back(servers[i].data());
    }
    sharedFSInfo fs = {static_cast<int>(mounts.size()), mountPtrs.data(), serverPtrs.data(), sizes.data(),
                       frees.data()};
    return {VNE_NO_ERR_EX, encode(codec<xdr_sharedFSReply>, &fs)};
}

// A host of the scenario by name or by address; a request that does not
// decode is invalid data.
VnlsStandIn::Reply VnlsStandIn::dnsReply(const Request &req, const Scenario &s)
{
    vnDns dns = {};
    XDR xdrs;
    // The decoder wants a writable buffer and req is const, hence the copy. Skipping the header is
    // valid because both loops only pass on requests holding at least VN_HEADER_LEN bytes.
    std::vector<uint8_t> reqBody(req.bytes.begin() + VN_HEADER_LEN, req.bytes.end());
    xdrmem_create(&xdrs, reinterpret_cast<char *>(reqBody.data()), static_cast<u_int>(reqBody.size()), XDR_DECODE);
    bool ok = xdr_vnDns(&xdrs, &dns, nullptr);
    xdr_destroy(&xdrs);
    if (!ok)
        return {VNE_INVALID_DATA, {}};
    vnDns out = {};
    for (const SimHost &h : s.hosts) {
        // The request code decides whether name or address is compared. The search does not stop
        // at a match, so the last of several matching hosts is sent. With no match, the zeroed
        // record goes out with the success code.
        if (req.code == LS_GET_HOSTBYNAME ? h.name == dns.hostName : addrOf(h.addr) == dns.ip4_addr) {
            snprintf(out.hostName, sizeof out.hostName, "%s", h.name.c_str());
            out.ip4_addr = addrOf(h.addr);
        }
    }
    return {VNE_NO_ERR_EX, encode(codec<xdr_vnDns>, &out)};
}

// The factor is 1.0 whatever the request names; the factors in the scenario reach clients through
// hostsReply() alone.
VnlsStandIn::Reply VnlsStandIn::cpuFactorReply(const Request &, const Scenario &)
{
    float factor = 1.0f;
    return {VNE_NO_ERR_EX, encode(codec<encodeFloat>, &factor)};
}

bool VnlsStandIn::holdReply(const Request &req) const
{
    if (req.code == LS_GET_MASTINFO || req.code == LS_GET_MASTINFO2)
        return !stop_;
    // The delay runs from arrival, not from now. With 50 ms, a request read 30 ms after arriving
    // waits 20 more, and one read after 70 ms does not wait. Two requests arriving together are
    // thus both due after 50 ms, although one thread handles them in turn.
    const auto due = req.at + std::chrono::milliseconds(delayMs_.load());
    std::unique_lock lock(stopMutex_);
    return !stopped_.wait_until(lock, due, [this] { return stop_.load(); });
}

void VnlsStandIn::udpLoop()
{
    std::vector<pollfd> fds;
    for (int fd : udpFds_)
        fds.push_back({fd, POLLIN, 0});
    // Larger than any UDP payload over IPv4 (65507 bytes), so a datagram is not cut short.
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
        if (poll(fds.data(), fds.size(), POLL_MS) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from = {};
            iovec iov = {buf.data(), buf.size()};
            // Room for the one timestamp that bindUdp() asked for. The control buffer and msghdr
            // are set up anew per datagram because recvmsg() overwrites their lengths.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr msg = {};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t n = recvmsg(fds[i].fd, &msg, 0);
            socklen_t fromLen = msg.msg_namelen;
            // Without a full header there is no code or reference number to answer, so such a
            // datagram is dropped and not logged.
            if (n < VN_HEADER_LEN)
                continue;
            Request req;
            req.tcp = false;
            req.source = textOf(from);
            req.destination = udpAddrs_[i];
            req.at = arrivalTime(msg);
            req.bytes.assign(buf.begin(), buf.begin() + n);
            VNHeader hdr = {};
            XDR xdrs;
            xdrmem_create(&xdrs, reinterpret_cast<char *>(buf.data()), VN_HEADER_LEN, XDR_DECODE);
            xdr_VNHeader(&xdrs, &hdr);
            xdr_destroy(&xdrs);
            req.code = hdr.opCode;
            req.refCode = hdr.refCode;
            log(req);
            bool silent;
            {
                std::lock_guard<std::mutex> lock(mu_);
                silent = std::find(silent_.begin(), silent_.end(), udpAddrs_[i]) != silent_.end();
            }
            std::vector<uint8_t> out = silent ? std::vector<uint8_t>{} : reply(req);
            if (out.empty() || !holdReply(req))
                continue;
            auto *to = reinterpret_cast<sockaddr *>(&from);
            if (stale_) {
                // Sends a copy with the previous reference number ahead of the real reply, as a
                // late answer to an earlier request would look. The number is in bytes 0 and 1,
                // high byte first: for request 256 the copy carries 0 and 255, and for 0 it wraps
                // to 65535.
                std::vector<uint8_t> old = out;
                old[0] = static_cast<uint8_t>((req.refCode - 1) >> 8);
                old[1] = static_cast<uint8_t>(req.refCode - 1);
                sendto(fds[i].fd, old.data(), old.size(), 0, to, fromLen);
            }
            // Half of the body is cut off, but the header keeps the full length: of a 100-byte
            // body 50 bytes arrive while the header still announces 100.
            if (truncate_)
                out.resize(VN_HEADER_LEN + (out.size() - VN_HEADER_LEN) / 2);
            sendto(foreign_ ? foreignFds_[i] : fds[i].fd, out.data(), out.size(), 0, to, fromLen);
        }
    }
}

// A connection is served to its end before the next is accepted, so one that stays open keeps the
// others waiting in the listen queue. Polling first keeps accept() from blocking past a stop.
void VnlsStandIn::tcpLoop()
{
    pollfd p = {tcpFd_, POLLIN, 0};
    while (!stop_) {
        if (poll(&p, 1, POLL_MS) <= 0)
            continue;
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        int fd = accept(tcpFd_, reinterpret_cast<sockaddr *>(&from), &len);
        if (fd < 0)
            continue;
        serveConnection(fd, textOf(from));
        // The only close of the connection: serveConnection() just returns, and the faults that
        // end a connection rely on this.
        close(fd);
    }
}

// Frames until end of file; the client closes after each reply.
void VnlsStandIn::serveConnection(int fd, const std::string &source)
{
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        // Waits in short polls so that an idle connection does not hold up the destructor. A
        // client's close also ends the wait, and the header read below then returns false.
        while (!stop_ && poll(&p, 1, POLL_MS) == 0) {
        }
        if (stop_)
            return;
        Request req;
        req.bytes.resize(VN_HEADER_LEN);
        if (!readAll(fd, req.bytes.data(), VN_HEADER_LEN))
            return;
        VNHeader hdr = {};
        XDR xdrs;
        xdrmem_create(&xdrs, reinterpret_cast<char *>(req.bytes.data()), VN_HEADER_LEN, XDR_DECODE);
        xdr_VNHeader(&xdrs, &hdr);
        xdr_destroy(&xdrs);
        // Checked before the buffer is resized, so a header cannot demand more than 1 MiB of
        // memory. A larger claim ends the connection, unlogged and unanswered.
        if (hdr.length > MAX_REQUEST_BODY)
            return;
        req.bytes.resize(VN_HEADER_LEN + hdr.length);
        if (hdr.length > 0 && !readAll(fd, req.bytes.data() + VN_HEADER_LEN, hdr.length))
            return;
        req.code = hdr.opCode;
        req.refCode = hdr.refCode;
        req.tcp = true;
        req.source = source;
        req.destination = options_.udpAddrs[0];
        // Taken once the whole frame has been read, unlike UDP, where the kernel's arrival time is
        // used.
        req.at = std::chrono::steady_clock::now();
        log(req);
        // The request is already in the log, so a test can see that it arrived even though the
        // connection closes without an answer.
        if (closeBefore_)
            return;
        std::vector<uint8_t> out = reply(req);
        // A silent answer leaves the connection open and goes on to wait for the next frame.
        if (out.empty())
            continue;
        if (!holdReply(req))
            return;
        // The faults are tested in this order and each returns, so with several switched on only
        // the first takes effect.
        if (oversized_) {
            // Puts 2147483632, in network byte order, over bytes 4 to 7 of the header; the body
            // that follows keeps its real size.
            uint32_t huge = htonl(0x7FFFFFF0u);
            std::memcpy(out.data() + 4, &huge, sizeof huge);
            writeAll(fd, out.data(), out.size());
            return;
        }
        if (truncate_) {
            // The header and half the body, then a close, so the client meets end of file inside
            // the message. A reply without a body is sent whole.
            writeAll(fd, out.data(), VN_HEADER_LEN + (out.size() - VN_HEADER_LEN) / 2);
            return;
        }
        if (stall_ != StallNone) {
            // Stops either after 8 bytes of the frame or, with a 100-byte body, after the header
            // and 50 bytes of it.
            writeAll(fd, out.data(),
                     stall_ == StallHeader ? 8 : VN_HEADER_LEN + (out.size() - VN_HEADER_LEN) / 2);
            // Silent, but still there: only the client's close (or the end
            // of the stand-in) ends the wait.
            uint8_t drain[4096];
            while (!stop_) {
                pollfd w = {fd, POLLIN, 0};
                // Whatever the client still sends is read and thrown away; only end of file or an
                // error, a result of 0 or less, counts as its leaving.
                if (poll(&w, 1, POLL_MS) > 0 && read(fd, drain, sizeof drain) <= 0)
                    return;
            }
            return;
        }
        writeAll(fd, out.data(), out.size());
    }
}

}  // namespace vorn::sim

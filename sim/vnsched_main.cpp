// Loopback stand-in of the batch scheduler VNSCHED: answers batch requests on
// 127.0.0.1 from a scenario file, one connection at a time, and records every
// request it reads.
//
// Command line:
//   vnsched --scenario FILE [--port N] [--port-file PATH] [--record PATH]
//           [--listen-after MS] [--lifetime S]
//     --scenario FILE    what to answer (below); required
//     --port N           TCP port on 127.0.0.1; 0 (default) takes a free one
//     --port-file PATH   the bound port is written there in decimal (written
//                        to PATH.tmp and renamed, so a reader never sees half)
//     --record PATH      each request read is appended as one line:
//                        "<opCode> <length> <body in hex>"; a handshake as
//                        "1024 0 "
//     --listen-after MS  the port is bound at once but listens only after MS
//                        milliseconds: connects meanwhile are refused
//     --lifetime S       the process ends by itself after S seconds
//                        (default 60); SIGTERM ends it at once
//
// Scenario file: one action per line, '#' starts a comment. Each accepted
// connection takes the next action; the last action serves every later
// connection. A connection's first message is read as a request header and
// body; a handshake (opCode 1024) is answered first, then the request is read.
//   reply CODE [HEX]         reply header opCode CODE with the body HEX
//   reply-file CODE PATH     the same with the body read from PATH
//   close                    read the request, close without a reply
//   hang                     read the request, never answer; the connection
//                            stays open and silent until the client closes it
//   truncated CODE LEN [HEX] announce LEN body bytes, send only HEX, close
//   oversize LEN             announce LEN body bytes, send none, close
//   hosts CODE INVALID HOST...
//                            a batch host reply (13 load indices, coded at
//                            the reply version) with opCode CODE and
//                            invalidHost INVALID; each HOST is a name with
//                            optional ",key=value" fields: status, maxJobs,
//                            run, ssusp, ususp, reserve, attr (integers; 0x
//                            for hexadecimal), gpu (load index 11) and cpuf
//                            (floats). maxJobs defaults to 2147483647, the
//                            rest to 0 (cpuf 1); coded with the version
//                            set by the lines above it
// Settings (any line, apply to every action):
//   version V                version word of every reply (default 10253)
//   handshake CODE           answer a handshake with CODE (default 1023)
//   stall header|body        every reply (not a handshake answer) stops after
//                            8 header bytes, or after its header and half its
//                            body; the connection then stays open and silent
//                            until the client closes it
//   stall-next header|body   the same for the next action's connection alone
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/batch_xdr.h"
#include "batch/schedconn.h"
#include "vorn/clusterinfo.h"
#include "core/sockio.h"

namespace {

struct Action {
    std::string kind;
    int code = 0;
    uint32_t announced = 0;
    std::string body;
    std::string stall;  // "", "header" or "body": this connection's alone
};

struct Scenario {
    std::vector<Action> actions;
    int version = VN_PROTO_VERSION;
    int handshakeCode = READY_FOR_OP;
    std::string stall;  // "", "header" or "body"
};

[[noreturn]] void die(const std::string &why)
{
    fprintf(stderr, "vnsched: %s\n", why.c_str());
    exit(2);
}

std::string fromHex(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        die("odd hex text: " + hex);
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        die("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr int HOST_NIDX = VN_NUM_BUILTIN_INDEX;

struct HostSpec {
    hostInfoEnt ent{};
    std::vector<int> busy = std::vector<int>(HOST_NIDX / 32 + 1, 0);
    std::vector<float> load = std::vector<float>(HOST_NIDX, 0.0f);
    std::vector<float> thresholds = std::vector<float>(HOST_NIDX, INFINIT_LOAD);
    std::vector<float> realLoad = std::vector<float>(HOST_NIDX, 0.0f);
    std::string name;
};

void parseHost(const std::string &text, HostSpec &h)
{
    std::istringstream fields(text);
    std::getline(fields, h.name, ',');
    h.ent.cpuFactor = 1.0f;
    h.ent.maxJobs = INFINIT_INT;
    std::string field;
    while (std::getline(fields, field, ',')) {
        size_t eq = field.find('=');
        if (eq == std::string::npos)
            die("host field without a value: " + field);
        std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "gpu") {
            h.load[GPU] = std::stof(value);
            continue;
        }
        if (key == "cpuf") {
            h.ent.cpuFactor = std::stof(value);
            continue;
        }
        int v = static_cast<int>(std::stoll(value, nullptr, 0));
        if (key == "status")
            h.ent.hStatus = v;
        else if (key == "maxJobs")
            h.ent.maxJobs = v;
        else if (key == "run")
            h.ent.numRUN = v;
        else if (key == "ssusp")
            h.ent.numSSUSP = v;
        else if (key == "ususp")
            h.ent.numUSUSP = v;
        else if (key == "reserve")
            h.ent.numRESERVE = v;
        else if (key == "attr")
            h.ent.attr = v;
        else
            die("unknown host field " + key);
    }
}

// The body of a batch host reply at version, through the library's own codec.
std::string encodeHosts(const std::vector<std::string> &specs, int invalidHost, int version)
{
    std::vector<HostSpec> specsOut(specs.size());
    std::vector<hostInfoEnt> ents;
    static char empty[] = "";
    for (size_t i = 0; i < specs.size(); i++) {
        HostSpec &h = specsOut[i];
        parseHost(specs[i], h);
        h.ent.host = h.name.data();
        h.ent.nIdx = HOST_NIDX;
        h.ent.busySched = h.busy.data();
        h.ent.busyStop = h.busy.data();
        h.ent.load = h.load.data();
        h.ent.loadSched = h.thresholds.data();
        h.ent.loadStop = h.thresholds.data();
        h.ent.realLoad = h.realLoad.data();
        h.ent.windows = h.ent.hCtrlMsg = h.ent.hgroups = h.ent.queues = empty;
        ents.push_back(h.ent);
    }
    hostDataReply reply{};
    reply.numHosts = static_cast<int>(ents.size());
    reply.invalidHost = invalidHost;
    reply.nIdx = HOST_NIDX;
    reply.hosts = ents.data();
    VNHeader hdr{};
    hdr.version = static_cast<unsigned short>(version);
    std::vector<char> buf(4096 + ents.size() * 4096);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    if (!xdr_hostDataReply(&xdrs, &reply, &hdr))
        die("the host reply does not encode");
    std::string body(buf.data(), xdr_getpos(&xdrs));
    xdr_destroy(&xdrs);
    return body;
}

Scenario loadScenario(const std::string &path)
{
    Scenario sc;
    std::string nextStall;
    std::istringstream file(readWholeFile(path));
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind))
            continue;
        Action a;
        a.kind = kind;
        std::string hex;
        if (kind == "version") {
            words >> sc.version;
            continue;
        }
        if (kind == "handshake") {
            words >> sc.handshakeCode;
            continue;
        }
        if (kind == "stall" || kind == "stall-next") {
            std::string &stall = kind == "stall" ? sc.stall : nextStall;
            if (!(words >> stall) || (stall != "header" && stall != "body"))
                die(kind + " needs header or body");
            continue;
        }
        if (kind == "reply") {
            if (!(words >> a.code))
                die("reply needs a code");
            if (words >> hex)
                a.body = fromHex(hex);
            a.announced = static_cast<uint32_t>(a.body.size());
        } else if (kind == "reply-file") {
            std::string bodyPath;
            if (!(words >> a.code >> bodyPath))
                die("reply-file needs a code and a path");
            a.kind = "reply";
            a.body = readWholeFile(bodyPath);
            a.announced = static_cast<uint32_t>(a.body.size());
        } else if (kind == "truncated") {
            if (!(words >> a.code >> a.announced))
                die("truncated needs a code and a length");
            if (words >> hex)
                a.body = fromHex(hex);
        } else if (kind == "oversize") {
            if (!(words >> a.announced))
                die("oversize needs a length");
        } else if (kind == "hosts") {
            int invalid = 0;
            if (!(words >> a.code >> invalid))
                die("hosts needs a code and the invalid host's position");
            std::vector<std::string> specs;
            for (std::string spec; words >> spec;)
                specs.push_back(spec);
            a.kind = "reply";
            a.body = encodeHosts(specs, invalid, sc.version);
            a.announced = static_cast<uint32_t>(a.body.size());
        } else if (kind != "close" && kind != "hang") {
            die("unknown action " + kind);
        }
        a.stall = std::exchange(nextStall, "");
        sc.actions.push_back(a);
    }
    if (sc.actions.empty())
        die("the scenario has no action");
    return sc;
}

void writeAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Silent, but still there: only the client's close ends the wait.
void waitForClose(int fd)
{
    char drain[4096];
    while (read(fd, drain, sizeof drain) > 0) {
    }
}

uint32_t wordAt(const char *p)
{
    uint32_t w;
    memcpy(&w, p, 4);
    return ntohl(w);
}

std::string header(int code, uint32_t length, int version)
{
    uint32_t words[4] = {htonl(static_cast<uint32_t>(code) & 0xffff), htonl(length),
                         htonl(static_cast<uint32_t>(version) << 16), 0};
    return std::string(reinterpret_cast<char *>(words), sizeof words);
}

// Reads one message: opCode and body into the record. False when the peer
// closed or sent a length no request has.
bool readRequest(int fd, int &opCode, std::string &body, FILE *record)
{
    char hdr[16];
    if (b_read_fix(fd, hdr, sizeof hdr) != sizeof hdr)
        return false;
    opCode = static_cast<int16_t>(wordAt(hdr) & 0xffff);
    uint32_t len = wordAt(hdr + 4);
    if (len > (1u << 24))
        return false;
    body.assign(len, '\0');
    if (len > 0 && b_read_fix(fd, body.data(), static_cast<int>(len)) != static_cast<int>(len))
        return false;
    if (record != nullptr) {
        fprintf(record, "%d %u %s\n", opCode, len, toHex(body).c_str());
        fflush(record);
    }
    return true;
}

void serve(int fd, const Scenario &sc, const Action &a, FILE *record)
{
    int opCode;
    std::string body;
    if (!readRequest(fd, opCode, body, record))
        return;
    if (opCode == PREPARE_FOR_OP) {
        writeAll(fd, header(sc.handshakeCode, 0, sc.version));
        if (sc.handshakeCode != READY_FOR_OP || !readRequest(fd, opCode, body, record))
            return;
    }
    if (a.kind == "close")
        return;
    if (a.kind == "hang") {
        waitForClose(fd);
        return;
    }
    if (a.kind == "oversize") {
        writeAll(fd, header(0, a.announced, sc.version));
        return;
    }
    const std::string whole = header(a.code, a.announced, sc.version) + a.body;
    const std::string &stall = a.stall.empty() ? sc.stall : a.stall;
    if (!stall.empty()) {
        writeAll(fd, whole.substr(0, stall == "header" ? 8 : 16 + a.body.size() / 2));
        waitForClose(fd);
        return;
    }
    writeAll(fd, whole);
    // Let the client read the reply before the connection goes: closing with
    // its trailing bytes (an extra block) unread would reset the connection
    // and could discard the reply at the client. Wait for its close, briefly.
    shutdown(fd, SHUT_WR);
    char drain[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0 || read(fd, drain, sizeof drain) <= 0)
            break;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    std::string scenarioPath, portFile, recordPath;
    int port = 0, listenAfterMs = 0, lifetime = 60;
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (i + 1 >= argc)
            die("missing value of " + opt);
        std::string val = argv[++i];
        if (opt == "--scenario")
            scenarioPath = val;
        else if (opt == "--port")
            port = std::stoi(val);
        else if (opt == "--port-file")
            portFile = val;
        else if (opt == "--record")
            recordPath = val;
        else if (opt == "--listen-after")
            listenAfterMs = std::stoi(val);
        else if (opt == "--lifetime")
            lifetime = std::stoi(val);
        else
            die("unknown option " + opt);
    }
    if (scenarioPath.empty())
        die("--scenario is required");
    Scenario sc = loadScenario(scenarioPath);
    FILE *record = recordPath.empty() ? nullptr : fopen(recordPath.c_str(), "a");
    alarm(static_cast<unsigned>(lifetime));  // SIGALRM's default action ends the stand-in

    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
        die(std::string("bind: ") + strerror(errno));
    socklen_t alen = sizeof addr;
    getsockname(ls, reinterpret_cast<sockaddr *>(&addr), &alen);
    if (!portFile.empty()) {
        std::string tmp = portFile + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        if (f == nullptr)
            die("cannot write " + tmp);
        fprintf(f, "%d\n", ntohs(addr.sin_port));
        fclose(f);
        rename(tmp.c_str(), portFile.c_str());
    }
    // Bound but not listening: the kernel refuses connects until then.
    if (listenAfterMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(listenAfterMs));
    if (listen(ls, 16) < 0)
        die(std::string("listen: ") + strerror(errno));

    for (size_t n = 0;; n++) {
        int fd = accept(ls, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            die(std::string("accept: ") + strerror(errno));
        }
        const Action &a = sc.actions[std::min(n, sc.actions.size() - 1)];
        serve(fd, sc, a, record);
        close(fd);
    }
}

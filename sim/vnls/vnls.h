// A loopback stand-in of the cluster-information daemon: it answers the
// client library's UDP and TCP requests from a scenario (cluster, master,
// hosts with their load vectors, shared file systems), logs every request,
// and can be switched to the faults the client must survive.
#ifndef VORN_SIM_VNLS_H
#define VORN_SIM_VNLS_H

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::sim {

struct SimHost {
    std::string name;
    std::string type;   // "" or unlisted: index 128, "unknown"
    std::string model;  // likewise
    int maxCpus = 1;
    int maxMem = 0;
    int maxSwap = 0;
    int maxTmp = 0;
    int maxGpus = 0;
    std::string addr = "127.0.0.1";
    std::vector<float> li = std::vector<float>(13, 0.0f);
    // Names of the scenario's resources the host has, statically and
    // dynamically; others are left out.
    std::vector<std::string> resources;
    std::vector<std::string> dynResources;
};

struct SimFS {
    std::string mount;
    std::string server;
    float sizeGB = 0;
    float freeGB = 0;
};

struct Scenario {
    std::string clusterName = "cluster1";
    std::string masterName = "ip-127-0-0-1";
    std::string managerName = "vnadmin";
    std::vector<std::pair<std::string, int>> admins;
    std::vector<std::string> types;
    std::vector<std::pair<std::string, float>> models;
    std::vector<std::string> resources;  // the reply dictionary's resources
    std::vector<SimHost> hosts;
    std::vector<SimFS> sharedFS;
};

// Reads a scenario text, one item per line ('#' starts a comment line):
//   cluster NAME | master NAME | manager NAME | admin NAME ID
//   type NAME | model NAME CPUFACTOR
//   host NAME TYPE MODEL MAXCPUS MAXMEM MAXSWAP MAXGPUS [li=F,F,...] [addr=A.B.C.D] [tmp=MB]
//   fs MOUNT SERVER SIZEGB FREEGB
// A type or model first named on a host line joins the dictionary (factor
// 1.0); "-" stands for none. Throws std::runtime_error naming the bad line.
Scenario parseScenario(const std::string &text);
Scenario loadScenario(const std::string &path);

// How the stand-in answers one request code.
struct Answer {
    enum Kind { Normal, Silent, Code } kind = Normal;
    int code = 1;                 // reply code of Kind Code (2 carries redirect)
    std::string redirectName;     // the master a code-2 reply announces
    std::string redirectAddr = "0.0.0.0";
    unsigned short redirectPort = 0;
};

// One request as it arrived.
struct Request {
    int code = 0;
    unsigned refCode = 0;
    bool tcp = false;
    std::string source;       // "a.b.c.d:port"
    std::string destination;  // the address it was sent to
    std::chrono::steady_clock::time_point at;
    std::vector<uint8_t> bytes;  // the whole frame
};

struct Options {
    // UDP is bound on each address at one port; the first address is also
    // the TCP address the master replies announce.
    std::vector<std::string> udpAddrs = {"127.0.0.1", "127.0.1.1"};
    unsigned short udpPort = 0;  // 0: a free port
    unsigned short tcpPort = 0;  // 0: a free port
};

class VnlsStandIn {
public:
    explicit VnlsStandIn(Scenario scenario, Options options = {});
    ~VnlsStandIn();
    VnlsStandIn(const VnlsStandIn &) = delete;
    VnlsStandIn &operator=(const VnlsStandIn &) = delete;

    unsigned short udpPort() const { return udpPort_; }
    unsigned short tcpPort() const { return tcpPort_; }

    // Answers from now on come from scenario.
    void setScenario(Scenario scenario);

    // Fault switches; they may be changed while the stand-in runs.
    void setAnswer(int reqCode, Answer answer);
    // Datagrams to this address get no answer.
    void silenceAddress(const std::string &addr);
    // The next n master replies announce a TCP port that refuses (-1: all).
    void refuseTcp(int n) { refuseTcp_ = n; }
    // TCP replies: closed before any byte, cut halfway through the body, or a
    // header announcing far more body than follows (then closed).
    void closeBeforeReply(bool on) { closeBefore_ = on; }
    void truncateReplies(bool on) { truncate_ = on; }
    void oversizedLength(bool on) { oversized_ = on; }
    // TCP replies stop after 8 header bytes (StallHeader) or after the header
    // and half the body (StallBody); the connection then stays open and
    // silent until the client closes it.
    enum Stall { StallNone, StallHeader, StallBody };
    void stallReplies(Stall where) { stall_ = where; }
    // Every answer, UDP and TCP, goes out this long after its request came
    // (0: at once): a daemon slow on every call. The master's name still
    // comes at once: the scheduler client asks for it before every scheduler
    // call, and a late one would fail the scheduler call, not the daemon's.
    void delayReplies(std::chrono::milliseconds delay) { delayMs_ = delay.count(); }
    // Each UDP answer is preceded by one with an earlier refCode; or it is
    // sent from another port of the same address instead of the daemon's.
    void staleDatagramFirst(bool on) { stale_ = on; }
    void answerFromForeignPort(bool on) { foreign_ = on; }

    std::vector<Request> requests() const;
    // Requests of one code.
    std::vector<Request> requests(int code) const;

    // The answer body and reply code for a request (also what the stand-alone
    // program sends).
    std::vector<uint8_t> reply(const Request &req);

private:
    // Binds the UDP sockets, one for each address, all at one port.
    void bindUdp();
    // A reply code and body; one handler a request code answers from the
    // scenario.
    struct Reply {
        int code;
        std::vector<uint8_t> body;
    };
    Reply masterReply(const Request &req, const Scenario &s);
    Reply clusterNameReply(const Request &req, const Scenario &s);
    Reply hostsReply(const Request &req, const Scenario &s);
    Reply clusterSummaryReply(const Request &req, const Scenario &s);
    Reply sharedFSReply(const Request &req, const Scenario &s);
    Reply dnsReply(const Request &req, const Scenario &s);
    Reply cpuFactorReply(const Request &req, const Scenario &s);

    // Holds an answer to req until its delay has passed; false when the
    // stand-in ends meanwhile.
    bool holdReply(const Request &req) const;
    void udpLoop();
    void tcpLoop();
    void serveConnection(int fd, const std::string &source);
    std::vector<uint8_t> frame(unsigned refCode, int code, const std::vector<uint8_t> &body);
    void log(const Request &req);

    Scenario scenario_;
    Options options_;
    unsigned short udpPort_ = 0;
    unsigned short tcpPort_ = 0;
    unsigned short refusingPort_ = 0;
    std::vector<int> udpFds_;
    std::vector<std::string> udpAddrs_;
    std::vector<int> foreignFds_;
    int tcpFd_ = -1;
    int refusingFd_ = -1;
    std::atomic<bool> stop_{false};
    // Wakes a reply held back by delayReplies when the stand-in ends.
    mutable std::mutex stopMutex_;
    mutable std::condition_variable stopped_;
    std::atomic<int> refuseTcp_{0};
    std::atomic<bool> closeBefore_{false};
    std::atomic<bool> truncate_{false};
    std::atomic<bool> oversized_{false};
    std::atomic<Stall> stall_{StallNone};
    std::atomic<bool> stale_{false};
    std::atomic<bool> foreign_{false};
    std::atomic<long long> delayMs_{0};
    mutable std::mutex mu_;
    std::map<int, Answer> answers_;
    std::vector<std::string> silent_;
    std::vector<Request> log_;
    std::thread udp_;
    std::thread tcp_;
};

}  // namespace vorn::sim

#endif

// vnls: the cluster-information daemon's stand-in as a program, for the
// exporter's end-to-end test and the demo. It answers on 127.0.0.1 (UDP and
// TCP), on 127.0.1.1 (UDP: the own host of a test "hosts" file that maps the
// short host name there) and on every further -b address (UDP), until SIGTERM
// or SIGINT.
//
//   vnls -f SCENARIO [-u UDPPORT] [-t TCPPORT] [-b ADDR]... [fault switches]
//
//   -f SCENARIO        scenario file (format in sim/vnls/vnls.h: cluster,
//                      master, manager, admin, type, model, host, fs lines)
//   -u UDPPORT         UDP port; default $VN_LS_PORT, else a free port
//   -t TCPPORT         TCP port announced as the master's; default
//                      $VNLS_TCP_PORT, else a free port
//   -b ADDR            also answer UDP on ADDR (for instance 127.0.0.2 for a
//                      server host ip-127-0-0-2); repeatable
//   --silent CODE              never answer request CODE
//   --code CODE:N              answer request CODE with reply code N
//   --redirect CODE:ADDR:PORT  answer CODE with code 2 naming ADDR:PORT
//   --refuse-tcp N             the next N master replies announce a refusing
//                              TCP port (-1: all)
//   --close-before-reply       TCP: close without answering
//   --truncate                 cut every reply halfway through its body
//   --oversized-length         TCP: announce a huge body, send less, close
//   --stall-tcp header|body    TCP: stop after 8 header bytes, or after the
//                              header and half the body, and stay silent
//                              until the client closes
//   --delay MS                 send every answer but the master's name MS
//                              milliseconds after its request
//   --stale-first              precede each UDP answer by one with an old refCode
//   --foreign-port             send each UDP answer from another port instead
//
// Once listening it prints "vnls udp=U tcp=T" on standard output; every
// request is then logged on standard error as
// "request code=C ref=R transport=udp|tcp source=A:P destination=A".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <unistd.h>

#include "lsclient/lsrequest.h"
#include "vnls/vnls.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

unsigned short portArg(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v < 0 || v > 65535)
        throw std::runtime_error(std::string("bad port ") + text);
    return static_cast<unsigned short>(v);
}

void usage()
{
    std::fprintf(stderr, "usage: vnls -f SCENARIO [-u UDPPORT] [-t TCPPORT] [-b ADDR]... [fault switches]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv)
{
    using namespace vorn::sim;
    try {
        std::string scenarioPath;
        Options options;
        if (const char *p = std::getenv("VN_LS_PORT"))
            options.udpPort = portArg(p);
        if (const char *p = std::getenv("VNLS_TCP_PORT"))
            options.tcpPort = portArg(p);
        struct Fault {
            std::string flag;
            std::string value;
        };
        std::vector<Fault> faults;
        for (int i = 1; i < argc; i++) {
            std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    usage();
                return argv[++i];
            };
            if (a == "-f")
                scenarioPath = value();
            else if (a == "-u")
                options.udpPort = portArg(value().c_str());
            else if (a == "-t")
                options.tcpPort = portArg(value().c_str());
            else if (a == "-b")
                options.udpAddrs.push_back(value());
            else if (a == "--silent" || a == "--code" || a == "--redirect" || a == "--refuse-tcp"
                     || a == "--stall-tcp" || a == "--delay")
                faults.push_back({a, value()});
            else if (a == "--close-before-reply" || a == "--truncate" || a == "--oversized-length"
                     || a == "--stale-first" || a == "--foreign-port")
                faults.push_back({a, ""});
            else
                usage();
        }
        if (scenarioPath.empty())
            usage();
        VnlsStandIn vnls(loadScenario(scenarioPath), options);
        for (const Fault &f : faults) {
            if (f.flag == "--silent") {
                Answer a;
                a.kind = Answer::Silent;
                vnls.setAnswer(std::atoi(f.value.c_str()), a);
            } else if (f.flag == "--code" || f.flag == "--redirect") {
                Answer a;
                a.kind = Answer::Code;
                size_t c1 = f.value.find(':');
                if (c1 == std::string::npos)
                    usage();
                int code = std::atoi(f.value.substr(0, c1).c_str());
                if (f.flag == "--code") {
                    a.code = std::atoi(f.value.substr(c1 + 1).c_str());
                } else {
                    size_t c2 = f.value.find(':', c1 + 1);
                    if (c2 == std::string::npos)
                        usage();
                    a.code = VNE_WRONG_MASTER;
                    a.redirectAddr = f.value.substr(c1 + 1, c2 - c1 - 1);
                    a.redirectName = "ip-" + a.redirectAddr;
                    for (char &ch : a.redirectName)
                        ch = ch == '.' ? '-' : ch;
                    a.redirectPort = portArg(f.value.substr(c2 + 1).c_str());
                }
                vnls.setAnswer(code, a);
            } else if (f.flag == "--refuse-tcp") {
                vnls.refuseTcp(std::atoi(f.value.c_str()));
            } else if (f.flag == "--close-before-reply") {
                vnls.closeBeforeReply(true);
            } else if (f.flag == "--truncate") {
                vnls.truncateReplies(true);
            } else if (f.flag == "--stall-tcp") {
                if (f.value != "header" && f.value != "body")
                    usage();
                vnls.stallReplies(f.value == "header" ? VnlsStandIn::StallHeader : VnlsStandIn::StallBody);
            } else if (f.flag == "--delay") {
                vnls.delayReplies(std::chrono::milliseconds(std::atoll(f.value.c_str())));
            } else if (f.flag == "--oversized-length") {
                vnls.oversizedLength(true);
            } else if (f.flag == "--stale-first") {
                vnls.staleDatagramFirst(true);
            } else if (f.flag == "--foreign-port") {
                vnls.answerFromForeignPort(true);
            }
        }
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        std::printf("vnls udp=%u tcp=%u\n", vnls.udpPort(), vnls.tcpPort());
        std::fflush(stdout);
        size_t logged = 0;
        while (!stopRequested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::vector<Request> reqs = vnls.requests();
            for (; logged < reqs.size(); logged++) {
                const Request &r = reqs[logged];
                std::fprintf(stderr, "request code=%d ref=%u transport=%s source=%s destination=%s\n", r.code,
                             r.refCode, r.tcp ? "tcp" : "udp", r.source.c_str(), r.destination.c_str());
            }
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vnls: %s\n", e.what());
        return 1;
    }
}

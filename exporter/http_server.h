// The exporter's HTTP endpoint: "/metrics" (the registry's exposition),
// "/debug/vars" (process variables as JSON), 404 for anything else.
#ifndef QEL_EXPORTER_HTTP_SERVER_H
#define QEL_EXPORTER_HTTP_SERVER_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exposition.h"
#include "registry.h"

namespace qel {

// A listening TCP socket for "[address]:port": an empty address listens on
// every address, IPv6 and IPv4 alike (IPv4 alone where the system has no
// IPv6); an IPv6 address is written in brackets ("[::1]:9100"); a host name
// is resolved and its first address taken. The descriptor is the caller's;
// -1 with an error text when it cannot listen.
int ListenSocket(const std::string &address, std::string &error);

// The "/debug/vars" document: the command line and memory statistics.
std::string DebugVars(const std::vector<std::string> &cmdline);

// How long a connection may take to send a whole request head, counted
// from when it opens or from the end of its last answer (so it is also how
// long a kept-alive connection may sit idle), in milliseconds.
constexpr int kHeadTimeoutMs = 10000;
// How long an answer waits for a client that takes no byte before it is
// abandoned, in milliseconds.
constexpr int kWriteStallMs = 60000;
// The commands' deadline when the scraper names none, and the longest one a
// scraper can ask for, in seconds: a scraper's header can shorten it, never
// lengthen it.
constexpr double kDefaultScrapeTimeoutSeconds = 120;
// How many gathered answers connections may hold at once: when a gather
// makes one more, the connections still sending the oldest are closed, so
// that clients that read slowly hold at most this many answers' memory.
constexpr size_t kHeldAnswers = 2;
// Once an answer of at least this many samples is released and no gather
// runs nor other answer is held, the memory the allocator keeps free goes
// back to the system.
constexpr size_t kTrimAfterSamples = 100000;

// Whether an Accept-Encoding value accepts gzip: the coding is named in any
// case, and a weight of 0 refuses it.
bool AcceptsGzip(std::string_view acceptEncoding);

// The seconds an X-Prometheus-Scrape-Timeout-Seconds value gives the
// scrape's commands: a positive number, at most kDefaultScrapeTimeoutSeconds;
// anything else gives kDefaultScrapeTimeoutSeconds.
double ScrapeTimeoutSeconds(std::string_view header);

// A running server; it stops when the object goes away.
class Server {
public:
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    // The port it listens on (the one the system chose for port 0).
    int port() const;

private:
    friend std::unique_ptr<Server> StartServer(const std::string &, Registry &, const std::vector<std::string> &,
                                               std::string &);
    Server();
    struct State;
    std::unique_ptr<State> state_;
};

// Starts serving on address with registry, the handler's own counters
// registered with it first. A few threads serve every connection; a scrape
// waits, holding none of them, for the next gather, which runs on a thread
// of its own: every scrape waiting when a gather starts shares it and its
// answer, and one that arrives while a gather runs waits for the next. Each
// scrape gives up at its own deadline with 503; a gather's commands end once
// no scrape waits for it any more. A request that announces a body is
// answered 413 and its connection closed. Null with an error text when it
// cannot listen, register or start its threads.
std::unique_ptr<Server> StartServer(const std::string &address, Registry &registry,
                                    const std::vector<std::string> &cmdline, std::string &error);

// Serves on address with registry until serving fails; returns the error
// text then.
std::string ListenAndServe(const std::string &address, Registry &registry, const std::vector<std::string> &cmdline);

}  // namespace qel

#endif

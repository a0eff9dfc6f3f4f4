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

// Turns "[address]:port" into the listening form of the HTTP library:
// "port" for an empty address, "a.b.c.d:port" or "[v6]:port" otherwise (a
// host name is resolved). Returns false with an error text when it cannot.
bool ListenSpec(const std::string &address, std::string &spec, std::string &error);

// The "/debug/vars" document: the command line and memory statistics.
std::string DebugVars(const std::vector<std::string> &cmdline);

// Workers of the server: each open connection holds one.
constexpr int kServerWorkers = 512;
// How long a connection may take to send a request head, in milliseconds.
// The server gives up a single write after as long.
constexpr int kHeadTimeoutMs = 10000;
// How long an answer waits for a client that takes no byte before it is
// abandoned and its worker freed, in milliseconds.
constexpr int kWriteStallMs = 60000;
// The commands' deadline when the scraper names none, and the longest one a
// scraper can ask for, in seconds.
constexpr double kDefaultScrapeTimeoutSeconds = 120;
constexpr double kMaxScrapeTimeoutSeconds = 86400;
// Once a scrape of at least this many samples is sent and no other is in
// flight, the memory the allocator keeps free goes back to the system.
constexpr size_t kTrimAfterSamples = 100000;

// Whether an Accept-Encoding value accepts gzip: the coding is named in any
// case, and a weight of 0 refuses it.
bool AcceptsGzip(std::string_view acceptEncoding);

// The seconds an X-Prometheus-Scrape-Timeout-Seconds value gives the
// scrape's commands: a positive number, at most kMaxScrapeTimeoutSeconds;
// anything else gives kDefaultScrapeTimeoutSeconds.
double ScrapeTimeoutSeconds(std::string_view header);

// A running server; it stops when the object goes away.
class Server {
public:
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

private:
    friend std::unique_ptr<Server> StartServer(const std::string &, Registry &, const std::vector<std::string> &,
                                               std::string &);
    Server();
    struct State;
    std::unique_ptr<State> state_;
};

// Starts serving on address with registry, the handler's own counters
// registered with it first; the server answers on threads of its own. Null
// with an error text when it cannot listen or register.
std::unique_ptr<Server> StartServer(const std::string &address, Registry &registry,
                                    const std::vector<std::string> &cmdline, std::string &error);

// Serves on address with registry until serving fails; returns the error
// text then.
std::string ListenAndServe(const std::string &address, Registry &registry, const std::vector<std::string> &cmdline);

}  // namespace qel

#endif

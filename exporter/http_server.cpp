// The exporter's HTTP endpoint on the embedded web server.
#include "http_server.h"

#include "logging.h"
#include "process_collector.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <civetweb.h>

namespace qel {

namespace {

const char kTextContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// The handler's own metrics: requests answered by status code and requests
// being answered now.
class HandlerMetrics : public Collector {
public:
    HandlerMetrics()
        : total_(NewDesc("promhttp_metric_handler_requests_total",
                         "Total number of scrapes by HTTP status code.", {"code"})),
          inFlight_(NewDesc("promhttp_metric_handler_requests_in_flight",
                            "Current number of scrapes being served."))
    {
        // Codes that are always shown, as zero until they happen.
        for (int code : {200, 500, 503})
            byCode_[code] = 0;
    }
    void Describe(std::vector<DescPtr> &out) const override
    {
        out.push_back(total_);
        out.push_back(inFlight_);
    }
    void Collect(SampleSink &sink) override
    {
        std::lock_guard lock(mu_);
        for (const auto &[code, n] : byCode_)
            sink.Counter(total_, static_cast<double>(n), {std::to_string(code)});
        sink.Gauge(inFlight_, static_cast<double>(inFlightNow_.load()));
    }
    void begin() { ++inFlightNow_; }
    void end(int code)
    {
        --inFlightNow_;
        std::lock_guard lock(mu_);
        ++byCode_[code];
    }

private:
    DescPtr total_, inFlight_;
    std::mutex mu_;
    std::map<int, unsigned long long> byCode_;
    std::atomic<int> inFlightNow_{0};
};

struct ServerState {
    Registry *registry;
    std::shared_ptr<HandlerMetrics> metrics;
    std::vector<std::string> cmdline;
    // Scrapes being answered, and whether one of them gathered a large
    // answer since the last trim.
    std::atomic<int> scrapes{0};
    std::atomic<bool> large{false};
};

// Sends all of data; false when the client is gone or took no byte for
// kWriteStallMs. The server gives up a write after kHeadTimeoutMs without
// progress, so a write that comes back empty that late is tried again, and
// one that comes back empty sooner failed for good (a closed connection, a
// stopping server).
bool writeAll(mg_connection *conn, const char *data, size_t size)
{
    using Clock = std::chrono::steady_clock;
    const auto timedOut = std::chrono::milliseconds(kHeadTimeoutMs) * 9 / 10;
    auto progress = Clock::now();
    while (size > 0) {
        const auto start = Clock::now();
        const int n = mg_write(conn, data, size);
        const auto now = Clock::now();
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            progress = now;
        } else if (now - start < timedOut || now - progress >= std::chrono::milliseconds(kWriteStallMs)) {
            return false;
        }
    }
    return true;
}

void respond(mg_connection *conn, int code, const char *reason, const char *contentType, const std::string &body,
             const char *extraHeaders = "")
{
    mg_printf(conn,
              "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s"
              "X-Content-Type-Options: nosniff\r\n\r\n",
              code, reason, contentType, body.size(), extraHeaders);
    const mg_request_info *ri = mg_get_request_info(conn);
    if (ri != nullptr && std::strcmp(ri->request_method, "HEAD") == 0)
        return;
    writeAll(conn, body.data(), body.size());
}

// HTTP/1.1 clients get the text in chunks as it is written, so a scrape of
// a large cluster never holds all of it; older clients get it whole, with
// its length. False when the answer could not be sent whole.
bool sendExposition(mg_connection *conn, const Gathered &gathered, bool gzip)
{
    const char *encoding = gzip ? "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n" : "";
    const mg_request_info *ri = mg_get_request_info(conn);
    if (ri->http_version == nullptr || std::strcmp(ri->http_version, "1.1") != 0) {
        respond(conn, 200, "OK", kTextContentType, Exposition(gathered, gzip), encoding);
        return true;
    }
    mg_printf(conn,
              "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nTransfer-Encoding: chunked\r\n%s"
              "X-Content-Type-Options: nosniff\r\n\r\n",
              kTextContentType, encoding);
    if (std::strcmp(ri->request_method, "HEAD") == 0)
        return true;
    // A client that hangs up, or takes nothing for kWriteStallMs, ends the
    // writing; there is nobody to tell.
    const bool sent = WriteExposition(gathered, gzip, [conn](std::string_view piece) {
        char head[24];
        const int n = std::snprintf(head, sizeof head, "%zx\r\n", piece.size());
        return writeAll(conn, head, static_cast<size_t>(n)) && writeAll(conn, piece.data(), piece.size()) &&
               writeAll(conn, "\r\n", 2);
    });
    return sent && writeAll(conn, "0\r\n\r\n", 5);
}

bool acceptsGzip(mg_connection *conn)
{
    const char *ae = mg_get_header(conn, "Accept-Encoding");
    return ae != nullptr && AcceptsGzip(ae);
}

// How long the scrape's commands may run: what the scraper says it waits,
// else two minutes.
std::chrono::steady_clock::time_point scrapeDeadline(mg_connection *conn)
{
    const char *header = mg_get_header(conn, "X-Prometheus-Scrape-Timeout-Seconds");
    const double seconds = header != nullptr ? ScrapeTimeoutSeconds(header) : kDefaultScrapeTimeoutSeconds;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// One scrape: gathered, written, and the collectors' conditions answered.
// Returns the status code.
int serveMetrics(mg_connection *conn, ServerState &state)
{
    // The last scrape in flight after a large answer gives the memory the
    // scrapes freed back to the system, or the process would stay at their
    // peak between scrapes. What every scrape needs again (the library's
    // decoded replies, the room each collector used) is kept by its owner
    // and not freed, so the next scrape does not fault it in afresh.
    state.scrapes.fetch_add(1);
    struct Leave {
        ServerState &state;
        ~Leave()
        {
            if (state.scrapes.fetch_sub(1) == 1 && state.large.exchange(false))
                malloc_trim(0);
        }
    } leave{state};
    bool answered = false;  // the status line is out: no other answer can follow
    try {
        const bool gzip = acceptsGzip(conn);
        ScrapeOptions options;
        options.deadline = scrapeDeadline(conn);
        {
            const Gathered gathered = state.registry->Gather(options);
            if (gathered.SampleCount() >= kTrimAfterSamples)
                state.large = true;
            answered = true;
            if (!sendExposition(conn, gathered, gzip))
                mg_disable_connection_keep_alive(conn);
        }
        return 200;
    } catch (const ScrapeUnavailable &e) {
        PlainLog(e.what());
        if (!answered)
            respond(conn, 503, "Service Unavailable", "text/plain; charset=utf-8", std::string(e.what()) + "\n");
        return 503;
    } catch (...) {
        std::string what = "unknown error";
        try {
            throw;
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        if (!answered)
            respond(conn, 500, "Internal Server Error", "text/plain; charset=utf-8",
                    "An error has occurred while serving metrics:\n\n" + what + "\n");
        else
            mg_disable_connection_keep_alive(conn);  // a cut answer must not look whole
        return 500;
    }
}

// Every request comes here before the server does anything with it; the
// handler is in place before the first connection is accepted. Nothing
// thrown may reach the server's C code: any exception (no memory, no thread
// for a collector) answers 500 when the answer has not begun.
int handleRequest(mg_connection *conn) noexcept
{
    auto *state = static_cast<ServerState *>(mg_get_user_data(mg_get_context(conn)));
    const mg_request_info *ri = mg_get_request_info(conn);
    const std::string_view path = ri->local_uri != nullptr ? ri->local_uri : "";
    try {
        if (path == "/metrics") {
            state->metrics->begin();
            int code = 500;
            try {
                code = serveMetrics(conn, *state);
            } catch (...) {
                mg_disable_connection_keep_alive(conn);
            }
            state->metrics->end(code);
            return code;
        }
        if (path == "/debug/vars") {
            respond(conn, 200, "OK", "application/json; charset=utf-8", DebugVars(state->cmdline));
            return 200;
        }
        respond(conn, 404, "Not Found", "text/plain; charset=utf-8", "404 page not found\n");
        return 404;
    } catch (...) {
        mg_disable_connection_keep_alive(conn);
        return 500;
    }
}

int quietLog(const mg_connection *, const char *) { return 1; }

void appendJsonString(std::string &out, std::string_view s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Calls f(item) for every comma-separated item of a header list.
template <typename F>
void forEachItem(std::string_view list, char separator, F &&f)
{
    for (;;) {
        const size_t cut = list.find(separator);
        f(trimmed(list.substr(0, cut)));
        if (cut == std::string_view::npos)
            return;
        list.remove_prefix(cut + 1);
    }
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding)
{
    bool found = false, accepted = false;
    forEachItem(acceptEncoding, ',', [&](std::string_view item) {
        const size_t semi = item.find(';');
        if (found || !equalsIgnoringCase(trimmed(item.substr(0, semi)), "gzip"))
            return;
        found = true;
        accepted = true;
        if (semi == std::string_view::npos)
            return;
        forEachItem(item.substr(semi + 1), ';', [&](std::string_view param) {
            const size_t eq = param.find('=');
            if (eq == std::string_view::npos || !equalsIgnoringCase(trimmed(param.substr(0, eq)), "q"))
                return;
            const std::string_view weight = trimmed(param.substr(eq + 1));
            double q = 1;
            const auto [end, ec] = std::from_chars(weight.data(), weight.data() + weight.size(), q);
            // q=0 (0, 0.0, 0.000) refuses the coding; a weight that does not
            // read as a number leaves it accepted.
            if (ec == std::errc() && end == weight.data() + weight.size() && q == 0)
                accepted = false;
        });
    });
    return accepted;
}

double ScrapeTimeoutSeconds(std::string_view header)
{
    const std::string_view text = trimmed(header);
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || !(seconds > 0))
        return kDefaultScrapeTimeoutSeconds;
    return std::min(seconds, kMaxScrapeTimeoutSeconds);
}

bool ListenSpec(const std::string &address, std::string &spec, std::string &error)
{
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = "listen tcp " + address + ": address " + address + ": missing port in address";
        return false;
    }
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    const bool numericPort = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
                             std::stoul(port) <= 65535;
    if (!numericPort) {
        error = "listen tcp " + address + ": invalid port \"" + port + "\"";
        return false;
    }
    if (host.empty()) {
        spec = port;
        return true;
    }
    if (host.front() == '[' && host.back() == ']') {
        spec = host + ":" + port;
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        spec = host + ":" + port;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        error = "listen tcp " + address + ": lookup " + host + ": " + gai_strerror(rc);
        return false;
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    spec = std::string(text) + ":" + port;
    return true;
}

std::string DebugVars(const std::vector<std::string> &cmdline)
{
    std::string out = "{\n\"cmdline\": [";
    for (size_t i = 0; i < cmdline.size(); ++i) {
        if (i)
            out += ", ";
        appendJsonString(out, cmdline[i]);
    }
    out += "],\n\"memstats\": {";
    const HeapFigures heap = ReadHeapFigures();
    long pages = 0, rssPages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> pages >> rssPages;
    }
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    const std::pair<const char *, double> rows[] = {
        {"HeapAlloc", heap.inUse},
        {"HeapSys", heap.held},
        {"HeapIdle", heap.free},
        {"Mmap", heap.mapped},
        {"Sys", static_cast<double>(pages) * page},
        {"Resident", static_cast<double>(rssPages) * page},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        out += std::string(i ? ", " : "") + "\"" + rows[i].first + "\": " +
               std::to_string(static_cast<unsigned long long>(rows[i].second));
    out += "}\n}\n";
    return out;
}

struct Server::State {
    ServerState shared;
    mg_context *ctx = nullptr;
};

Server::Server() : state_(std::make_unique<State>()) {}

Server::~Server()
{
    if (state_->ctx != nullptr)
        mg_stop(state_->ctx);
}

std::unique_ptr<Server> StartServer(const std::string &address, Registry &registry,
                                    const std::vector<std::string> &cmdline, std::string &error)
{
    std::string spec;
    if (!ListenSpec(address, spec, error))
        return nullptr;

    std::unique_ptr<Server> server(new Server);
    ServerState &state = server->state_->shared;
    state.registry = &registry;
    state.metrics = std::make_shared<HandlerMetrics>();
    state.cmdline = cmdline;
    try {
        registry.Register(state.metrics);
    } catch (const RegistrationError &e) {
        error = e.what();
        return nullptr;
    }

    mg_init_library(0);
    // Every connection holds a worker while it is open, so there are enough
    // of them that a few hundred idle connections leave room for scrapes.
    // A connection gets kHeadTimeoutMs for each request head (the first, and
    // the next one on a kept-alive connection). An answer waits kWriteStallMs
    // for a client that takes no byte, after which its worker is freed; a
    // client that keeps reading is served to the end.
    const std::string workers = std::to_string(kServerWorkers), head = std::to_string(kHeadTimeoutMs);
    const char *options[] = {"listening_ports", spec.c_str(),
                             "num_threads", workers.c_str(),
                             "request_timeout_ms", head.c_str(),
                             "keep_alive_timeout_ms", head.c_str(),
                             "enable_keep_alive", "yes",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = quietLog;
    callbacks.begin_request = handleRequest;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.configuration_options = options;
    init.user_data = &state;
    char text[256] = "";
    unsigned code = 0;
    mg_error_data err{};
    err.code = &code;
    err.text = text;
    err.text_buffer_size = sizeof text;
    server->state_->ctx = mg_start2(&init, &err);
    if (server->state_->ctx == nullptr) {
        error = "listen tcp " + address + ": " + (text[0] ? text : "cannot start the server");
        return nullptr;
    }
    return server;
}

std::string ListenAndServe(const std::string &address, Registry &registry, const std::vector<std::string> &cmdline)
{
    std::string error;
    const std::unique_ptr<Server> server = StartServer(address, registry, cmdline, error);
    if (server == nullptr)
        return error;
    // The server answers on its own threads; this call returns only on failure,
    // and nothing ends serving but the process.
    for (;;)
        pause();
}

}  // namespace qel

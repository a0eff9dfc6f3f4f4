// The exporter's HTTP endpoint on the embedded web server.
#include "http_server.h"

#include "process_collector.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <civetweb.h>
#include <zlib.h>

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
};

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
    mg_write(conn, body.data(), body.size());
}

// HTTP/1.1 clients get the text in chunks as it is written, so a scrape of
// a large cluster never holds all of it; older clients get it whole, with
// its length.
void sendExposition(mg_connection *conn, const Gathered &gathered, bool gzip)
{
    const char *encoding = gzip ? "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n" : "";
    const mg_request_info *ri = mg_get_request_info(conn);
    if (ri->http_version == nullptr || std::strcmp(ri->http_version, "1.1") != 0) {
        respond(conn, 200, "OK", kTextContentType, Exposition(gathered, gzip), encoding);
        return;
    }
    mg_printf(conn,
              "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nTransfer-Encoding: chunked\r\n%s"
              "X-Content-Type-Options: nosniff\r\n\r\n",
              kTextContentType, encoding);
    if (std::strcmp(ri->request_method, "HEAD") == 0)
        return;
    // A client that hangs up ends the writing; there is nobody to tell.
    const bool sent = WriteExposition(gathered, gzip, [conn](std::string_view piece) {
        char head[24];
        const int n = std::snprintf(head, sizeof head, "%zx\r\n", piece.size());
        return mg_write(conn, head, static_cast<size_t>(n)) == n &&
               mg_write(conn, piece.data(), piece.size()) == static_cast<int>(piece.size()) &&
               mg_write(conn, "\r\n", 2) == 2;
    });
    if (sent)
        mg_write(conn, "0\r\n\r\n", 5);
}

bool acceptsGzip(mg_connection *conn)
{
    const char *ae = mg_get_header(conn, "Accept-Encoding");
    if (ae == nullptr)
        return false;
    // A list of codings with optional weights; gzip counts unless q=0.
    std::string_view list(ae);
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const size_t semi = item.find(';');
        std::string_view coding = item.substr(0, semi);
        while (!coding.empty() && coding.front() == ' ')
            coding.remove_prefix(1);
        while (!coding.empty() && coding.back() == ' ')
            coding.remove_suffix(1);
        if (coding == "gzip") {
            if (semi == std::string_view::npos)
                return true;
            std::string_view params = item.substr(semi + 1);
            const size_t q = params.find("q=");
            if (q == std::string_view::npos)
                return true;
            std::string_view w = params.substr(q + 2);
            return !(w.starts_with("0") && w.find_first_of("123456789") == std::string_view::npos);
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return false;
}

// Every request comes here before the server does anything with it; the
// handler is in place before the first connection is accepted.
int handleRequest(mg_connection *conn)
{
    auto *state = static_cast<ServerState *>(mg_get_user_data(mg_get_context(conn)));
    const mg_request_info *ri = mg_get_request_info(conn);
    const std::string path = ri->local_uri != nullptr ? ri->local_uri : "";

    if (path == "/metrics") {
        state->metrics->begin();
        int code = 200;
        try {
            const bool gzip = acceptsGzip(conn);
            sendExposition(conn, state->registry->Gather(), gzip);
        } catch (const GatherError &e) {
            code = 500;
            respond(conn, 500, "Internal Server Error", "text/plain; charset=utf-8",
                    std::string("An error has occurred while serving metrics:\n\n") + e.what() + "\n");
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

namespace {

// A gzip stream (windowBits 15 + 16: a gzip wrapper around the deflate
// stream) that hands its output on in pieces.
class GzipPieces {
public:
    GzipPieces(const std::function<bool(std::string_view)> &send, size_t pieceSize) : send_(send), out_(pieceSize, '\0')
    {
        // The fastest level: the exposition is very repetitive text that it
        // already shrinks many times over, at a fraction of the default
        // level's time.
        ok_ = deflateInit2(&zs_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        started_ = ok_;
    }
    ~GzipPieces()
    {
        if (started_)
            deflateEnd(&zs_);
    }
    GzipPieces(const GzipPieces &) = delete;
    GzipPieces &operator=(const GzipPieces &) = delete;

    bool Write(std::string_view text) { return pump(text, Z_NO_FLUSH); }
    bool Finish() { return pump({}, Z_FINISH); }

private:
    bool pump(std::string_view text, int flush)
    {
        if (!ok_)
            return false;
        zs_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        zs_.avail_in = static_cast<uInt>(text.size());
        for (;;) {
            zs_.next_out = reinterpret_cast<Bytef *>(out_.data());
            zs_.avail_out = static_cast<uInt>(out_.size());
            const int rc = deflate(&zs_, flush);
            const size_t produced = out_.size() - zs_.avail_out;
            if (rc == Z_STREAM_ERROR || (produced > 0 && !send_(std::string_view(out_.data(), produced))))
                return ok_ = false;
            if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_out != 0)
                return true;
        }
    }

    const std::function<bool(std::string_view)> &send_;
    std::string out_;
    z_stream zs_{};
    bool ok_ = false, started_ = false;
};

}  // namespace

bool WriteExposition(const Gathered &gathered, bool gzip, const std::function<bool(std::string_view)> &send)
{
    constexpr size_t kPiece = 256 * 1024;
    if (!gzip)
        return gathered.WriteText(send, kPiece);
    GzipPieces packer(send, kPiece);
    return gathered.WriteText([&](std::string_view text) { return packer.Write(text); }, kPiece) && packer.Finish();
}

std::string Exposition(const Gathered &gathered, bool gzip)
{
    std::string body;
    if (!gzip) {
        gathered.WriteText(body);
        return body;
    }
    if (!WriteExposition(gathered, true, [&](std::string_view piece) {
            body.append(piece);
            return true;
        }))
        body.clear();
    return body;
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

std::string ListenAndServe(const std::string &address, Registry &registry, const std::vector<std::string> &cmdline)
{
    std::string spec, error;
    if (!ListenSpec(address, spec, error))
        return error;

    static ServerState state;
    state.registry = &registry;
    state.metrics = std::make_shared<HandlerMetrics>();
    state.cmdline = cmdline;
    try {
        registry.Register(state.metrics);
    } catch (const RegistrationError &e) {
        return e.what();
    }

    mg_init_library(0);
    // No read, write or idle time-outs (-1: wait for ever). Connections past
    // the worker pool wait in the server's queue; none is refused.
    const char *options[] = {"listening_ports", spec.c_str(),
                             "num_threads", "64",
                             "request_timeout_ms", "-1",
                             "keep_alive_timeout_ms", "-1",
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
    mg_context *ctx = mg_start2(&init, &err);
    if (ctx == nullptr)
        return "listen tcp " + address + ": " + (text[0] ? text : "cannot start the server");

    // The server answers on its own threads; this call returns only on failure,
    // and nothing ends serving but the process.
    for (;;)
        pause();
}

}  // namespace qel

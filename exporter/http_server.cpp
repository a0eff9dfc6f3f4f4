// The exporter's HTTP endpoint on an event-driven HTTP library: a few
// threads serve every connection, and scrapes wait for a shared gather
// (scrape_waves.h) without holding one. The answers' bytes, and giving
// their memory back, are here.
#include "http_server.h"

#include "fd_limits.h"
#include "labels.h"
#include "logging.h"
#include "process_collector.h"
#include "scrape_waves.h"

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <microhttpd.h>

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

const char kTextContentType[] = "text/plain; version=0.0.4; charset=utf-8";
const char kPlainContentType[] = "text/plain; charset=utf-8";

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

// The handler's own metrics: requests answered by status code and requests
// being answered now (from a complete head until the answer is sent or
// abandoned).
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
    // Counted when the answer is handed over, so a client that has read it
    // finds it counted in its next scrape.
    void answered(int code)
    {
        std::lock_guard lock(mu_);
        ++byCode_[code];
    }
    void finish() { --inFlightNow_; }

private:
    DescPtr total_, inFlight_;
    std::mutex mu_;
    std::map<int, unsigned long long> byCode_;
    std::atomic<int> inFlightNow_{0};
};

// A response of the HTTP library, released when the last holder lets go:
// the library keeps its own reference for every connection it sends it on.
struct ResponseRef {
    MHD_Response *response = nullptr;
    ResponseRef() = default;
    explicit ResponseRef(MHD_Response *r) : response(r) {}
    ResponseRef(ResponseRef &&o) noexcept : response(std::exchange(o.response, nullptr)) {}
    ResponseRef &operator=(ResponseRef &&o) noexcept
    {
        std::swap(response, o.response);
        return *this;
    }
    ~ResponseRef()
    {
        if (response != nullptr)
            MHD_destroy_response(response);
    }
};

}  // namespace

// What one gather answers every scrape that shared it: the exposition in
// each form some scrape asked for, or one error answer. Its life is told
// in scrape_waves.h.
struct Answer {
    int code = 500;
    uint64_t number = 0;  // the gather's, from 1; 0 for an error answer
    ResponseRef plain, gzip;
    const ResponseRef &For(bool wantsGzip) const { return wantsGzip && gzip.response ? gzip : plain; }
};

namespace {

// A request on its way through the handler.
struct Request {
    enum class Route { Metrics, DebugVars, NotFound } route;
    std::shared_ptr<Waiter> waiter;
    uint64_t sending = 0;  // the number of the gathered answer it was given
};

class ServerCore;

// The bytes of an answer, owned by the library's response and freed with it.
struct Body {
    std::string text;
    ServerCore *core;
    bool large;
    uint64_t answer;  // the number of the answer it belongs to
};

class ServerCore {
public:
    ServerCore(Registry &registry, std::vector<std::string> cmdline)
        : registry_(registry), metrics_(std::make_shared<HandlerMetrics>()), cmdline_(std::move(cmdline)),
          waves_(ScrapeWaves::Hooks{
              [this](const std::shared_ptr<const GatherDeadline> &deadline, bool plain, bool gzip) {
                  return gatherOnce(deadline, plain, gzip);
              },
              [](int code, const std::string &text) { return errorAnswerOrBare(code, text); },
              [](MHD_Connection *connection) { MHD_resume_connection(connection); },
              [this](Deadline now) { cutLateHeads(now); },
          })
    {
    }
    ~ServerCore() { Stop(); }

    const std::shared_ptr<HandlerMetrics> &metrics() const { return metrics_; }

    // Starts the gather and watch threads, then serves on listenFd (which
    // it owns from then on). False with an error text when it cannot.
    bool Start(int listenFd, std::string &error);

    // Ends serving: every waiting scrape answers 503 first, since the
    // library must not be stopped with connections held.
    void Stop();

    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                const char *version, const char *uploadData, size_t *uploadSize,
                                void **requestContext) noexcept;
    static void onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                            MHD_RequestTerminationCode) noexcept;
    static void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code) noexcept;
    static void freeBody(void *cls) noexcept;

private:
    MHD_Result serveMetrics(MHD_Connection *connection, Request &request);
    // One gather and its answer; never throws.
    std::shared_ptr<const Answer> gatherOnce(const std::shared_ptr<const GatherDeadline> &deadline, bool plain,
                                             bool gzip);
    ResponseRef bodyResponse(std::string text, bool large, bool gzip, uint64_t answer);
    // Where the answers held for connections are counted and bounded.
    bool sendsAnswer(MHD_Connection *connection, uint64_t answer);
    void sentAnswer(MHD_Connection *connection, uint64_t answer);
    void shedOldAnswers();
    static std::shared_ptr<const Answer> errorAnswerOrBare(int code, const std::string &text) noexcept;

    // A connection that owes a request head: since when, and its socket.
    void awaitHead(MHD_Connection *connection);
    void headDone(MHD_Connection *connection);
    // Shuts the connections whose head has not come whole in time.
    void cutLateHeads(Deadline now);

    Registry &registry_;
    std::shared_ptr<HandlerMetrics> metrics_;
    std::vector<std::string> cmdline_;
    MHD_Daemon *daemon_ = nullptr;
    ScrapeWaves waves_;

    struct PendingHead {
        int fd;
        Clock::time_point since;
    };
    std::mutex headsMu_;
    std::unordered_map<MHD_Connection *, PendingHead> heads_;

    // Answer bodies alive, and whether a large one was among them since the
    // allocator last gave memory back.
    std::atomic<int> liveBodies_{0};
    std::atomic<bool> large_{false};

    // The gathered answers alive, by number: their bodies the library still
    // holds, and the connections sending them (with their sockets). Once
    // kHeldAnswers newer ones are alive, an answer is shed: its connections
    // are shut, and none takes it any more.
    struct Held {
        int bodies = 0;
        bool shed = false;
        std::unordered_map<MHD_Connection *, int> senders;
    };
    std::mutex heldMu_;
    std::map<uint64_t, Held> held_;
    uint64_t lastAnswer_ = 0;  // on the gather thread only
};

std::string whatOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

ResponseRef textResponse(const std::string &text, const char *contentType)
{
    ResponseRef r(MHD_create_response_from_buffer(text.size(), const_cast<char *>(text.data()),
                                                  MHD_RESPMEM_MUST_COPY));
    if (r.response != nullptr) {
        MHD_add_response_header(r.response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
        MHD_add_response_header(r.response, "X-Content-Type-Options", "nosniff");
    }
    return r;
}

std::shared_ptr<const Answer> errorAnswer(int code, const std::string &text)
{
    auto answer = std::make_shared<Answer>();
    answer->code = code;
    answer->plain = textResponse(text, kPlainContentType);
    return answer;
}

ResponseRef ServerCore::bodyResponse(std::string text, bool large, bool gzip, uint64_t answer)
{
    auto body = std::make_unique<Body>(Body{std::move(text), this, large, answer});
    {
        std::lock_guard lock(heldMu_);
        ++held_[answer].bodies;
    }
    ResponseRef r(MHD_create_response_from_buffer_with_free_callback_cls(body->text.size(), body->text.data(),
                                                                          &ServerCore::freeBody, body.get()));
    if (r.response == nullptr) {
        std::lock_guard lock(heldMu_);
        if (--held_[answer].bodies == 0)
            held_.erase(answer);
        throw std::bad_alloc();
    }
    ++liveBodies_;
    body.release();
    MHD_add_response_header(r.response, MHD_HTTP_HEADER_CONTENT_TYPE, kTextContentType);
    if (gzip) {
        MHD_add_response_header(r.response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
        MHD_add_response_header(r.response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    }
    MHD_add_response_header(r.response, "X-Content-Type-Options", "nosniff");
    return r;
}

// Who frees an answer: the library, through this, once the last holder of
// its response has let go (the answer's life is told in scrape_waves.h).
void ServerCore::freeBody(void *cls) noexcept
{
    std::unique_ptr<Body> body(static_cast<Body *>(cls));
    ServerCore *core = body->core;
    if (body->large)
        core->large_ = true;
    {
        std::lock_guard lock(core->heldMu_);
        const auto it = core->held_.find(body->answer);
        if (it != core->held_.end() && --it->second.bodies == 0)
            core->held_.erase(it);
    }
    body.reset();
    // The last answer let go after a large one: the memory the gathers and
    // answers freed goes back to the system, or the process would stay at
    // their peak between scrapes. What every gather needs again (the
    // library's decoded replies, the room each collector used) is kept by
    // its owner and not freed, so the next gather does not fault it in
    // afresh.
    if (core->liveBodies_.fetch_sub(1) == 1 && core->large_.exchange(false))
        malloc_trim(0);
}

std::shared_ptr<const Answer> ServerCore::errorAnswerOrBare(int code, const std::string &text) noexcept
{
    try {
        return errorAnswer(code, text);
    } catch (...) {
    }
    // Not even the error answer could be made: the connections are closed.
    static const auto bare = std::make_shared<const Answer>();
    return bare;
}

std::shared_ptr<const Answer> ServerCore::gatherOnce(const std::shared_ptr<const GatherDeadline> &deadline,
                                                     bool plain, bool gzip)
{
    try {
        auto answer = std::make_shared<Answer>();
        std::string plainText, gzipText;
        bool large = false;
        {
            ScrapeOptions options;
            options.deadline = deadline;
            const Gathered gathered = registry_.Gather(options);
            large = gathered.SampleCount() >= kTrimAfterSamples;
            if (plain)
                plainText = Exposition(gathered, false);
            if (gzip) {
                gzipText = Exposition(gathered, true);
                if (gzipText.empty())
                    throw std::runtime_error("cannot compress the answer");
            }
        }
        answer->code = 200;
        answer->number = ++lastAnswer_;
        if (plain)
            answer->plain = bodyResponse(std::move(plainText), large, false, answer->number);
        if (gzip)
            answer->gzip = bodyResponse(std::move(gzipText), large, true, answer->number);
        shedOldAnswers();
        return answer;
    } catch (const ScrapeUnavailable &e) {
        PlainLog(e.what());
        return errorAnswerOrBare(503, std::string(e.what()) + "\n");
    } catch (...) {
        const std::string what = whatOf(std::current_exception());
        PlainLog("An error has occurred while serving metrics: " + what);
        return errorAnswerOrBare(500, "An error has occurred while serving metrics:\n\n" + what + "\n");
    }
}

bool ServerCore::sendsAnswer(MHD_Connection *connection, uint64_t answer)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    std::lock_guard lock(heldMu_);
    const auto it = held_.find(answer);
    if (info == nullptr || it == held_.end() || it->second.shed)
        return false;
    it->second.senders[connection] = info->connect_fd;
    return true;
}

void ServerCore::sentAnswer(MHD_Connection *connection, uint64_t answer)
{
    std::lock_guard lock(heldMu_);
    const auto it = held_.find(answer);
    if (it != held_.end())
        it->second.senders.erase(connection);
}

void ServerCore::shedOldAnswers()
{
    // Slow readers hold answers alive, each as large as the cluster's
    // exposition; bounding them by count bounds the memory they take by a
    // small multiple of one answer, however many readers there are. The
    // socket is shut down, and the library closes the connection and lets
    // go of the answer when it sees that; a connection stays in senders
    // (so its socket stays open) until the library has ended its request.
    std::lock_guard lock(heldMu_);
    if (held_.size() <= kHeldAnswers)
        return;
    size_t older = held_.size() - kHeldAnswers;
    for (auto it = held_.begin(); older > 0; ++it, --older) {
        it->second.shed = true;
        for (const auto &[connection, fd] : it->second.senders)
            ::shutdown(fd, SHUT_RDWR);
        it->second.senders.clear();
    }
}

void ServerCore::cutLateHeads(Deadline now)
{
    // A head that has not come whole in time: the socket is shut down, and
    // the library closes the connection when it sees that.
    std::lock_guard heads(headsMu_);
    for (auto it = heads_.begin(); it != heads_.end();) {
        if (now - it->second.since >= std::chrono::milliseconds(kHeadTimeoutMs)) {
            ::shutdown(it->second.fd, SHUT_RDWR);
            it = heads_.erase(it);
        } else {
            ++it;
        }
    }
}

void ServerCore::awaitHead(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr)
        return;
    std::lock_guard lock(headsMu_);
    heads_[connection] = PendingHead{info->connect_fd, Clock::now()};
}

void ServerCore::headDone(MHD_Connection *connection)
{
    std::lock_guard lock(headsMu_);
    heads_.erase(connection);
}

// Whether a request announces a body: a Content-Length above 0 (or one
// that does not read as a number), or a Transfer-Encoding (chunked).
bool announcesBody(MHD_Connection *connection)
{
    if (const char *length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        const std::string_view text = length;
        unsigned long long n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n > 0)
            return true;
    }
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

// A request answered at once with a line of text, its connection closed
// without reading anything after the head.
MHD_Result refuse(MHD_Connection *connection, unsigned code, const char *line)
{
    const ResponseRef r = textResponse(line, kPlainContentType);
    if (r.response == nullptr)
        return MHD_NO;
    MHD_add_response_header(r.response, MHD_HTTP_HEADER_CONNECTION, "close");
    return MHD_queue_response(connection, code, r.response);
}

// No route takes a body: the request is answered at once and the
// connection closed without reading one, so that no client holds a
// connection by trickling its body.
MHD_Result refuseBody(MHD_Connection *connection)
{
    return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "the exporter takes no request body\n");
}

// Whether a header name is an HTTP token: a name with blanks ("Name : v")
// is one the library would take apart from the header it looks like, so a
// server or proxy that frames by that header would read the request
// otherwise than this one.
bool isToken(std::string_view name)
{
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && kSeparators.find(c) == std::string_view::npos;
    });
}

// Whether the head can be framed one way only: every header name a token,
// and no two Content-Length values that differ.
bool framedOneWay(MHD_Connection *connection)
{
    struct Seen {
        bool ok = true;
        const char *length = nullptr;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) -> MHD_Result {
            auto &s = *static_cast<Seen *>(cls);
            if (!isToken(key != nullptr ? key : "")) {
                s.ok = false;
            } else if (equalsIgnoringCase(key, MHD_HTTP_HEADER_CONTENT_LENGTH) && value != nullptr) {
                if (s.length != nullptr && std::strcmp(s.length, value) != 0)
                    s.ok = false;
                s.length = value;
            }
            return s.ok ? MHD_YES : MHD_NO;
        },
        &seen);
    return seen.ok;
}

// The path of a request target: an origin-form target as it is, an
// absolute-form one ("http://host:port/path") without its scheme and
// authority. Anything else matches no route.
std::string_view targetPath(std::string_view target)
{
    if (!target.empty() && target.front() == '/')
        return target;
    const size_t scheme = target.find("://");
    if (scheme == std::string_view::npos ||
        !(equalsIgnoringCase(target.substr(0, scheme), "http") || equalsIgnoringCase(target.substr(0, scheme), "https")))
        return {};
    const std::string_view rest = target.substr(scheme + 3);
    const size_t slash = rest.find('/');
    return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
}

// The library's unescaping of request targets, except that a target whose
// escapes would hold a NUL is left as it came: the library reads the result
// as a C string, and "/metrics%00junk" would read as "/metrics".
size_t unescapeTarget(void *, MHD_Connection *, char *s)
{
    const size_t length = std::strlen(s);
    for (size_t i = 0; i + 2 < length; ++i)
        if (s[i] == '%' && s[i + 1] == '0' && s[i + 2] == '0')
            return length;
    return MHD_http_unescape(s);
}

bool acceptsGzip(MHD_Connection *connection)
{
    const char *ae = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    return ae != nullptr && AcceptsGzip(ae);
}

MHD_Result ServerCore::serveMetrics(MHD_Connection *connection, Request &request)
{
    if (request.waiter == nullptr) {
        // What the scraper says it waits, else two minutes.
        const char *header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         "X-Prometheus-Scrape-Timeout-Seconds");
        const double seconds = header != nullptr ? ScrapeTimeoutSeconds(header) : kDefaultScrapeTimeoutSeconds;
        const MHD_ConnectionInfo *socket =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto waiter = std::make_shared<Waiter>();
        waiter->connection = connection;
        waiter->fd = socket != nullptr ? socket->connect_fd : -1;
        waiter->seconds = seconds;
        waiter->deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        waiter->gzip = acceptsGzip(connection);
        request.waiter = waiter;
        // Suspended before it can be resumed: the gather may end at once.
        MHD_suspend_connection(connection);
        try {
            waves_.Enqueue(waiter);
        } catch (...) {
            // Not taken: nobody else knows it, and it ends with no answer.
            waiter->settled = true;
            MHD_resume_connection(connection);
        }
        return MHD_YES;
    }
    // Resumed: the shared answer, or this scrape's own error; nothing for a
    // client that has left.
    if (request.waiter->hungUp)
        return MHD_NO;
    const std::shared_ptr<const Answer> answer = std::move(request.waiter->answer);
    const MHD_Response *none = nullptr;
    MHD_Response *response = answer != nullptr ? answer->For(request.waiter->gzip).response : nullptr;
    const int code = response != none ? answer->code : 500;
    if (response != nullptr && answer->number != 0) {
        // An answer shed before this connection took it is not sent.
        if (!sendsAnswer(connection, answer->number))
            return MHD_NO;
        request.sending = answer->number;
    }
    metrics_->answered(code);
    if (response == nullptr)
        return MHD_NO;
    return MHD_queue_response(connection, static_cast<unsigned>(code), response);
}

MHD_Result ServerCore::onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                 const char *, const char *, size_t *uploadSize, void **requestContext) noexcept
{
    auto &core = *static_cast<ServerCore *>(cls);
    try {
        auto *request = static_cast<Request *>(*requestContext);
        if (request == nullptr) {
            // The head is complete.
            core.headDone(connection);
            // A tunnel has no answer any client could frame.
            if (method != nullptr && std::strcmp(method, MHD_HTTP_METHOD_CONNECT) == 0)
                return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "the exporter opens no tunnels\n");
            if (!framedOneWay(connection))
                return refuse(connection, MHD_HTTP_BAD_REQUEST, "malformed request head\n");
            if (announcesBody(connection))
                return refuseBody(connection);
            const std::string_view path = targetPath(url != nullptr ? url : "");
            auto owned = std::make_unique<Request>();
            owned->route = path == "/metrics"      ? Request::Route::Metrics
                           : path == "/debug/vars" ? Request::Route::DebugVars
                                                   : Request::Route::NotFound;
            if (owned->route == Request::Route::Metrics)
                core.metrics_->begin();
            *requestContext = owned.release();
            return MHD_YES;
        }
        switch (request->route) {
        case Request::Route::Metrics:
            return core.serveMetrics(connection, *request);
        case Request::Route::DebugVars: {
            const ResponseRef r = textResponse(DebugVars(core.cmdline_), "application/json; charset=utf-8");
            return r.response != nullptr ? MHD_queue_response(connection, MHD_HTTP_OK, r.response) : MHD_NO;
        }
        case Request::Route::NotFound: {
            const ResponseRef r = textResponse("404 page not found\n", kPlainContentType);
            return r.response != nullptr ? MHD_queue_response(connection, MHD_HTTP_NOT_FOUND, r.response) : MHD_NO;
        }
        }
    } catch (...) {
    }
    // No memory for the request: the connection is closed.
    return MHD_NO;
}

void ServerCore::onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                             MHD_RequestTerminationCode) noexcept
{
    auto &core = *static_cast<ServerCore *>(cls);
    std::unique_ptr<Request> request(static_cast<Request *>(*requestContext));
    *requestContext = nullptr;
    if (request != nullptr && request->route == Request::Route::Metrics)
        core.metrics_->finish();
    if (request != nullptr && request->sending != 0)
        core.sentAnswer(connection, request->sending);
    // A kept-alive connection owes the next head from now on.
    try {
        core.awaitHead(connection);
    } catch (...) {
    }
}

void ServerCore::onConnection(void *cls, MHD_Connection *connection, void **,
                              MHD_ConnectionNotificationCode code) noexcept
{
    auto &core = *static_cast<ServerCore *>(cls);
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            core.awaitHead(connection);
        else
            core.headDone(connection);
    } catch (...) {
    }
}

bool ServerCore::Start(int listenFd, std::string &error)
{
    // Suspended scrapes are resumed from the gather's thread, which needs a
    // library built with threads; its event loop is the best it has (epoll
    // on Linux).
    if (MHD_is_feature_supported(MHD_FEATURE_THREADS) != MHD_YES) {
        ::close(listenFd);
        error = "the HTTP library was built without threads";
        return false;
    }
    if (!waves_.Start(error)) {
        ::close(listenFd);
        return false;
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    // The server's own descriptors: those open now (the listener, the
    // standard streams, anything inherited) and its event loops'.
    const long connections =
        ConnectionCap(OpenFileLimit(), OpenDescriptors() + threads * kEventLoopDescriptors, error);
    if (connections == 0) {
        ::close(listenFd);
        return false;
    }
    // Waiting connections (heads on their way, scrapes waiting for a
    // gather, idle kept-alive ones) hold no thread: the library watches
    // them all from a few event loops.
    daemon_ = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &ServerCore::onRequest, this,
        MHD_OPTION_LISTEN_SOCKET, listenFd,
        MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(connections),
        // The library's time-out counts from a connection's last byte
        // either way; heads have their own, shorter bound (cutLateHeads,
        // on the scrape waves' watch thread).
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kWriteStallMs / 1000),
        MHD_OPTION_NOTIFY_COMPLETED, &ServerCore::onCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &ServerCore::onConnection, this,
        MHD_OPTION_UNESCAPE_CALLBACK, &unescapeTarget, nullptr,
        MHD_OPTION_END);
    if (daemon_ == nullptr) {
        ::close(listenFd);
        error = "cannot start the HTTP server";
        return false;
    }
    return true;
}

void ServerCore::Stop()
{
    waves_.Stop();
    if (daemon_ != nullptr)
        MHD_stop_daemon(std::exchange(daemon_, nullptr));
}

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
    return std::min(seconds, kDefaultScrapeTimeoutSeconds);
}

std::string DebugVars(const std::vector<std::string> &cmdline)
{
    std::string out = "{\n\"cmdline\": [";
    std::string scratch;
    for (size_t i = 0; i < cmdline.size(); ++i) {
        if (i)
            out += ", ";
        // The document is sent as UTF-8: a word that is not has its invalid
        // sequences replaced, as a label value's are.
        appendJsonString(out, SafeLabel(cmdline[i], scratch));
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


int ListenSocket(const std::string &address, std::string &error)
{
    const std::string prefix = "listen tcp " + address + ": ";
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        error = prefix + "address " + address + ": missing port in address";
        return -1;
    }
    std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    const bool numericPort = !port.empty() && port.size() <= 5 &&
                             port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) <= 65535;
    if (!numericPort) {
        error = prefix + "invalid port \"" + port + "\"";
        return -1;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find_first_of("[]:") != std::string::npos) {
        error = prefix + "address " + address + ": an IPv6 address is written in brackets";
        return -1;
    }

    // Every address: one IPv6 socket that takes IPv4 as well, unless the
    // system has no IPv6.
    const bool every = host.empty();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    int fd = -1;
    sockaddr_storage where{};
    socklen_t whereLength = 0;
    if (every) {
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd >= 0) {
            const int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            auto *a = reinterpret_cast<sockaddr_in6 *>(&where);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_any;
            a->sin6_port = htons(static_cast<uint16_t>(std::stoul(port)));
            whereLength = sizeof *a;
        } else {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            auto *a = reinterpret_cast<sockaddr_in *>(&where);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_ANY);
            a->sin_port = htons(static_cast<uint16_t>(std::stoul(port)));
            whereLength = sizeof *a;
        }
    } else {
        const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        if (rc != 0 || found == nullptr) {
            error = prefix + "lookup " + host + ": " + gai_strerror(rc);
            return -1;
        }
        std::memcpy(&where, found->ai_addr, found->ai_addrlen);
        whereLength = found->ai_addrlen;
        fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        freeaddrinfo(found);
    }
    if (fd < 0) {
        error = prefix + "socket: " + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&where), whereLength) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = prefix + "bind: " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Server::State {
    std::unique_ptr<ServerCore> core;
    int port = 0;
};

Server::Server() : state_(std::make_unique<State>()) {}

Server::~Server() = default;

int Server::port() const { return state_->port; }

std::unique_ptr<Server> StartServer(const std::string &address, Registry &registry,
                                    const std::vector<std::string> &cmdline, std::string &error)
{
    std::unique_ptr<Server> server(new Server);
    server->state_->core = std::make_unique<ServerCore>(registry, cmdline);
    ServerCore &core = *server->state_->core;
    try {
        registry.Register(core.metrics());
    } catch (const RegistrationError &e) {
        error = e.what();
        return nullptr;
    }
    const int fd = ListenSocket(address, error);
    if (fd < 0)
        return nullptr;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length) == 0)
        server->state_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                                                                 : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    if (!core.Start(fd, error))
        return nullptr;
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

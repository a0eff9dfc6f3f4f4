// The HTTP handler in process: what a collector throws becomes an answer,
// never an exception in the server's threads; and the request headers it reads.
#include "http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "labels.h"
#include "support/exporter_process.h"

namespace qel {
namespace {

// A collector that sends one gauge, after throwing what thrower throws on
// its first scrape.
class Throwing : public Collector {
public:
    explicit Throwing(std::function<void()> thrower, int times = 1) : thrower_(std::move(thrower)), left_(times) {}
    void Describe(std::vector<DescPtr> &out) const override { out.push_back(desc_); }
    void Collect(SampleSink &sink) override
    {
        if (left_-- > 0)
            thrower_();
        sink.Gauge(desc_, 1);
    }

private:
    DescPtr desc_ = NewDesc("qel_test_up", "Test gauge");
    std::function<void()> thrower_;
    std::atomic<int> left_;
};

struct Served {
    Registry registry;
    int port = 0;
    std::unique_ptr<Server> server;
    explicit Served(std::shared_ptr<Collector> collector)
    {
        registry.Register(std::move(collector));
        std::string error;
        server = StartServer("127.0.0.1:0", registry, {"qel-exporter"}, error);
        EXPECT_NE(server, nullptr) << error;
        if (server != nullptr)
            port = server->port();
    }
};

// A collector whose gathers are numbered and held at a gate until the test
// opens it; it sends the gather's number. The test's own look at the
// registry (Peek) passes the gate and counts nothing: it runs while the
// server's gather is held, so no gather of the server can start meanwhile.
class Gated : public Collector {
public:
    void Describe(std::vector<DescPtr> &out) const override { out.push_back(desc_); }
    void Collect(SampleSink &sink) override
    {
        if (peeking_) {
            sink.Gauge(desc_, 0);
            return;
        }
        std::unique_lock lock(mu_);
        const int number = ++gathers_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        sink.Gauge(desc_, number);
    }
    // Waits until gather n has begun.
    bool WaitForGather(int n)
    {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return gathers_ >= n; });
    }
    void Open()
    {
        std::lock_guard lock(mu_);
        open_ = true;
        changed_.notify_all();
    }
    int gathers()
    {
        std::lock_guard lock(mu_);
        return gathers_;
    }
    std::string Peek(const Registry &registry)
    {
        peeking_ = true;
        std::string text = Exposition(registry.Gather(), false);
        peeking_ = false;
        return text;
    }

private:
    DescPtr desc_ = NewDesc("qel_test_gather", "Which gather answered");
    std::atomic<bool> peeking_{false};
    std::mutex mu_;
    std::condition_variable changed_;
    int gathers_ = 0;
    bool open_ = false;
};

// The handler's count of scrapes in flight, as the registry has it now.
double scrapesInFlight(Gated &gated, const Registry &registry)
{
    const std::string text = gated.Peek(registry);
    const std::string name = "\npromhttp_metric_handler_requests_in_flight ";
    const size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size()));
}

// Waits until n scrapes are in flight.
bool waitInFlight(Gated &gated, const Registry &registry, double n)
{
    return test::WaitUntil([&] { return scrapesInFlight(gated, registry) == n; }, 60000);
}

std::future<test::HttpResponse> scrapeLater(int port, std::vector<std::string> headers = {})
{
    return std::async(std::launch::async, [port, headers] { return test::HttpGet(port, "/metrics", headers); });
}

TEST(MetricsHandler, ExceptionsOfACollectorAnswer500AndServingGoesOn)
{
    struct Case {
        const char *what;
        std::function<void()> thrower;
        std::string body;
    };
    const Case cases[] = {
        {"no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
        {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what()},
        {"not an exception", [] { throw 42; }, "unknown error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Served s(std::make_shared<Throwing>(c.thrower));
        const test::HttpResponse failed = test::HttpGet(s.port, "/metrics");
        ASSERT_TRUE(failed.answered);
        EXPECT_EQ(failed.status, 500);
        EXPECT_EQ(failed.body, "An error has occurred while serving metrics:\n\n" + c.body + "\n");
        const test::HttpResponse next = test::HttpGet(s.port, "/metrics");
        ASSERT_EQ(next.status, 200);
        EXPECT_NE(next.body.find("\nqel_test_up 1\n"), std::string::npos) << next.body;
        EXPECT_NE(next.body.find("promhttp_metric_handler_requests_total{code=\"500\"} 1\n"), std::string::npos)
            << next.body;
    }
}

TEST(MetricsHandler, UnavailableScrapeAnswers503WithItsReason)
{
    Served s(std::make_shared<Throwing>([] { throw ScrapeUnavailable("vjobs: still running after 2 s: killed"); }));
    const test::HttpResponse r = test::HttpGet(s.port, "/metrics");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "vjobs: still running after 2 s: killed\n");
    const test::HttpResponse next = test::HttpGet(s.port, "/metrics");
    EXPECT_EQ(next.status, 200);
    EXPECT_NE(next.body.find("promhttp_metric_handler_requests_total{code=\"503\"} 1\n"), std::string::npos);
}

TEST(MetricsHandler, ScrapeDeadlineComesFromTheScraper)
{
    // The collector sees the deadline the header gives, else two minutes.
    std::atomic<double> seen{0};
    class Deadline : public Collector {
    public:
        explicit Deadline(std::atomic<double> &seen) : seen_(seen) {}
        void Describe(std::vector<DescPtr> &) const override {}
        void Collect(SampleSink &sink) override
        {
            seen_ = std::chrono::duration<double>(sink.deadline() - std::chrono::steady_clock::now()).count();
        }

    private:
        std::atomic<double> &seen_;
    };
    Served s(std::make_shared<Deadline>(seen));
    // A header shortens the default and never lengthens it.
    const struct {
        std::vector<std::string> headers;
        double seconds;
    } cases[] = {
        {{"X-Prometheus-Scrape-Timeout-Seconds: 7.5"}, 7.5},
        {{}, 120},
        {{"X-Prometheus-Scrape-Timeout-Seconds: 1e9"}, 120},
        {{"X-Prometheus-Scrape-Timeout-Seconds: 300"}, 120},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "no header" : c.headers.front());
        ASSERT_EQ(test::HttpGet(s.port, "/metrics", c.headers).status, 200);
        EXPECT_LE(seen.load(), c.seconds);
        EXPECT_GT(seen.load(), c.seconds - 5);
    }
}

TEST(SharedGather, ScrapesWaitingTogetherShareTheNextGather)
{
    // One scrape starts gather 1; eight more arrive while it runs (plain
    // and gzip alike). They must not take gather 1's answer, asked before
    // them, and must not cost a gather each: all of them get gather 2.
    auto gated = std::make_shared<Gated>();
    Served s(gated);
    auto first = scrapeLater(s.port);
    ASSERT_TRUE(gated->WaitForGather(1));
    std::vector<std::future<test::HttpResponse>> later;
    for (int i = 0; i < 8; ++i)
        later.push_back(scrapeLater(s.port, i % 2 ? std::vector<std::string>{"Accept-Encoding: gzip"}
                                                  : std::vector<std::string>{}));
    ASSERT_TRUE(waitInFlight(*gated, s.registry, 9));
    gated->Open();
    const test::HttpResponse r = first.get();
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\nqel_test_gather 1\n"), std::string::npos) << r.body;
    for (size_t i = 0; i < later.size(); ++i) {
        SCOPED_TRACE(i);
        const test::HttpResponse l = later[i].get();
        ASSERT_EQ(l.status, 200);
        const std::string body = i % 2 ? test::Gunzip(l.body) : l.body;
        EXPECT_EQ(l.headers.count("content-encoding"), i % 2);
        EXPECT_NE(body.find("\nqel_test_gather 2\n"), std::string::npos) << body;
    }
    EXPECT_EQ(gated->gathers(), 2);
}

TEST(SharedGather, ScrapeWhoseDeadlinePassesWhileWaitingAnswers503Alone)
{
    auto gated = std::make_shared<Gated>();
    Served s(gated);
    auto first = scrapeLater(s.port);
    ASSERT_TRUE(gated->WaitForGather(1));
    auto patient = scrapeLater(s.port);
    // Answered while gather 1 is still held: its own deadline ends its wait.
    const test::HttpResponse hurried =
        test::HttpGet(s.port, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 0.5"});
    ASSERT_TRUE(hurried.answered);
    EXPECT_EQ(hurried.status, 503);
    EXPECT_EQ(hurried.body, "scrape deadline of 0.5 s passed while waiting for the metrics\n");
    gated->Open();
    EXPECT_EQ(first.get().status, 200);
    const test::HttpResponse p = patient.get();
    ASSERT_EQ(p.status, 200);
    EXPECT_NE(p.body.find("\nqel_test_gather 2\n"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("promhttp_metric_handler_requests_total{code=\"503\"} 1\n"), std::string::npos)
        << p.body;
}

TEST(MetricsHandler, RequestAnnouncingABodyIsRefusedWithoutReadingIt)
{
    // The body is announced and never sent: a server that waited for it
    // would answer nothing before the client's time-out.
    Served s(std::make_shared<Throwing>([] {}, 0));
    const struct {
        const char *path;
        const char *header;
        int status;
    } cases[] = {
        {"/metrics", "Content-Length: 1000000", 413},
        {"/metrics", "Transfer-Encoding: chunked", 413},
        {"/debug/vars", "Content-Length: 5", 413},
        {"/nowhere", "Content-Length: 5", 413},
        {"/metrics", "Content-Length: 0", 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.header);
        const test::HttpResponse r = test::HttpGet(s.port, c.path, {c.header}, "HTTP/1.1", 8000);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 413) {
            EXPECT_EQ(r.body, "the exporter takes no request body\n");
        }
    }
}

// What the server sends back for raw bytes on one connection, read until
// it closes; "timed out" when it does not close within a few seconds.
std::string rawExchange(int port, const std::string &bytes)
{
    const int fd = test::ConnectLoopback(port);
    if (fd < 0)
        return "no connection";
    const timeval tv{8, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string raw;
    return test::ReadUntilClosed(fd, raw) ? raw : "timed out";
}

size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(MetricsHandler, RequestHeadsAreFramedOneWayAndRoutedByTheWholePath)
{
    Served s(std::make_shared<Throwing>([] {}, 0));
    // Sent behind every request on the same connection: answered (404) only
    // when the request before it was framed and taken, never read as part
    // of a refused one.
    const std::string next = "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string authority = "127.0.0.1:" + std::to_string(s.port);
    const struct {
        std::string request;
        int status;
        bool taken;  // the request after it is answered too
    } cases[] = {
        // Heads another server could frame otherwise: a blank before the
        // colon, two lengths that differ.
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length : 5\r\n\r\nABCDE", 400, false},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\nABCDE", 400, false},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 0\r\n\r\nABCDE", 400, false},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nX(y): 1\r\n\r\n", 400, false},
        // The same length twice frames one way: it is a body, refused.
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nABCDE", 413, false},
        {"CONNECT /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 405, false},
        {"CONNECT " + authority + " HTTP/1.1\r\nHost: x\r\n\r\n", 405, false},
        // Absolute-form targets name the same routes.
        {"GET http://" + authority + "/metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
        {"GET HTTP://" + authority + "/debug/vars HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
        {"GET http://" + authority + " HTTP/1.1\r\nHost: x\r\n\r\n", 404, true},
        {"GET ftp://" + authority + "/metrics HTTP/1.1\r\nHost: x\r\n\r\n", 404, true},
        // The whole path is the route.
        {"GET /metrics%00junk HTTP/1.1\r\nHost: x\r\n\r\n", 404, true},
        {"GET /metrics%00 HTTP/1.1\r\nHost: x\r\n\r\n", 404, true},
        {"GET /metric%73 HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
        {"GET /metrics?x=%00 HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const std::string raw = rawExchange(s.port, c.request + next);
        test::HttpResponse first = test::ParseResponse(raw);
        ASSERT_TRUE(first.answered) << raw;
        EXPECT_EQ(first.status, c.status) << raw;
        EXPECT_EQ(countOf(raw, "HTTP/1.1 "), c.taken ? 2u : 1u) << raw;
        if (c.taken) {
            EXPECT_NE(raw.find("HTTP/1.1 404 Not Found"), std::string::npos) << raw;
        } else {
            // One line saying why, and the connection closed.
            EXPECT_EQ(first.body.find('\n'), first.body.size() - 1) << raw;
            EXPECT_EQ(first.headers["connection"], "close") << raw;
        }
    }
}

TEST(DebugVars, WordsThatAreNotUtf8StayValidJson)
{
    const std::string vars = DebugVars({"qel-exporter", "-l", "caf\xc3\xa9", "a\xff" "b", "\xe2\x82"});
    EXPECT_TRUE(ValidUtf8(vars)) << vars;
    EXPECT_NE(vars.find("\"cmdline\": [\"qel-exporter\", \"-l\", \"caf\xc3\xa9\", \"a\xef\xbf\xbd" "b\", \""),
              std::string::npos)
        << vars;
}

TEST(ListenSocket, AddressForms)
{
    // "" for an address that listens, else what the error says.
    const std::pair<const char *, const char *> cases[] = {
        {"127.0.0.1:0", ""},
        {":0", ""},
        {"localhost:0", ""},
        {"9100", "listen tcp 9100: address 9100: missing port in address"},
        {":http", "listen tcp :http: invalid port \"http\""},
        {"127.0.0.1:65536", "listen tcp 127.0.0.1:65536: invalid port \"65536\""},
        {"::1:0", "listen tcp ::1:0: address ::1:0: an IPv6 address is written in brackets"},
        {"[::1:0", "listen tcp [::1:0: address [::1:0: an IPv6 address is written in brackets"},
    };
    for (const auto &[address, want] : cases) {
        SCOPED_TRACE(address);
        std::string error;
        const int fd = ListenSocket(address, error);
        if (*want == '\0') {
            EXPECT_GE(fd, 0) << error;
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error.substr(0, std::strlen(want)), want);
        }
        if (fd >= 0)
            ::close(fd);
    }
}

TEST(AcceptsGzip, Table)
{
    const std::pair<const char *, bool> cases[] = {
        {"gzip", true},
        {"GZIP", true},
        {"Gzip;q=0.5", true},
        {"deflate, gzip", true},
        {"br, GZip ; q=1", true},
        {"gzip;q=0", false},
        {"gzip; Q=0.000", false},
        {"gzip;q=0.001", true},
        {"gzip;q=0, identity", false},
        {"gzip;q=0;level=1", false},
        {"identity", false},
        {"x-gzip", false},
        {"gzipped", false},
        {"", false},
    };
    for (const auto &[header, accepted] : cases)
        EXPECT_EQ(AcceptsGzip(header), accepted) << header;
}

TEST(ScrapeTimeoutSeconds, Table)
{
    const std::pair<const char *, double> cases[] = {
        {"10", 10},      {"2.5", 2.5}, {" 4 ", 4}, {"0", kDefaultScrapeTimeoutSeconds},
        {"-3", kDefaultScrapeTimeoutSeconds},      {"ten", kDefaultScrapeTimeoutSeconds},
        {"5s", kDefaultScrapeTimeoutSeconds},      {"nan", kDefaultScrapeTimeoutSeconds},
        {"1e300", kDefaultScrapeTimeoutSeconds},   {"", kDefaultScrapeTimeoutSeconds},
        {"1e9", kDefaultScrapeTimeoutSeconds},     {"120", 120},
        {"120.5", kDefaultScrapeTimeoutSeconds},   {"119.5", 119.5},
    };
    for (const auto &[header, seconds] : cases)
        EXPECT_EQ(ScrapeTimeoutSeconds(header), seconds) << header;
}

}  // namespace
}  // namespace qel

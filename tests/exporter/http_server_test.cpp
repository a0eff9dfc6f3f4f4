// The HTTP handler in process: what a collector throws becomes an answer,
// never an exception in the server's threads; and the request headers it reads.
#include "http_server.h"

#include <atomic>
#include <new>
#include <system_error>

#include <gtest/gtest.h>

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
        port = test::FreePort();
        std::string error;
        server = StartServer("127.0.0.1:" + std::to_string(port), registry, {"qel-exporter"}, error);
        EXPECT_NE(server, nullptr) << error;
    }
};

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
    ASSERT_EQ(test::HttpGet(s.port, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 7.5"}).status, 200);
    EXPECT_GT(seen.load(), 0);
    EXPECT_LE(seen.load(), 7.5);
    EXPECT_GT(seen.load(), 7.5 - 5);
    ASSERT_EQ(test::HttpGet(s.port, "/metrics").status, 200);
    EXPECT_LE(seen.load(), 120);
    EXPECT_GT(seen.load(), 120 - 5);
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
        {"1e300", kMaxScrapeTimeoutSeconds},       {"", kDefaultScrapeTimeoutSeconds},
    };
    for (const auto &[header, seconds] : cases)
        EXPECT_EQ(ScrapeTimeoutSeconds(header), seconds) << header;
}

}  // namespace
}  // namespace qel

// The built exporter under load: many scrapes at once, clients that stop
// reading, a stalled gather, connections trickling their heads, and the
// listening address forms. Each row states what the exporter must still do.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "http_server.h"
#include "support/exporter_process.h"

namespace qel::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kData = std::string(VORN_SOURCE_DIR) + "/tests/exporter/data/scrape";

// How many sockets pid holds open.
int socketCount(pid_t pid)
{
    int n = 0;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0)
            ++n;
    return n;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// This process may need thousands of descriptors of its own.
void raiseOpenFiles()
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

// n GETs of /metrics sent at once over as many connections and read
// together; each response as it stood when its connection ended or the
// wait ran out.
std::vector<HttpResponse> parallelScrapes(int port, int n, int timeoutMs)
{
    std::vector<int> fds;
    std::vector<std::string> raw(n);
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < n; ++i) {
        const int fd = ConnectLoopback(port);
        if (fd >= 0)
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> open;
    for (int fd : fds)
        if (fd >= 0)
            open.push_back(pollfd{fd, POLLIN, 0});
    char buf[65536];
    while (!open.empty() && Clock::now() < deadline) {
        if (::poll(open.data(), open.size(), 1000) <= 0)
            continue;
        for (auto it = open.begin(); it != open.end();) {
            if (it->revents == 0) {
                ++it;
                continue;
            }
            const size_t i = std::find(fds.begin(), fds.end(), it->fd) - fds.begin();
            const ssize_t got = ::recv(it->fd, buf, sizeof buf, 0);
            if (got > 0) {
                raw[i].append(buf, static_cast<size_t>(got));
                it->revents = 0;
                ++it;
            } else {
                it = open.erase(it);
            }
        }
    }
    std::vector<HttpResponse> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(ParseResponse(raw[i]));
        if (fds[i] >= 0)
            ::close(fds[i]);
    }
    return out;
}

// Connections that each send one byte of a request head a second, and
// connect again when the server cuts them; they run until the object goes
// away.
class Tricklers {
public:
    Tricklers(int port, int n) : port_(port), fds_(n, -1)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Tricklers()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    // Waits until every connection has been made, and cut by the server
    // and made again: the trickling has gone on for a whole head bound.
    bool WaitAllReconnected()
    {
        const int n = static_cast<int>(fds_.size());
        return WaitUntil([&] { return connected_ >= n && reconnects_ >= n; }, 120000);
    }
    int reconnects() const { return reconnects_; }

private:
    int connect()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        return fd;
    }
    void run()
    {
        const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Trickle: " + std::string(4000, 'a');
        std::vector<size_t> sent(fds_.size(), 0);
        while (!stop_) {
            const auto tick = Clock::now();
            for (size_t i = 0; i < fds_.size() && !stop_; ++i) {
                if (fds_[i] < 0) {
                    fds_[i] = connect();
                    sent[i] = 0;
                    if (fds_[i] >= 0 && i + 1 > static_cast<size_t>(connected_))
                        connected_ = static_cast<int>(i + 1);
                    continue;
                }
                const char c = head[sent[i] % head.size()];
                const ssize_t n = ::send(fds_[i], &c, 1, MSG_NOSIGNAL);
                const bool failed = n != 1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN;
                sent[i] += n == 1;
                char drain[256];
                if (failed || ::recv(fds_[i], drain, sizeof drain, MSG_DONTWAIT) == 0) {
                    ::close(fds_[i]);
                    fds_[i] = -1;
                    ++reconnects_;
                }
            }
            std::this_thread::sleep_until(tick + std::chrono::seconds(1));
        }
    }

    int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connected_{0}, reconnects_{0};
    std::thread thread_;
};

// A GET of /metrics over IPv6 loopback; not answered when nobody listens.
HttpResponse getOverIpv6(int port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    return HttpGetOver(fd, "/metrics", {}, "HTTP/1.1", 60000);
}

bool hasIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

class Load;

// One row: what it is, and what it does and asserts.
struct Row {
    const char *name;
    void (*run)(Load &);
};

class Load : public ::testing::TestWithParam<Row> {
public:
    struct Options {
        std::vector<std::string> args{"-l", kAnyLoopbackPort};
        std::map<std::string, std::string> env;
        int jobs = 0;             // 0: the sample cluster's own vjobs output
        int vjobsSeconds = 0;     // how long vjobs takes
        std::optional<rlimit> openFiles;
    };

    void Start(const Options &o)
    {
        raiseOpenFiles();
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", kData + "/vnsched.scenario");
        ASSERT_TRUE(daemons_->ready());
        auto env = o.env;
        for (const auto &[k, v] : daemons_->Environment(envDir_))
            env.emplace(k, v);
        envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
        if (o.jobs > 0) {
            work_.Write("vjobs.out", ManyJobs(o.jobs));
            work_.Write("vqueues.out", ReadFile(kData + "/vqueues.out"));
            env.emplace("SIM_SCENARIO", work_.path());
        } else {
            env.emplace("SIM_SCENARIO", kData);
        }
        if (o.vjobsSeconds > 0) {
            // A vjobs that takes its time, ahead of the stand-in on PATH.
            const std::string script = work_.path() + "/bin/vjobs";
            std::filesystem::create_directories(work_.path() + "/bin");
            std::ofstream(script) << "#!/bin/sh\nsleep " << o.vjobsSeconds << "\nexec " << SimBinDir()
                                  << "/vjobs \"$@\"\n";
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
            env["PATH"] = work_.path() + "/bin:" + SimBinDir() + ":/usr/bin:/bin";
        }
        proc_ = std::make_unique<ExporterProcess>(o.args, env, std::nullopt, "", o.openFiles);
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();
    }

    TempDir envDir_, work_;
    std::unique_ptr<ClusterStandIns> daemons_;
    std::unique_ptr<ExporterProcess> proc_;
    int port_ = 0;
};

void manyScrapesUnderALowOpenFileLimit(Load &t)
{
    // 700 scrapes of a 3 s gather with 1,024 descriptors: as many commands
    // and answers each would need far more than the process may open.
    Load::Options o;
    o.vjobsSeconds = 3;
    o.openFiles = rlimit{1024, 1024};
    ASSERT_NO_FATAL_FAILURE(t.Start(o));
    const std::vector<HttpResponse> all = parallelScrapes(t.port_, 700, 120000);
    int ok = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_TRUE(all[i].answered) << "scrape " << i << "\n" << t.proc_->Stderr();
        ASSERT_TRUE(all[i].status == 200 || all[i].status == 503) << all[i].status;
        ok += all[i].status == 200;
    }
    EXPECT_GT(ok, 0);
    EXPECT_TRUE(alive(t.proc_->pid())) << t.proc_->Stderr();
    EXPECT_EQ(HttpGet(t.port_, "/metrics", {}, "HTTP/1.1", 60000).status, 200);
}

void clientsThatNeverReadALargeAnswer(Load &t)
{
    // Some 50 MB of per-job gauges.
    Load::Options o;
    o.jobs = 200000;
    ASSERT_NO_FATAL_FAILURE(t.Start(o));
    const HttpResponse whole = HttpGet(t.port_, "/metrics", {}, "HTTP/1.1", 300000);
    ASSERT_EQ(whole.status, 200) << t.proc_->Stderr();
    ASSERT_GT(whole.body.size(), size_t{50000000});
    const int sockets = socketCount(t.proc_->pid());

    constexpr int kClients = 32;
    std::vector<pollfd> stuck;
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int i = 0; i < kClients; ++i) {
        const int fd = ConnectLoopback(t.port_);
        ASSERT_GE(fd, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        stuck.push_back(pollfd{fd, POLLIN, 0});
    }
    // The answer has begun for every client once each has bytes waiting;
    // from then on none takes a byte, and each must be dropped within the
    // stall bound and a margin.
    const auto begun = Clock::now() + std::chrono::seconds(300);
    size_t started = 0;
    while (started < stuck.size() && Clock::now() < begun) {
        ::poll(stuck.data(), stuck.size(), 1000);
        started = std::count_if(stuck.begin(), stuck.end(), [](const pollfd &p) { return p.revents & POLLIN; });
    }
    ASSERT_EQ(started, stuck.size());
    const auto answered = Clock::now();
    long peakKb = 0;
    while (socketCount(t.proc_->pid()) > sockets &&
           Clock::now() - answered < std::chrono::milliseconds(kWriteStallMs + 30000)) {
        peakKb = std::max(peakKb, StatusKb(t.proc_->pid(), "VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto dropped = Clock::now() - answered;
    EXPECT_LE(socketCount(t.proc_->pid()), sockets);
    EXPECT_LT(dropped, std::chrono::milliseconds(kWriteStallMs + 5000));
    // One answer held for all of them. The sanitizers' allocator keeps what
    // is freed in quarantine, so memory is measured in a plain build only.
    if (!kSanitized) {
        EXPECT_LT(peakKb, 400 * 1024);
    }
    for (const pollfd &p : stuck)
        ::close(p.fd);
    EXPECT_EQ(HttpGet(t.port_, "/metrics", {}, "HTTP/1.1", 300000).status, 200);
}

// A client that reads its answer a little at a time: 512 bytes once the
// answer begins, then 512 more each time the test nudges it, until the
// exporter closes the connection or it is told to stop. It keeps pace with
// the test rather than with a clock, so it reads well within the
// exporter's stall bound however busy the machine.
class SlowReader {
public:
    explicit SlowReader(int port) : thread_([this, port] { run(port); }) {}
    ~SlowReader()
    {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        nudged_.notify_all();
        thread_.join();
    }
    bool WaitBegun() { return WaitUntil([&] { return begun_.load(); }, 300000); }
    void Nudge()
    {
        {
            std::lock_guard lock(mu_);
            ++nudges_;
        }
        nudged_.notify_all();
    }

private:
    bool stopped()
    {
        std::lock_guard lock(mu_);
        return stop_;
    }

    // Takes one piece of the answer; false once the connection has ended or
    // the reader is told to stop.
    bool readPiece(int fd)
    {
        char buf[512];
        while (!stopped()) {
            // In slices, so that a stop is seen while nothing comes.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 250) > 0)
                return ::read(fd, buf, sizeof buf) > 0;
        }
        return false;
    }

    void run(int port)
    {
        const int fd = ConnectLoopback(port);
        if (fd < 0)
            return;
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        if (readPiece(fd)) {
            begun_ = true;
            for (unsigned seen = 0;;) {
                {
                    std::unique_lock lock(mu_);
                    nudged_.wait(lock, [&] { return stop_ || nudges_ != seen; });
                    if (stop_)
                        break;
                    seen = nudges_;
                }
                if (!readPiece(fd))
                    break;
            }
        }
        ::close(fd);
    }

    std::mutex mu_;
    std::condition_variable nudged_;
    unsigned nudges_ = 0;
    bool stop_ = false;
    std::atomic<bool> begun_{false};
    std::thread thread_;
};

void slowReadersDoNotGrowMemory(Load &t)
{
    // Some 25 MB of per-job gauges per answer: each slow reader in a gather
    // of its own would hold one more.
    Load::Options o;
    o.jobs = 100000;
    ASSERT_NO_FATAL_FAILURE(t.Start(o));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(HttpGet(t.port_, "/metrics", {}, "HTTP/1.1", 300000).status, 200) << t.proc_->Stderr();
    const long probesAloneKb = StatusKb(t.proc_->pid(), "VmHWM");
    // From here the peak counts anew.
    std::ofstream(("/proc/" + std::to_string(t.proc_->pid()) + "/clear_refs").c_str()) << "5";

    constexpr int kReaders = 12;
    std::vector<std::unique_ptr<SlowReader>> readers;
    for (int i = 0; i < kReaders; ++i) {
        SCOPED_TRACE(i);
        readers.push_back(std::make_unique<SlowReader>(t.port_));
        // Its answer has begun, so the next reader's comes from a gather
        // of its own; a probe between them is still answered.
        ASSERT_TRUE(readers.back()->WaitBegun()) << t.proc_->Stderr();
        EXPECT_EQ(HttpGet(t.port_, "/metrics", {}, "HTTP/1.1", 300000).status, 200);
        // Between the steps every reader takes a little more, as a slow
        // client does: none is cut as a client that stopped reading.
        for (const auto &r : readers)
            r->Nudge();
    }
    const long withReadersKb = StatusKb(t.proc_->pid(), "VmHWM");
    readers.clear();
    EXPECT_TRUE(alive(t.proc_->pid()));
    // The sanitizers' allocator keeps what is freed in quarantine, so
    // memory is measured in a plain build only.
    if (!kSanitized) {
        EXPECT_LT(withReadersKb, probesAloneKb * 5 / 2) << "probes alone " << probesAloneKb << " kB";
    }
    std::cerr << "peak with probes alone " << probesAloneKb << " kB, with slow readers " << withReadersKb << " kB\n";
}

void scrapeBehindAStalledGather(Load &t)
{
    TempDir run;
    Load::Options o;
    o.env = {{"SIM_VJOBS_FAULT", "stall"},
             {"SIM_VJOBS_ONCE", run.path() + "/once"},
             {"SIM_VJOBS_PIDFILE", run.path() + "/pid"}};
    ASSERT_NO_FATAL_FAILURE(t.Start(o));
    // The first scrape's vjobs stalls under the default deadline of two
    // minutes; the second comes once it runs, with a deadline of its own.
    const int stalled = ConnectLoopback(t.port_);
    ASSERT_GE(stalled, 0);
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ::send(stalled, req.data(), req.size(), MSG_NOSIGNAL);
    WaitUntil([&] { return !ReadFile(run.path() + "/pid").empty(); }, 60000);
    const pid_t group = std::atoi(ReadFile(run.path() + "/pid").c_str());
    ASSERT_GT(group, 0);

    const auto start = Clock::now();
    const HttpResponse r =
        HttpGet(t.port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 3"}, "HTTP/1.1", 60000);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, "scrape deadline of 3 s passed while waiting for the metrics\n");
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(alive(t.proc_->pid()));
    ::close(stalled);
    ::kill(-group, SIGKILL);
}

void tricklingHeadsDoNotStarveScrapes(Load &t)
{
    ASSERT_NO_FATAL_FAILURE(t.Start({}));
    Tricklers tricklers(t.port_, 2000);
    ASSERT_TRUE(tricklers.WaitAllReconnected());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto start = Clock::now();
        const HttpResponse r = HttpGet(t.port_, "/metrics", {}, "HTTP/1.1", 60000);
        EXPECT_EQ(r.status, 200);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    }
    EXPECT_TRUE(alive(t.proc_->pid()));
}

void listensOnIpv6(Load &t)
{
    if (!hasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    struct Case {
        const char *listen;
        bool v4, v6;
    };
    for (const Case &c : {Case{"[::1]:0", false, true}, Case{":0", true, true}}) {
        SCOPED_TRACE(c.listen);
        Load::Options o;
        o.args = {"-l", c.listen};
        ASSERT_NO_FATAL_FAILURE(t.Start(o));
        EXPECT_EQ(getOverIpv6(t.port_).status, c.v6 ? 200 : 0);
        EXPECT_EQ(HttpGet(t.port_, "/metrics", {}, "HTTP/1.1", 60000).status, c.v4 ? 200 : 0);
        t.proc_.reset();
        t.daemons_.reset();
    }
}

TEST_P(Load, Row) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Exporter, Load,
                         ::testing::Values(Row{"ManyScrapesUnderALowOpenFileLimit", manyScrapesUnderALowOpenFileLimit},
                                           Row{"ClientsThatNeverReadALargeAnswer", clientsThatNeverReadALargeAnswer},
                                           Row{"SlowReadersDoNotGrowMemory", slowReadersDoNotGrowMemory},
                                           Row{"ScrapeBehindAStalledGather", scrapeBehindAStalledGather},
                                           Row{"TricklingHeadsDoNotStarveScrapes", tricklingHeadsDoNotStarveScrapes},
                                           Row{"ListensOnIpv6", listensOnIpv6}),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::test

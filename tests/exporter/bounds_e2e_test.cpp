// The built exporter against stand-ins that misbehave: idle and stalled
// clients, commands that never end, oversized output and settings files that
// are no regular files. Each scrape must end, and the process go on serving.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "http_server.h"
#include "scrape_waves.h"
#include "support/exporter_process.h"

namespace qel::test {
namespace {

const std::string kData = std::string(VORN_SOURCE_DIR) + "/tests/exporter/data/scrape";

// Long enough for any answer on a loaded machine, shorter than the
// server's 10 s bounds so that nothing passes by waiting them out.
constexpr int kPromptMs = 8000;

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    for (const ProcEntry &p : ListProcesses())
        if (p.parent == pid)
            out.push_back(p.pid);
    return out;
}

// Whether anything of the process group is left, after waiting up to a few
// seconds for killed members to be reaped by whoever inherited them.
bool groupLeft(pid_t pgid)
{
    for (int i = 0; i < 100; ++i) {
        if (::kill(-pgid, 0) != 0 && errno == ESRCH)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The process group of the stuck vjobs once one other than before has
// started; 0 when none does.
pid_t stuckGroup(const TempDir &run, pid_t before = 0)
{
    pid_t pgid = 0;
    const bool started = WaitUntil(
        [&] {
            pgid = std::atoi(ReadFile(run.path() + "/pid").c_str());
            return pgid > 0 && pgid != before;
        },
        60000);
    return started ? pgid : 0;
}

// Waits until nothing of the process group is left; whether that came
// within timeoutMs.
bool groupGone(pid_t pgid, int timeoutMs)
{
    return WaitUntil([&] { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }, timeoutMs);
}

std::string metricLine(const std::string &body, const std::string &name)
{
    const size_t at = body.find("\n" + name + " ");
    return at == std::string::npos ? "" : body.substr(at + 1, body.find('\n', at + 1) - at - 1);
}

// The exposition without the samples that change from scrape to scrape (the
// process's own figures and the handler's counts).
std::string steadyLines(const std::string &body)
{
    std::istringstream in(body);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("process_", 0) != 0 && line.rfind("promhttp_", 0) != 0)
            out += line + "\n";
    return out;
}

class Bounds : public ::testing::Test {
protected:
    void Start(std::map<std::string, std::string> env = {}, const std::string &scenario = kData,
               std::optional<rlim_t> openFiles = std::nullopt)
    {
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", kData + "/vnsched.scenario");
        ASSERT_TRUE(daemons_->ready());
        for (const auto &[k, v] : daemons_->Environment(envDir_))
            env.emplace(k, v);
        env.emplace("SIM_SCENARIO", scenario);
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort}, env,
                                                  std::nullopt, "",
                                                  openFiles ? std::optional<rlimit>(rlimit{*openFiles, *openFiles})
                                                            : std::nullopt);
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();
    }

    // Starts with vjobs stuck (it prints its lines, then sleeps with its
    // output open), on its first run only when once; the process id of the
    // latest run (its group's) is written to run/pid.
    void StartStuck(const TempDir &run, bool once)
    {
        std::map<std::string, std::string> env{{"SIM_VJOBS_FAULT", "stall"},
                                               {"SIM_VJOBS_PIDFILE", run.path() + "/pid"}};
        if (once)
            env.emplace("SIM_VJOBS_ONCE", run.path() + "/once");
        Start(env);
    }

    // Starts with the sample cluster's stand-ins, the scheduler answering
    // from schedScenario and the cluster-information daemon with lsExtra,
    // their configuration in env, and the environment's defaults otherwise.
    void StartOn(const TempDir &env, const std::string &schedScenario, const std::vector<std::string> &lsExtra = {})
    {
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", schedScenario, lsExtra);
        ASSERT_TRUE(daemons_->ready());
        auto vars = daemons_->Environment(env);
        vars["SIM_SCENARIO"] = kData;
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort}, vars);
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();
    }

    // A scrape sent on a connection of its own that the test ends itself.
    int SendScrape(const std::string &header)
    {
        const int fd = ConnectLoopback(port_);
        const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n" + header + "\r\n\r\n";
        if (fd >= 0)
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        return fd;
    }

    // Starts with a cluster-information daemon that answers every call but
    // the master lookup delayMs after it came, and no bound of the
    // operator's on the wait for a reply: the scrape's deadline alone ends it.
    void StartWithLateDaemon(int delayMs)
    {
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", kData + "/vnsched.scenario",
                                                     std::vector<std::string>{"--delay", std::to_string(delayMs)});
        ASSERT_TRUE(daemons_->ready());
        auto vars = daemons_->Environment(envDir_);
        vars["SIM_SCENARIO"] = kData;
        vars["VN_API_RECVTIMEOUT"] = "";  // unset
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort}, vars);
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();
    }

    // A scrape that gives up after deadlineSeconds, of an exporter started
    // by StartWithLateDaemon whose file-system query cannot come back in
    // time: a 200 with the cluster's figures but not that query's, complete
    // within bound of the moment before the request was sent.
    void ExpectPartialAnswerWithin(int deadlineSeconds, std::chrono::steady_clock::duration bound)
    {
        const auto sent = std::chrono::steady_clock::now();
        const HttpResponse r = HttpGet(port_, "/metrics",
                                       {"X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(deadlineSeconds)},
                                       "HTTP/1.1", 120000);
        const auto complete = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(r.answered) << proc_->Stderr();
        EXPECT_EQ(r.status, 200) << r.body << proc_->Stderr();
        EXPECT_LT(complete, bound);
        EXPECT_NE(r.body.find("\nqel_cluster_nrun "), std::string::npos) << r.body;
        EXPECT_EQ(metricLine(r.body, "qel_sharedfs_maxgb"), "qel_sharedfs_maxgb 0") << r.body;
    }

    // Starts on vjobs output of n running jobs and the sample queues.
    void StartWithJobs(int n)
    {
        work_.Write("vjobs.out", ManyJobs(n));
        work_.Write("vqueues.out", ReadFile(kData + "/vqueues.out"));
        envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
        Start({}, work_.path());
    }

    TempDir envDir_, work_;
    std::unique_ptr<ClusterStandIns> daemons_;
    int port_ = 0;
    std::unique_ptr<ExporterProcess> proc_;
};

TEST_F(Bounds, IdleConnectionsDoNotStandInTheWayOfAScrape)
{
    envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
    Start();
    // Connections that send nothing, half a request line, or a head without
    // its end: each holds the server until its head time-out.
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        const char *partial[] = {"", "GET /met", "GET /metrics HTTP/1.1\r\nHost: x\r\n"};
        const std::string text = partial[i % 3];
        if (!text.empty())
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    const HttpResponse r = HttpGet(port_, "/metrics", {}, "HTTP/1.1", kPromptMs);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("qel_job_nrun"), std::string::npos);
    // The idle ones are closed by the server once their time is up (a
    // partial request may get an error answer first).
    for (int fd : {idle.front(), idle[1], idle[2]}) {
        const timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        }
        EXPECT_EQ(n, 0) << "connection still open";
    }
    for (int fd : idle)
        ::close(fd);
}

TEST_F(Bounds, ClientsThatStopReadingGiveBackWorkersAndMemory)
{
    // An answer of some 10 MB: far more than socket buffers hold.
    ASSERT_NO_FATAL_FAILURE(StartWithJobs(40000));
    const long idleRss = StatusKb(proc_->pid(), "VmRSS");
    ASSERT_EQ(HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000).status, 200);

    std::vector<int> stuck;
    for (int i = 0; i < 8; ++i) {
        const int fd = ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        stuck.push_back(fd);
    }
    // Their workers come back once the answers stall past their bound: only
    // the scrape that asks is then in flight.
    std::string inFlight;
    for (int i = 0; i < 2 * qel::kWriteStallMs / 1000 && inFlight != "promhttp_metric_handler_requests_in_flight 1"; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        inFlight = metricLine(HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000).body,
                              "promhttp_metric_handler_requests_in_flight");
    }
    EXPECT_EQ(inFlight, "promhttp_metric_handler_requests_in_flight 1");
    // The memory of the abandoned answers is given back, not kept at the
    // peak. The sanitizers' allocator keeps what is freed in quarantine and
    // gives nothing back on a trim, so it is measured in a plain build only.
    if (!kSanitized) {
        const long peak = StatusKb(proc_->pid(), "VmHWM");
        const long after = StatusKb(proc_->pid(), "VmRSS");
        EXPECT_LT(after - idleRss, (peak - idleRss) / 3) << "idle " << idleRss << " kB, peak " << peak << " kB";
    }
    for (int fd : stuck)
        ::close(fd);
}

// A kept-alive connection serves the requests that come, a pause between
// them included; left idle after an answer, the server closes it.
TEST_F(Bounds, KeptAliveConnectionIdleAfterAnAnswerIsClosed)
{
    envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
    Start();
    const int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    // Well past the server's idle time-out: a connection still open then
    // is one it would keep for ever.
    const timeval tv{40, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[65536];
    ssize_t n = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        std::string raw;
        HttpResponse r;
        while (!r.answered && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
            raw.append(buf, static_cast<size_t>(n));
            r = ParseResponse(raw);
        }
        ASSERT_TRUE(r.answered) << raw;
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("\nqel_job_nrun 1\n"), std::string::npos);
    }
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(n, 0) << "connection still open";
    ::close(fd);
}

// A client that reads a large answer slowly but steadily (a small receive
// buffer, a few kB at a time with short pauses) gets all of it, the same
// bytes as a client that reads at once.
TEST_F(Bounds, SlowClientThatKeepsReadingGetsTheWholeAnswer)
{
    // Some 6 MB: more than the server's socket may buffer, so its writes
    // wait for the client again and again.
    ASSERT_NO_FATAL_FAILURE(StartWithJobs(24000));
    const HttpResponse fast = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000);
    ASSERT_EQ(fast.status, 200) << proc_->Stderr();
    ASSERT_GT(fast.body.size(), size_t{5} << 20);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        raw.append(buf, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
    EXPECT_EQ(n, 0) << "no byte for a minute";
    const HttpResponse slow = ParseResponse(raw);
    ASSERT_TRUE(slow.answered) << raw.size() << " bytes";
    EXPECT_EQ(slow.status, 200);
    EXPECT_TRUE(steadyLines(slow.body) == steadyLines(fast.body))
        << slow.body.size() << " bytes slowly, " << fast.body.size() << " at once";
}

// A client that takes no byte for longer than the server waits on a single
// write, but not for the answer's stall bound, still gets all of it.
TEST_F(Bounds, ClientPausingWithinTheStallBoundGetsTheWholeAnswer)
{
    ASSERT_NO_FATAL_FAILURE(StartWithJobs(40000));
    const HttpResponse prompt = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000);
    ASSERT_EQ(prompt.status, 200) << proc_->Stderr();
    ASSERT_GT(prompt.body.size(), size_t{5} << 20);
    const HttpResponse paused =
        HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000, qel::kHeadTimeoutMs + qel::kHeadTimeoutMs / 2);
    ASSERT_TRUE(paused.answered) << proc_->Stderr();
    EXPECT_EQ(paused.status, 200);
    EXPECT_TRUE(steadyLines(paused.body) == steadyLines(prompt.body))
        << paused.body.size() << " bytes after the pause, " << prompt.body.size() << " at once";
}

// vjobs misbehaving once; the scrape's deadline comes from the scraper.
TEST_F(Bounds, CommandPastTheDeadlineAnswers503AndLeavesNothing)
{
    for (const char *fault : {"endless", "stall", "orphan"}) {
        SCOPED_TRACE(fault);
        TempDir run;
        envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
        Start({{"SIM_VJOBS_FAULT", fault},
               {"SIM_VJOBS_ONCE", run.path() + "/once"},
               {"SIM_VJOBS_PIDFILE", run.path() + "/pid"}});
        const HttpResponse r =
            HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 2"}, "HTTP/1.1", 30000);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, 503);
        ASSERT_FALSE(r.body.empty());
        EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << r.body;  // one line
        EXPECT_NE(r.body.find("vjobs"), std::string::npos) << r.body;
        EXPECT_TRUE(WaitUntil([&] { return proc_->Stderr().find(r.body) != std::string::npos; }, 10000))
            << proc_->Stderr();

        const pid_t pgid = std::atoi(ReadFile(run.path() + "/pid").c_str());
        ASSERT_GT(pgid, 0);
        EXPECT_FALSE(groupLeft(pgid));
        EXPECT_TRUE(childrenOf(proc_->pid()).empty());

        const HttpResponse next = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 30000);
        EXPECT_EQ(next.status, 200);
        EXPECT_NE(next.body.find("promhttp_metric_handler_requests_total{code=\"503\"} 1\n"), std::string::npos);
        EXPECT_TRUE(childrenOf(proc_->pid()).empty());
        proc_.reset();
        daemons_.reset();
    }
}

TEST_F(Bounds, HundredMegabyteLineIsSkippedWithMemoryBounded)
{
    envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
    Start({{"SIM_VJOBS_FAULT", "longline"}});
    const long before = StatusKb(proc_->pid(), "VmRSS");
    const HttpResponse r = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000);
    ASSERT_EQ(r.status, 200) << proc_->Stderr();
    // The line's job figures are those of the sample cluster alone.
    std::istringstream in(r.body);
    std::string line, jobs;
    while (std::getline(in, line))
        if (line.rfind("qel_job_", 0) == 0 || line.rfind("qel_queue_", 0) == 0)
            jobs += line + "\n";
    std::istringstream want(ReadFile(kData + "/expected.prom"));
    std::string expected;
    while (std::getline(want, line))
        if (line.rfind("qel_job_", 0) == 0 || line.rfind("qel_queue_", 0) == 0)
            expected += line + "\n";
    EXPECT_EQ(jobs, expected);
    // Held whole, the line alone would take 100 MB, and growing to it twice
    // that. Under the sanitizers every freed buffer stays resident in
    // quarantine, so the bound there is looser.
    EXPECT_LT(StatusKb(proc_->pid(), "VmHWM") - before, (kSanitized ? 160 : 32) * 1024);
}

// A vjobs that never ends, with per-job gauges on: repeating the same jobs
// (which must hold one record each, not one per line) or printing one line
// that never ends. Either is cut at the scraper's deadline with 503, vqueues
// is never run after it, and the exporter's memory stays bounded all along.
TEST_F(Bounds, EndlessVjobsAnswers503AtTheDeadlineWithMemoryBounded)
{
    constexpr int kDeadlineSeconds = 5;
    for (const char *fault : {"endless", "endlessline"}) {
        SCOPED_TRACE(fault);
        TempDir run;
        // A thousand jobs in short lines, listed over and over in a file
        // large enough that the stand-in starts cat rarely: held per line,
        // the records would outgrow the bound even on a loaded machine.
        std::string jobs;
        for (int j = 0; j < 1000; ++j)
            jobs += std::to_string(j) + "|RUN|u|g|q|a|1|1|-|1|1|1|1|1|1|1\n";
        std::string repeated;
        for (int i = 0; i < 500; ++i)
            repeated += jobs;
        work_.Write("vjobs.out", repeated);
        work_.Write("vqueues.out", ReadFile(kData + "/vqueues.out"));
        envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
        Start({{"SIM_VJOBS_FAULT", fault}, {"SIM_ARGS_LOG", run.path() + "/args"}}, work_.path());
        const auto start = std::chrono::steady_clock::now();
        const HttpResponse r =
            HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(kDeadlineSeconds)},
                    "HTTP/1.1", 60000);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, 503);
        EXPECT_NE(r.body.find("vjobs"), std::string::npos) << r.body;
        // It ran until the gather's deadline: the scrape's less the margin
        // its answer needs to be sent in time.
        EXPECT_GE(took, std::chrono::seconds(kDeadlineSeconds) - AnswerMargin(kDeadlineSeconds));
        // Per line held, the repeated jobs alone would pass this within the
        // first second.
        EXPECT_LT(StatusKb(proc_->pid(), "VmHWM"), (kSanitized ? 600 : 300) * 1024);
        const std::string args = ReadFile(run.path() + "/args");
        EXPECT_EQ(args.rfind("vjobs ", 0), 0u) << args;
        EXPECT_EQ(args.find("vqueues"), std::string::npos) << args;
        proc_.reset();
        daemons_.reset();
    }
}

TEST_F(Bounds, SettingsFileThatIsNoRegularFileGivesZeroAtOnce)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [](const std::string &path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
        {"over 1 MiB",
         [](const std::string &path) {
             std::ofstream(path) << "max_run_jobs: -1\n" << std::string(2 << 20, '#') << "\n";
         }},
        {"deeply nested",
         [](const std::string &path) {
             std::ofstream(path) << "max_run_jobs: -1\nx: " << std::string(80000, '[') << "\n";
         }},
        {"aliases beyond the document",
         [](const std::string &path) {
             std::ofstream out(path);
             out << "max_run_jobs: -1\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
             for (char c = 'b'; c <= 'j'; ++c)
                 out << c << ": &" << c << " [*" << char(c - 1) << ", *" << char(c - 1) << ", *" << char(c - 1)
                     << ", *" << char(c - 1) << ", *" << char(c - 1) << ", *" << char(c - 1) << ", *"
                     << char(c - 1) << ", *" << char(c - 1) << ", *" << char(c - 1) << "]\n";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir env;
        const std::string path = env.path() + "/qel-exporter.yaml";
        ASSERT_NO_FATAL_FAILURE(StartOn(env, kData + "/vnsched.scenario"));
        // A first scrape, with a good file, opens the library's connections,
        // so the timed one below waits for the settings file alone.
        std::ofstream(path) << "max_run_jobs: -1\n";
        const HttpResponse first = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 120000);
        ASSERT_EQ(first.status, 200) << proc_->Stderr();
        ASSERT_NE(first.body.find("qel_job_cpusec"), std::string::npos);
        ::unlink(path.c_str());
        c.make(path);
        const HttpResponse r = HttpGet(port_, "/metrics", {}, "HTTP/1.1", kPromptMs);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find("\nqel_job_nrun 1\n"), std::string::npos);
        EXPECT_EQ(r.body.find("qel_job_cpusec"), std::string::npos);
        proc_.reset();
        daemons_.reset();
    }
}

// A daemon that stops mid-reply, after 8 header bytes or after half the
// body, holds the scrape no longer than the receive time-out: the scheduler
// through the cluster collector's fatal path, the cluster-information daemon
// (TCP) through a scrape that answers without its figures.
TEST_F(Bounds, DaemonStallingMidReplyEndsTheScrapeWithinTheReceiveTimeOut)
{
    constexpr int kRecvSeconds = 2;
    // Generous: connects, the scheduler's handshake-free exchange and the
    // stand-in commands on a loaded machine, well short of "for ever".
    constexpr int kMarginMs = 25000;
    struct Case {
        const char *what;
        const char *schedStall;  // "" or the vnsched scenario's stall setting
        const char *lsStall;     // "" or vnls's --stall-tcp value
    };
    const Case cases[] = {
        {"scheduler after 8 header bytes", "header", ""},
        {"scheduler after half the body", "body", ""},
        {"cluster information after 8 header bytes", "", "header"},
        {"cluster information after half the body", "", "body"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir env, dir;
        std::string sched = kData + "/vnsched.scenario";
        if (*c.schedStall) {
            sched = dir.path() + "/vnsched.scenario";
            dir.Write("vnsched.scenario", ReadFile(kData + "/vnsched.scenario") + "stall " + c.schedStall + "\n");
        }
        std::vector<std::string> lsExtra;
        if (*c.lsStall)
            lsExtra = {"--stall-tcp", c.lsStall};
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", sched, lsExtra);
        ASSERT_TRUE(daemons_->ready());
        auto vars = daemons_->Environment(env);
        vars["SIM_SCENARIO"] = kData;
        vars["VN_API_RECVTIMEOUT"] = std::to_string(kRecvSeconds);
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort}, vars);
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();

        // The host information and the shared file systems each take one
        // exchange over TCP, so two stalls at most.
        const int bound = 2 * kRecvSeconds * 1000 + kMarginMs;
        const HttpResponse r = HttpGet(port_, "/metrics", {}, "HTTP/1.1", bound);
        if (*c.schedStall) {
            EXPECT_FALSE(r.answered);
            EXPECT_EQ(proc_->WaitExit(bound), 1);
            EXPECT_NE(proc_->Stderr().find("Cluster Collector cannot talk to QEL"), std::string::npos)
                << proc_->Stderr();
        } else {
            ASSERT_TRUE(r.answered);
            EXPECT_EQ(r.status, 200) << proc_->Stderr();
            // The scheduler's figures are there; the daemon's (a host's
            // model and loads, the shared file systems) are not.
            EXPECT_NE(r.body.find("\nqel_cluster_nrun "), std::string::npos) << r.body;
            EXPECT_EQ(metricLine(r.body, "qel_host_maxmemgb{host=\"node01\",model=\"\",status=\"ok\"}"),
                      "qel_host_maxmemgb{host=\"node01\",model=\"\",status=\"ok\"} 0")
                << r.body;
            EXPECT_EQ(metricLine(r.body, "qel_sharedfs_maxgb"), "qel_sharedfs_maxgb 0") << r.body;
        }
        proc_.reset();
        daemons_.reset();
    }
}

// The commands of a gather run only while a scrape waits for it. Far
// shorter than the deadline the leaving scrape had, and far longer than
// the moment the exporter takes to end them once it sees the hang-up.
constexpr int kGoneAfterHangUpMs = 30000;

// A scrape with the longest deadline (a header of 1e9 gives the default of
// two minutes) hangs up while vjobs is stuck: nobody waits any more, so the
// command is ended at once and the next scrape gets a fresh gather.
TEST_F(Bounds, StuckCommandEndsWhenItsOnlyScrapeHangsUp)
{
    TempDir run;
    ASSERT_NO_FATAL_FAILURE(StartStuck(run, true));
    const int fd = SendScrape("X-Prometheus-Scrape-Timeout-Seconds: 1e9");
    ASSERT_GE(fd, 0);
    const pid_t pgid = stuckGroup(run);
    ASSERT_GT(pgid, 0) << proc_->Stderr();
    ::close(fd);
    EXPECT_TRUE(groupGone(pgid, kGoneAfterHangUpMs)) << "vjobs still running after its scrape hung up";
    // The log tells why the command was killed: its client left, no
    // deadline passed.
    EXPECT_TRUE(WaitUntil([&] { return proc_->Stderr().find("vjobs: still running when its scrape's client left") !=
                                       std::string::npos; },
                          kPromptMs))
        << proc_->Stderr();
    EXPECT_EQ(proc_->Stderr().find("deadline"), std::string::npos) << proc_->Stderr();
    const HttpResponse next =
        HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 5"}, "HTTP/1.1", 60000);
    ASSERT_TRUE(next.answered);
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_NE(next.body.find("\nqel_job_nrun 1\n"), std::string::npos) << next.body;
}

// Two scrapes share a stuck gather. The one with the shorter deadline gets
// its own 503 and no longer counts; when the other, whose deadline the
// command has, hangs up, nobody is left and the command ends then, not at
// that scrape's deadline.
TEST_F(Bounds, StuckCommandEndsWhenTheLastScrapeStillWaitingHangsUp)
{
    // A first gather, stuck until its scrape's deadline, holds the two
    // back until they can share the next one. Each deadline is long enough
    // for the scrapes after it to arrive on a loaded machine.
    constexpr int kFirstSeconds = 3, kShortSeconds = 6, kLongSeconds = 120;
    TempDir run;
    ASSERT_NO_FATAL_FAILURE(StartStuck(run, false));
    auto first = std::async(std::launch::async, [this] {
        return HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(kFirstSeconds)},
                       "HTTP/1.1", 60000);
    });
    const pid_t firstGroup = stuckGroup(run);
    ASSERT_GT(firstGroup, 0) << proc_->Stderr();
    const int patient = SendScrape("X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(kLongSeconds));
    ASSERT_GE(patient, 0);
    auto hurried = std::async(std::launch::async, [this] {
        return HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(kShortSeconds)},
                       "HTTP/1.1", 60000);
    });
    EXPECT_EQ(first.get().status, 503);
    const pid_t pgid = stuckGroup(run, firstGroup);
    ASSERT_GT(pgid, 0) << proc_->Stderr();
    const HttpResponse h = hurried.get();
    ASSERT_TRUE(h.answered);
    EXPECT_EQ(h.status, 503);
    EXPECT_EQ(::kill(-pgid, 0), 0) << "vjobs ended while a scrape still waited for it";
    ::close(patient);
    EXPECT_TRUE(groupGone(pgid, kGoneAfterHangUpMs)) << "vjobs still running after the last scrape hung up";
}

// Many clients announce a body and never send it, more of them than the
// exporter takes connections under its open-file limit: each is answered
// 413 and let go, and real scrapes get through.
TEST_F(Bounds, ClientsTricklingABodyDoNotStandInTheWayOfScrapes)
{
    constexpr rlim_t kOpenFiles = 200;
    envDir_.Write("qel-exporter.yaml", "max_run_jobs: -1\n");
    ASSERT_NO_FATAL_FAILURE(Start({}, kData, kOpenFiles));
    // As many as the limit: more than the connections it can ever take.
    std::vector<int> slow;
    for (rlim_t i = 0; i < kOpenFiles; ++i) {
        const int fd = ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        const std::string head = i % 2 ? "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nx"
                                       : "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::vector<std::future<HttpResponse>> scrapes;
    for (int i = 0; i < 4; ++i)
        scrapes.push_back(std::async(std::launch::async, [this] {
            return HttpGet(port_, "/metrics", {}, "HTTP/1.1", 15000);
        }));
    for (auto &f : scrapes) {
        const HttpResponse r = f.get();
        ASSERT_TRUE(r.answered) << proc_->Stderr();
        EXPECT_EQ(r.status, 200);
    }
    // A trickling client is answered and its connection closed.
    for (int fd : {slow.front(), slow[1]}) {
        const timeval tv{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string raw;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            raw.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(n, 0) << "connection still open";
        const HttpResponse r = ParseResponse(raw);
        EXPECT_EQ(r.status, 413) << raw;
    }
    for (int fd : slow)
        ::close(fd);
}

// The cluster-information daemon answers every call but the master lookup
// 0.8 of the scrape's 5 s deadline after it came: each answer in time on its
// own, two of them not.
// Each wait of the library ends by the gather's deadline, so the gather ends
// with it: the call the deadline cuts fails as the collector takes a failed
// host or file-system query (the scrape answers without those figures), and
// the answer is a 200 that comes before the deadline and the grace of the
// scrape that governs the gather, past which that scrape would answer 503.
TEST_F(Bounds, DaemonAnsweringEachCallJustInTimeCannotCarryTheGatherPastTheDeadline)
{
    constexpr int kDeadlineSeconds = 5, kGraceSeconds = 2;
    ASSERT_NO_FATAL_FAILURE(StartWithLateDaemon(kDeadlineSeconds * 800));

    // The host query may come back in time (one delay fits in the deadline);
    // the file-system query, asked after it, cannot. A generous bound: a
    // gather that goes on answers 503 at the grace.
    ASSERT_NO_FATAL_FAILURE(
        ExpectPartialAnswerWithin(kDeadlineSeconds, std::chrono::seconds(kDeadlineSeconds + kGraceSeconds)));
    EXPECT_FALSE(proc_->WaitExit(0).has_value()) << proc_->Stderr();
}

// Every daemon reply but the master lookup comes 3 s late, and the scraper
// gives up at 5 s: the host query comes back, the file-system query after it
// cannot. The gather stops short of the deadline, so that its partial answer
// (a 200 without the late figures) has reached the scraper before it gives
// up, not only once the deadline has passed.
TEST_F(Bounds, AnswerWithWhatCameReachesTheScraperBeforeItsDeadline)
{
    constexpr int kDeadlineSeconds = 5;
    ASSERT_NO_FATAL_FAILURE(StartWithLateDaemon(3000));

    // Measured from before the request is sent: the scraper's clock starts
    // no earlier than that.
    ASSERT_NO_FATAL_FAILURE(ExpectPartialAnswerWithin(kDeadlineSeconds, std::chrono::seconds(kDeadlineSeconds)));
}

// A wait of the library that the scrape's own deadline ends, or a reply past
// the library's bound, costs that scrape alone: it answers 503 with one line
// that says what was awaited, logged once, and the exporter serves on. The
// scheduler answers whole before and after the faulty connection, and the
// scrape after it shows exactly the figures of the one before: nothing of
// the reply that was cut is taken for the next.
TEST_F(Bounds, WaitTheScrapesDeadlineEndsCostsThatScrapeAlone)
{
    const std::string hosts = ReadFile(kData + "/vnsched.scenario");
    struct Case {
        const char *what;
        std::string faulty;                // the scheduler's action for the second scrape
        std::vector<std::string> lsExtra;  // the cluster-information daemon's faults
        const char *header;                // the faulty scrape's deadline header
        std::string said;                  // in its 503 and its log line
        bool nextServed;                   // whether the scrape after it gets figures
    };
    const Case cases[] = {
        {"scheduler that never answers", "hang\n", {}, "3",
         "the scrape's deadline passed while waiting for VNSCHED on host ", true},
        {"scheduler stopping after 8 header bytes", "stall-next header\n" + hosts, {}, "3",
         "the scrape's deadline passed while waiting for VNSCHED on host ", true},
        {"scheduler stopping half way through the body", "stall-next body\n" + hosts, {}, "3",
         "the scrape's deadline passed while waiting for VNSCHED on host ", true},
        {"scheduler announcing a reply past the bound", "oversize 268435457\n", {}, "",
         " announced a reply of 268435457 bytes, more than the 268435456 bytes the library takes", true},
        {"cluster-information daemon that never names the master", hosts, {"--silent", "5"}, "3",
         "the scrape's deadline passed while waiting for VNLS at ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir env, dir;
        dir.Write("vnsched.scenario", hosts + c.faulty + hosts);
        ASSERT_NO_FATAL_FAILURE(StartOn(env, dir.path() + "/vnsched.scenario", c.lsExtra));

        std::string before;
        if (c.nextServed) {
            const HttpResponse first = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000);
            ASSERT_EQ(first.status, 200) << first.body << proc_->Stderr();
            before = steadyLines(first.body);
        }
        std::vector<std::string> headers;
        if (*c.header)
            headers.push_back(std::string("X-Prometheus-Scrape-Timeout-Seconds: ") + c.header);
        const HttpResponse cut = HttpGet(port_, "/metrics", headers, "HTTP/1.1", 60000);
        ASSERT_TRUE(cut.answered) << proc_->Stderr();
        EXPECT_EQ(cut.status, 503) << cut.body << proc_->Stderr();
        EXPECT_NE(cut.body.find(c.said), std::string::npos) << cut.body;
        EXPECT_EQ(cut.body.find('\n'), cut.body.size() - 1) << cut.body;  // one line

        const HttpResponse next = HttpGet(port_, "/metrics", headers, "HTTP/1.1", 60000);
        ASSERT_TRUE(next.answered) << proc_->Stderr();
        if (c.nextServed) {
            EXPECT_EQ(next.status, 200) << next.body << proc_->Stderr();
            EXPECT_EQ(steadyLines(next.body), before);
        } else {
            EXPECT_EQ(next.status, 503) << next.body;
        }
        EXPECT_FALSE(proc_->WaitExit(0).has_value()) << proc_->Stderr();
        // Logged once for each scrape it cost; the log is written behind
        // the answer.
        const std::string line = " " + cut.body;
        const size_t times = c.nextServed ? 1 : 2;
        EXPECT_TRUE(WaitUntil([&] { return TimesSaid(proc_->Stderr(), line) >= times; }, 60000));
        EXPECT_EQ(TimesSaid(proc_->Stderr(), line), times) << proc_->Stderr();
        proc_.reset();
        daemons_.reset();
    }
}

// A deadline already past when the scrape comes: the 503 says so, not that
// nobody waits, since the scraper does.
TEST_F(Bounds, DeadlinePastOnArrivalIsToldAsSuch)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const HttpResponse r =
        HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 1e-9"}, "HTTP/1.1", 60000);
    ASSERT_TRUE(r.answered) << proc_->Stderr();
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("deadline"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("no scrape waits"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace qel::test

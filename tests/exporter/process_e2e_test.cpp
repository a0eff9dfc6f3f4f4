// The built exporter as a process among others: what it starts ends with
// it, sees the environment the exporter was given, and neither its own
// running short of descriptors nor a stalled scheduler holds it for ever.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/exporter_process.h"

namespace qel::test {
namespace {

const std::string kData = std::string(VORN_SOURCE_DIR) + "/tests/exporter/data/scrape";


// The live (not zombie) processes of a process group, from /proc; with
// name, only those of that command name.
int liveMembers(pid_t pgid, const std::string &name = "")
{
    int count = 0;
    for (const ProcEntry &p : ListProcesses())
        if (p.group == pgid && p.state != "Z" && p.state != "X" && (name.empty() || p.name == name))
            ++count;
    return count;
}

// "name=value" strings, sorted, from a NUL-separated environment block.
std::vector<std::string> environmentBlock(const std::string &block)
{
    std::vector<std::string> out;
    std::istringstream in(block);
    std::string entry;
    while (std::getline(in, entry, '\0'))
        out.push_back(entry);
    std::sort(out.begin(), out.end());
    return out;
}

// Whether a process or process group (target below 0) is gone, once
// whoever inherited it has reaped it.
bool gone(pid_t target)
{
    return ::kill(target, 0) != 0 && errno == ESRCH;
}

std::string scenarioWithStall()
{
    return ReadFile(kData + "/vnsched.scenario") + "stall body\n";
}

class Process : public ::testing::Test {
protected:
    // The sample cluster, with env on top of what the stand-ins need (an
    // empty value unsets) and schedScenario as the scheduler's scenario.
    void Start(const std::map<std::string, std::string> &env = {}, const std::string &schedScenario = "",
               const InheritedState &inherited = {})
    {
        std::string sched = kData + "/vnsched.scenario";
        if (!schedScenario.empty()) {
            work_.Write("vnsched.scenario", schedScenario);
            sched = work_.path() + "/vnsched.scenario";
        }
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", sched);
        ASSERT_TRUE(daemons_->ready());
        std::map<std::string, std::string> vars = daemons_->Environment(envDir_);
        vars["SIM_SCENARIO"] = kData;
        for (const auto &[k, v] : env)
            vars[k] = v;
        const auto started = std::chrono::steady_clock::now();
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort}, vars,
                                                  std::nullopt, "", std::nullopt, inherited);
        port_ = proc_->ListeningPort(60000);
        ASSERT_GT(port_, 0) << proc_->Stderr();
        listenedMs_ = msSince(started);
    }

    void Stop()
    {
        proc_.reset();
        daemons_.reset();
    }

    std::future<HttpResponse> ScrapeLater(std::vector<std::string> headers = {}, int timeoutMs = 120000)
    {
        return std::async(std::launch::async, [port = port_, headers, timeoutMs] {
            return HttpGet(port, "/metrics", headers, "HTTP/1.1", timeoutMs);
        });
    }

    // Starts the exporter as Start does, with a vjobs that starts a child
    // of its own and waits, and scrapes it; pgid is the command's process
    // group once that child (sleep, not a cat before it) runs. With behaving, vjobs first behaves for
    // that many scrapes, each of which must answer 200.
    void StartWithStalledVjobs(std::map<std::string, std::string> env, pid_t &pgid,
                               std::future<HttpResponse> &scrape, const InheritedState &inherited = {},
                               int behaving = 0)
    {
        const std::string pidFile = work_.path() + "/vjobs.pid", once = work_.path() + "/behave";
        ::unlink(pidFile.c_str());
        env["SIM_VJOBS_FAULT"] = "stall";
        env["SIM_VJOBS_PIDFILE"] = pidFile;
        // vjobs behaves while this file exists.
        if (behaving > 0) {
            work_.Write("behave", "");
            env["SIM_VJOBS_ONCE"] = once;
        }
        ASSERT_NO_FATAL_FAILURE(Start(env, "", inherited));
        for (int i = 0; i < behaving; ++i) {
            const HttpResponse r = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000);
            EXPECT_EQ(r.status, 200) << r.body << proc_->Stderr();
        }
        ::unlink(once.c_str());
        scrape = ScrapeLater();
        ASSERT_TRUE(WaitUntil(
            [&] {
                pgid = std::atoi(ReadFile(pidFile).c_str());
                return pgid > 0 && liveMembers(pgid, "sleep") == 1;
            },
            60000))
            << proc_->Stderr();
    }

    // Starts the exporter with a stalled vjobs as StartWithStalledVjobs
    // does, sends it signo and sees it end by that signal, with a core dump
    // or without as core says (unless it says nothing), and the command's
    // whole group end with it.
    void SignalEndsItWithTheCommandsGroup(int signo, const InheritedState &inherited = {}, int behaving = 0,
                                          std::optional<bool> core = std::nullopt)
    {
        pid_t pgid = 0;
        std::future<HttpResponse> scrape;
        ASSERT_NO_FATAL_FAILURE(StartWithStalledVjobs({}, pgid, scrape, inherited, behaving));
        ASSERT_EQ(::kill(proc_->pid(), signo), 0);
        EXPECT_EQ(proc_->WaitExit(60000), 128 + signo) << proc_->Stderr();
        if (core) {
            EXPECT_EQ(proc_->DumpedCore(), *core);
        }
        EXPECT_FALSE(scrape.get().answered);
        // Killed ones stay until whoever inherits them has reaped them.
        EXPECT_TRUE(WaitUntil([&] { return gone(-pgid); }, 10000))
            << liveMembers(pgid) << " processes of group " << pgid << " left";
        ::kill(-pgid, SIGKILL);
        Stop();
    }

    static long msSince(std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    }

    TempDir envDir_, work_;
    std::unique_ptr<ClusterStandIns> daemons_;
    int port_ = 0;
    long listenedMs_ = 0;
    std::unique_ptr<ExporterProcess> proc_;
};

// A vjobs that has started a child of its own and waits: the signal ends
// the exporter as it would without a handler, and the command's whole group
// with it.
TEST_F(Process, TerminationSignalEndsTheCommandsGroupWithTheExporter)
{
    for (const int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signo));
        pid_t pgid = 0;
        std::future<HttpResponse> scrape;
        ASSERT_NO_FATAL_FAILURE(StartWithStalledVjobs({}, pgid, scrape));

        ASSERT_EQ(::kill(proc_->pid(), signo), 0);
        EXPECT_EQ(proc_->WaitExit(60000), 128 + signo) << proc_->Stderr();
        EXPECT_FALSE(scrape.get().answered);
        EXPECT_TRUE(WaitUntil([&] { return liveMembers(pgid) == 0; }, 5000))
            << liveMembers(pgid) << " processes of group " << pgid << " left";
        ::kill(-pgid, SIGKILL);
        Stop();
    }
}

// The exporter ends while a vjobs that has started a child of its own waits.
// A fatal exit kills the command's whole group first; an exporter killed
// outright cannot, but the command's leader dies with it. The cluster's
// daemons are there, except where the cluster-information daemon is absent.
TEST_F(Process, ExporterEndingOtherwiseTakesItsCommandsAlong)
{
    struct Case {
        const char *what;
        bool lsAbsent;     // the cluster-information daemon does not answer
        int killWith;      // a signal the test sends the exporter, else 0
        int exitStatus;    // the exporter's, as WaitExit gives it
        bool wholeGroup;   // the whole group ends, not just its leader
    };
    const Case cases[] = {
        {"fatal exit of the cluster collector", true, 0, 1, true},
        {"SIGKILL", false, SIGKILL, 128 + SIGKILL, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> env;
        if (c.lsAbsent) {
            env["VN_LS_PORT"] = std::to_string(FreePort());
            // The library's waits for the daemon's datagrams end long after
            // vjobs has started, and long before the scrape's deadline.
            env["VN_API_CONNTIMEOUT"] = "2";
        }
        pid_t pgid = 0;
        std::future<HttpResponse> scrape;
        ASSERT_NO_FATAL_FAILURE(StartWithStalledVjobs(env, pgid, scrape));

        if (c.killWith != 0) {
            ASSERT_EQ(::kill(proc_->pid(), c.killWith), 0);
        }
        EXPECT_EQ(proc_->WaitExit(120000), c.exitStatus) << proc_->Stderr();
        if (c.lsAbsent) {
            EXPECT_NE(proc_->Stderr().find("Cluster Collector cannot talk to QEL"), std::string::npos)
                << proc_->Stderr();
        }
        EXPECT_FALSE(scrape.get().answered);
        // Killed ones stay until whoever inherits them has reaped them.
        EXPECT_TRUE(WaitUntil([&] { return gone(c.wholeGroup ? -pgid : pgid); }, 10000))
            << liveMembers(pgid) << " processes of group " << pgid << " left";
        ::kill(-pgid, SIGKILL);
        Stop();
    }
}

// The exporter starts itself again with an allocator setting of its own:
// vjobs sees the environment exactly as the exporter was given it.
TEST_F(Process, CommandsSeeTheEnvironmentTheExporterWasGiven)
{
    // The operator's GLIBC_TUNABLES: none, one the exporter adds to, and
    // one that already chooses.
    for (const char *tunables : {"", "glibc.malloc.arena_max=2", "glibc.malloc.hugetlb=0"}) {
        SCOPED_TRACE(*tunables ? tunables : "GLIBC_TUNABLES unset");
        TempDir run;
        const std::string envFile = run.path() + "/environ";
        ASSERT_NO_FATAL_FAILURE(Start({{"GLIBC_TUNABLES", tunables}, {"SIM_VJOBS_ENVFILE", envFile}}));
        ASSERT_EQ(HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000).status, 200) << proc_->Stderr();
        std::vector<std::string> given = proc_->Environment(), added, lost;
        std::sort(given.begin(), given.end());
        const std::vector<std::string> seen = environmentBlock(ReadFile(envFile));
        ASSERT_FALSE(seen.empty());
        std::set_difference(seen.begin(), seen.end(), given.begin(), given.end(), std::back_inserter(added));
        std::set_difference(given.begin(), given.end(), seen.begin(), seen.end(), std::back_inserter(lost));
        EXPECT_EQ(added, std::vector<std::string>{});
        EXPECT_EQ(lost, std::vector<std::string>{});
        Stop();
    }
}

// With 64 descriptors, parallel scrapes run short of pipes and sockets: each
// is answered, 200 or 503, and the process serves on.
TEST_F(Process, RunningOutOfDescriptorsFailsScrapesNotTheProcess)
{
    // The undefined-behaviour sanitizer probes an object's type through a
    // pipe of its own: with no descriptor left it takes every exception for
    // one of no known type and ends the process. The unit tests reach the
    // same paths there.
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    // A vjobs that takes a second keeps many scrapes in flight at once.
    ASSERT_NO_FATAL_FAILURE(Start({{"SIM_VJOBS_DELAY", "1"}}));
    ASSERT_EQ(HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000).status, 200) << proc_->Stderr();
    const rlimit few{64, 64};
    ASSERT_EQ(::prlimit(proc_->pid(), RLIMIT_NOFILE, &few, nullptr), 0) << std::strerror(errno);

    std::vector<std::future<HttpResponse>> scrapes;
    for (int i = 0; i < 200; ++i)
        scrapes.push_back(ScrapeLater({}, 120000));
    std::map<int, int> byStatus;
    int unanswered = 0;
    for (auto &s : scrapes) {
        const HttpResponse r = s.get();
        if (!r.answered) {
            ++unanswered;
            continue;
        }
        ++byStatus[r.status];
        if (r.status == 503) {
            EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << r.body;  // one line
        }
    }
    std::string counts;
    for (const auto &[status, n] : byStatus)
        counts += " " + std::to_string(n) + " x " + std::to_string(status);
    SCOPED_TRACE("answers:" + counts + ", " + std::to_string(unanswered) + " unanswered");
    EXPECT_FALSE(proc_->WaitExit(0).has_value()) << proc_->Stderr();
    EXPECT_EQ(byStatus[200] + byStatus[503], 200);
    EXPECT_GT(byStatus[503], 0) << "the limit was never reached";
    const HttpResponse next = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000);
    EXPECT_EQ(next.status, 200) << proc_->Stderr();
    EXPECT_NE(next.body.find("\nqel_cluster_nrun "), std::string::npos);
}

// The scheduler stops in the middle of every reply. Without an operator's
// VN_API_RECVTIMEOUT the scrape's deadline bounds the wait; an operator's own
// setting bounds it too, and whichever ends first ends the wait. The
// deadline is the exporter's own: it costs that scrape a 503 and the
// exporter serves on. The operator's bound is the library's own time-out,
// which the collector takes as the scheduler's failure: fatal.
TEST_F(Process, StalledSchedulerHoldsAScrapeNoLongerThanItsBound)
{
    struct Case {
        const char *what;
        const char *recvTimeout;  // the operator's VN_API_RECVTIMEOUT, "" for none
        const char *header;       // the scraper's time-out in seconds
        bool fatal;               // the operator's bound ended the wait
    };
    const Case cases[] = {
        {"no operator setting, 5 s deadline", "", "5", false},
        {"operator's 60 s over a 2 s deadline", "60", "2", false},
        {"operator's 2 s under a 120 s deadline", "2", "120", true},
    };
    // The library waits 5 s for a reply, at most twice; the rest is margin
    // for a loaded machine.
    constexpr int kByMs = 30000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start({{"VN_API_RECVTIMEOUT", c.recvTimeout}}, scenarioWithStall()));
        const auto start = std::chrono::steady_clock::now();
        std::future<HttpResponse> scrape =
            ScrapeLater({std::string("X-Prometheus-Scrape-Timeout-Seconds: ") + c.header}, kByMs);
        if (c.fatal) {
            EXPECT_EQ(proc_->WaitExit(kByMs), 1) << proc_->Stderr();
            EXPECT_GE(msSince(start), 2000);
            // Never a 200: the process ends before any answer but its own 503.
            const HttpResponse r = scrape.get();
            if (r.answered) {
                EXPECT_EQ(r.status, 503) << r.body;
            }
            EXPECT_NE(proc_->Stderr().find("Cluster Collector cannot talk to QEL"), std::string::npos)
                << proc_->Stderr();
        } else {
            const HttpResponse r = scrape.get();
            ASSERT_TRUE(r.answered) << proc_->Stderr();
            EXPECT_EQ(r.status, 503) << r.body;
            EXPECT_NE(r.body.find("deadline passed while waiting for VNSCHED"), std::string::npos) << r.body;
            EXPECT_FALSE(proc_->WaitExit(0).has_value()) << proc_->Stderr();
            EXPECT_EQ(proc_->Stderr().find("cannot talk to QEL"), std::string::npos) << proc_->Stderr();
        }
        Stop();
    }
}

// One scrape holds the library on a stalled scheduler; the next, with a
// short deadline, gives up waiting at that deadline.
TEST_F(Process, ScrapeBehindAStalledOneAnswers503AtItsDeadline)
{
    ASSERT_NO_FATAL_FAILURE(Start({{"VN_API_RECVTIMEOUT", ""}}, scenarioWithStall()));
    std::future<HttpResponse> stalled = ScrapeLater({"X-Prometheus-Scrape-Timeout-Seconds: 120"});
    ASSERT_TRUE(WaitUntil([&] { return !daemons_->SchedRequests().empty(); }, 60000)) << proc_->Stderr();

    // No byte comes before the answer, so the client's wait is the whole.
    const HttpResponse r = HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 3"}, "HTTP/1.1", 10000);
    ASSERT_TRUE(r.answered) << proc_->Stderr();
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("deadline"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find('\n'), r.body.size() - 1) << r.body;  // one line
    Stop();
    EXPECT_FALSE(stalled.get().answered);
}

// Whether this system keeps the core a process dumps in its working folder,
// with the limit raised to what the hard limit allows (set in limit). The
// sanitizers' runtimes turn core dumps off or map more than a core can hold.
bool coresKept(rlim_t &limit)
{
    std::string pattern = ReadFile("/proc/sys/kernel/core_pattern");
    rlimit core{};
    if (kSanitized || pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos ||
        ::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_max == 0)
        return false;
    limit = core.rlim_max;
    return true;
}

// Every signal whose default action ends the process, but those the other
// tests send, sent while a command that has a child of its own runs: the
// exporter ends by that signal, with its core where the signal makes one and
// the system keeps it, and the command's whole group ends with it. The
// faults a thread raises on itself are among them; sent from outside they
// take the same path.
TEST_F(Process, EverySignalThatWouldEndTheExporterTakesTheCommandsAlong)
{
    struct Case {
        int signo;
        bool core;  // its default action dumps a core
    };
    const Case cases[] = {
        {SIGABRT, true},     {SIGSEGV, true},      {SIGBUS, true},   {SIGILL, true},
        {SIGFPE, true},      {SIGTRAP, true},      {SIGSYS, true},   {SIGSTKFLT, false},
        {SIGRTMIN, false},   {SIGRTMIN + 1, false}, {SIGRTMAX, false},
    };
    rlim_t coreLimit = 0;
    const bool cores = coresKept(coreLimit);
    if (!cores)
        std::cout << "core dumps are not looked for: the system or the build does not keep them" << std::endl;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.signo) + " " + strsignal(c.signo));
        TempDir cwd;
        InheritedState inherited;
        if (cores) {
            inherited.coreSize = coreLimit;
            inherited.workDir = cwd.path();
        }
        SignalEndsItWithTheCommandsGroup(c.signo, inherited, 0, cores ? std::optional<bool>(c.core) : std::nullopt);
    }
}

// Started with SIGHUP ignored (nohup) or SIGINT or SIGQUIT ignored (a
// script's background job), the exporter keeps it ignored: sent that
// signal, it serves on, and a signal it does not ignore still ends it.
TEST_F(Process, InheritedIgnoredHangupInterruptAndQuitStayIgnored)
{
    for (const int signo : {SIGHUP, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signo));
        InheritedState inherited;
        inherited.ignored = {signo};
        ASSERT_NO_FATAL_FAILURE(Start({}, "", inherited));
        ASSERT_EQ(::kill(proc_->pid(), signo), 0);
        const HttpResponse r = HttpGet(port_, "/metrics", {}, "HTTP/1.1", 60000);
        EXPECT_EQ(r.status, 200) << proc_->Stderr();
        ASSERT_EQ(::kill(proc_->pid(), SIGTERM), 0);
        EXPECT_EQ(proc_->WaitExit(60000), 128 + SIGTERM) << proc_->Stderr();
        Stop();
    }
}

// Ignores a signal in this process while it lives.
class IgnoredHere {
public:
    explicit IgnoredHere(int signo) : signo_(signo)
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(signo_, &ignore, &saved_);
    }
    ~IgnoredHere() { ::sigaction(signo_, &saved_, nullptr); }
    IgnoredHere(const IgnoredHere &) = delete;
    IgnoredHere &operator=(const IgnoredHere &) = delete;

private:
    int signo_;
    struct sigaction saved_ {};
};

// Whether the lease on fd is being broken: an open of its file waits.
bool leaseBreaking(int fd)
{
    return ReadFile("/proc/self/fdinfo/" + std::to_string(fd)).find(" BREAKING ") != std::string::npos;
}

// The kernel holds vjobs' exec, as it would on a share that stopped
// answering (here: a lease on the script, which keeps anyone from opening
// it until this test lets go). A terminating signal ends the exporter while
// the exec is still held, and the command being started ends with it.
TEST_F(Process, TerminationSignalEndsTheExporterWhileTheKernelHoldsACommandsStart)
{
    TempDir held;
    const std::string script = held.path() + "/vjobs";
    held.Write("vjobs", "#!/bin/sh\nexec " + SimBinDir() + "/vjobs \"$@\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // The holder of a lease is told of its break by SIGIO, whose default
    // would end this test.
    IgnoredHere noBreakNotice(SIGIO);
    const int lease = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lease, 0);
    if (::fcntl(lease, F_SETLEASE, F_WRLCK) != 0) {
        const int error = errno;
        ::close(lease);
        GTEST_SKIP() << "no file lease on this system: " << std::strerror(error);
    }
    ASSERT_NO_FATAL_FAILURE(Start({{"PATH", held.path() + ":" + SimBinDir() + ":/usr/bin:/bin"}}));
    std::future<HttpResponse> scrape = ScrapeLater();
    ASSERT_TRUE(WaitUntil([&] { return leaseBreaking(lease); }, 60000)) << proc_->Stderr();
    // The one child of the exporter: the command whose exec is held.
    pid_t starting = 0;
    for (const ProcEntry &p : ListProcesses())
        if (p.parent == proc_->pid() && p.state != "Z")
            starting = p.pid;
    ASSERT_GT(starting, 0);

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(proc_->pid(), SIGTERM), 0);
    EXPECT_EQ(proc_->WaitExit(120000), 128 + SIGTERM) << proc_->Stderr();
    std::cout << "SIGTERM during a held exec ended the exporter after " << msSince(signalled) << " ms"
              << std::endl;
    EXPECT_TRUE(leaseBreaking(lease)) << "the exporter ended only once the exec was let go";
    EXPECT_FALSE(scrape.get().answered);
    EXPECT_TRUE(WaitUntil([&] { return gone(starting); }, 10000)) << "the command being started is left";
    ::fcntl(lease, F_SETLEASE, F_UNLCK);
    ::close(lease);
    if (!gone(starting))
        ::kill(starting, SIGKILL);
    Stop();
}

// Whatever signal state the exporter inherits, its scrapes are answered,
// and a signal that would end it, sent while a command that has a child of
// its own runs, ends it by that signal with the command's whole group.
TEST_F(Process, InheritedSignalStateNeitherStopsScrapesNorOutlivesAnEndingSignal)
{
    struct Case {
        const char *what;
        InheritedState inherited;
        int signo;  // sent mid-command
    };
    const Case cases[] = {
        {"SIGCHLD ignored", {{SIGCHLD}, {}, {}, -1, {}, {}}, SIGHUP},
        {"TERM and INT blocked", {{}, {SIGTERM, SIGINT}, {}, -1, {}, {}}, SIGTERM},
        {"TERM and INT blocked", {{}, {SIGTERM, SIGINT}, {}, -1, {}, {}}, SIGINT},
        {"log file at its size limit", {{}, {}, 4096, -1, {}, {}}, SIGQUIT},
        {"as a shell leaves it", {}, SIGUSR1},
        {"as a shell leaves it", {}, SIGUSR2},
        {"as a shell leaves it", {}, SIGALRM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + strsignal(c.signo));
        SignalEndsItWithTheCommandsGroup(c.signo, c.inherited, 2);
    }
}

// Standard error a one-page pipe that nobody reads: the exporter still
// listens, answers each scrape at its deadline, cuts a head that does not
// come whole in time, and a fatal failure still ends it with status 1.
TEST_F(Process, StandardErrorNobodyReadsHoldsNothing)
{
    struct Case {
        const char *what;
        bool nonBlocking;
        size_t room;  // bytes the pipe takes before it is full
    };
    const Case cases[] = {
        {"blocking, filling", false, 100},
        {"blocking, full at start", false, 0},
        {"non-blocking, full", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        ASSERT_GT(::fcntl(p[1], F_SETPIPE_SZ, 4096), 0);
        ASSERT_EQ(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
        size_t filled = 0;
        while (::write(p[1], "f", 1) == 1)
            ++filled;
        std::vector<char> room(c.room);
        ASSERT_EQ(::read(p[0], room.data(), room.size()), static_cast<ssize_t>(room.size()));
        if (!c.nonBlocking) {
            ASSERT_EQ(::fcntl(p[1], F_SETFL, 0), 0);
        }
        InheritedState inherited;
        inherited.stderrFd = p[1];

        // Every scrape ends at its deadline with a 503 and a log line.
        ASSERT_NO_FATAL_FAILURE(Start({{"SIM_VJOBS_FAULT", "endless"}}, "", inherited));
        std::cout << c.what << ": listening after " << listenedMs_ << " ms" << std::endl;
        // The client gives each answer its 2 s deadline and 6 s more: less
        // than the 10 s a log line may take the writer on a non-blocking
        // standard error, which a serving thread must not wait for.
        for (int i = 0; i < 3; ++i) {
            const auto asked = std::chrono::steady_clock::now();
            const HttpResponse r =
                HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 2"}, "HTTP/1.1", 8000);
            EXPECT_TRUE(r.answered);
            EXPECT_EQ(r.status, 503) << r.body;
            std::cout << c.what << ": 2 s scrape answered after " << msSince(asked) << " ms" << std::endl;
        }
        // A head sent a line a second is cut at its bound of 10 s.
        const int trickler = ConnectLoopback(port_);
        ASSERT_GE(trickler, 0);
        const auto opened = std::chrono::steady_clock::now();
        const std::string request = "GET /metrics HTTP/1.1\r\n";
        ASSERT_EQ(::send(trickler, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        bool cut = false;
        while (!cut && msSince(opened) < 30000) {
            pollfd fd{trickler, POLLIN, 0};
            if (::poll(&fd, 1, 1000) > 0) {
                char byte;
                cut = ::recv(trickler, &byte, 1, 0) <= 0;
            } else {
                cut = ::send(trickler, "X-A: b\r\n", 8, MSG_NOSIGNAL) < 0;
            }
        }
        EXPECT_TRUE(cut);
        std::cout << c.what << ": trickled head cut after " << msSince(opened) << " ms" << std::endl;
        ::close(trickler);
        Stop();

        ASSERT_NO_FATAL_FAILURE(Start({{"SIM_VQUEUES_EXIT", "1"}}, "", inherited));
        const auto asked = std::chrono::steady_clock::now();
        std::future<HttpResponse> scrape = ScrapeLater();
        EXPECT_EQ(proc_->WaitExit(60000), 1);
        std::cout << c.what << ": failing vqueues ended the exporter after " << msSince(asked) << " ms" << std::endl;
        scrape.get();
        Stop();
        ::close(p[0]);
        ::close(p[1]);
    }
}

}  // namespace
}  // namespace qel::test

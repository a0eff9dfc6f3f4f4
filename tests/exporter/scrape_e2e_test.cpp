// The built exporter against the stand-in batch commands, over loopback HTTP.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/support/bewriter.h"
#include "support/exporter_process.h"

namespace qel::test {
namespace {

const std::string kData = std::string(VORN_SOURCE_DIR) + "/tests/exporter/data/scrape";

// The prefix may stand anywhere in the line, so HELP and TYPE lines of these families match as
// well as their samples.
bool clusterFamily(const std::string &line)
{
    for (const char *prefix : {"qel_cluster_", "qel_host_", "qel_sharedfs_"})
        if (line.find(prefix) != std::string::npos)
            return true;
    return false;
}

// Only the job collector's lines: the process and handler figures change
// from scrape to scrape.
std::string qelLines(const std::string &exposition)
{
    // HELP and TYPE lines of the job families contain qel_ too and are kept, so the recorded text
    // has to include them. getline strips the newline, which is put back for each kept line.
    std::istringstream in(exposition);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("qel_") != std::string::npos && !clusterFamily(line))
            out += line + "\n";
    return out;
}

// The cluster collector's samples.
std::string clusterLines(const std::string &exposition)
{
    // Comment lines are left out here, so a test that cares about the HELP text of a cluster
    // family must look in the whole body.
    std::istringstream in(exposition);
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && clusterFamily(line))
            out += line + "\n";
    return out;
}

// The body of the scrape's batch host request as the scheduler reads it:
// options, no host names, the caller's name, an empty resource requirement,
// and for the restricted view one empty extra item.
std::string hostRequestHex(bool restricted, const std::string &user)
{
    // The flag changes the request in two places: the options become 0x100 instead of 0, and one
    // more empty string ends it.
    vorn::test::BeWriter w;
    w.i32(restricted ? 0x100 : 0).i32(0).str(user).str("");
    if (restricted)
        w.str("");
    // The scheduler stand-in records its hex without spaces.
    std::string text = vorn::test::hex(w.bytes());
    std::erase(text, ' ');
    return text;
}

// Tests call Start themselves instead of relying on SetUp, because they differ in configuration,
// environment, scenarios, user and binary.
class Scrape : public ::testing::Test {
protected:
    void Start(const std::string &maxRunJobs = "max_run_jobs: -1\n",
               std::map<std::string, std::string> env = {},
               const std::string &vnschedScenario = kData + "/vnsched.scenario",
               const std::string &vnlsScenario = kData + "/vnls.scenario", std::optional<uid_t> runAs = std::nullopt,
               const std::string &binary = "")
    {
        envDir_.Write("qel-exporter.yaml", maxRunJobs);
        daemons_ = std::make_unique<ClusterStandIns>(vnlsScenario, vnschedScenario);
        ASSERT_TRUE(daemons_->ready());
        for (const auto &[k, v] : daemons_->Environment(envDir_))
            env.emplace(k, v);
        env.emplace("SIM_SCENARIO", kData);
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort},
                                                  env, runAs, binary);
        // The exporter is given an address that leaves the port open, so the number is known only
        // once it listens. If none turns up, its error output is shown as the reason.
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();
    }

    // Members are destroyed in reverse order: the exporter goes first, then the daemons it talks
    // to, and the configuration directory last.
    TempDir envDir_;
    std::unique_ptr<ClusterStandIns> daemons_;
    int port_ = 0;
    std::unique_ptr<ExporterProcess> proc_;
};

TEST_F(Scrape, ServesTheJobGauges)
{
    Start();
    const HttpResponse r = HttpGet(port_, "/metrics");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, 200);
    // at() throws when the header is missing, which fails the test as surely as a wrong value.
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(qelLines(r.body), ReadFile(kData + "/expected.prom"));
    // The registry's own figures ride along.
    for (const char *name : {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
                             "process_max_fds ", "process_start_time_seconds ", "process_threads ",
                             "promhttp_metric_handler_requests_in_flight 1\n",
                             "promhttp_metric_handler_requests_total{code=\"200\"} 0\n"})
        EXPECT_NE(r.body.find(name), std::string::npos) << name;
    // The start-up line names the listen address.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The error output is polled, as the line need not have arrived by the time the scrape
            // is answered. It repeats the address as given on the command line, not the port that
            // was finally taken.
            return proc_->Stderr().find(std::string("Starting Server: ") + kAnyLoopbackPort + "\n") !=
                   std::string::npos;
        },
        10000))
        << proc_->Stderr();

    // A request is counted only once it is finished: the first scrape saw itself in flight and a
    // total of 0, and this one finds the first counted.
    const HttpResponse again = HttpGet(port_, "/metrics");
    EXPECT_NE(again.body.find("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"), std::string::npos);
}

TEST_F(Scrape, ServesTheClusterGauges)
{
    Start();
    const HttpResponse r = HttpGet(port_, "/metrics");
    ASSERT_EQ(r.status, 200) << proc_->Stderr();
    EXPECT_EQ(clusterLines(r.body), ReadFile(kData + "/expected_cluster.prom"));
    // clusterLines drops comment lines, so the HELP texts are checked against the full body.
    EXPECT_NE(r.body.find("# HELP qel_host_tmpgb Host /tmp free space(GB)\n"), std::string::npos);
    EXPECT_NE(r.body.find("# HELP qel_sharedfs_maxgb Shared File System Max Capacity(GB)\n"), std::string::npos);
    // The library is asked afresh on every scrape.
    EXPECT_EQ(clusterLines(HttpGet(port_, "/metrics").body), ReadFile(kData + "/expected_cluster.prom"));
    if (::geteuid() == 0) {  // an administrator asks without restriction
        EXPECT_NE(daemons_->SchedRequests().find(hostRequestHex(false, "root")), std::string::npos)
            << daemons_->SchedRequests();
    }
}

TEST_F(Scrape, CallerWhoIsNoAdministratorAsksForTheRestrictedView)
{
    // root is a cluster administrator and asks for every host without
    // restriction (ServesTheClusterGauges). Any other user is not one here,
    // so the library looks the administrators up and asks for the restricted
    // view; the scrape is the same. Switching users needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the exporter as uid 65534 needs root";
    // getpwuid returns storage that a later call may overwrite, so the name is copied out at once.
    // The machine must have an account with this uid.
    const passwd *pw = ::getpwuid(65534);
    ASSERT_NE(pw, nullptr);
    const std::string name = pw->pw_name;
    // The build and source trees may sit where that user cannot look, so
    // the exporter, the stand-in commands and their output go to a place
    // it can read.
    TempDir open;
    // Mode 0755 lets the other user enter and read both directories, while writing stays with the
    // owner.
    for (const std::string &dir : {open.path(), envDir_.path()})
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    namespace fs = std::filesystem;
    // The first element is spelled std::pair so that the list gets a type; the braces after it
    // convert to that type. copy_file carries over the attributes too, so the copied programs stay
    // executable.
    for (const auto &[from, to] : {std::pair{ExporterBinary(), "qel-exporter"}, {SimBinDir() + "/vjobs", "vjobs"},
                                   {SimBinDir() + "/vqueues", "vqueues"}, {kData + "/vjobs.out", "vjobs.out"},
                                   {kData + "/vqueues.out", "vqueues.out"}})
        fs::copy_file(from, open.path() + "/" + to);
    // Both variables are kept by Start's emplace. The copies come first in PATH, and SIM_SCENARIO
    // points at the copied output files instead of the source tree.
    const std::map<std::string, std::string> env = {{"PATH", open.path() + ":/usr/bin:/bin"},
                                                    {"SIM_SCENARIO", open.path()}};
    Start("max_run_jobs: -1\n", env, kData + "/vnsched.scenario", kData + "/vnls.scenario", 65534,
          open.path() + "/qel-exporter");
    const HttpResponse r = HttpGet(port_, "/metrics");
    ASSERT_EQ(r.status, 200) << proc_->Stderr();
    EXPECT_EQ(clusterLines(r.body), ReadFile(kData + "/expected_cluster.prom"));
    EXPECT_EQ(qelLines(r.body), ReadFile(kData + "/expected.prom"));
    const std::string requests = daemons_->SchedRequests();
    // Finding the restricted request is not enough: the unrestricted one under the same name must
    // be absent, or the exporter would have asked both ways.
    EXPECT_NE(requests.find(hostRequestHex(true, name)), std::string::npos) << requests;
    EXPECT_EQ(requests.find(hostRequestHex(false, name)), std::string::npos) << requests;
}

TEST_F(Scrape, NoSharedFileSystemGivesZeros)
{
    // The same cluster without its file system line.
    std::istringstream in(ReadFile(kData + "/vnls.scenario"));
    std::string line, withoutFs;
    // rfind with position 0 tests only the start of the line, so a line that has "fs " further on
    // is kept.
    while (std::getline(in, line))
        if (line.rfind("fs ", 0) != 0)
            withoutFs += line + "\n";
    TempDir scenario;
    scenario.Write("vnls.scenario", withoutFs);
    Start("", {}, kData + "/vnsched.scenario", scenario.path() + "/vnls.scenario");
    const HttpResponse r = HttpGet(port_, "/metrics");
    ASSERT_EQ(r.status, 200) << proc_->Stderr();
    // The leading newline ties the match to the start of a line, so HELP and TYPE lines cannot
    // satisfy it. The slot total below shows that the rest of the cluster was still read.
    EXPECT_NE(r.body.find("\nqel_sharedfs_maxgb 0\n"), std::string::npos);
    EXPECT_NE(r.body.find("\nqel_sharedfs_usedgb 0\n"), std::string::npos);
    EXPECT_NE(r.body.find("\nqel_cluster_maxslots 28\n"), std::string::npos);
}

TEST_F(Scrape, ClusterOfManyHostsIsJoinedWhole)
{
    // Hundreds of hosts, the information daemon listing them in the other
    // order: every host is shown with its own figures and every one counts
    // in the sums, on the first scrape and the next.
    constexpr int kHosts = 600;
    std::ostringstream sched, ls;
    sched << "hosts 0 0";
    ls << "cluster big\nmaster ip-127-0-0-1\nmanager root\nmodel x86_64 1.0\n";
    double maxslots = 0, nclosed = 0;
    for (int i = 0; i < kHosts; ++i) {
        // Slots run from 1 to 8 and start over, so 600 hosts make 75 rounds of 36, or 2700 in all.
        // Every fifth host is closed, and those 120 hosts hold 540 slots.
        const int slots = i % 8 + 1;
        // The 150 hosts whose number divides by 4 get gpu=2 here and an 8 in the other scenario.
        // The expected totals follow as 150 * 8 = 1200 and 150 * (8 - 2) = 900.
        sched << " h" << i << ",maxJobs=" << slots << (i % 4 == 0 ? ",gpu=2" : "") << (i % 5 == 0 ? ",status=0x800" : "");
        maxslots += slots;
        nclosed += i % 5 == 0 ? slots : 0;
    }
    sched << "\n";
    // Counting down puts the hosts in the opposite order to the scheduler's list, so matching them
    // by position would give a host another one's figures.
    for (int i = kHosts - 1; i >= 0; --i)
        ls << "host h" << i << " linux " << (i == 596 ? "arm" : "x86_64") << " 64 262144 8192 0 li=0,0,0,0,0,0,0,0,0,0,0,"
           << (i % 4 == 0 ? 8 : 0) << ",0\n";
    TempDir scenario;
    scenario.Write("vnsched.scenario", sched.str());
    scenario.Write("vnls.scenario", ls.str());
    Start("", {}, scenario.path() + "/vnsched.scenario", scenario.path() + "/vnls.scenario");
    // The second pass would show sums that keep growing or hosts left over from the first.
    for (int scrape = 0; scrape < 2; ++scrape) {
        const HttpResponse r = HttpGet(port_, "/metrics");
        ASSERT_EQ(r.status, 200) << proc_->Stderr();
        std::istringstream in(r.body);
        int hosts = 0;
        // The comparison adds 1 for each sample line. Comment lines begin with # and are not
        // counted.
        for (std::string line; std::getline(in, line);)
            hosts += line.rfind("qel_host_maxslots{", 0) == 0;
        EXPECT_EQ(hosts, kHosts);
        // The single hosts follow from the loops: h596 is the only arm host and has 8 GPUs, 262144
        // / 1024 gives h599 its 256, and h0 has one slot and is closed because 0 divides by 5.
        for (const std::string &line :
             {"qel_cluster_maxslots " + std::to_string(static_cast<int>(maxslots)),
              "qel_cluster_nclosed " + std::to_string(static_cast<int>(nclosed)), std::string("qel_cluster_maxgpus 1200"),
              std::string("qel_cluster_usedgpus 900"),
              std::string("qel_host_maxgpus{host=\"h596\",model=\"arm\",status=\"ok\"} 8"),
              std::string("qel_host_maxmemgb{host=\"h599\",model=\"x86_64\",status=\"ok\"} 256"),
              std::string("qel_host_maxslots{host=\"h0\",model=\"x86_64\",status=\"closed\"} 1")})
            EXPECT_NE(r.body.find("\n" + line + "\n"), std::string::npos) << line;
    }
}

TEST_F(Scrape, SchedulerErrorEndsTheProcessWithoutAnswer)
{
    TempDir scenario;
    // The scenario holds nothing but an error reply. Start still succeeds, because the scheduler's
    // answer matters only once a scrape asks for it.
    scenario.Write("vnsched.scenario", "reply 47\n");
    Start("", {}, scenario.path() + "/vnsched.scenario");
    EXPECT_FALSE(HttpGet(port_, "/metrics").answered);
    EXPECT_EQ(proc_->WaitExit(), 1);
    // The pattern begins with a newline, so the dated message must start a line of its own after
    // earlier output.
    EXPECT_TRUE(std::regex_search(proc_->Stderr(),
                                  std::regex("\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                             "Cluster Collector cannot talk to QEL: VNSCHED internal error\n")))
        << proc_->Stderr();
}

TEST_F(Scrape, GzipWhenAccepted)
{
    Start();
    const HttpResponse r = HttpGet(port_, "/metrics", {"Accept-Encoding: gzip"});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(qelLines(Gunzip(r.body)), ReadFile(kData + "/expected.prom"));
    // In HTTP a weight of q=0 means "not acceptable", so finding the word gzip in the header is
    // not enough to compress.
    const HttpResponse plain = HttpGet(port_, "/metrics", {"Accept-Encoding: gzip;q=0, identity"});
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
}

TEST_F(Scrape, OldClientsGetTheBodyWithItsLength)
{
    // The answer is made whole once and shared, so HTTP/1.1 and HTTP/1.0
    // clients alike get it with its length, and the same text.
    Start();
    const HttpResponse current = HttpGet(port_, "/metrics");
    ASSERT_EQ(current.status, 200);
    EXPECT_EQ(current.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(current.headers.at("content-length"), std::to_string(current.body.size()));
    // HTTP/1.0 has no chunked transfer coding, so without a length the client could only tell the
    // end of the body by the closed connection.
    const HttpResponse whole = HttpGet(port_, "/metrics", {}, "HTTP/1.0");
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(whole.headers.at("content-length"), std::to_string(whole.body.size()));
    // The two bodies are separate scrapes whose process figures may differ, so each length is
    // checked against its own body and only the job lines against each other.
    EXPECT_EQ(qelLines(whole.body), qelLines(current.body));
    EXPECT_EQ(qelLines(current.body), ReadFile(kData + "/expected.prom"));
}

TEST_F(Scrape, OtherPathsAndDebugVars)
{
    Start();
    EXPECT_EQ(HttpGet(port_, "/").status, 404);
    // The path has to match as a whole: a longer path that begins with /metrics is not served.
    EXPECT_EQ(HttpGet(port_, "/metrics/extra").status, 404);
    const HttpResponse vars = HttpGet(port_, "/debug/vars");
    EXPECT_EQ(vars.status, 200);
    EXPECT_EQ(vars.headers.at("content-type"), "application/json; charset=utf-8");
    // The expected text stops after the host part of the address, just before the port.
    EXPECT_NE(vars.body.find("\"cmdline\": [\"" + ExporterBinary() + "\", \"-l\", \"127.0.0.1:"), std::string::npos);
    EXPECT_NE(vars.body.find("\"memstats\": {"), std::string::npos);
}

TEST_F(Scrape, PerJobGaugesOffByDefault)
{
    // An empty configuration replaces the max_run_jobs: -1 that the other job tests use.
    Start("");
    const std::string body = HttpGet(port_, "/metrics").body;
    // The bare name would also match HELP and TYPE lines, so the family must be missing
    // altogether. The count of running jobs below shows that the job collector did run.
    EXPECT_EQ(body.find("qel_job_cpusec"), std::string::npos);
    EXPECT_NE(body.find("qel_job_nrun 1\n"), std::string::npos);
}

TEST_F(Scrape, OverlappingScrapesBothComplete)
{
    Start();
    std::vector<std::future<HttpResponse>> scrapes;
    // Without launch::async the library may put each call off until get(), and the scrapes would
    // then run one after another. Futures made this way also wait for their thread when destroyed,
    // so no request outlives the fixture.
    for (int i = 0; i < 4; ++i)
        scrapes.push_back(std::async(std::launch::async, [&] { return HttpGet(port_, "/metrics"); }));
    for (auto &f : scrapes) {
        const HttpResponse r = f.get();
        EXPECT_EQ(r.status, 200) << proc_->Stderr();
        EXPECT_EQ(qelLines(r.body), ReadFile(kData + "/expected.prom"));
        EXPECT_EQ(clusterLines(r.body), ReadFile(kData + "/expected_cluster.prom"));
    }
}

TEST_F(Scrape, FailingVqueuesEndsTheProcessWithoutAnswer)
{
    Start("max_run_jobs: -1\n", {{"SIM_VQUEUES_EXIT", "3"}});
    const HttpResponse r = HttpGet(port_, "/metrics");
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(proc_->WaitExit(), 1);
    EXPECT_TRUE(std::regex_search(proc_->Stderr(),
                                  std::regex("\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*exit status 3")))
        << proc_->Stderr();
}

TEST_F(Scrape, MissingCommandEndsTheProcess)
{
    TempDir empty;
    Start("", {{"PATH", empty.path()}});
    EXPECT_FALSE(HttpGet(port_, "/metrics").answered);
    EXPECT_EQ(proc_->WaitExit(), 1);
    EXPECT_NE(proc_->Stderr().find("vjobs"), std::string::npos);
}

TEST(ExporterStart, PortInUseGivesFatalLine)
{
    TempDir dir;
    ExporterProcess first({"-l", kAnyLoopbackPort}, {{"VN_ENVDIR", dir.path()}});
    // The first exporter must already be listening before the second asks for its port. It stays
    // alive to the end of the test, so the port remains taken.
    const int port = first.ListeningPort();
    ASSERT_GT(port, 0) << first.Stderr();
    ExporterProcess second({"-l", "127.0.0.1:" + std::to_string(port)}, {{"VN_ENVDIR", dir.path()}});
    EXPECT_EQ(second.WaitExit(), 1);
    const std::string err = second.Stderr();
    const size_t start = err.find("Starting Server: 127.0.0.1:" + std::to_string(port));
    const size_t fatal = err.find("FATAL");
    // Both positions are checked before they are compared: a missing FATAL would give npos, the
    // largest size_t, and the order check would then pass.
    ASSERT_NE(start, std::string::npos) << err;
    ASSERT_NE(fatal, std::string::npos) << err;
    EXPECT_LT(start, fatal);
}

TEST(ExporterStart, BadFlagExitsTwoWithUsage)
{
    // No daemons and no environment are set up, so the flag must be refused before either is
    // needed. Exit code 2 tells a usage error from the 1 of the run-time failures above.
    ExporterProcess p({"-port", "1"}, {});
    EXPECT_EQ(p.WaitExit(), 2);
    EXPECT_NE(p.Stderr().find("flag provided but not defined: -port"), std::string::npos);
    EXPECT_NE(p.Stderr().find("The address and port to listen: [address]:port"), std::string::npos);
}

}  // namespace
}  // namespace qel::test

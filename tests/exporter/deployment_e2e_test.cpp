// The built exporter started the ways a wrong deployment starts it: closed
// standard descriptors, configuration it cannot read, a user the system does
// not know, a command that fails. What it says must name what is wrong.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

std::string descriptorTarget(pid_t pid, int fd)
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

// Each standard descriptor the exporter is started without is /dev/null once
// it listens: neither the listening socket nor an event descriptor took it.
// With 2 open, the log still reaches it.
TEST(ExporterStart, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
    struct Case {
        const char *name;
        const char *redirections;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"input", "0<&-", {0}},
        {"input and output", "0<&- 1>&-", {0, 1}},
        {"all three", "0<&- 1>&- 2>&-", {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir envDir;
        // The shell closes them and then becomes the exporter.
        ExporterProcess p({"-c", std::string("exec \"$0\" \"$@\" ") + c.redirections, ExporterBinary(), "-l",
                           kAnyLoopbackPort},
                          {{"VN_ENVDIR", envDir.path()}}, std::nullopt, "/bin/sh");
        ASSERT_GT(p.ListeningPort(), 0) << p.Stderr();
        for (int fd : c.closed)
            EXPECT_EQ(descriptorTarget(p.pid(), fd), "/dev/null") << "descriptor " << fd;
        if (std::find(c.closed.begin(), c.closed.end(), 2) == c.closed.end()) {
            EXPECT_NE(p.Stderr().find("Starting Server"), std::string::npos) << p.Stderr();
        }
    }
}

// The exporter with the stand-in daemons and commands of the sample cluster.
class Deployment : public ::testing::Test {
protected:
    void Start(std::map<std::string, std::string> env, std::optional<uid_t> runAs = std::nullopt,
               const std::string &binary = "")
    {
        daemons_ = std::make_unique<ClusterStandIns>(kData + "/vnls.scenario", kData + "/vnsched.scenario");
        ASSERT_TRUE(daemons_->ready());
        for (const auto &[k, v] : daemons_->Environment(*envDir_))
            env.emplace(k, v);
        env.emplace("SIM_SCENARIO", kData);
        proc_ = std::make_unique<ExporterProcess>(std::vector<std::string>{"-l", kAnyLoopbackPort}, env, runAs,
                                                  binary);
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();
    }

    // Starts the stand-ins of the sample cluster with its master named master
    // (empty: the sample's), their scenario written to dir, and the exporter
    // under unshare in the namespaces that flags ask for, once the shell
    // command setup has run there with setupArgs as $1, $2 ...
    void StartInNamespaces(const TempDir &dir, const std::string &master, std::vector<std::string> flags,
                           const std::string &setup, const std::vector<std::string> &setupArgs)
    {
        std::istringstream in(ReadFile(kData + "/vnls.scenario"));
        std::string scenario;
        for (std::string line; std::getline(in, line);)
            scenario += (!master.empty() && line.rfind("master ", 0) == 0 ? "master " + master : line) + "\n";
        dir.Write("vnls.scenario", scenario);
        daemons_ = std::make_unique<ClusterStandIns>(dir.path() + "/vnls.scenario", kData + "/vnsched.scenario");
        ASSERT_TRUE(daemons_->ready());
        std::map<std::string, std::string> env = daemons_->Environment(*envDir_);
        env.emplace("SIM_SCENARIO", kData);
        std::vector<std::string> args = std::move(flags);
        args.insert(args.end(), {"sh", "-c",
                                 setup + " && shift " + std::to_string(setupArgs.size()) + " && exec \"$0\" \"$@\"",
                                 ExporterBinary()});
        args.insert(args.end(), setupArgs.begin(), setupArgs.end());
        args.insert(args.end(), {"-l", kAnyLoopbackPort});
        proc_ = std::make_unique<ExporterProcess>(args, env, std::nullopt, "/usr/bin/unshare");
        port_ = proc_->ListeningPort();
        ASSERT_GT(port_, 0) << proc_->Stderr();
    }

    // Starts as StartInNamespaces does, in mount and host-name namespaces
    // where /etc/FILE (nsswitch.conf or resolv.conf) holds contents and the
    // host name is hostName (null: the machine's, which the namespace starts
    // with and the machine's hosts file holds), with a fresh configuration
    // folder.
    void StartWithNameService(const TempDir &dir, const std::string &file, const std::string &contents,
                              const char *master, const char *hostName)
    {
        dir.Write(file, contents);
        envDir_ = std::make_unique<TempDir>();
        char own[256] = {};
        ASSERT_EQ(::gethostname(own, sizeof own - 1), 0);
        ASSERT_NO_FATAL_FAILURE(StartInNamespaces(dir, master != nullptr ? master : "", {"--mount", "--uts"},
                                                  "mount --bind \"$1\" /etc/" + file + " && hostname \"$2\"",
                                                  {dir.path() + "/" + file, hostName != nullptr ? hostName : own}));
    }

    std::unique_ptr<TempDir> envDir_ = std::make_unique<TempDir>();
    std::unique_ptr<ClusterStandIns> daemons_;
    int port_ = 0;
    std::unique_ptr<ExporterProcess> proc_;
};

// A configuration file that exists but cannot be read (a directory in its
// place), or not even opened (a link to itself: no user opens it, root
// included), is taken as missing and named with its error: the settings file
// by the exporter (no per-job gauges then), the cluster's hosts file and the
// library's parameter file by the library's log. A missing settings file is
// optional and says nothing.
TEST_F(Deployment, UnreadableConfigurationFileIsNamed)
{
    enum class Put { Nothing, Directory, LinkToItself };
    struct Case {
        const char *file;
        Put put;
        const char *warning;  // %s for the path; null: the path is never logged
    };
    const Case cases[] = {
        {"qel-exporter.yaml", Put::Nothing, nullptr},
        {"qel-exporter.yaml", Put::Directory, "%s: cannot be read: Is a directory"},
        {"qel-exporter.yaml", Put::LinkToItself, "%s: cannot be read: Too many levels of symbolic links"},
        {"hosts", Put::Directory, "%s is not a regular file"},
        {"hosts", Put::LinkToItself, "cannot read %s: Too many levels of symbolic links"},
        // Read before the library's log is open: the line waits for it.
        {"vn.conf", Put::Directory, "cannot read %s: Is a directory; the defaults apply"},
        {"vn.conf", Put::LinkToItself, "cannot read %s: Too many levels of symbolic links; the defaults apply"},
    };
    const auto put = [](const std::string &path, Put what) {
        if (what == Put::Directory) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        if (what == Put::LinkToItself) {
            ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " put " + std::to_string(static_cast<int>(c.put)));
        envDir_ = std::make_unique<TempDir>();
        const std::string path = envDir_->path() + "/" + c.file;
        const bool settings = std::string(c.file) == "qel-exporter.yaml";
        if (!settings)
            envDir_->Write("qel-exporter.yaml", "max_run_jobs: -1\n");
        // The hosts file is written with the daemons' ports and read at the
        // first scrape.
        const bool written = std::string(c.file) == "hosts" || std::string(c.file) == "vn.conf";
        if (!written) {
            ASSERT_NO_FATAL_FAILURE(put(path, c.put));
        }
        Start({});
        if (written) {
            std::filesystem::remove(path);
            ASSERT_NO_FATAL_FAILURE(put(path, c.put));
        }
        const HttpResponse r = HttpGet(port_, "/metrics");
        if (settings) {
            ASSERT_EQ(r.status, 200) << proc_->Stderr();
            EXPECT_EQ(r.body.find("qel_job_cpusec{"), std::string::npos);
            EXPECT_NE(r.body.find("qel_cat_nrun{"), std::string::npos);
        }
        if (c.warning != nullptr) {
            std::string line = c.warning;
            line.replace(line.find("%s"), 2, path);
            // The log is written by a thread of its own: wait for the line.
            EXPECT_TRUE(WaitUntil([&] { return proc_->Stderr().find(line) != std::string::npos; }, 30000))
                << proc_->Stderr();
        } else {
            const std::string err = proc_->Stderr();
            EXPECT_EQ(err.find(path), std::string::npos) << err;
        }
        proc_.reset();
        daemons_.reset();
    }
}

// A user id the password database does not know.
std::optional<uid_t> uidWithoutEntry()
{
    for (uid_t uid = 54321; uid < 54421; ++uid)
        if (::getpwuid(uid) == nullptr)
            return uid;
    return std::nullopt;
}

// The fatal line keeps its words; the line before it names what failed.
TEST_F(Deployment, FatalFailureIsNamedOnTheLineBefore)
{
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        bool unknownUser;
        std::string named;  // the line before the fatal one, after its date
        std::string fatal;
    };
    const std::vector<Case> cases = {
        {"failing vqueues", {{"SIM_VQUEUES_EXIT", "3"}}, false, "Command failed: vqueues", "exit status 3"},
        {"user id without an entry", {}, true, "No password entry for user id ",
         "Cluster Collector cannot talk to QEL: No user is defined in the system"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> env = c.env;
        std::optional<uid_t> runAs;
        std::string binary;
        TempDir open;
        std::string named = c.named;
        if (c.unknownUser) {
            // Switching users needs root.
            if (::geteuid() != 0)
                continue;
            runAs = uidWithoutEntry();
            ASSERT_TRUE(runAs.has_value());
            named += std::to_string(*runAs);
            // The build and source trees may sit where that user cannot
            // look: the exporter, the stand-in commands and their output go
            // where it can read.
            envDir_ = std::make_unique<TempDir>();
            for (const std::string &dir : {open.path(), envDir_->path()})
                ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
            namespace fs = std::filesystem;
            for (const auto &[from, to] :
                 {std::pair{ExporterBinary(), "qel-exporter"}, {SimBinDir() + "/vjobs", "vjobs"},
                  {SimBinDir() + "/vqueues", "vqueues"}, {kData + "/vjobs.out", "vjobs.out"},
                  {kData + "/vqueues.out", "vqueues.out"}})
                fs::copy_file(from, open.path() + "/" + to);
            env = {{"PATH", open.path() + ":/usr/bin:/bin"}, {"SIM_SCENARIO", open.path()}};
            binary = open.path() + "/qel-exporter";
        }
        Start(env, runAs, binary);
        EXPECT_FALSE(HttpGet(port_, "/metrics").answered);
        EXPECT_EQ(proc_->WaitExit(), 1);
        const std::string err = proc_->Stderr();
        const size_t at = err.find(" " + named);
        ASSERT_NE(at, std::string::npos) << err;
        const size_t eol = err.find('\n', at);
        ASSERT_NE(eol, std::string::npos) << err;
        // The next line is the fatal one, with its own date and time.
        const size_t next = err.find('\n', eol + 1);
        EXPECT_NE(err.substr(eol + 1, next - eol - 1).find(" " + c.fatal), std::string::npos) << err;
        proc_.reset();
        daemons_.reset();
    }
}

// A name server on a loopback address of its own at port 53 (binding it
// needs root). It holds every question until the test releases it, then
// answers each question for an address with 127.0.0.1 (and any other
// question with none), as an overloaded server answers late; or it never
// answers at all.
class NameServer {
public:
    NameServer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // An address of 127/8 that other tests running beside this one are
        // unlikely to pick.
        for (int i = 0; fd_ >= 0 && i < 64 && address_.empty(); ++i) {
            const unsigned n = static_cast<unsigned>(::getpid()) + static_cast<unsigned>(i) * 7919u;
            const std::string text = "127." + std::to_string(53 + n % 200) + "." + std::to_string(n / 200 % 250 + 1) +
                                     "." + std::to_string(n / 50000 % 250 + 1);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(53);
            ::inet_pton(AF_INET, text.c_str(), &sa.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
                address_ = text;
        }
        if (!address_.empty() && ::pipe2(wake_, O_CLOEXEC) == 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~NameServer()
    {
        if (thread_.joinable()) {
            ::close(wake_[1]);
            thread_.join();
            ::close(wake_[0]);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    NameServer(const NameServer &) = delete;
    NameServer &operator=(const NameServer &) = delete;
    // Empty when no address could be had.
    const std::string &address() const { return address_; }
    // Answers what it holds and, from now on, every question at once.
    void Release()
    {
        std::lock_guard lock(mu_);
        released_ = true;
        for (const Question &q : held_)
            answer(q);
        held_.clear();
    }
    // Questions for an address taken so far, and answers sent.
    int AddressQuestions() const
    {
        std::lock_guard lock(mu_);
        return addressQuestions_;
    }
    int Answered() const
    {
        std::lock_guard lock(mu_);
        return answered_;
    }

private:
    struct Question {
        std::string bytes;
        sockaddr_in from;
    };

    void serve()
    {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 || p[1].revents != 0)
                return;
            char buf[512];
            Question q{};
            socklen_t len = sizeof q.from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&q.from), &len);
            if (n < 12)
                continue;
            q.bytes.assign(buf, static_cast<size_t>(n));
            std::lock_guard lock(mu_);
            if (questionType(q.bytes) == 1)
                ++addressQuestions_;
            if (released_)
                answer(q);
            else
                held_.push_back(q);
        }
    }

    // The type of the one question, 0 when it cannot be read.
    static int questionType(const std::string &m)
    {
        size_t at = 12;
        while (at < m.size() && m[at] != 0)
            at += 1 + static_cast<unsigned char>(m[at]);
        if (at + 5 > m.size())
            return 0;
        return static_cast<unsigned char>(m[at + 1]) << 8 | static_cast<unsigned char>(m[at + 2]);
    }

    void answer(const Question &q)
    {
        const int type = questionType(q.bytes);
        if (type == 0)
            return;
        size_t end = 12;
        while (q.bytes[end] != 0)
            end += 1 + static_cast<unsigned char>(q.bytes[end]);
        end += 5;
        std::string reply = q.bytes.substr(0, end);
        // A response, recursion desired and available, no error; one
        // question, one answer for an address question.
        reply[2] = static_cast<char>(0x81);
        reply[3] = static_cast<char>(0x80);
        reply.replace(4, 8, std::string("\0\1\0\0\0\0\0\0", 8));
        if (type == 1) {
            reply[7] = 1;
            reply += std::string("\xc0\x0c\0\1\0\1\0\0\0\x3c\0\4\x7f\0\0\1", 16);
        }
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&q.from), sizeof q.from);
        ++answered_;
    }

    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::string address_;
    std::thread thread_;
    mutable std::mutex mu_;
    bool released_ = false;
    std::vector<Question> held_;
    int addressQuestions_ = 0, answered_ = 0;
};

// A name in no hosts file, whose one name server answers far later than the
// scrape's deadline: the master's, or the exporter's own host name. The
// look-up ends at the scrape's deadline, which costs that scrape a 503 that
// names the name; the exporter serves on. The question goes on: once the
// server answers, the next scrape is served with that answer, without a
// second question. The exporter runs in mount and host-name namespaces of
// its own, where its resolver's configuration and its host name are
// replaced.
TEST_F(Deployment, NameAnsweredPastTheDeadlineCostsThatScrapeAndServesTheNext)
{
    if (std::system("unshare --mount --uts true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount and host-name namespaces to be had here";
    struct Case {
        const char *what;
        const char *master;    // null: the sample cluster's
        const char *hostName;  // null: the machine's
        const char *named;
    };
    const Case cases[] = {
        {"master", "latemaster", nullptr, "latemaster"},
        {"own host name", nullptr, "lateownhost", "lateownhost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NameServer server;
        if (server.address().empty())
            GTEST_SKIP() << "no loopback address at port 53 to be had here";
        TempDir dir;
        // Thirty seconds a try, five tries: 150 s before the resolver gives
        // up, far past every scrape here.
        ASSERT_NO_FATAL_FAILURE(StartWithNameService(
            dir, "resolv.conf", "nameserver " + server.address() + "\noptions timeout:30 attempts:5\n", c.master,
            c.hostName));
        const std::vector<std::string> header = {"X-Prometheus-Scrape-Timeout-Seconds: 3"};
        const HttpResponse cut = HttpGet(port_, "/metrics", header, "HTTP/1.1", 60000);
        ASSERT_TRUE(cut.answered) << proc_->Stderr();
        EXPECT_EQ(cut.status, 503) << cut.body;
        const std::string said = std::string("Cluster Collector: the scrape's deadline passed while waiting for "
                                             "the name service's answer for ") + c.named + "\n";
        EXPECT_EQ(cut.body, said);
        // Logged once; the log is written behind the answer.
        EXPECT_TRUE(WaitUntil([&] { return TimesSaid(proc_->Stderr(), " " + said) >= 1; }, 60000));
        EXPECT_EQ(TimesSaid(proc_->Stderr(), " " + said), 1u) << proc_->Stderr();
        EXPECT_EQ(server.AddressQuestions(), 1);

        server.Release();
        ASSERT_TRUE(WaitUntil([&] { return server.Answered() >= 1; }, 60000));
        const HttpResponse next = HttpGet(port_, "/metrics", header, "HTTP/1.1", 60000);
        ASSERT_TRUE(next.answered) << proc_->Stderr();
        EXPECT_EQ(next.status, 200) << next.body << proc_->Stderr();
        EXPECT_NE(next.body.find("\nqel_cluster_nrun "), std::string::npos) << next.body;
        // The late answer served the next scrape: the name was not asked again.
        EXPECT_EQ(server.AddressQuestions(), 1);
        EXPECT_FALSE(proc_->WaitExit(0).has_value()) << proc_->Stderr();
        proc_.reset();
        daemons_.reset();
    }
}

// A name the name service does not give, and says so at once: one that no
// source knows (names come from the hosts files alone), or one no name
// server can be asked for (the resolver gives up at once, on its own terms):
// the master's, or the exporter's own host name. Either is the failure of
// the scheduler call, and fatal; the scheduler's words name no host, the
// line before them does, and says which.
TEST_F(Deployment, NameNotGivenIsNamedOnTheLineBefore)
{
    if (std::system("unshare --mount --uts true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount and host-name namespaces to be had here";
    const std::string filesOnly = "passwd: files\ngroup: files\nhosts: files\n",
                      // Nothing listens there: every question is refused at once.
                      noServer = "nameserver 127.255.255.254\noptions timeout:30 attempts:1\n";
    struct Case {
        const char *what;
        const char *master;    // null: the sample cluster's
        const char *hostName;  // null: the machine's
        std::string file, contents;
        std::string named;     // the line before the fatal one, after its time
    };
    const Case cases[] = {
        {"unknown master", "nosuchmaster", nullptr, "nsswitch.conf", filesOnly,
         "Host name cannot be resolved: nosuchmaster"},
        {"unknown own host name", nullptr, "nosuchownhost", "nsswitch.conf", filesOnly,
         "Host name cannot be resolved: nosuchownhost"},
        {"master, no name server", "unreachedmaster", nullptr, "resolv.conf", noServer,
         "Host name lookup timed out: unreachedmaster"},
        {"own host name, no name server", nullptr, "unreachedownhost", "resolv.conf", noServer,
         "Host name lookup timed out: unreachedownhost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(StartWithNameService(dir, c.file, c.contents, c.master, c.hostName));
        HttpGet(port_, "/metrics", {"X-Prometheus-Scrape-Timeout-Seconds: 60"}, "HTTP/1.1", 60000);
        EXPECT_EQ(proc_->WaitExit(60000), 1);
        const std::string err = proc_->Stderr();
        const std::string named = " " + c.named + "\n";
        const size_t at = err.find(named);
        ASSERT_NE(at, std::string::npos) << err;
        // The next line is the fatal one, whose words come from the call that
        // failed.
        const size_t next = err.find('\n', at + named.size());
        EXPECT_NE(err.substr(at + named.size(), next - at - named.size())
                      .find(" Cluster Collector cannot talk to QEL: "),
                  std::string::npos)
            << err;
        proc_.reset();
        daemons_.reset();
    }
}

}  // namespace
}  // namespace qel::test

// Converting a loaded vn.yaml into batch records: 10,000 hosts, 1,000 host
// groups of 10 hosts, 2,000 users, 200 user groups of 10 users and 500 queues
// with limits and thresholds, in the store's order (parameters, users, hosts,
// queues). Every conversion starts from empty parameters, users and hosts, as
// the first one of a daemon does; the queues are made by the first conversion
// and every later one applies all their keys again (a conversion never adds
// queues to a result that exists). Before the timing, the same cluster
// written as text files and read by the text readers must give the same
// records, field by field, or the benchmark fails with the first difference.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "conf/support/batchrecords.h"
#include "core/support/fakeresolver.h"
#include "conf/support/yamlcaller.h"
#include "vorn/batchconf.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/hostcache.h"
#include "vorn/yamlconf.h"

namespace {

constexpr int HOSTS = 10000;
constexpr int HOST_GROUPS = 1000;
constexpr int USERS = 2000;
constexpr int USER_GROUPS = 200;
constexpr int QUEUES = 500;

std::string hostName(int i) { return "node" + std::to_string(100000 + i); }

// withAdmins gives every queue an administrator, whom the conversion looks
// up in the system's user database.
std::string vnYaml(bool withAdmins)
{
    std::string text = "cluster:\n  name: c1\n  administrators: [vadmin]\n  hosts:\n";
    for (int h = 0; h < HOSTS; ++h)
        text += "    - name: " + hostName(h) + "\n";
    text += "queues:\n";
    for (int q = 0; q < QUEUES; ++q)
        text += "  - name: q" + std::to_string(q) + "\n    priority: " + std::to_string(q % 100 + 1) +
                "\n    users: ug" + std::to_string(q % USER_GROUPS) + " root" +
                "\n    hosts: hg" + std::to_string(q % HOST_GROUPS) + "\n    maxslots: '100'\n"
                "    usermaxslots: '8'\n    runlimit: 60 600\n    memlimit: 1000 2000\n"
                "    slotreservetime: '10'\n    job_idle: 0.5 10\n    stop_action: chkpnt\n" +
                std::string(withAdmins ? "    administrators: root\n" : "") + "    thresholds: ['r1m 2/4 (1-5)8:00-18:00 1/2 default', 'ut 0.5/0.9']\n";
    text += "general:\n  default_queue: q0\n  sched_interval: 5\n  max_jobid: '9999999'\n"
            "  job_fail_close_host: 3 10 1\n  cgroup: cpu mem\n";
    text += "hostgroups:\n";
    const int perHostGroup = HOSTS / HOST_GROUPS;
    for (int g = 0; g < HOST_GROUPS; ++g) {
        text += "  - name: hg" + std::to_string(g) + "\n    members:";
        for (int m = 0; m < perHostGroup; ++m)
            text += " " + hostName(g * perHostGroup + m);
        text += "\n";
    }
    text += "usergroups:\n";
    const int perUserGroup = USERS / USER_GROUPS;
    for (int g = 0; g < USER_GROUPS; ++g) {
        text += "  - name: ug" + std::to_string(g) + "\n    usermaxslots: '4'\n    members:";
        for (int m = 0; m < perUserGroup; ++m)
            text += " u" + std::to_string(g * perUserGroup + m);
        text += "\n";
    }
    text += "users:\n";
    for (int u = 0; u < USERS; ++u)
        text += "  - name: u" + std::to_string(u) + "\n    maxslots: '" + std::to_string(u % 50 + 1) + "'\n";
    return text;
}

// The same cluster as text files: the parameters that the YAML general
// section sets or always applies (the conversions start from parameters a text read left, so
// the text reader's defaults stand for the rest), a group line per user group (whose limit
// every member overrides with a line of its own), the hosts with their
// groups, and the queues. A YAML queue takes the general job accept interval;
// its reservation minutes are scheduling intervals of 5 s in the text file.
struct TextFiles {
    std::string params = "Begin Parameters\nDEFAULT_QUEUE = q0\nSCHED_SLEEP_TIME = 5\nMAX_JOBID = 9999999\n"
                         "JOB_ACCEPT_INTERVAL = 0\nEnd Parameters\n";
    std::string users;
    std::string hosts;
    std::string queues;
};

TextFiles textFiles(bool withAdmins)
{
    TextFiles files;
    files.users = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n";
    const int perUserGroup = USERS / USER_GROUPS;
    for (int g = 0; g < USER_GROUPS; ++g) {
        files.users += "ug" + std::to_string(g) + " (";
        for (int m = 0; m < perUserGroup; ++m)
            files.users += (m > 0 ? " u" : "u") + std::to_string(g * perUserGroup + m);
        files.users += ")\n";
    }
    files.users += "End UserGroup\nBegin User\nUSER_NAME MAX_JOBS\n";
    for (int g = 0; g < USER_GROUPS; ++g)
        files.users += "ug" + std::to_string(g) + " 4\n";
    for (int u = 0; u < USERS; ++u)
        files.users += "u" + std::to_string(u) + " " + std::to_string(u % 50 + 1) + "\n";
    files.users += "End User\n";

    files.hosts = "Begin Host\nHOST_NAME MXJ\n";
    for (int h = 0; h < HOSTS; ++h)
        files.hosts += hostName(h) + " -\n";
    files.hosts += "End Host\nBegin HostGroup\nGROUP_NAME GROUP_MEMBER\n";
    const int perHostGroup = HOSTS / HOST_GROUPS;
    for (int g = 0; g < HOST_GROUPS; ++g) {
        files.hosts += "hg" + std::to_string(g) + " (";
        for (int m = 0; m < perHostGroup; ++m)
            files.hosts += (m > 0 ? " " : "") + hostName(g * perHostGroup + m);
        files.hosts += ")\n";
    }
    files.hosts += "End HostGroup\n";

    for (int q = 0; q < QUEUES; ++q)
        files.queues += "Begin Queue\nQUEUE_NAME = q" + std::to_string(q) + "\nPRIORITY = " + std::to_string(q % 100 + 1) +
                        "\nUSERS = ug" + std::to_string(q % USER_GROUPS) + " root\nHOSTS = hg" +
                        std::to_string(q % HOST_GROUPS) +
                        "\nQJOB_LIMIT = 100\nUJOB_LIMIT = 8\nRUNLIMIT = 60 600\nMEMLIMIT = 1000 2000\n"
                        "SLOT_MEMORY_RESERVE = MAX_RESERVE_TIME[120]\nJOB_CONTROLS = SUSPEND[CHKPNT]\n"
                        "JOB_ACCEPT_INTERVAL = 0\n" +
                        std::string(withAdmins ? "ADMINISTRATORS = root\n" : "") + "r1m = 1/2\nut = 0.5/0.9\nEnd Queue\n";
    return files;
}

// The configuration directory with the two generated vn.yaml (in "plain"
// and "admins") beside their text files, and the empty files whose text
// reads empty the store between conversions.
struct Setup {
    std::filesystem::path dir;
    lsConf *emptyParams = nullptr;
    lsConf *emptyUsers = nullptr;
    lsConf *emptyHosts = nullptr;
    vnInfo *info = nullptr;
    // The text reader looks every host up: the names are answered here, so
    // no query leaves the process.
    vorn::test::FakeResolver resolver;

    Setup()
    {
        for (int h = 0; h < HOSTS; ++h)
            resolver.add(hostName(h), hostName(h), "127.1." + std::to_string(h / 256) + "." + std::to_string(h % 256));
        std::string pattern = (std::filesystem::temp_directory_path() / "yamlconvXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = pattern;
        std::ofstream(dir / "vn.conf") << "";
        std::ofstream(dir / "hosts") << "";
        for (const bool withAdmins : {false, true}) {
            const auto sub = dir / (withAdmins ? "admins" : "plain");
            std::filesystem::create_directory(sub);
            std::ofstream(sub / "vn.yaml") << vnYaml(withAdmins);
            const TextFiles files = textFiles(withAdmins);
            std::ofstream(sub / "vn.params") << files.params;
            std::ofstream(sub / "vn.users") << files.users;
            std::ofstream(sub / "vn.hosts") << files.hosts;
            std::ofstream(sub / "vn.queues") << files.queues;
        }
        setenv("VN_ENVDIR", dir.c_str(), 1);
        vnDnsSetMaster(1);
        for (lsConf **empty : {&emptyParams, &emptyUsers, &emptyHosts}) {
            const auto path = dir / ("empty" + std::to_string(empty - &emptyParams));
            std::ofstream(path) << "";
            *empty = vnGetConf(path.c_str());
        }
        info = vnReadShared((dir / "no-shared-file").c_str())->vnInfo;
    }
    ~Setup() { std::filesystem::remove_all(dir); }

    void emptyStore() const
    {
        vnReadParam(emptyParams);
        vnReadUser(emptyUsers, 0, nullptr);
        vnReadHost(emptyHosts, info, 0, nullptr);
    }
};

struct ConfHandle {
    lsConf *conf;
    explicit ConfHandle(const std::filesystem::path &path) : conf(vnGetConf(path.c_str())) {}
    ~ConfHandle() { vnFreeConf(conf); }
    ConfHandle(const ConfHandle &) = delete;
    ConfHandle &operator=(const ConfHandle &) = delete;
};

// Empty when a conversion of conf and the text files in sub give the same
// records; otherwise what is missing or the first difference.
std::string compareWithTextFiles(const Setup &setup, vornConf *conf, clusterConf *cluster,
                                 const std::filesystem::path &sub)
{
    setup.emptyStore();
    const vorn::test::Converted out = vorn::test::convertYaml(conf, cluster, setup.info);
    if (out.params == nullptr || out.users == nullptr || out.hosts == nullptr || out.queues == nullptr)
        return "conversion incomplete";
    // The results are the store's and the text reads overwrite them.
    const vorn::test::Records fromYaml = vorn::test::recordsOf(out.params, out.users, out.hosts);
    const vorn::test::Lines yamlQueues = vorn::test::queueFields(out.queues);

    const ConfHandle params(sub / "vn.params");
    const ConfHandle users(sub / "vn.users");
    const ConfHandle hosts(sub / "vn.hosts");
    const ConfHandle queues(sub / "vn.queues");
    if (params.conf == nullptr || users.conf == nullptr || hosts.conf == nullptr || queues.conf == nullptr)
        return "text files not loaded";
    paramConf *p = vnReadParam(params.conf);
    userConf *u = vnReadUser(users.conf, READ_EXPAND, cluster);
    hostConf *h = vnReadHost(hosts.conf, setup.info, 0, cluster);
    sharedConf shared{setup.info, nullptr, nullptr};
    queueConf *q = vnReadQueue(queues.conf, setup.info, READ_NO_EXPAND, &shared);
    if (p == nullptr || u == nullptr || h == nullptr || q == nullptr)
        return "text files not read";
    if (std::string d = vorn::test::firstDifference(fromYaml, vorn::test::recordsOf(p, u, h)); !d.empty())
        return d;
    return vorn::test::firstDifference("queues", yamlQueues, vorn::test::queueFields(q));
}

// compareWithTextFiles in a child process, so that the text reads leave
// nothing in the store the timed conversions start from. The child's answer
// comes through a pipe, within two minutes.
std::string compareInChild(const Setup &setup, vornConf *conf, clusterConf *cluster, const std::filesystem::path &sub)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe for the comparison";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no process for the comparison";
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string d = compareWithTextFiles(setup, conf, cluster, sub);
        const bool sent = write(fds[1], d.data(), d.size()) == static_cast<ssize_t>(d.size());
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd pfd{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            answer.append(buf, static_cast<std::size_t>(n));
        else
            ended = n == 0;
    }
    close(fds[0]);
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the comparison did not finish";
    return answer;
}

// Argument 1: every queue names an administrator.
void BM_ConvertYaml(benchmark::State &state)
{
    static Setup setup;
    const auto sub = setup.dir / (state.range(0) != 0 ? "admins" : "plain");
    vornConf *conf = vn_conf(sub.c_str(), 0, nullptr);
    if (conf == nullptr) {
        state.SkipWithError("vn.yaml not loaded");
        return;
    }
    clusterConf cluster{};
    if (const std::string d = compareInChild(setup, conf, &cluster, sub); !d.empty()) {
        state.SkipWithError(("YAML and text records differ: " + d).c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        setup.emptyStore();
        state.ResumeTiming();
        const vorn::test::Converted out = vorn::test::convertYaml(conf, &cluster, setup.info);
        if (out.users == nullptr || out.users->numUsers != USERS || out.hosts == nullptr ||
            out.hosts->numHosts != HOSTS || out.hosts->numHgroups != HOST_GROUPS || out.queues == nullptr ||
            out.queues->numQueues != QUEUES) {
            state.SkipWithError("conversion incomplete");
            break;
        }
    }
}
BENCHMARK(BM_ConvertYaml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Converting a loaded vn.yaml into batch records: 10,000 hosts, 1,000 host
// groups of 10 hosts, 2,000 users, 200 user groups of 10 users and 500 queues
// with limits and thresholds, in the store's order (parameters, users, hosts,
// queues). Every conversion starts from empty parameters, users and hosts, as
// the first one of a daemon does; the queues are made by the first conversion
// and every later one applies all their keys again (a conversion never adds
// queues to a result that exists).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "tests/conf/batchconf/yamlcaller.h"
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
        text += "  - name: q" + std::to_string(q) + "\n    priority: " + std::to_string(q % 100) +
                "\n    users: ug" + std::to_string(q % USER_GROUPS) + " u" + std::to_string(q) +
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

// The configuration directory with the two generated vn.yaml (in "plain"
// and "admins") and the empty files whose text reads empty the store between
// conversions.
struct Setup {
    std::filesystem::path dir;
    lsConf *emptyParams = nullptr;
    lsConf *emptyUsers = nullptr;
    lsConf *emptyHosts = nullptr;
    vnInfo *info = nullptr;

    Setup()
    {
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

// Argument 1: every queue names an administrator.
void BM_ConvertYaml(benchmark::State &state)
{
    static Setup setup;
    vornConf *conf = vn_conf((setup.dir / (state.range(0) != 0 ? "admins" : "plain")).c_str(), 0, nullptr);
    if (conf == nullptr) {
        state.SkipWithError("vn.yaml not loaded");
        return;
    }
    clusterConf cluster{};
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

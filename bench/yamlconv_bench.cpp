// Converting a loaded vn.yaml into batch records: 10,000 hosts, 1,000 host
// groups of 10 hosts, 2,000 users and 200 user groups of 10 users, in the
// store's order (parameters, users, hosts). Every conversion starts from an
// empty store, as the first one of a daemon does.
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

std::string hostName(int i) { return "node" + std::to_string(100000 + i); }

std::string vnYaml()
{
    std::string text = "cluster:\n  name: c1\n  administrators: [vadmin]\n  hosts:\n";
    for (int h = 0; h < HOSTS; ++h)
        text += "    - name: " + hostName(h) + "\n";
    text += "queues:\n  - name: normal\n    priority: 30\n";
    text += "general:\n  default_queue: normal\n  sched_interval: 5\n  max_jobid: '9999999'\n"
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

// The configuration directory with the generated vn.yaml and the empty files
// whose text reads empty the store between conversions.
struct Setup {
    std::filesystem::path dir;
    vornConf *conf = nullptr;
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
        std::ofstream(dir / "vn.yaml") << vnYaml();
        setenv("VN_ENVDIR", dir.c_str(), 1);
        vnDnsSetMaster(1);
        conf = vn_conf(dir.c_str(), 0, nullptr);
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

void BM_ConvertYaml(benchmark::State &state)
{
    static Setup setup;
    if (setup.conf == nullptr) {
        state.SkipWithError("vn.yaml not loaded");
        return;
    }
    clusterConf cluster{};
    for (auto _ : state) {
        state.PauseTiming();
        setup.emptyStore();
        state.ResumeTiming();
        const vorn::test::Converted out = vorn::test::convertYaml(setup.conf, &cluster);
        if (out.users == nullptr || out.users->numUsers != USERS || out.hosts == nullptr ||
            out.hosts->numHosts != HOSTS || out.hosts->numHgroups != HOST_GROUPS) {
            state.SkipWithError("conversion incomplete");
            break;
        }
    }
}
BENCHMARK(BM_ConvertYaml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

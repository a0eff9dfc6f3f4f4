// Reading the batch users, hosts, queues and limits files: a users file of N
// users and N/10 user groups (every tenth group names the one before it), a
// hosts file of N hosts with thresholds and N/100 host groups of 100 hosts
// each, a queues file of N queues (user and host lists, limits normalised by a
// CPU factor, thresholds and the other values) against 10,000 hosts, and a
// limits file of N limits (up to the table's 256) against 2,000 of those users
// and hosts. Each at several sizes, to show that the time grows linearly.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/hostcache.h"
#include "vorn/batchconf.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/hostcache.h"

namespace {

// The generated files, in a directory that is also the configuration
// directory, so the host cache finds an (empty) host file there.
struct Files {
    std::filesystem::path dir;

    Files()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "batchconfXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = pattern;
        std::ofstream(dir / "vn.conf") << "";
        std::ofstream(dir / "hosts") << "";
        setenv("VN_ENVDIR", dir.c_str(), 1);
        // Host names ip-a-b-c-d resolve without a look-up.
        vnDnsSetMaster(1);
    }
    ~Files() { std::filesystem::remove_all(dir); }

    lsConf *load(const std::string &name, const std::string &text) const
    {
        const auto path = dir / name;
        std::ofstream(path) << text;
        return vnGetConf(path.c_str());
    }
};

Files &files()
{
    static Files f;
    return f;
}

std::string hostName(int i) { return "ip-10-" + std::to_string(i / 65536) + "-" + std::to_string(i / 256 % 256) + "-" + std::to_string(i % 256); }

std::string usersFile(int users)
{
    const int groups = users / 10;
    std::string text = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n";
    for (int g = 0; g < groups; ++g) {
        text += "ug" + std::to_string(g) + " (";
        for (int m = 0; m < 10; ++m)
            text += "u" + std::to_string(g * 10 + m) + " ";
        if (g % 10 == 9)
            text += "ug" + std::to_string(g - 1);
        text += ")\n";
    }
    text += "End UserGroup\nBegin User\nUSER_NAME MAX_JOBS JL/P\n";
    for (int u = 0; u < users; ++u)
        text += "u" + std::to_string(u) + " " + std::to_string(u % 50 + 1) + " -\n";
    return text + "End User\n";
}

std::string hostsFile(int hosts)
{
    std::string text = "Begin Host\nHOST_NAME MXJ r1m ut\n";
    for (int h = 0; h < hosts; ++h)
        text += hostName(h) + " 8 3.5/5 0.7/0.9\n";
    text += "End Host\nBegin HostGroup\nGROUP_NAME GROUP_MEMBER\n";
    for (int g = 0; g < hosts / 100; ++g) {
        text += "hg" + std::to_string(g) + " (";
        for (int m = 0; m < 100; ++m)
            text += hostName(g * 100 + m) + " ";
        text += ")\n";
    }
    return text + "End HostGroup\n";
}

void BM_ReadUsersFile(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    lsConf *conf = files().load("vn.users", usersFile(n));
    for (auto _ : state) {
        userConf *result = vnReadUser(conf, 0, nullptr);
        if (result == nullptr || result->numUsers != n || result->numUgroups != n / 10) {
            state.SkipWithError("users file not read");
            break;
        }
    }
    vnFreeConf(conf);
}
BENCHMARK(BM_ReadUsersFile)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadHostsFile(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    sharedConf *shared = vnReadShared((files().dir / "no-shared-file").c_str());
    lsConf *conf = files().load("vn.hosts", hostsFile(n));
    for (auto _ : state) {
        hostConf *result = vnReadHost(conf, shared->vnInfo, 0, nullptr);
        if (result == nullptr || result->numHosts != n || result->numHgroups != n / 100) {
            state.SkipWithError("hosts file not read");
            break;
        }
    }
    vnFreeConf(conf);
}
BENCHMARK(BM_ReadHostsFile)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The cluster of the queues benchmark: every host a server of model m1.
struct QueueCluster {
    static constexpr int HOSTS = 10000;
    std::vector<hostInfo> hosts{HOSTS};
    clusterConf cluster{};
    vnInfo info{};
    sharedConf shared{};

    QueueCluster()
    {
        // Group names in host lists are asked of the resolver first: here
        // it knows nothing, so nothing leaves the machine.
        vorn::sysHostByName = [](const char *) -> hostent * { return nullptr; };
        static char model[] = "m1";
        for (int i = 0; i < HOSTS; ++i) {
            std::snprintf(hosts[i].hostName, sizeof hosts[i].hostName, "%s", hostName(i).c_str());
            hosts[i].hostModel = model;
            hosts[i].isServer = 1;
        }
        cluster.numHosts = HOSTS;
        cluster.hosts = hosts.data();
        info = *vnReadShared((files().dir / "no-shared-file").c_str())->vnInfo;
        std::snprintf(info.hostModels[info.nModels], sizeof info.hostModels[0], "%s", model);
        info.cpuFactor[info.nModels++] = 2.5f;
        shared.vnInfo = &info;
        lsConf *users = files().load("vn.users", usersFile(2000));
        lsConf *hostsConf = files().load("vn.hosts", hostsFile(HOSTS));
        vnReadParam(users);
        if (vnReadUser(users, 0, &cluster) == nullptr || vnReadHost(hostsConf, &info, 0, &cluster) == nullptr) {
            std::fprintf(stderr, "users or hosts file not read\n");
            std::exit(1);
        }
        vnFreeConf(users);
        vnFreeConf(hostsConf);
    }
};

std::string queuesFile(int queues)
{
    std::string text;
    for (int q = 0; q < queues; ++q) {
        const int h = q * 7 % (QueueCluster::HOSTS - 20);
        text += "Begin Queue\nQUEUE_NAME = q" + std::to_string(q) + "\nPRIORITY = " + std::to_string(q % 100 + 1) +
                "\nUSERS = ug" + std::to_string(q % 200) + " ug" + std::to_string((q + 1) % 200) + "\nHOSTS =";
        for (int m = 0; m < 20; ++m)
            text += " " + hostName(h + m) + (m == 0 ? "+2" : "");
        text += " hg" + std::to_string(q % 100) + "\nCPULIMIT = 10 1:30/m1\nRUNLIMIT = 60\nMEMLIMIT = 100 4G\n"
                "PROCLIMIT = 1 2 8\nr1m = 3.5/5\nut = 0.7/0.9\nRUN_WINDOW = 8:00-18:00\n"
                "REQUEUE_EXIT_VALUES = 1 2 EXCLUDE(3)\nJOB_CONTROLS = SUSPEND[CHKPNT]\nCHKPNT = /ckpt 10\n"
                "SLOT_RESERVE = MAX_RESERVE_TIME[20] BACKFILL\nDESCRIPTION = queue number " +
                std::to_string(q) + "\nEnd Queue\n";
    }
    return text;
}

void BM_ReadQueuesFile(benchmark::State &state)
{
    static QueueCluster cluster;
    const int n = static_cast<int>(state.range(0));
    lsConf *conf = files().load("vn.queues", queuesFile(n));
    for (auto _ : state) {
        queueConf *result = vnReadQueue(conf, &cluster.info, READ_HOSTSPEC, &cluster.shared);
        if (result == nullptr || result->numQueues != n || result->queues[0].rLimits[QUEUE_LIMIT_CPU] != 13500) {
            state.SkipWithError("queues file not read");
            break;
        }
    }
    vnFreeConf(conf);
}
BENCHMARK(BM_ReadQueuesFile)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// Each limit: a user group and a user, a host group less one of its hosts
// each on its own, time-windowed slots, jobs and a named resource.
std::string limitsFile(int limits, int users, int hosts)
{
    std::string text;
    for (int i = 0; i < limits; ++i) {
        const int g = i % (hosts / 100);
        text += "Begin Limit\nNAME = limit" + std::to_string(i) + "\nUSERS = ug" + std::to_string(i % (users / 10)) +
                " u" + std::to_string(i) + "\nPER_HOST = hg" + std::to_string(g) + " ~" + hostName(g * 100 + 1) +
                "\nSLOTS = [10 8:00-18:00] [20 1:0:0-5:23:59] [30]\nJOBS = 100\nRESOURCE = [mem,1024 22-6] [mem 2048]\n"
                "End Limit\n";
    }
    return text;
}

void BM_ReadLimitsFile(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    constexpr int population = 2000;
    sharedConf *shared = vnReadShared((files().dir / "no-shared-file").c_str());
    lsConf *users = files().load("vn.users", usersFile(population));
    lsConf *hosts = files().load("vn.hosts", hostsFile(population));
    lsConf *conf = files().load("vn.limits", limitsFile(n, population, population));
    if (vnReadUser(users, 0, nullptr) == nullptr || vnReadHost(hosts, shared->vnInfo, 0, nullptr) == nullptr)
        state.SkipWithError("users or hosts not read");
    for (auto _ : state) {
        resLimitConf *result = vnReadRes(conf, shared->vnInfo);
        if (result == nullptr || result->nLimit != n) {
            state.SkipWithError("limits file not read");
            break;
        }
    }
    vnFreeConf(conf);
    vnFreeConf(hosts);
    vnFreeConf(users);
}
BENCHMARK(BM_ReadLimitsFile)->Arg(64)->Arg(128)->Arg(MAX_RES_LIMITS)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Reading the batch limits file: N limits (up to the table's 256), each with
// a user-group consumer, a per-host consumer that leaves one host out, time-
// windowed slots, jobs and a named resource, expanded against 2,000 batch
// users in 200 user groups and 2,000 batch hosts in 20 host groups. At 64, 128
// and 256 limits, to show that the time grows linearly.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "vorn/batchconf.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/hostcache.h"

namespace {

constexpr int USERS = 2000;
constexpr int HOSTS = 2000;

std::string host(int i) { return "ip-10-1-" + std::to_string(i / 256) + "-" + std::to_string(i % 256); }

std::string usersText()
{
    std::string text = "Begin UserGroup\nGROUP_NAME GROUP_MEMBER\n";
    for (int g = 0; g < USERS / 10; ++g) {
        text += "ug" + std::to_string(g) + " (";
        for (int m = 0; m < 10; ++m)
            text += "u" + std::to_string(g * 10 + m) + " ";
        text += ")\n";
    }
    text += "End UserGroup\nBegin User\nUSER_NAME MAX_JOBS\n";
    for (int u = 0; u < USERS; ++u)
        text += "u" + std::to_string(u) + " 10\n";
    return text + "End User\n";
}

std::string hostsText()
{
    std::string text = "Begin Host\nHOST_NAME MXJ\n";
    for (int h = 0; h < HOSTS; ++h)
        text += host(h) + " 8\n";
    text += "End Host\nBegin HostGroup\nGROUP_NAME GROUP_MEMBER\n";
    for (int g = 0; g < HOSTS / 100; ++g) {
        text += "hg" + std::to_string(g) + " (";
        for (int m = 0; m < 100; ++m)
            text += host(g * 100 + m) + " ";
        text += ")\n";
    }
    return text + "End HostGroup\n";
}

std::string limitsText(int limits)
{
    std::string text;
    for (int i = 0; i < limits; ++i) {
        const int g = i % (HOSTS / 100);
        text += "Begin Limit\nNAME = limit" + std::to_string(i) + "\nUSERS = ug" + std::to_string(i % (USERS / 10)) +
                " u" + std::to_string(i) + "\nPER_HOST = hg" + std::to_string(g) + " ~" + host(g * 100 + 1) +
                "\nSLOTS = [10 8:00-18:00] [20 1:0:0-5:23:59] [30]\nJOBS = 100\nRESOURCE = [mem,1024 22-6] [mem 2048]\n"
                "End Limit\n";
    }
    return text;
}

// The configuration directory with the users and hosts already read into the
// store, as the limits reader expects.
struct Cluster {
    std::filesystem::path dir;
    vnInfo *info = nullptr;

    Cluster()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "limitsXXXXXX").string();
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
        info = vnReadShared((dir / "no-shared-file").c_str())->vnInfo;
        lsConf *users = load("vn.users", usersText());
        lsConf *hosts = load("vn.hosts", hostsText());
        if (vnReadUser(users, 0, nullptr) == nullptr || vnReadHost(hosts, info, 0, nullptr) == nullptr) {
            std::fprintf(stderr, "users or hosts not read\n");
            std::exit(1);
        }
        vnFreeConf(users);
        vnFreeConf(hosts);
    }
    ~Cluster() { std::filesystem::remove_all(dir); }

    lsConf *load(const std::string &name, const std::string &text) const
    {
        const auto path = dir / name;
        std::ofstream(path) << text;
        return vnGetConf(path.c_str());
    }
};

Cluster &cluster()
{
    static Cluster c;
    return c;
}

void BM_ReadLimitsFile(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    lsConf *conf = cluster().load("vn.limits", limitsText(n));
    for (auto _ : state) {
        resLimitConf *result = vnReadRes(conf, cluster().info);
        if (result == nullptr || result->nLimit != n) {
            state.SkipWithError("limits file not read");
            break;
        }
    }
    vnFreeConf(conf);
}
BENCHMARK(BM_ReadLimitsFile)->Arg(64)->Arg(128)->Arg(MAX_RES_LIMITS)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

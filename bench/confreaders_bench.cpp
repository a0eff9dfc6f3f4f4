// Reading the cluster's section-format files: a cluster file of N hosts with
// conditional parts and a resource map (through the cluster file reader, and
// through the conditional reader's line walk), and a shared file of N
// resources. Each at full size and at half, to show that the time grows
// linearly.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/hostcache.h"
#include "vorn/clusterconf.h"
#include "vorn/condconf.h"
#include "vorn/confsection.h"
#include "vorn/hostcache.h"

namespace {

// A configuration directory with the generated files, removed at exit.
class BenchDir {
public:
    BenchDir()
    {
        std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        base += "/confreadersXXXXXX";
        if (mkdtemp(base.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = base;
        write("vn.conf", "");
        write("hosts", "");
        setenv("VN_ENVDIR", path_.c_str(), 1);
        // Host names of the form ip-a-b-c-d resolve without a look-up; the
        // cluster-information daemon is never asked.
        vnDnsSetMaster(1);
    }
    ~BenchDir() { std::filesystem::remove_all(path_); }

    std::string write(const std::string &name, const std::string &text) const
    {
        const std::string file = path_ + "/" + name;
        std::ofstream(file) << text;
        return file;
    }

private:
    std::string path_;
};

BenchDir &dir()
{
    static BenchDir d;
    return d;
}

std::string hostName(int i)
{
    return "ip-10-" + std::to_string(i / 65536) + "-" + std::to_string(i / 256 % 256) + "-" +
           std::to_string(i % 256);
}

// Hosts in blocks of 100, every other block inside a conditional part, and a
// resource map that places resources on listed hosts and on all but a few.
std::string clusterFile(int hosts)
{
    std::string text = "Begin ClusterAdmins\nADMINISTRATORS = root\nEnd ClusterAdmins\n"
                       "Begin Parameters\nEXINTERVAL = 15\nEnd Parameters\n"
                       "Begin Host\n"
                       "HOSTNAME MODEL TYPE SERVER r1m ut mem RESOURCES RUNWINDOW\n";
    for (int i = 0; i < hosts; ++i) {
        if (i % 200 == 0)
            text += "#if rack" + std::to_string(i / 200) + "\n";
        if (i % 200 == 100)
            text += "#else\n";
        text += hostName(i) + " xeon LINUX 1 3.5 0.9 () (fs gpu) (8:00-18:00)\n";
        if (i % 200 == 199 || i == hosts - 1)
            text += "#endif\n";
    }
    text += "End Host\nBegin ResourceMap\nRESOURCENAME LOCATION\n";
    for (int i = 0; i + 4 <= hosts && i < 400; i += 4)
        text += "ndisks (" + std::to_string(i) + "@[" + hostName(i) + " " + hostName(i + 1) + "])\n";
    text += "ncpus ([all ~" + hostName(0) + " ~" + hostName(1) + "])\n";
    text += "End ResourceMap\n";
    return text;
}

std::string sharedFile(int resources)
{
    std::string text = "Begin Cluster\nCLUSTERNAME SERVERS\nbench (" + hostName(0) + ")\nEnd Cluster\n"
                       "Begin HostType\nTYPENAME\nLINUX\nEnd HostType\n"
                       "Begin HostModel\nMODELNAME CPUFACTOR ARCHITECTURE\nxeon 100 x86_64\nEnd HostModel\n"
                       "Begin Resource\nRESOURCENAME TYPE INTERVAL INCREASING DESCRIPTION\n";
    for (int i = 0; i < resources; ++i) {
        if (i % 3 == 0)
            text += "load" + std::to_string(i) + " Numeric 60 Y (a load index)\n";
        else
            text += "res" + std::to_string(i) + " Boolean () () (a host resource)\n";
    }
    text += "End Resource\n";
    return text;
}

vnInfo *builtInDictionary()
{
    static vnInfo *info = [] {
        sharedConf *shared = vnReadShared((std::string("/nonexistent") + "/vn.shared").c_str());
        return shared != nullptr ? shared->vnInfo : nullptr;
    }();
    return info;
}

void BM_ReadCluster(benchmark::State &state)
{
    const int hosts = static_cast<int>(state.range(0));
    const std::string file = dir().write("vn.cluster." + std::to_string(hosts), clusterFile(hosts));
    vnInfo *info = builtInDictionary();
    for (auto _ : state) {
        clusterConf *conf = vnReadCluster(file.c_str(), info);
        if (conf == nullptr || conf->numHosts != hosts) {
            state.SkipWithError("cluster file not read whole");
            break;
        }
        benchmark::DoNotOptimize(conf);
    }
    state.SetComplexityN(hosts);
}
BENCHMARK(BM_ReadCluster)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The same file through the conditional reader: the tree is built, half of
// the conditions set, and every section walked.
void BM_ReadClusterConditional(benchmark::State &state)
{
    const int hosts = static_cast<int>(state.range(0));
    const std::string file = dir().write("vn.cond." + std::to_string(hosts), clusterFile(hosts));
    for (auto _ : state) {
        lsConf *conf = vnGetConf(file.c_str());
        if (conf == nullptr) {
            state.SkipWithError("conditional file not read");
            break;
        }
        for (int i = 0; i < conf->numConds; i += 2)
            conf->values[i] = 1;
        int lines = 0, lineNum = 0;
        while (getNextLineC_conf(conf, &lineNum, 1) != nullptr)
            ++lines;
        benchmark::DoNotOptimize(lines);
        vnFreeConf(conf);
    }
    state.SetComplexityN(hosts);
}
BENCHMARK(BM_ReadClusterConditional)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The table holds 1000 resources, 26 of them built in: the full file fills
// it.
void BM_ReadShared(benchmark::State &state)
{
    const int resources = static_cast<int>(state.range(0));
    const std::string file = dir().write("vn.shared." + std::to_string(resources), sharedFile(resources));
    for (auto _ : state) {
        sharedConf *conf = vnReadShared(file.c_str());
        if (conf == nullptr || conf->vnInfo->nRes != 26 + resources) {
            state.SkipWithError("shared file not read whole");
            break;
        }
        benchmark::DoNotOptimize(conf);
    }
    state.SetComplexityN(resources);
}
BENCHMARK(BM_ReadShared)->Arg(487)->Arg(974)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

// Loading a large vn.yaml: 10,000 hosts, 500 queues and 2,000 users.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vorn/yamlconf.h"

namespace {

std::string makeConfigDir()
{
    std::string dir = (std::filesystem::temp_directory_path() / "vorn-yamlbench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr)
        std::abort();
    std::ofstream out(dir + "/vn.yaml");
    out << "cluster:\n  name: bench\n  administrators: [vadmin]\n"
           "  hosttypes: [X86_64]\n  hostmodels:\n    - name: M\n      benchmark: 10\n"
           "      architecture: x86_64\n  hosts:\n";
    for (int i = 0; i < 10000; ++i)
        out << "    - name: host" << i << "\n      model: M\n      type: X86_64\n"
            << "      maxslots: \"64\"\n      tags: [fast, gpu]\n      ncpus: 64\n"
            << "      maxmemmb: 256000\n";
    out << "queues:\n";
    for (int i = 0; i < 500; ++i)
        out << "  - name: q" << i << "\n    priority: " << i % 100
            << "\n    hosts: rack" << i % 50 << "n[001-020]\n    users: all\n"
            << "    description: queue number " << i << "\n";
    out << "users:\n";
    for (int i = 0; i < 2000; ++i)
        out << "  - name: user" << i << "\n    maxslots: \"100\"\n";
    out << "general:\n  default_queue: q0\n";
    return dir;
}

void BM_LoadVnYaml(benchmark::State &state)
{
    const std::string dir = makeConfigDir();
    for (auto _ : state) {
        vornConf *conf = vn_conf(dir.c_str(), 0, nullptr);
        if (conf == nullptr || conf->cluster.hosts_count != 10000 || conf->queues_count != 500 ||
            conf->users_count != 2000) {
            state.SkipWithError("vn.yaml did not load");
            break;
        }
    }
    freeVnConf(vn_conf(nullptr, 1, nullptr));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadVnYaml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

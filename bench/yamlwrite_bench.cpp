// Saving a large configuration (10,000 hosts in vn.yaml, 500 queues in
// queue.yaml, 2,000 users in u.yaml) with its history copies, and loading
// the saved files back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vorn/yamlconf.h"

namespace {

// Times saving a loaded configuration and then loading the result, with both benchmarks sharing
// one Fixture. The first call of fixture() writes the source files, loads them and makes an empty
// target; the save benchmark fills target and the load benchmark reads it. That makes the order
// binding: save first, load second, in the same process.
std::string makeDir()
{
    std::string dir = (std::filesystem::temp_directory_path() / "vorn-yamlwrite-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr)
        std::abort();
    return dir;
}

std::string makeConfigDir()
{
    const std::string dir = makeDir();
    std::ofstream vn(dir + "/vn.yaml");
    vn << "cluster:\n  name: bench\n  administrators: [vadmin]\n"
          "  hosttypes: [X86_64]\n  hostmodels:\n    - name: M\n      benchmark: 10\n"
          "      architecture: x86_64\n  hosts:\n";
    for (int i = 0; i < 10000; ++i)
        vn << "    - name: host" << i << "\n      model: M\n      type: X86_64\n"
           << "      maxslots: \"64\"\n      tags: [fast, gpu]\n      ncpus: 64\n"
           << "      maxmemmb: 256000\n";
    vn << "queueconf: queue.yaml\nuconf: u.yaml\ngeneral:\n  default_queue: q0\n";
    std::ofstream queues(dir + "/queue.yaml");
    queues << "queues:\n";
    // Queue 175, for example, gets priority 75 and the hosts rack25n001 and rack25n002.
    for (int i = 0; i < 500; ++i)
        queues << "  - name: q" << i << "\n    priority: " << i % 100 << "\n    hosts: rack" << i % 50
               << "n001 rack" << i % 50 << "n002\n    users: all\n"
               << "    description: queue number " << i << "\n";
    std::ofstream users(dir + "/u.yaml");
    users << "users:\n";
    for (int i = 0; i < 2000; ++i)
        users << "  - name: user" << i << "\n    maxslots: \"100\"\n";
    return dir;
}

// Only counts are compared, and the null test comes first. Queues and users come from the side
// files, so a load without either of them fails here.
bool complete(const vornConf *conf)
{
    return conf != nullptr && conf->cluster.hosts_count == 10000 && conf->queues_count == 500 &&
           conf->users_count == 2000;
}

// The source directory, the loaded record and the directory it is saved to.
struct Fixture {
    std::string source = makeConfigDir();
    std::string target = makeDir();
    // Members are initialised in declaration order, so source has to stay above conf, which is
    // loaded from it.
    vornConf *conf = vn_conf(source.c_str(), 0, nullptr);
    ~Fixture()
    {
        freeVnConf(vn_conf(nullptr, 1, nullptr));
        std::filesystem::remove_all(source);
        std::filesystem::remove_all(target);
    }
};

// The benchmark library may call a benchmark function several times to settle its iteration count;
// the static keeps the setup to one, made before the timed loop, and is destroyed at program exit.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_SaveVnYamlWithSideFiles(benchmark::State &state)
{
    Fixture &f = fixture();
    // Returning early needs no cleanup here, since the fixture's destructor does it.
    if (!complete(f.conf)) {
        state.SkipWithError("vn.yaml did not load");
        return;
    }
    qConf q{f.conf->queues_count, f.conf->queues};
    uConf u{f.conf->users_count, f.conf->users};
    for (auto _ : state) {
        vornWriteConf(f.target.c_str(), f.conf);
        queueWriteConf(f.target.c_str(), &q);
        uWriteConf(f.target.c_str(), &u);
    }
}
BENCHMARK(BM_SaveVnYamlWithSideFiles)->Unit(benchmark::kMillisecond);

// Runs after the save benchmark: loading releases the source record.
void BM_LoadSavedVnYaml(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        if (!complete(vn_conf(f.target.c_str(), 0, nullptr))) {
            state.SkipWithError("the saved vn.yaml did not load");
            break;
        }
    }
}
BENCHMARK(BM_LoadSavedVnYaml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

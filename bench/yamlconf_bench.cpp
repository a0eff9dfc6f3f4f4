// Loading and saving a large configuration: 10,000 hosts, 500 queues and
// 2,000 users, held inline in vn.yaml or, for the save, in side files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vorn/yamlconf.h"

namespace {

// Generates a configuration as YAML text in temporary directories and times three things on it:
// loading a single vn.yaml, saving a loaded record, and loading what a save wrote. Each benchmark
// builds its own directories before the timed loop, judges a load by its record counts, and
// afterwards releases the record and deletes the directories. A record must be loaded before it
// can be saved, and released only after the last save.
std::string makeDir()
{
    std::string dir = (std::filesystem::temp_directory_path() / "vorn-yamlbench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr)
        std::abort();
    return dir;
}

// The queues and users go inline into vn.yaml, or into queue.yaml and
// u.yaml that vn.yaml names.
std::string makeConfigDir(bool sideFiles)
{
    const std::string dir = makeDir();
    std::ofstream out(dir + "/vn.yaml");
    out << "cluster:\n  name: bench\n  administrators: [vadmin]\n"
           "  hosttypes: [X86_64]\n  hostmodels:\n    - name: M\n      benchmark: 10\n"
           "      architecture: x86_64\n  hosts:\n";
    for (int i = 0; i < 10000; ++i)
        out << "    - name: host" << i << "\n      model: M\n      type: X86_64\n"
            << "      maxslots: \"64\"\n      tags: [fast, gpu]\n      ncpus: 64\n"
            << "      maxmemmb: 256000\n";
    std::ofstream queueFile, userFile;
    if (sideFiles) {
        out << "queueconf: queue.yaml\nuconf: u.yaml\n";
        queueFile.open(dir + "/queue.yaml");
        userFile.open(dir + "/u.yaml");
    }
    // Both streams are lvalues of one type, so the reference binds to the chosen one without a
    // copy and the loops below serve either layout. Inline, this key must follow the complete host
    // list.
    std::ofstream &queues = sideFiles ? queueFile : out;
    queues << "queues:\n";
    // Queue 175, for example, gets priority 75 and the hosts rack25n[001-020].
    for (int i = 0; i < 500; ++i)
        queues << "  - name: q" << i << "\n    priority: " << i % 100
               << "\n    hosts: rack" << i % 50 << "n[001-020]\n    users: all\n"
               << "    description: queue number " << i << "\n";
    std::ofstream &users = sideFiles ? userFile : out;
    users << "users:\n";
    for (int i = 0; i < 2000; ++i)
        users << "  - name: user" << i << "\n    maxslots: \"100\"\n";
    // These lines belong to vn.yaml in both layouts. The streams close when the function returns,
    // so the caller finds the files complete.
    out << "general:\n  default_queue: q0\n";
    return dir;
}

bool complete(const vornConf *conf)
{
    return conf != nullptr && conf->cluster.hosts_count == 10000 && conf->queues_count == 500 &&
           conf->users_count == 2000;
}

// Saves the configuration as vn.yaml, queue.yaml and u.yaml of dir.
void saveWithSideFiles(const std::string &dir, vornConf *conf)
{
    // q and u describe the lists conf holds, so conf must stay loaded until the three writes
    // return.
    qConf q{conf->queues_count, conf->queues};
    uConf u{conf->users_count, conf->users};
    vornWriteConf(dir.c_str(), conf);
    queueWriteConf(dir.c_str(), &q);
    uWriteConf(dir.c_str(), &u);
}

void BM_LoadVnYaml(benchmark::State &state)
{
    const std::string dir = makeConfigDir(false);
    for (auto _ : state) {
        // SkipWithError marks the run as failed but does not leave the loop, hence the break.
        if (!complete(vn_conf(dir.c_str(), 0, nullptr))) {
            state.SkipWithError("vn.yaml did not load");
            break;
        }
    }
    freeVnConf(vn_conf(nullptr, 1, nullptr));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadVnYaml)->Unit(benchmark::kMillisecond);

// Saving vn.yaml, queue.yaml and u.yaml with their history copies, then
// loading what was saved.
void BM_SaveVnYamlWithSideFiles(benchmark::State &state)
{
    const std::string source = makeConfigDir(true);
    const std::string target = makeDir();
    vornConf *conf = vn_conf(source.c_str(), 0, nullptr);
    if (!complete(conf)) {
        state.SkipWithError("vn.yaml did not load");
    } else {
        // Every iteration saves into the same target, so only the first finds it empty.
        for (auto _ : state)
            saveWithSideFiles(target, conf);
    }
    freeVnConf(vn_conf(nullptr, 1, nullptr));
    std::filesystem::remove_all(source);
    std::filesystem::remove_all(target);
}
BENCHMARK(BM_SaveVnYamlWithSideFiles)->Unit(benchmark::kMillisecond);

void BM_LoadSavedVnYamlWithSideFiles(benchmark::State &state)
{
    const std::string source = makeConfigDir(true);
    const std::string target = makeDir();
    vornConf *conf = vn_conf(source.c_str(), 0, nullptr);
    // One untimed save prepares the input. If the source did not load, nothing is saved and the
    // check in the loop has to stop the run.
    if (complete(conf))
        saveWithSideFiles(target, conf);
    for (auto _ : state) {
        if (!complete(vn_conf(target.c_str(), 0, nullptr))) {
            state.SkipWithError("the saved vn.yaml did not load");
            break;
        }
    }
    freeVnConf(vn_conf(nullptr, 1, nullptr));
    std::filesystem::remove_all(source);
    std::filesystem::remove_all(target);
}
BENCHMARK(BM_LoadSavedVnYamlWithSideFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

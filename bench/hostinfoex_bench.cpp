// The exporter's batch host query for 10,000 hosts against the scheduler
// stand-in on loopback: request, the stand-in's answer, decoding and the
// copy of the visible hosts, per call.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "batch/support/schedpeers.h"
#include "vorn/vnsched.h"

namespace {

// Sets both the size of the scenario and the count each reply must have, so a short answer shows
// up as an error.
constexpr int kHosts = 10000;

// The scheduler stand-in as a program, and the cluster-information daemon's
// loopback stand-in that names the master.
struct Standin {
    std::string dir;
    pid_t pid = -1;
    // As a member it is constructed before the constructor's body runs, so its port is known when
    // VN_LS_PORT is set.
    vorn::test::FakeLs ls;

    Standin()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/hostinfoex-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            abort();
        dir = tmpl;
        std::ofstream scenario(dir + "/scenario");
        scenario << "hosts 0 0";
        for (int i = 0; i < kHosts; i++)
            scenario << " node" << i << ",maxJobs=64,run=12,gpu=2";
        scenario << "\n";
        // Closed before the fork so that the text is flushed and the child finds the whole
        // scenario.
        scenario.close();

        char exe[PATH_MAX] = {};
        // readlink adds no terminating null; the zeroed buffer and the byte held back supply it.
        if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0)
            abort();
        std::string binDir = exe;
        binDir = binDir.substr(0, binDir.rfind('/'));
        // Found from the benchmark's own location, so the working directory does not matter.
        const std::string program = binDir + "/../sim/bin/vnsched";
        const std::string portFile = dir + "/port";
        pid = fork();
        if (pid == 0) {
            execl(program.c_str(), "vnsched", "--scenario", (dir + "/scenario").c_str(), "--port-file",
                  portFile.c_str(), "--lifetime", "600", static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit leaves the child without running the exit
            // handlers or flushing the streams copied from the parent.
            _exit(127);
        }
        std::string port;
        // Waits up to 500 x 10 ms = 5 seconds. A file that does not exist yet leaves port empty,
        // and the loop tries again.
        for (int i = 0; i < 500 && port.empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream(portFile) >> port;
        }
        if (port.empty())
            abort();
        setenv("VN_ENVDIR", dir.c_str(), 1);
        setenv("VN_LS_PORT", std::to_string(ls.port()).c_str(), 1);
        setenv("VN_SCHED_PORT", port.c_str(), 1);
        setenv("VN_NTRIES", "2", 1);
        setenv("VN_API_CONNTIMEOUT", "1", 1);
        unsetenv("VN_CMD_LOGDIR");
        if (vnInit("hostinfoex-bench") != 0)
            abort();
    }

    ~Standin()
    {
        kill(pid, SIGTERM);
        // Reaps the child, and holds back the removal of its directory until it has ended.
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

void BM_HostInfoEx10000(benchmark::State &state)
{
    static Standin standin;
    for (auto _ : state) {
        int n = 0;
        hostInfoEnt *hosts = vnHostInfoEx(nullptr, &n, nullptr, 0);
        if (hosts == nullptr || n != kHosts) {
            state.SkipWithError("host query failed");
            break;
        }
        benchmark::DoNotOptimize(hosts);
    }
    state.SetItemsProcessed(state.iterations() * kHosts);
}
// Wall-clock time, since much of a call is spent waiting for another process, whose CPU time is
// not counted here.
BENCHMARK(BM_HostInfoEx10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

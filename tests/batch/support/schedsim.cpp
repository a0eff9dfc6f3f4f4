#include "batch/support/schedsim.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <thread>

namespace vorn::test {

SchedSim::SchedSim(const std::string &scenario, const std::vector<std::string> &extraArgs)
{
    writeFile(dir_.file("scenario"), scenario);
    std::string bin = std::string(VORN_BINARY_DIR) + "/sim/bin/vnsched";
    std::vector<std::string> args = {bin, "--scenario", dir_.file("scenario"), "--port-file",
                                     dir_.file("port"), "--record", dir_.file("record"), "--lifetime", "30"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers the child
        // inherited from the test process.
        _exit(127);
    }
    // The port file appears once the port is bound, before any listening.
    for (int i = 0; i < 500 && port_ == 0; i++) {
        // An empty text means the port is not known yet; 500 tries 10 ms apart give the child
        // about five seconds.
        std::string text = readFile(dir_.file("port"));
        if (!text.empty())
            port_ = static_cast<unsigned short>(std::stoi(text));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ == 0)
        throw std::runtime_error("the scheduler stand-in did not start");
}

SchedSim::~SchedSim()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Blocks until the child is gone, so no zombie remains.
        waitpid(pid_, nullptr, 0);
    }
}

std::vector<std::string> SchedSim::requests() const
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir_.file("record")));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

namespace {

std::string ownShortName()
{
    // The last byte stays zero, so the name is terminated even when gethostname truncates it.
    // Cutting at the first dot turns "node1.site" into "node1".
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    name[strcspn(name, ".")] = '\0';
    return name;
}

}  // namespace

// One cluster-information stand-in per process names the master.
vorn::sim::VnlsStandIn &clusterDaemon()
{
    static std::unique_ptr<vorn::sim::VnlsStandIn> lsDaemon;
    if (!lsDaemon) {
        vorn::sim::Scenario cluster;
        cluster.clusterName = "c1";
        lsDaemon = std::make_unique<vorn::sim::VnlsStandIn>(cluster);
    }
    return *lsDaemon;
}

void batchTestEnvironment(const TempDir &envDir, unsigned short port)
{
    // The host file gives the own host the stand-in's second address.
    writeFile(envDir.file("hosts"), "127.0.1.1 " + ownShortName() + "\n");
    unsetenv("VN_CONFDIR");
    unsetenv("VN_SERVER_HOSTS");
    setenv("VN_LS_PORT", std::to_string(clusterDaemon().udpPort()).c_str(), 1);
    setenv("VN_ENVDIR", envDir.path().c_str(), 1);
    setenv("VN_API_CONNTIMEOUT", "1", 1);
    setenv("VN_API_RECVTIMEOUT", "2", 1);
    unsetenv("VN_CMD_LOGDIR");
    // With port 0, a VN_SCHED_PORT that is already set stays as it is.
    if (port != 0)
        setenv("VN_SCHED_PORT", std::to_string(port).c_str(), 1);
}

std::string requestFrame(int opCode, const std::string &body)
{
    // Four 32-bit words in network order, the version in the upper half of the third. The length
    // counts the body alone: a 5-byte body gives a 21-byte frame.
    uint32_t words[4] = {htonl(static_cast<uint32_t>(opCode)), htonl(static_cast<uint32_t>(body.size())),
                         htonl(10253u << 16), 0};
    return std::string(reinterpret_cast<char *>(words), sizeof words) + body;
}

}  // namespace vorn::test

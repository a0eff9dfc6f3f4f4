// Starting the scheduler stand-in of sim/ for a test, and the environment a
// batch client needs to find it.
#ifndef VORN_TESTS_BATCH_SUPPORT_SCHEDSIM_H
#define VORN_TESTS_BATCH_SUPPORT_SCHEDSIM_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/support/tempdir.h"
#include "vnls/vnls.h"

namespace vorn::test {

// The stand-in running with a scenario written into its own temporary
// directory; ended and reaped when the object goes away.
class SchedSim {
public:
    explicit SchedSim(const std::string &scenario, const std::vector<std::string> &extraArgs = {});
    ~SchedSim();
    SchedSim(const SchedSim &) = delete;
    SchedSim &operator=(const SchedSim &) = delete;
    unsigned short port() const { return port_; }
    // The requests it read, one line each: "<opCode> <length> <hex body>".
    std::vector<std::string> requests() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    unsigned short port_ = 0;
};

// Points the batch client at an empty configuration directory and sets the
// short time-outs of these tests; VN_SCHED_PORT is port when it is not 0.
void batchTestEnvironment(const TempDir &envDir, unsigned short port);

// The cluster-information stand-in of the process, started by the first
// batchTestEnvironment.
vorn::sim::VnlsStandIn &clusterDaemon();

// A request frame: header with opCode and the body's length, then the body.
std::string requestFrame(int opCode, const std::string &body);

}  // namespace vorn::test

#endif

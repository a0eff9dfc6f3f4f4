// The remote-execution tests' surroundings: a configuration directory whose
// host file names two execution hosts on their own loopback addresses, the
// daemon's stand-in serving both, and the client set up against it.
#ifndef VORN_TESTS_EXEC_SUPPORT_REXENV_H
#define VORN_TESTS_EXEC_SUPPORT_REXENV_H

#include <memory>
#include <string>
#include <vector>

#include "core/support/programdir.h"
#include "core/support/tempdir.h"
#include "vnexe/fake_vnexe.h"

namespace vorn::test {

// hostA is 127.0.0.3, hostB 127.0.0.4.
constexpr const char *kHostFile = "127.0.0.3 hostA\n127.0.0.4 hostB\n";

class RexEnv {
public:
    // Starts the stand-in with script (its record file lives in the
    // configuration directory, unless record is false), points VN_EXE_PORT
    // at it, fills the parameters (VN_AUTH "ident" unless the test set it)
    // and calls vnInitRex.
    explicit RexEnv(vorn::sim::ExeScript script = {}, bool record = true);

    vorn::sim::FakeExe &daemon() { return *fake_; }
    std::vector<std::string> records() const { return fake_->records(); }
    const TempDir &conf() const { return conf_; }
    // VN_SERVERDIR, where the authentication program is looked for.
    const ProgramDir &programs() const { return progs_; }

private:
    TempDir conf_;
    ProgramDir progs_;
    std::unique_ptr<vorn::sim::FakeExe> fake_;
};

// Fills the parameters from a configuration directory with the host file,
// VN_AUTH "ident" unless the test set it.
void initRexParams(const TempDir &conf, const ProgramDir &progs);

}  // namespace vorn::test

#endif

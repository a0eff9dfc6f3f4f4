#include "exec/support/rexenv.h"

#include <cstdlib>
#include <stdexcept>

#include "vorn/error.h"
#include "vorn/rex.h"

namespace vorn::test {

void initRexParams(const TempDir &conf, const ProgramDir &progs)
{
    writeFile(conf.file("hosts"), kHostFile);
    setenv("VN_AUTH", "ident", 0);
    initParams(conf.path(), progs.path());
}

RexEnv::RexEnv(vorn::sim::ExeScript script, bool record)
{
    // Exactly one address is replaced by the two in kHostFile.
    if (script.addresses.size() == 1)
        script.addresses = {"127.0.0.3", "127.0.0.4"};
    script.recordPath = record ? conf_.file("records") : "";
    fake_ = std::make_unique<vorn::sim::FakeExe>(script);
    setenv("VN_EXE_PORT", std::to_string(fake_->port()).c_str(), 1);
    initRexParams(conf_, progs_);
    if (vnInitRex(1, 0) != 1)
        throw std::runtime_error(std::string("vnInitRex: ") + vnSysMsg());
}

}  // namespace vorn::test

// Stand-in site programs in a traversable temporary directory.
#include "core/support/programdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn/error.h"
#include "vorn/params.h"

namespace vorn::test {

ProgramDir::ProgramDir()
{
    // mkdtemp makes the directory for its owner alone (0700), so the mode must be widened before
    // another user can reach a program inside.
    if (chmod(dir_.path().c_str(), 0755) != 0)
        throw std::runtime_error("chmod " + dir_.path());
}

void ProgramDir::script(const std::string &name, const std::string &body) const
{
    writeFile(file(name), "#!/bin/sh\n" + body);
    // An explicit chmod is needed: the stream creates the file without execute permission, and the
    // umask cuts its mode further.
    chmod(file(name).c_str(), 0755);
}

void ProgramDir::program(const std::string &name, const std::string &from) const
{
    // The environment variable, read at run time, wins over the macro of the same name fixed when
    // the test was built.
    const char *binDir = std::getenv("VORN_BINARY_DIR");
    std::filesystem::copy_file(std::string(binDir != nullptr ? binDir : VORN_BINARY_DIR) + "/sim/bin/" + from,
                               file(name), std::filesystem::copy_options::overwrite_existing);
    chmod(file(name).c_str(), 0755);
}

std::string ProgramDir::sharedFile(const std::string &name) const
{
    writeFile(file(name), "");
    chmod(file(name).c_str(), 0666);
    return file(name);
}

void initParams(const std::string &confDir, const std::string &serverDir)
{
    // Both variables are overwritten even when already set, and must be in place before initenv_
    // runs.
    setenv("VN_ENVDIR", confDir.c_str(), 1);
    setenv("VN_SERVERDIR", serverDir.c_str(), 1);
    if (initenv_(nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("initenv_: ") + vnSysMsg());
}

bool runningAsRoot()
{
    return geteuid() == 0;
}

std::string currentUser()
{
    struct passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

}  // namespace vorn::test

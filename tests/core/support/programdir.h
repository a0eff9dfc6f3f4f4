// A directory of stand-in site programs for the runner and authentication
// tests, and the parameter set-up that points VN_SERVERDIR at it.
#ifndef VORN_TESTS_SUPPORT_PROGRAMDIR_H
#define VORN_TESTS_SUPPORT_PROGRAMDIR_H

#include <string>

#include "core/support/tempdir.h"

namespace vorn::test {

// A fresh directory that every user may traverse (mode 0755), so that
// programs in it also run as another user.
class ProgramDir {
public:
    ProgramDir();

    const std::string &path() const { return dir_.path(); }
    std::string file(const std::string &name) const { return dir_.file(name); }

    // Writes a /bin/sh script name with body after its interpreter line,
    // mode 0755.
    void script(const std::string &name, const std::string &body) const;
    // Copies the built stand-in sim/bin/<from> to name, mode 0755.
    void program(const std::string &name, const std::string &from) const;
    // Creates an empty file that any user may write; returns its path.
    std::string sharedFile(const std::string &name) const;

private:
    TempDir dir_;
};

// Fills the parameter tables once for this process, from the empty
// configuration directory confDir, with VN_SERVERDIR naming serverDir.
// Environment variables set before the call (VN_AUTH, VN_ENV_PREFIX ...)
// still override.
void initParams(const std::string &confDir, const std::string &serverDir);

// True when the test runs as root, which identity changes need.
bool runningAsRoot();

// The login name of the real user running the test.
std::string currentUser();

}  // namespace vorn::test

#endif

// A cgroup tree inside a temporary directory for the job-control tests: the
// library's CGROUP_ROOT points into it, and every call that writes is made
// through write(), which first checks that the root still lies inside the
// temporary directory. No test touches the machine's cgroup file system.
#ifndef VORN_TESTS_EXEC_SUPPORT_CGROUPTREE_H
#define VORN_TESTS_EXEC_SUPPORT_CGROUPTREE_H

#include <string>
#include <vector>

#include "core/support/tempdir.h"

namespace vorn::test {

class CgroupTree {
public:
    // version 1: "memory", "cpu,cpuacct" and "devices" hierarchies (those in
    // v1Hierarchies); version 2: a root holding "cgroup.controllers";
    // version 0: a root that does not exist. Sets the environment and fills
    // the parameter tables; the configuration directory is conf().
    explicit CgroupTree(int version,
                        const std::vector<std::string> &v1Hierarchies = {"memory", "cpu,cpuacct", "devices"});

    const std::string &root() const { return root_; }
    std::string conf() const { return dir_.file("etc"); }
    std::string path(const std::string &rel) const { return root_ + "/" + rel; }
    const TempDir &dir() const { return dir_; }

    // Throws unless the current CGROUP_ROOT row lies inside the temporary
    // directory; then runs call and returns its result.
    template <class F>
    auto write(F call) const
    {
        check();
        return call();
    }
    void check() const;

private:
    TempDir dir_;
    std::string root_;
};

// Makes each directory level of rel under base (no files inside).
void makeTree(const std::string &base, const std::string &rel);
bool exists(const std::string &path);

}  // namespace vorn::test

#endif

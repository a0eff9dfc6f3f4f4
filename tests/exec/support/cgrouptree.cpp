// The temporary cgroup tree of the job-control tests.
#include "exec/support/cgrouptree.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "vorn/params.h"

namespace vorn::test {

CgroupTree::CgroupTree(int version, const std::vector<std::string> &v1Hierarchies)
{
    root_ = dir_.file("cgroup");
    mkdir(conf().c_str(), 0755);
    // With version 0 root_ is named but not created, so the library is pointed at a path that is
    // missing.
    if (version >= 1)
        mkdir(root_.c_str(), 0755);
    if (version == 1) {
        for (const std::string &h : v1Hierarchies)
            mkdir((root_ + "/" + h).c_str(), 0755);
    }
    if (version == 2)
        writeFile(root_ + "/cgroup.controllers", "cpu memory\n");
    setenv("CGROUP_ROOT", root_.c_str(), 1);
    setenv("CGROUP_CPU", "y", 1);
    setenv("VN_ENVDIR", conf().c_str(), 1);
    // An inherited VN_CONFDIR is dropped, and the variables above set, before initenv_ runs.
    unsetenv("VN_CONFDIR");
    if (initenv_(nullptr, nullptr) < 0)
        throw std::runtime_error("initenv_ failed");
    check();
}

void CgroupTree::check() const
{
    const char *row = genParams_[CGROUP_ROOT].paramValue;
    // The trailing slash makes the prefix test stop at a directory boundary: with /tmp/a as the
    // directory, /tmp/ab/cgroup is refused.
    const std::string inside = dir_.path() + "/";
    if (row == nullptr || std::string(row).compare(0, inside.size(), inside) != 0)
        throw std::runtime_error("CGROUP_ROOT left the test's directory");
}

void makeTree(const std::string &base, const std::string &rel)
{
    std::string path = base;
    std::size_t start = 0;
    // For "a/b" this makes base/a, then base/a/b. The mkdir results are ignored, so levels that
    // already exist do no harm.
    while (start <= rel.size()) {
        const std::size_t slash = rel.find('/', start);
        path += "/" + rel.substr(start, slash - start);
        mkdir(path.c_str(), 0755);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace vorn::test

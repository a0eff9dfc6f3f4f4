// Pseudo-terminals for the GPU device tests.
#include "exec/support/ptys.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

namespace vorn::test {

Ptys::Ptys(int n)
{
    for (int i = 0; i < n; ++i) {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling one. A failed
        // open is skipped, which leaves fds_ short and makes ok(n) false.
        const int fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd >= 0)
            fds_.push_back(fd);
    }
}

Ptys::~Ptys()
{
    for (int fd : fds_)
        close(fd);
}

std::string Ptys::name(int i) const
{
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied into
    // a string here.
    return ptsname(fds_[static_cast<std::size_t>(i)]);
}

std::vector<PtsDevice> ptsDevices()
{
    std::vector<PtsDevice> out;
    DIR *d = opendir("/dev/pts");
    if (d == nullptr)
        return out;
    while (const dirent *e = readdir(d)) {
        struct stat st;
        const std::string path = std::string("/dev/pts/") + e->d_name;
        // The leading digit rules out ".", ".." and "ptmx"; lstat then drops entries that vanished
        // since readdir.
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            out.push_back({e->d_name, static_cast<int>(major(st.st_rdev)), static_cast<int>(minor(st.st_rdev))});
    }
    closedir(d);
    // readdir promises no order.
    std::sort(out.begin(), out.end(), [](const PtsDevice &a, const PtsDevice &b) { return a.name < b.name; });
    return out;
}

}  // namespace vorn::test

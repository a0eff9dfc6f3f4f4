// The open-file limit, shared as each scrape needs it: one descriptor per
// connection, a fixed reserve for the one gather that runs at a time, and
// whatever the server keeps open itself.
#include "fd_limits.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

#include "core/childproc.h"

namespace qel {

namespace {

// Beyond any number of connections the server could use.
constexpr long kMostOpenFiles = 1L << 20;

}  // namespace

void RaiseOpenFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max)
        return;
    const rlim_t given = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) == 0)
        vorn::setChildOpenFiles(given);
}

long OpenFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return kMostOpenFiles;
    return static_cast<long>(std::min<rlim_t>(files.rlim_cur, kMostOpenFiles));
}

long OpenDescriptors()
{
    DIR *fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return 0;
    long count = 0;
    while (const dirent *e = ::readdir(fds))
        count += e->d_name[0] != '.';
    ::closedir(fds);
    // The listing's own descriptor.
    return count - 1;
}

long ConnectionCap(long openFiles, long ownDescriptors, std::string &error)
{
    const long cap = openFiles - ownDescriptors - kGatherDescriptors;
    if (cap >= 1)
        return cap;
    error = "the open-file limit of " + std::to_string(openFiles) + " is below the minimum of " +
            std::to_string(ownDescriptors + kGatherDescriptors + 1) + " that serves one scrape";
    return 0;
}

}  // namespace qel

// Trusted reads and link-proof replacement of files in shared directories.
#include "exec/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vorn {

Fd openTrusted(const std::string &path, FileOwner owner, bool noForeignWrite)
{
    Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return fd;
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return Fd();
    const uid_t me = geteuid();
    const bool ownerOk = st.st_uid == me || (owner == FileOwner::SelfOrRoot && st.st_uid == 0);
    if (!S_ISREG(st.st_mode) || !ownerOk ||
        (noForeignWrite && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        errno = EPERM;
        return Fd();
    }
    // Back to blocking reads: O_NONBLOCK only kept the open off a FIFO.
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool readAll(int fd, std::string &out)
{
    out.clear();
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool replaceFile(const std::string &path, const std::string &content)
{
    std::vector<char> tmpl(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    tmpl.insert(tmpl.end(), suffix, suffix + sizeof suffix);
    Fd fd(mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    bool ok = fchmod(fd.get(), 0644) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = close(fd.release()) == 0 && ok;
    ok = ok && rename(tmpl.data(), path.c_str()) == 0;
    if (!ok)
        unlink(tmpl.data());
    return ok;
}

}  // namespace vorn

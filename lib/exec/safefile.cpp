// Trusted reads and link-proof replacement of files in shared directories.
#include "exec/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/filewrite.h"

namespace vorn {

namespace {

// Age in seconds past which a temporary file of replaceFile belongs to a
// replacement that died: a live one renames its file within moments.
constexpr std::time_t DEAD_TEMP_AGE = 60;

}  // namespace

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
    // Temporary files of replacements that died before their rename: no lock
    // keeps them apart from a running one, so only those a minute old go.
    // The name after the last slash, or the whole path (npos + 1 is 0).
    const std::string name = path.substr(path.rfind('/') + 1);
    removeTempFiles(dirOf(path), name, DEAD_TEMP_AGE, true);
    // Every byte on disk before the rename: a write or a sync that fails (a
    // full disk) leaves the old file.
    std::string why;
    return replaceWithFile(path, name, content, 0644, why);
}

}  // namespace vorn

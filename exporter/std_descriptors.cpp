// Fills the standard descriptors a process was started without.
#include "std_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qel {

void OpenClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open takes the lowest free number: the closed one, as the lower
        // ones are open by now.
        const int got = ::open("/dev/null", O_RDWR);
        if (got != -1 && got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
}

}  // namespace qel

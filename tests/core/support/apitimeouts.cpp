// Child processes with the clients' time-out parameters set.
#include "core/support/apitimeouts.h"

#include <cstdlib>

#include "core/support/memory_limit.h"

namespace vorn::test {

int withApiTimeouts(const char *value, const std::function<int()> &check)
{
    // The variables change in the child alone, so the caller's environment stays as it was.
    // Capturing check by reference holds because runInChild waits for the child to end.
    return runInChild([value, &check] {
        for (const char *name : {"VN_API_CONNTIMEOUT", "VN_API_RECVTIMEOUT"}) {
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        return check();
    });
}

}  // namespace vorn::test

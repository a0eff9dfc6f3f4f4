// A counting free function for container tests.
#include "core/support/counting_free.h"

#include <cstdlib>

namespace vorn::test {

int freeCalls = 0;

void countingFree(void *p)
{
    freeCalls++;
    std::free(p);
}

}  // namespace vorn::test

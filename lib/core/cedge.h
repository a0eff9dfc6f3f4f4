// What a C entry point of the library does with a C++ exception from its
// body. A C caller cannot catch one, and out of memory is the only failure
// the library's own code throws for (the containers' bad_alloc and
// length_error), so each entry point that can throw ends in a
// function-try-block whose handler reports the memory error:
//
//     int vnRchdir(const char *host, const char *dir)
//     try {
//         ...
//     } catch (const std::exception &) {
//         return vorn::memoryFailure(-1);
//     }
//
// The body stays as it reads without the guard, and the handler does what
// running out of memory anywhere in it calls for; an entry point that can
// throw nothing carries none. scripts/check-c-edge, run in CI, fails when a
// function declared in include/vorn/ can let an exception out. The batch client and its configuration readers
// report through vnserrno instead:
// vorn::memoryFailure(nullptr, vnserrno, SE_NO_MEM).
#ifndef VORN_CORE_CEDGE_H
#define VORN_CORE_CEDGE_H

#include <exception>

#include "vorn/error.h"

namespace vorn {

// Sets errorNumber to the memory error and gives back the entry point's
// failure value.
template <typename R>
R memoryFailure(R failure, int &errorNumber = vnerrno, int memoryError = VNERR_MALLOC)
{
    errorNumber = memoryError;
    return failure;
}

// The same for an entry point without a result.
inline void noteMemoryFailure(int &errorNumber = vnerrno, int memoryError = VNERR_MALLOC)
{
    errorNumber = memoryError;
}

}  // namespace vorn

#endif

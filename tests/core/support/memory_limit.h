// Running a piece of a test in a child process whose memory runs out, to
// reach the out-of-memory paths without touching the code under test; and the
// heap a process has in use, to see that a repeated call gives back what it
// takes.
#ifndef VORN_TESTS_CORE_SUPPORT_MEMORY_LIMIT_H
#define VORN_TESTS_CORE_SUPPORT_MEMORY_LIMIT_H

#include <cstddef>
#include <functional>

#include "core/support/sanitizer.h"

namespace vorn::test {

// An address-space limit cannot work under a sanitizer, which reserves
// terabytes of shadow memory up front. Nor do the C library's heap figures
// see the sanitizer's own allocator; AddressSanitizer's leak checker reports
// leaks there instead.
inline constexpr bool memoryLimitWorks = !kSanitized;
inline constexpr bool heapInUseWorks = !kSanitized;

// Bytes taken from the C library's heap and not given back (meaningful only
// when heapInUseWorks).
std::size_t heapInUse();

// Runs `body` in a forked child and returns what it returned (its exit
// status), or -1 when the child could not be run or died. `body` returns 0 for
// success or the number of the check that failed; it must not use gtest
// assertions.
int runInChild(const std::function<int()> &body);

// In the child: lets the process map at most `extraBytes` more than it has
// mapped now. False when the limit cannot be set.
bool limitAddressSpace(std::size_t extraBytes);

// In the child, after limitAddressSpace: allocates and keeps blocks of
// shrinking size until even 16 bytes cannot be had.
void exhaustMemory();

// Runs `body` in a forked child whose memory is exhausted (limitAddressSpace
// with 1 MiB of room, then exhaustMemory): what the test set up before the
// call is there, and no further allocation succeeds. Returns as runInChild;
// 100 when the limit cannot be set.
int runWithMemoryExhausted(const std::function<int()> &body);

}  // namespace vorn::test

#endif

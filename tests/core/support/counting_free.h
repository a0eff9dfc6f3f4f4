// A free function that counts its calls, for checking which data a
// container's destroy or free operation hands back.
#ifndef VORN_TESTS_CORE_SUPPORT_COUNTING_FREE_H
#define VORN_TESTS_CORE_SUPPORT_COUNTING_FREE_H

namespace vorn::test {

// Calls made to countingFree; reset it before the operation under test.
extern int freeCalls;

// Counts the call and frees `p` with free().
void countingFree(void *p);

}  // namespace vorn::test

#endif

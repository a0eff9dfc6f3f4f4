// A system-call filter that refuses close_range, as older kernels and some
// container filters do, for the tests and benchmarks of starting children.
#ifndef VORN_TESTS_CORE_SUPPORT_SECCOMP_REFUSAL_H
#define VORN_TESTS_CORE_SUPPORT_SECCOMP_REFUSAL_H

namespace vorn::test {

// Installs on the calling thread alone (and on every process it starts) a
// filter under which close_range fails with error, and, when closeAbove is
// not negative, a close of a descriptor above closeAbove kills the process
// that makes it with SIGSYS: a child that closes more than can be open never
// runs its program. Sets no-new-privileges on the thread, which the filter
// needs without privilege. False with errno set when it cannot be installed.
bool refuseCloseRange(int error, int closeAbove = -1);

}  // namespace vorn::test

#endif

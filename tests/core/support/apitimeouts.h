// Running a check in a fresh process with the clients' time-out parameters
// set, since each client reads them once per process.
#ifndef VORN_TESTS_CORE_SUPPORT_APITIMEOUTS_H
#define VORN_TESTS_CORE_SUPPORT_APITIMEOUTS_H

#include <functional>

namespace vorn::test {

// In a forked child, sets VN_API_CONNTIMEOUT and VN_API_RECVTIMEOUT to value
// (unsets both for null) and runs check; returns as runInChild.
int withApiTimeouts(const char *value, const std::function<int()> &check);

}  // namespace vorn::test

#endif

// A recording stand-in for the system log, installed through the logger's
// sink seam, and a settable clock for the logger.
#ifndef VORN_TESTS_SUPPORT_FAKESYSLOG_H
#define VORN_TESTS_SUPPORT_FAKESYSLOG_H

#include <ctime>
#include <string>
#include <vector>

namespace vorn::test {

struct SysLogRecord {
    int priority;
    std::string text;
};

struct FakeSysLog {
    std::vector<SysLogRecord> sent;
    std::vector<std::string> openedIdents;
    int opens = 0;
    int closes = 0;
    int mask = 0xff;
    std::vector<int> masksSet;
};

// Routes the logger's system log to a fresh FakeSysLog and returns it.
FakeSysLog &installFakeSysLog();

// Makes the logger read the returned clock, set to start.
std::time_t &installFakeClock(std::time_t start);

}  // namespace vorn::test

#endif

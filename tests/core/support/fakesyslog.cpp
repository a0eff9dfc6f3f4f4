// A recording stand-in for the system log and a settable logger clock.
#include "core/support/fakesyslog.h"

#include <cstdarg>
#include <cstdio>

#include "core/log.h"

namespace vorn::test {

namespace {

FakeSysLog fake;
std::time_t fakeNow = 0;

void fakeOpen(const char *ident, int, int)
{
    ++fake.opens;
    // A null ident is recorded as "", since a std::string cannot be built from null.
    fake.openedIdents.emplace_back(ident != nullptr ? ident : "");
}

void fakeLog(int priority, const char *format, ...)
{
    char text[LOG_MSG_SIZE + 16];
    va_list ap;
    va_start(ap, format);
    // A longer line is cut to fit and still ends in a null.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fake.sent.push_back({priority, text});
}

void fakeClose()
{
    ++fake.closes;
}

int fakeSetMask(int mask)
{
    const int previous = fake.mask;
    fake.masksSet.push_back(mask);
    // As with setlogmask, 0 only asks for the current mask; the request is still recorded in
    // masksSet.
    if (mask != 0)
        fake.mask = mask;
    return previous;
}

std::time_t fakeClock()
{
    return fakeNow;
}

}  // namespace

FakeSysLog &installFakeSysLog()
{
    // Emptied in place, so references from earlier installs stay valid but lose their records.
    fake = FakeSysLog{};
    sysLogSink = {fakeOpen, fakeLog, fakeClose, fakeSetMask};
    return fake;
}

std::time_t &installFakeClock(std::time_t start)
{
    fakeNow = start;
    logClock = fakeClock;
    // Returned by reference, so assigning to it moves the logger's time.
    return fakeNow;
}

}  // namespace vorn::test

// Capture of the library's log lines at the call, for tests that check the
// messages a function logs.
#ifndef VORN_TESTS_SUPPORT_LOGCAPTURE_H
#define VORN_TESTS_SUPPORT_LOGCAPTURE_H

#include <string>
#include <vector>

#include "core/support/fakesyslog.h"

namespace vorn::test {

// Lets every level through to a recording system log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // True when a line holding text was logged at level (any level: -1).
    bool has(const std::string &text, int level = -1) const;
    // Every line logged so far, one per line, for failure messages.
    std::string all() const;

private:
    FakeSysLog &sink_;
    int savedMask_;
};

}  // namespace vorn::test

#endif

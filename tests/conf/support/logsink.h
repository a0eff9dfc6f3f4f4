// The library's log lines as a test reads them: every line that the level
// mask lets through, formatted, in call order, before the logger counts or
// holds back repeats.
#ifndef VORN_TESTS_CONF_LOGSINK_H
#define VORN_TESTS_CONF_LOGSINK_H

#include <string>
#include <vector>

namespace vorn::test {

struct LogLine {
    int level;
    std::string text;
    bool operator==(const LogLine &) const = default;
};

// Lets every level through (and the debug classes in classes) while it
// lives; the system log is a recording stand-in. One at a time.
class LogSink {
public:
    explicit LogSink(int classes = 0);
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    const std::vector<LogLine> &lines() const;
    // The texts alone, for comparing with a list of expected messages.
    std::vector<std::string> texts() const;
    void clear();

private:
    int savedMask_;
    int savedClasses_;
};

// Prints a log line in test failure messages.
void PrintTo(const LogLine &line, std::ostream *os);

}  // namespace vorn::test

#endif

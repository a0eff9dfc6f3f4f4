// The call-site log sink for the configuration reader tests.
#include "conf/support/logsink.h"

#include <ostream>

#include "core/log.h"
#include "core/support/fakesyslog.h"

namespace vorn::test {

namespace {

// Collects log calls in one process-wide list while a LogSink lives. The constructor saves the
// masks, empties the list and hooks record into logCallSink; the destructor unhooks it and
// restores the masks. Since the list is shared, constructing a second sink would wipe the lines of
// the first.
std::vector<LogLine> captured;

void record(int level, const char *msg)
{
    captured.push_back({level, msg});
}

}  // namespace

LogSink::LogSink(int classes) : savedMask_(logmask), savedClasses_(logclass)
{
    installFakeSysLog();
    captured.clear();
    logmask = 0x7ff;
    logclass = classes;
    logCallSink = record;
}

LogSink::~LogSink()
{
    logCallSink = nullptr;
    logmask = savedMask_;
    logclass = savedClasses_;
}

const std::vector<LogLine> &LogSink::lines() const
{
    // This refers to the live list, so later log calls or clear change what the caller sees.
    return captured;
}

std::vector<std::string> LogSink::texts() const
{
    std::vector<std::string> out;
    for (const LogLine &l : captured)
        out.push_back(l.text);
    return out;
}

void LogSink::clear()
{
    captured.clear();
}

void PrintTo(const LogLine &line, std::ostream *os)
{
    *os << line.level << " \"" << line.text << "\"";
}

}  // namespace vorn::test

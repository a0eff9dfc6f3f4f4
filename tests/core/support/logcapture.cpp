// Capture of the library's log lines through the recording system log.
#include "core/support/logcapture.h"

#include "core/log.h"

namespace vorn::test {

LogCapture::LogCapture() : sink_(installFakeSysLog()), savedMask_(logmask)
{
    logmask = 0x7ff;
    // The logger holds back a line equal to the last one sent; a distinct
    // marker line makes the first line of this capture reach the sink.
    static int captures;
    vnSysLog(LOG_DEBUG, "log capture %d", ++captures);
}

LogCapture::~LogCapture()
{
    logmask = savedMask_;
}

bool LogCapture::has(const std::string &text, int level) const
{
    for (const SysLogRecord &r : sink_.sent) {
        if ((level < 0 || r.priority == level) && r.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::string LogCapture::all() const
{
    std::string out;
    for (const SysLogRecord &r : sink_.sent)
        out += std::to_string(r.priority) + " " + r.text + "\n";
    return out;
}

}  // namespace vorn::test

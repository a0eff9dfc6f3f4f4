// Loggers of the exporter process.
#include "logging.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace qel {

namespace {

void writeLine(const std::string &line)
{
    // One write per line so lines from concurrent threads never interleave.
    std::string out = line;
    out += '\n';
    const char *p = out.data();
    size_t left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string LogTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void LogInfo(const std::string &msg) { writeLine(LogTimestamp() + " INFO " + msg); }

void LogFatal(const std::string &msg)
{
    writeLine(LogTimestamp() + " FATAL " + msg);
    ::_exit(1);
}

void PlainLog(const std::string &msg) { writeLine(LogTimestamp() + " " + msg); }

void PlainFatal(const std::string &msg)
{
    PlainLog(msg);
    ::_exit(1);
}

}  // namespace qel

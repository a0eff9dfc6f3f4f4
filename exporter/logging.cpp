// Loggers of the exporter process.
#include "logging.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "command.h"

namespace qel {

namespace {

void writeLine(const std::string &line)
{
    // One write per line so lines from concurrent threads never interleave;
    // what a short write leaves follows at once.
    std::string out = line;
    out += '\n';
    const char *p = out.data();
    size_t left = out.size();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogStallMs);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return;
        // Standard error is non-blocking and full: wait until it takes more.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (wait.count() <= 0)
            return;
        pollfd fd{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR)
            return;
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
    KillRunningCommands();
    writeLine(LogTimestamp() + " FATAL " + msg);
    ::_exit(1);
}

void PlainLog(const std::string &msg) { writeLine(LogTimestamp() + " " + msg); }

void PlainFatal(const std::string &msg)
{
    KillRunningCommands();
    PlainLog(msg);
    ::_exit(1);
}

}  // namespace qel

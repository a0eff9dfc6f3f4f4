// The exporter's two loggers on standard error: a levelled one (start-up and
// serving) and a plain one with a date and time prefix (collectors).
#ifndef QEL_EXPORTER_LOGGING_H
#define QEL_EXPORTER_LOGGING_H

#include <string>

namespace qel {

// How long a line may wait in all for standard error to take it (a
// non-blocking descriptor that stays full); the rest of it is then dropped.
constexpr int kLogStallMs = 10000;

// "YYYY/MM/DD hh:mm:ss" in local time.
std::string LogTimestamp();

void LogInfo(const std::string &msg);

// Kills the running commands' process groups, writes the line at fatal
// level and ends the process with status 1 at once: no destructors run, so
// a collector thread can end the process safely.
[[noreturn]] void LogFatal(const std::string &msg);

// The plain logger: date and time, the text.
void PlainLog(const std::string &msg);

// The plain logger's fatal call: as LogFatal, with the plain logger's line.
[[noreturn]] void PlainFatal(const std::string &msg);

}  // namespace qel

#endif

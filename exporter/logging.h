// The exporter's two loggers on standard error: a levelled one (start-up and
// serving) and a plain one with a date and time prefix (collectors). No
// caller waits for standard error: lines go to a bounded queue that one
// writer thread drains, so a stalled reader of standard error holds no
// serving thread.
#ifndef QEL_EXPORTER_LOGGING_H
#define QEL_EXPORTER_LOGGING_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// How long the writer waits in all for standard error to take one line (a
// non-blocking descriptor that stays full); the rest of it is then dropped.
constexpr int kLogStallMs = 10000;
// Bytes of lines waiting for the writer at most. A line that would pass it
// is dropped and counted (a line alone in the queue always fits); the next
// line that gets in is preceded by a line giving the count.
constexpr size_t kLogQueueBytes = 64 * 1024;

// How long a process about to end waits for its last line to reach
// standard error before it ends all the same.
constexpr int kLastLineMs = 1000;

// "YYYY/MM/DD hh:mm:ss" in local time.
std::string LogTimestamp();

void LogInfo(const std::string &msg);

// The plain logger: date and time, the text.
void PlainLog(const std::string &msg);

// Queues text, one or more whole lines each ending in a newline, as the
// loggers queue theirs.
void LogText(std::string_view text);

// Waits until every line queued so far has been handed to standard error
// (or given up), at most waitMs; whether they all were.
bool FlushLog(int waitMs);

// Queues text as LogText does, past the queue's bound, and waits for it as
// FlushLog does: the last words of a process that is about to end.
bool LogLastText(std::string_view text, int waitMs);

}  // namespace qel

#endif

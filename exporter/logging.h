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
// non-blocking descriptor that stays full); the line is then given up and
// counted.
constexpr int kLogStallMs = 10000;
// While it waits, how long at most between two tries of a full descriptor:
// a pipe tells of room only once a whole page of it is free, and a short
// line may fit in what is left of its last page before that.
constexpr int kLogRetryMs = 100;
// Bytes of lines waiting for the writer at most. A line that would pass it
// is dropped and counted (a line alone in the queue always fits).
constexpr size_t kLogQueueBytes = 64 * 1024;
// Every line not written (dropped as the queue was full, given up after
// kLogStallMs, refused by a write error, or still queued when the process
// ends) is counted; the next line written is preceded by a line giving the
// count by cause.

// How long a process about to end waits for its last lines to reach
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

// The last words of a process about to end: queues text past the queue's
// bound and, with the lines the calling thread queued that are not yet
// begun (they say why, and keep their order), ahead of the other threads'
// lines not yet begun; then waits at most waitMs while they and the other
// lines are written, in that order. A last line then counts the lines not
// written, when standard error takes it within the same time. Whether
// every line was written. From here standard error is this caller's: the
// process must end once it returns.
bool LogLastText(std::string_view text, int waitMs);

}  // namespace qel

#endif

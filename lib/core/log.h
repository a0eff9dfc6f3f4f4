// Logger state shared by the writer and the log opening, and the seams through
// which tests replace the clock and the system log.
#ifndef VORN_CORE_LOG_H
#define VORN_CORE_LOG_H

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "vorn/log.h"

extern "C" {

// The identifier for the system log: at most 9 characters.
extern char logident[10];
// The level mask: bit n lets level n through.
extern int logmask;
// Where lines go: one of the vorn::LOG_DEST_* values.
extern int log_dest;
// The log file's path; empty when no file is in use.
extern char logfile[4096];

// Joins the first argc arguments with one blank between them, up to 127
// characters; a null argument ends the text. The result is owned by the
// library and overwritten by the next call.
char *argvmsg_(int argc, char **argv);

// Sets logclass from the class names (LC_COMM ...) among the blank-separated
// words of classNames, other words ignored, and timinglevel from timing when
// it is an integer (else 0). Returns 0.
int getLogClass_(const char *classNames, const char *timing);

}  // extern "C"

namespace vorn {

constexpr int LOG_DEST_SYSLOG = 0;
constexpr int LOG_DEST_FILE = 1;
constexpr int LOG_DEST_STDERR = 2;

// Size of a formatted message; longer messages are cut.
constexpr int LOG_MSG_SIZE = 16384;
// Size at which the log file is moved aside to "<name>.old".
constexpr long LOG_ROTATE_SIZE = 10L * 1024 * 1024;

// The clock the writer reads for dates and for the repeat window.
extern std::time_t (*logClock)();

// The system log as the logger uses it. Defaults to openlog, syslog, closelog
// and setlogmask.
struct SysLogSink {
    void (*open)(const char *ident, int option, int facility);
    void (*log)(int priority, const char *format, ...);
    void (*close)();
    int (*setMask)(int mask);
};
extern SysLogSink sysLogSink;

// When set, every line that the level mask lets through is also handed here,
// formatted, at the call: before repeats are counted or held back and
// whatever the destination. Tests read a function's exact messages through
// it. Default null.
extern void (*logCallSink)(int level, const char *msg);

// Holds a line at level, up to LOG_HELD_MAX lines, until vnOpenLog says it:
// the parameter file is read before the log it names can be opened. For a
// caller that finds the log not open yet (no mask set). Not for two threads
// at once.
void holdUntilLogOpen(int level, std::string text);
constexpr std::size_t LOG_HELD_MAX = 8;

// Says the lines holdUntilLogOpen held; vnOpenLog calls it once the log is open.
void sayHeldLines();

// When set, what the library would write to standard error (its log lines
// when the log goes there, the scheduler client's notices) is handed here
// instead, whole lines at a time: a caller that must not wait for standard
// error takes it over. Default null: standard error through stdio.
extern void (*stderrSink)(std::string_view text);

// Writes text to standard error, or hands it to stderrSink when set.
void writeStderr(std::string_view text);

// The mask that a level name ("LOG_EMERG" .. "LOG_DEBUG3") stands for: that
// level and every more urgent one. -1 for any other text.
int logMaskOfName(const char *name);

// Outcome of opening a log file by name.
enum class LogFileOpen { Opened, Unusable, Failed };

// Opens path for appending, creating it, without following a symbolic link,
// and keeps the descriptor only when it is a regular file with one link and,
// with ownOnly, owned by the effective user. Unusable: the name exists but is
// no such file; Failed: the open failed for another reason (errno tells). On
// Opened, *fd is the descriptor.
LogFileOpen openLogFile(const char *path, int *fd, bool ownOnly = false);

// Whether path names a file directly in the library's temporary directory,
// where anyone may have put a file first: only one of the effective user's
// own is written there.
bool inTempDir(const char *path);

// Set by vnOpenLog when the log file lies in the temporary directory: the
// writer then takes the file only while it is the effective user's own.
extern bool logFileOwnOnly;

// Opens the system log under logident and hands it the level mask.
void openSysLog();

}  // namespace vorn

#endif

// The exporter's signal state and every way it ends: each kills the running
// commands' process groups first, so nothing the exporter started outlives
// it.
#ifndef QEL_EXPORTER_PROCESS_END_H
#define QEL_EXPORTER_PROCESS_END_H

#include <string>
#include <string_view>

namespace qel {

// Sets the signal state the exporter relies on, whatever it inherited:
// SIGCHLD at its default (ignored, the kernel would reap the commands
// before their exit is seen), no signal blocked, SIGPIPE and SIGXFSZ ignored
// (a peer that hung up, a log file at its size limit: an ordinary write
// error), and every other signal whose default action ends the process
// (HUP, INT, QUIT, TERM, USR1, USR2, ALRM, ABRT, SEGV, every real-time
// signal and the like) handled: the handler kills the running commands'
// process groups, then ends the process by the same signal, as it would
// end without a handler (with its core dump, where the signal makes one).
// A fault of the process's own or a signal it raised on itself then goes
// first to a handler that was there before (a sanitizer's report). HUP,
// INT and QUIT inherited ignored stay ignored. Call once at start, before
// any thread.
void SetSignalState();

// Kills the running commands' process groups, hands lastText to standard
// error, waits at most kLastLineMs for it to be written, and ends the
// process with status 1 whether or not it was: no destructors run, so a
// collector thread can end the process safely.
[[noreturn]] void EndProcess(std::string_view lastText);

// EndProcess with the line of the levelled logger at fatal level.
[[noreturn]] void LogFatal(const std::string &msg);

// EndProcess with the plain logger's line.
[[noreturn]] void PlainFatal(const std::string &msg);

}  // namespace qel

#endif

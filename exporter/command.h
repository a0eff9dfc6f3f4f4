// Running the batch listing commands: found along PATH, no shell, an empty
// standard input, standard error thrown away, standard output captured.
#ifndef QEL_EXPORTER_COMMAND_H
#define QEL_EXPORTER_COMMAND_H

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gather_deadline.h"

namespace qel {

struct CommandResult {
    bool started = false;    // false: could not be started or its output not captured
    std::string error;       // why it could not start, or how it ended when it failed
    int status = -1;         // exit status when it exited, else -1
    std::string output;      // all of standard output (collecting runs only)
    bool timedOut = false;   // still running at its deadline (or when abandoned): its group was killed
    bool ok() const { return started && status == 0; }
};

// Receives standard output piece by piece as it is read. The view is valid
// only during the call.
using OutputSink = std::function<void(std::string_view)>;

// Runs program with args (program is searched along PATH when it holds no
// '/') with the process's environment, handing each piece of standard output
// to sink as it is read, so the whole output is never held at once. Standard
// output is read to its end, then the child is waited for; the result's
// output stays empty. The child is waited for also when sink throws. A
// command that cannot be started for want of the exporter's own resources
// (no descriptor for the pipe, no process or memory for the child) throws
// ScrapeUnavailable with a one-line reason: that fails the scrape, not the
// process. No deadline: StreamCommandUntil with none.
CommandResult StreamCommand(const std::string &program, const std::vector<std::string> &args,
                            const OutputSink &sink);

// StreamCommand under a deadline. The command runs in a process group of
// its own. When it is still running at deadline (its output not ended, or
// it not exited), the whole group is killed and the command reaped; the
// result then has started and timedOut set and a one-line error. After the
// command has exited, whatever it left running in its group is killed too,
// so nothing of it outlives the call; the same when sink throws. The
// deadline is read afresh while the command runs: brought forward to now,
// it ends the command within kDeadlineRecheckMs as if it had passed, and an
// abandoned one is told as such in the error.
CommandResult StreamCommandUntil(const std::string &program, const std::vector<std::string> &args,
                                 const OutputSink &sink, const GatherDeadline &deadline);

// Kills the process group of every command running, and the leader of one
// being started however long the kernel holds its start (an exec that does
// not return); from then on no command runs its program (a thread that
// would start one waits for good). It never waits on a start. For every
// path that ends the process, before it ends: async-signal-safe. A command's
// leader also dies with an exporter killed outright, by its parent-death
// signal.
void KillRunningCommands();

// A runner that keeps a deadline; StreamCommandUntil or a test's stand-in.
using DeadlineRunner = std::function<CommandResult(const std::string &, const std::vector<std::string> &,
                                                   const OutputSink &, const GatherDeadline &)>;

// A runner of the streaming kind; StreamCommand or a test's stand-in.
using StreamRunner = std::function<CommandResult(const std::string &, const std::vector<std::string> &,
                                                 const OutputSink &)>;

// Runs program through run and collects all of standard output into the
// result's output; otherwise as StreamCommand.
CommandResult RunCommand(const std::string &program, const std::vector<std::string> &args,
                         const StreamRunner &run = StreamCommand);

}  // namespace qel

#endif

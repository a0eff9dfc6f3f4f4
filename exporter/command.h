// Running the batch listing commands: found along PATH, no shell, an empty
// standard input, standard error thrown away, standard output captured.
#ifndef QEL_EXPORTER_COMMAND_H
#define QEL_EXPORTER_COMMAND_H

#include <string>
#include <vector>

namespace qel {

struct CommandResult {
    bool started = false;    // false: could not be started or its output not captured
    std::string error;       // why it could not start, or how it ended when it failed
    int status = -1;         // exit status when it exited, else -1
    std::string output;      // all of standard output
    bool ok() const { return started && status == 0; }
};

// Runs program with args (program is searched along PATH when it holds no
// '/') with the process's environment. Standard output is read to its end,
// then the child is waited for.
CommandResult RunCommand(const std::string &program, const std::vector<std::string> &args);

}  // namespace qel

#endif

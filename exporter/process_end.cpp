// The exporter's signal state and its ends.
#include "process_end.h"

#include <signal.h>
#include <unistd.h>

#include "command.h"
#include "logging.h"

namespace qel {

namespace {

// Signals whose default action ends the process and that another process
// may send; the faults a thread raises itself (SIGSEGV and the like) end it
// as they would.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGXCPU};

// Async-signal-safe calls only.
void endBySignal(int signo)
{
    KillRunningCommands();
    // Ends as it would without a handler: the signal is pending on this
    // thread and, no longer handled, ends the process when the handler
    // returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    raise(signo);
}

void setDisposition(int signo, void (*handler)(int))
{
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    for (const int s : kEndingSignals)
        sigaddset(&act.sa_mask, s);
    sigaction(signo, &act, nullptr);
}

}  // namespace

void SetSignalState()
{
    setDisposition(SIGCHLD, SIG_DFL);
    setDisposition(SIGPIPE, SIG_IGN);
    setDisposition(SIGXFSZ, SIG_IGN);
    for (const int s : kEndingSignals)
        setDisposition(s, endBySignal);
    // Last: a signal that waited blocked now meets its handler.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void EndProcess(std::string_view lastText)
{
    KillRunningCommands();
    LogLastText(lastText, kLastLineMs);
    ::_exit(1);
}

void LogFatal(const std::string &msg) { EndProcess(LogTimestamp() + " FATAL " + msg + "\n"); }

void PlainFatal(const std::string &msg) { EndProcess(LogTimestamp() + " " + msg + "\n"); }

}  // namespace qel

// The exporter's signal state and its ends.
#include "process_end.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "command.h"
#include "logging.h"

namespace qel {

namespace {

// Signals whose default action ends the process, but SIGKILL, which no
// handler takes, and SIGPIPE and SIGXFSZ, which the exporter ignores; the
// real-time signals from SIGRTMIN to SIGRTMAX end it too (their numbers are
// known only at run time; those below SIGRTMIN are the C library's own).
// The last seven are also the faults a thread raises on itself; they end
// it with a core dump, as SIGQUIT and SIGXCPU do.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU, SIGSTKFLT, SIGSEGV,
                                  SIGBUS,  SIGILL,  SIGFPE,  SIGABRT,   SIGTRAP, SIGSYS};

// Inherited ignored, these stay so: nohup and shells rely on it to keep a
// program from a hang-up or a terminal's interrupt.
constexpr int kKeptIgnored[] = {SIGHUP, SIGINT, SIGQUIT};

// What each signal had before the exporter's handler: a sanitizer's own
// handler of faults, say. Set before any thread starts, read by the handler.
struct sigaction before[NSIG];

bool isFunction(const struct sigaction &act)
{
    return (act.sa_flags & SA_SIGINFO) != 0 || (act.sa_handler != SIG_DFL && act.sa_handler != SIG_IGN);
}

// Async-signal-safe calls only.
void endBySignal(int signo, siginfo_t *info, void *context)
{
    const int savedErrno = errno;
    KillRunningCommands();
    // A fault of the process's own, or a signal it raised on itself (an
    // abort), goes on to a handler that was there first, which reports it
    // and ends the process its own way.
    const struct sigaction &first = before[signo];
    const bool own = info->si_code > 0 || info->si_pid == getpid();
    if (own && isFunction(first)) {
        if ((first.sa_flags & SA_SIGINFO) != 0)
            first.sa_sigaction(signo, info, context);
        else
            first.sa_handler(signo);
    }
    // Ends as it would without a handler, with a core dump where the
    // signal makes one: the signal is pending on this thread and, no
    // longer handled, ends the process when the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    raise(signo);
    errno = savedErrno;
}

void setDisposition(int signo, void (*handler)(int))
{
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    sigaction(signo, &act, nullptr);
}

void takeEndingSignal(int signo)
{
    sigaction(signo, nullptr, &before[signo]);
    const bool keptIgnored = std::find(std::begin(kKeptIgnored), std::end(kKeptIgnored), signo) != std::end(kKeptIgnored);
    if (keptIgnored && before[signo].sa_handler == SIG_IGN)
        return;
    struct sigaction act {};
    act.sa_sigaction = endBySignal;
    // On the alternate stack where a thread has one (a sanitizer's), so that
    // a stack overflow still gets here; every other signal waits meanwhile.
    act.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&act.sa_mask);
    sigaction(signo, &act, nullptr);
}

}  // namespace

void SetSignalState()
{
    setDisposition(SIGCHLD, SIG_DFL);
    setDisposition(SIGPIPE, SIG_IGN);
    setDisposition(SIGXFSZ, SIG_IGN);
    for (const int s : kEndingSignals)
        takeEndingSignal(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        takeEndingSignal(s);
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

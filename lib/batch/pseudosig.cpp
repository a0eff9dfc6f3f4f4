// The batch pseudo-signal table and its lookups: names, values and the real
// signal that carries out each one.
#include "vorn/batch_signals.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/signals.h"
#include "vorn/batchutil.h"

extern "C" {

const char *const vnSignalSymbol[VN_QUEUE_NSIGS] = {
    "SIG_NULL",          "SIG_CHKPNT",        "SIG_CHKPNT_COPY",       "SIG_DELETE_JOB",
    "SIG_SUSP_USER",     "SIG_SUSP_LOAD",     "SIG_SUSP_WINDOW",       "SIG_SUSP_OTHER",
    "SIG_RESUME_USER",   "SIG_RESUME_LOAD",   "SIG_RESUME_WINDOW",     "SIG_RESUME_OTHER",
    "SIG_TERM_USER",     "SIG_TERM_LOAD",     "SIG_TERM_WINDOW",       "SIG_TERM_OTHER",
    "SIG_TERM_RUNLIMIT", "SIG_TERM_DEADLINE", "SIG_TERM_PROCESSLIMIT", "SIG_TERM_FORCE",
    "SIG_KILL_REQUEUE",  "SIG_TERM_CPULIMIT", "SIG_TERM_MEMLIMIT",
};

const int vnSignalMap[VN_QUEUE_NSIGS] = {
    SIG_NULL,          SIG_CHKPNT,        SIG_CHKPNT_COPY,       SIG_DELETE_JOB,
    SIG_SUSP_USER,     SIG_SUSP_LOAD,     SIG_SUSP_WINDOW,       SIG_SUSP_OTHER,
    SIG_RESUME_USER,   SIG_RESUME_LOAD,   SIG_RESUME_WINDOW,     SIG_RESUME_OTHER,
    SIG_TERM_USER,     SIG_TERM_LOAD,     SIG_TERM_WINDOW,       SIG_TERM_OTHER,
    SIG_TERM_RUNLIMIT, SIG_TERM_DEADLINE, SIG_TERM_PROCESSLIMIT, SIG_TERM_FORCE,
    SIG_KILL_REQUEUE,  SIG_TERM_CPULIMIT, SIG_TERM_MEMLIMIT,
};

// Checkpoints and the job deletion have no real signal: the daemons act on
// them themselves.
const int defaultSigValue[VN_QUEUE_NSIGS] = {
    SIG_NULL, SIG_CHKPNT, SIG_CHKPNT_COPY, SIG_DELETE_JOB,
    SIGSTOP,  SIGSTOP,    SIGSTOP,         SIGSTOP,
    SIGCONT,  SIGCONT,    SIGCONT,         SIGCONT,
    SIGKILL,  SIGKILL,    SIGKILL,         SIGKILL,
    SIGKILL,  SIGKILL,    SIGKILL,         SIGKILL,
    SIGKILL,  SIGKILL,    SIGKILL,
};

} // extern "C"

namespace {

char sigSymbol[30];

// The row of a pseudo-signal value, or -1 for 0 and above or an unknown one.
int pseudoRow(int sigValue)
{
    if (sigValue < 0 && sigValue > -VN_QUEUE_NSIGS)
        return -sigValue;
    return -1;
}

// The suspend, resume and terminate pseudo-signals, whose real signal the
// queue's action commands may choose.
bool hasActionSignal(int sigValue)
{
    return (sigValue <= SIG_SUSP_USER && sigValue >= SIG_TERM_FORCE) || sigValue == SIG_TERM_CPULIMIT ||
           sigValue == SIG_TERM_MEMLIMIT;
}

} // namespace

// Real signals come back as host numbers, pseudo-signals as their negative
// values; the two ranges never meet.
extern "C" int sigNameToValue_(const char *sigString)
{
    if (sigString == nullptr || sigString[0] == '\0')
        return INFINIT_INT;
    int sig = getSigVal(sigString);
    if (sig > 0)
        return sig;
    for (int i = 0; i < VN_QUEUE_NSIGS; i++) {
        if (strcmp(sigString, vnSignalSymbol[i]) == 0)
            return vnSignalMap[i];
    }
    return INFINIT_INT;
}

// Values of 0 and above are portable numbers here, not host numbers.
extern "C" char *getVnSigSymbol(int sigValue)
{
    const char *name = "UNKNOWN";
    if (sigValue >= 0)
        name = getSigSymbol(sigValue);
    else if (int row = pseudoRow(sigValue); row > 0)
        name = vnSignalSymbol[row];
    snprintf(sigSymbol, sizeof(sigSymbol), "%s", name);
    return sigSymbol;
}

extern "C" int getDefSigValue_(int sigValue, const char *actCmd)
{
    if (!hasActionSignal(sigValue))
        return sigValue;
    if (actCmd == nullptr || actCmd[0] == '\0')
        return defaultSigValue[pseudoRow(sigValue)];
    int sig = sigNameToValue_(actCmd);
    if (sig == INFINIT_INT || sig == SIG_CHKPNT || sig == SIG_CHKPNT_COPY)
        return sigValue;
    return sig;
}

extern "C" int isSigTerm(int sigValue)
{
    return (sigValue <= SIG_TERM_USER && sigValue >= SIG_TERM_MEMLIMIT) || sigValue == SIG_DELETE_JOB;
}

extern "C" int isSigSusp(int sigValue)
{
    return sigValue <= SIG_SUSP_USER && sigValue >= SIG_SUSP_OTHER;
}

extern "C" int terminateWhen_(const int *sigMap, const char *name)
{
    if (sigMap == nullptr || name == nullptr)
        return 0;
    int row;
    if (strcmp(name, "WINDOW") == 0)
        row = -SIG_SUSP_WINDOW;
    else if (strcmp(name, "USER") == 0)
        row = -SIG_SUSP_USER;
    else if (strcmp(name, "LOAD") == 0)
        row = -SIG_SUSP_LOAD;
    else
        return 0;
    return sigMap[row] != 0;
}

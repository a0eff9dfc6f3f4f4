// The portable signal table and the translations, names and masks built on it.
#include "core/signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include "core/util.h"

namespace {

// Hosts without an emulator trap or a lost-resource signal give those rows the
// bus error and the I/O signal; encoding then finds the earlier row first.
#ifdef SIGEMT
constexpr int HOST_SIGEMT = SIGEMT;
#else
constexpr int HOST_SIGEMT = SIGBUS;
#endif
#ifdef SIGLOST
constexpr int HOST_SIGLOST = SIGLOST;
#else
constexpr int HOST_SIGLOST = SIGIO;
#endif

struct SigRow {
    const char *name;
    int number;
};

// A row's index is the portable number: peers depend on this order.
constexpr SigRow sigTable[NSIG_MAP] = {
    {"", 0},           {"HUP", SIGHUP},       {"INT", SIGINT},     {"QUIT", SIGQUIT},
    {"ILL", SIGILL},   {"TRAP", SIGTRAP},     {"IOT", SIGIOT},     {"EMT", HOST_SIGEMT},
    {"FPE", SIGFPE},   {"KILL", SIGKILL},     {"BUS", SIGBUS},     {"SEGV", SIGSEGV},
    {"SYS", SIGSYS},   {"PIPE", SIGPIPE},     {"ALRM", SIGALRM},   {"TERM", SIGTERM},
    {"STOP", SIGSTOP}, {"TSTP", SIGTSTP},     {"CONT", SIGCONT},   {"CHLD", SIGCHLD},
    {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU},     {"IO", SIGIO},       {"XCPU", SIGXCPU},
    {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},   {"WINCH", SIGWINCH},
    {"LOST", HOST_SIGLOST}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
};

// Numbers from here up to the highest real-time signal have no row and cross
// the wire unchanged.
constexpr int FIRST_UNMAPPED = 31;
constexpr int LAST_PASSED = 64;
constexpr int MAX_NUMERIC_SIG = 65;

char symbol[30];
char symbolList[512];

}  // namespace

extern "C" int sig_encode(int sig)
{
    if (sig < 0)
        return sig;
    for (int i = 0; i < NSIG_MAP; ++i) {
        if (sigTable[i].number == sig)
            return i;
    }
    return sig >= FIRST_UNMAPPED ? sig : 0;
}

extern "C" int sig_decode(int sig)
{
    if (sig < 0)
        return sig;
    if (sig < NSIG_MAP)
        return sigTable[sig].number;
    return sig <= LAST_PASSED ? sig : 0;
}

extern "C" int getSigVal(const char *sigString)
{
    if (sigString == nullptr || sigString[0] == '\0')
        return -1;
    if (isint_(sigString)) {
        // isint_ has bounded the text to the int range.
        const long value = std::strtol(sigString, nullptr, 10);
        return value <= MAX_NUMERIC_SIG ? static_cast<int>(value) : -1;
    }
    const bool hasPrefix = std::strncmp(sigString, "SIG", 3) == 0;
    for (const SigRow &row : sigTable) {
        if (std::strcmp(sigString, row.name) == 0 || (hasPrefix && std::strcmp(sigString + 3, row.name) == 0))
            return row.number;
    }
    return -1;
}

extern "C" char *getSigSymbol(int sig)
{
    const char *name = sig >= 0 && sig < NSIG_MAP ? sigTable[sig].name : "UNKNOWN";
    std::snprintf(symbol, sizeof symbol, "%s", name);
    return symbol;
}

extern "C" char *getSigSymbolList(void)
{
    size_t used = 0;
    symbolList[0] = '\0';
    for (int i = 1; i < NSIG_MAP; ++i)
        used += std::snprintf(symbolList + used, sizeof symbolList - used, "%s ", sigTable[i].name);
    return symbolList;
}

extern "C" void (*Signal_(int sig, void (*handler)(int)))(int)
{
    struct sigaction act{};
    struct sigaction oact{};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, sig);
    act.sa_flags = 0;
    if (sigaction(sig, &act, &oact) == -1)
        return SIG_ERR;
    return oact.sa_handler;
}

extern "C" int blockALL_SIGS_(sigset_t *newMask, sigset_t *oldMask)
{
    sigfillset(newMask);
    // Both are raised by the thread's own execution (a debugger's trap, a fault
    // on a mapped file), so they stay deliverable.
    sigdelset(newMask, SIGTRAP);
    sigdelset(newMask, SIGBUS);
    // The process may run other threads, where only the per-thread mask has a
    // defined meaning.
    const int rc = pthread_sigmask(SIG_BLOCK, newMask, oldMask);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

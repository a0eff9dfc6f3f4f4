// Portable signal numbers: a signal that crosses the wire travels as its row in
// one fixed table, and each end translates between that row and its own
// number. Also the library's handler installer and its block-everything mask.
#ifndef VORN_CORE_SIGNALS_H
#define VORN_CORE_SIGNALS_H

#include <csignal>

extern "C" {

// Rows of the portable signal table.
#define NSIG_MAP 31

// The portable number of a host signal number: the first row carrying it.
// Negative numbers and numbers of 31 or more without a row pass unchanged;
// smaller numbers without a row give 0.
int sig_encode(int sig);

// The host number of a portable number: the row's number for 0 to 30.
// Negative numbers and 31 to 64 pass unchanged; above 64 gives 0.
int sig_decode(int sig);

// The host number of a signal written as a name ("TERM" or "SIGTERM", case
// sensitive) or as an integer of at most 65 (taken as a host number, negative
// ones included). -1 for null, empty, an unknown name or a larger integer.
int getSigVal(const char *sigString);

// The name of a portable number without "SIG" (empty for 0), "UNKNOWN"
// outside 0 to 30. The result is owned by the library and overwritten by the
// next call.
char *getSigSymbol(int sig);

// The names of rows 1 to 30 in row order, each followed by one blank. The
// result is owned by the library and overwritten by the next call.
char *getSigSymbolList(void);

// Installs handler for the host signal sig, with no flags and sig itself
// blocked while the handler runs. Returns the previous handler, or SIG_ERR
// when the system refuses (errno tells why).
void (*Signal_(int sig, void (*handler)(int)))(int);

// Blocks every signal except the trace trap and the bus error in the calling
// thread: fills newMask with that set and stores the previous mask in oldMask,
// which the caller restores when its critical section ends. 0 on success, -1
// with errno set on failure.
int blockALL_SIGS_(sigset_t *newMask, sigset_t *oldMask);

}  // extern "C"

#endif

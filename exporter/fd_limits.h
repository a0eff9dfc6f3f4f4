// The exporter's open-file limit: raised to the hard limit at start, and
// shared between the server's own descriptors, a reserve for the gathers and
// the connections.
#ifndef QEL_EXPORTER_FD_LIMITS_H
#define QEL_EXPORTER_FD_LIMITS_H

#include <string>

namespace qel {

// Descriptors kept for what the one gather that runs at a time opens beyond
// the server's own: a command's output pipe, the pipe that reports its start
// and /dev/null; the library's sockets to the daemons and a file it reads;
// the files the process figures come from. A gather was seen to need 7;
// the rest is room for the sanitizers' and the C library's own.
constexpr long kGatherDescriptors = 16;
// Descriptors each of the HTTP server's event loops holds: its epoll
// instance and its wake-up.
constexpr long kEventLoopDescriptors = 2;

// Raises the soft open-file limit to the hard one, and has every program the
// process starts from then on run with the soft limit the process was given,
// as it runs with its environment. Leaves the limit as it is when it cannot
// be raised. Call once at start, after the process has started itself again
// (the new start is given the limit unchanged) and before any thread.
void RaiseOpenFileLimit();

// The soft open-file limit now, at most 1 << 20.
long OpenFileLimit();

// The descriptors open in this process now.
long OpenDescriptors();

// The connections a server may hold at once under an open-file limit of
// openFiles when it holds ownDescriptors itself: what is left after those
// and kGatherDescriptors. 0 with a one-line error that names the limit and
// the fewest descriptors that serve one scrape when nothing is left.
long ConnectionCap(long openFiles, long ownDescriptors, std::string &error);

}  // namespace qel

#endif

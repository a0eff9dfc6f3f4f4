// The one form a time-out takes from its parameter down to poll: whole
// milliseconds, never longer than poll can wait. Both clients read
// VN_API_CONNTIMEOUT and VN_API_RECVTIMEOUT through timeoutParam and keep
// the result as a Timeout; only their defaults differ.
#ifndef VORN_CORE_TIMEOUT_H
#define VORN_CORE_TIMEOUT_H

#include <chrono>
#include <climits>
#include <optional>

namespace vorn {

using Timeout = std::chrono::milliseconds;

// poll takes an int of milliseconds (about 24.8 days); a longer time-out is
// cut to that, never wrapped.
inline constexpr Timeout kLongestTimeout{INT_MAX};

// Whole seconds as a Timeout, cut to [-kLongestTimeout, kLongestTimeout]:
// the sign survives for the callers that give a negative value a meaning.
Timeout timeoutFromSeconds(long long seconds);

// A Timeout as the int milliseconds the channel layer and poll take.
int timeoutMillis(Timeout t);

// The time-out a parameter's text gives, read as the library reads its
// other numeric parameters (leading blanks and a sign taken, then decimal
// digits and nothing else): whole seconds, cut as timeoutFromSeconds does.
// Nothing when the text is null (the parameter is unset) or not a number.
std::optional<Timeout> timeoutParam(const char *text);

// A receive bound the program sets for the library's requests from the next
// one on: it takes the place of VN_API_RECVTIMEOUT and of each client's own
// default, for the cluster-information client and the scheduler and
// job-manager calls alike. Nothing gives the parameters back their say.
void setRecvTimeout(std::optional<Timeout> bound);

// The receive bound a client uses: the program's when one is set, else the
// client's own.
Timeout recvTimeoutOr(Timeout own);

}  // namespace vorn

#endif

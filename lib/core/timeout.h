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

using Clock = std::chrono::steady_clock;

// The deadline of the calling thread's library calls, for the life of the
// scope: every wait they make (connect, datagram, reply, each piece of a
// reply) ends by it, and the retries stop once it has passed. It is the
// calling thread's, not the process's: a deadline belongs to one caller's
// run of calls, the library is entered by one caller at a time, and another
// thread's calls keep the defaults. Scopes nest; the outer deadline comes
// back at the end of the inner scope. Clock::time_point::max() (no deadline)
// leaves the outer one in force.
class CallDeadline {
public:
    explicit CallDeadline(Clock::time_point deadline);
    ~CallDeadline();
    CallDeadline(const CallDeadline &) = delete;
    CallDeadline &operator=(const CallDeadline &) = delete;

private:
    std::optional<Clock::time_point> outer_;
};

// The calling thread's deadline, if a scope set one.
std::optional<Clock::time_point> callDeadline();

// Whether the calling thread's deadline has passed (never without one): a
// try begun now could only time out.
bool deadlinePassed();

// A wait of own (zero or less: without limit), ended by the calling thread's
// deadline: what is left before it when that comes first, and a millisecond
// at least, so that a wait at the deadline still reads as bounded. Without a
// deadline, own as it is.
Timeout waitWithin(Timeout own);

// The bound on a wait for a daemon's reply: the operator's (its client's
// VN_API_RECVTIMEOUT) when set; else, under a deadline, none of its own, so
// that the deadline alone ends each wait; else the client's default.
Timeout replyBound(std::optional<Timeout> operatorBound, Timeout clientDefault);

}  // namespace vorn

#endif

// Time-out parameters read once into one duration type, cut to what poll
// takes.
#include "core/timeout.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace vorn {

namespace {

thread_local std::optional<Clock::time_point> threadDeadline;

}  // namespace

Timeout timeoutFromSeconds(long long seconds)
{
    constexpr long long limit = kLongestTimeout.count() / 1000 + 1;
    if (seconds >= limit)
        return kLongestTimeout;
    if (seconds <= -limit)
        return -kLongestTimeout;
    return std::chrono::seconds(seconds);
}

int timeoutMillis(Timeout t)
{
    if (t > kLongestTimeout)
        return INT_MAX;
    if (t < -kLongestTimeout)
        return -INT_MAX;
    return static_cast<int>(t.count());
}

std::optional<Timeout> timeoutParam(const char *text)
{
    if (text == nullptr)
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    // strtoll saturates a number too long for it and says so in errno: the
    // value is still a number, only longer than any wait.
    if (end == text || *end != '\0')
        return std::nullopt;
    return timeoutFromSeconds(seconds);
}

CallDeadline::CallDeadline(Clock::time_point deadline) : outer_(threadDeadline)
{
    if (deadline != Clock::time_point::max())
        threadDeadline = deadline;
}

CallDeadline::~CallDeadline()
{
    threadDeadline = outer_;
}

std::optional<Clock::time_point> callDeadline()
{
    return threadDeadline;
}

bool deadlinePassed()
{
    return threadDeadline && Clock::now() >= *threadDeadline;
}

Timeout waitWithin(Timeout own)
{
    if (!threadDeadline)
        return own;
    const Timeout left = std::clamp(std::chrono::ceil<Timeout>(*threadDeadline - Clock::now()), Timeout(1),
                                    kLongestTimeout);
    return own > Timeout::zero() ? std::min(own, left) : left;
}

Timeout replyBound(std::optional<Timeout> operatorBound, Timeout clientDefault)
{
    if (operatorBound)
        return *operatorBound;
    return threadDeadline ? Timeout::zero() : clientDefault;
}

}  // namespace vorn

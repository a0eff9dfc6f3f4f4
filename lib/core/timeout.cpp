// Time-out parameters read once into one duration type, cut to what poll
// takes.
#include "core/timeout.h"

#include <cerrno>
#include <cstdlib>

namespace vorn {

namespace {

std::optional<Timeout> programRecvTimeout;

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

void setRecvTimeout(std::optional<Timeout> bound)
{
    programRecvTimeout = bound;
}

Timeout recvTimeoutOr(Timeout own)
{
    return programRecvTimeout.value_or(own);
}

}  // namespace vorn

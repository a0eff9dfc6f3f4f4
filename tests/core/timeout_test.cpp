/*
 * Checks how a timeout is read from text, cut to the range poll accepts, and shortened by a
 * deadline on the calling thread. A CallDeadline object holds for its scope, and waitWithin
 * consults it afresh at each wait, so the nested blocks below set the deadline in force by their
 * order. Zero stands for a wait without a bound of its own, while an empty optional stands for a
 * setting that was not given.
 */
#include "core/timeout.h"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TimeoutParam, ReadsWholeSecondsAndCutsToWhatPollTakes)
{
    // The largest int, which is the type of poll's timeout. 2147483 seconds make 2147483000 ms and
    // fit; one second more makes 2147484000 and is cut to this value.
    const milliseconds longest(2147483647);
    struct Case {
        const char *text;
        std::optional<milliseconds> value;
    };
    // A leading blank or sign is accepted, but anything after the digits refuses the whole text.
    // Numbers too large even for 64 bits are cut like other large ones, not refused.
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"12 ", std::nullopt},
        {"+", std::nullopt},
        {"1.5", std::nullopt},
        {"0", seconds(0)},
        {"1", seconds(1)},
        {" 7", seconds(7)},
        {"+7", seconds(7)},
        {"-1", seconds(-1)},
        {"2147483", seconds(2147483)},
        {"2147484", longest},
        {"99999999999", longest},
        {"99999999999999999999", longest},
        {"-99999999999", -longest},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vorn::timeoutParam(c.text), c.value) << (c.text != nullptr ? c.text : "null");
}

TEST(TimeoutParam, MillisecondsForPollNeverWrap)
{
    EXPECT_EQ(vorn::timeoutMillis(seconds(2147483)), 2147483000);
    EXPECT_EQ(vorn::timeoutMillis(vorn::timeoutFromSeconds(2147484)), 2147483647);
    // The cut is symmetric: the lower end is -2147483647, one above the smallest int.
    EXPECT_EQ(vorn::timeoutMillis(vorn::timeoutFromSeconds(-2147484)), -2147483647);
    EXPECT_EQ(vorn::timeoutMillis(milliseconds(1500)), 1500);
}

// Each wait takes what is left before the calling thread's deadline afresh,
// an operator's shorter bound holds, and a wait at or past the deadline is
// still a bounded one.
TEST(CallDeadline, EachWaitEndsByTheDeadline)
{
    using vorn::CallDeadline;
    using vorn::Clock;
    using vorn::replyBound;
    using vorn::waitWithin;
    const milliseconds none(0);
    EXPECT_EQ(waitWithin(seconds(120)), seconds(120));
    EXPECT_EQ(waitWithin(none), none);
    EXPECT_EQ(replyBound(std::nullopt, seconds(30)), seconds(30));
    EXPECT_EQ(replyBound(seconds(5), seconds(30)), seconds(5));
    {
        const CallDeadline scrape(Clock::now() + seconds(60));
        EXPECT_LE(waitWithin(seconds(120)), seconds(60));
        // The ten seconds of slack allow for time that passes between setting the deadline and
        // this check.
        EXPECT_GT(waitWithin(seconds(120)), seconds(50));
        EXPECT_LE(waitWithin(none), seconds(60));
        EXPECT_GT(waitWithin(none), seconds(50));
        EXPECT_EQ(waitWithin(seconds(1)), seconds(1));
        // Without the operator's bound the deadline alone ends a reply's wait.
        EXPECT_EQ(replyBound(std::nullopt, seconds(30)), none);
        EXPECT_EQ(replyBound(seconds(5), seconds(30)), seconds(5));
        EXPECT_FALSE(vorn::deadlinePassed());
        {
            const CallDeadline passed(Clock::now() - seconds(1));
            EXPECT_TRUE(vorn::deadlinePassed());
            // A passed deadline gives 1 ms and not 0, because 0 would mean waiting without end.
            EXPECT_EQ(waitWithin(seconds(30)), milliseconds(1));
            EXPECT_EQ(waitWithin(none), milliseconds(1));
        }
        // Leaving the inner scope brings the outer deadline back.
        EXPECT_FALSE(vorn::deadlinePassed());
        // The deadline is this thread's: another's calls keep their bounds.
        std::thread([&] { EXPECT_EQ(waitWithin(seconds(120)), seconds(120)); }).join();
        // The largest time point stands for no deadline and leaves the outer one in force.
        const CallDeadline unset(Clock::time_point::max());
        EXPECT_LE(waitWithin(seconds(120)), seconds(60));
    }
    EXPECT_FALSE(vorn::callDeadline().has_value());
}

}  // namespace

#include "core/timeout.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(TimeoutParam, ReadsWholeSecondsAndCutsToWhatPollTakes)
{
    const milliseconds longest(2147483647);
    struct Case {
        const char *text;
        std::optional<milliseconds> value;
    };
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
    EXPECT_EQ(vorn::timeoutMillis(vorn::timeoutFromSeconds(-2147484)), -2147483647);
    EXPECT_EQ(vorn::timeoutMillis(milliseconds(1500)), 1500);
}

}  // namespace

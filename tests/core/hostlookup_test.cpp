// The system's name look-up under a deadline gives what gethostbyname gives
// for a name the hosts file holds.
#include "core/hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/timeout.h"

namespace {

std::string firstAddressOf(const hostent *hp)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, hp->h_addr_list[0], text, sizeof text);
    return text;
}

TEST(HostLookup, HostsFileNameUnderADeadlineAndWithout)
{
    for (const bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "under a deadline" : "without one");
        std::optional<vorn::CallDeadline> deadline;
        if (bounded)
            deadline.emplace(vorn::Clock::now() + std::chrono::seconds(60));
        const hostent *hp = vorn::hostByNameWithin("localhost");
        ASSERT_NE(hp, nullptr);
        EXPECT_EQ(std::string(hp->h_name), "localhost");
        EXPECT_EQ(hp->h_addrtype, AF_INET);
        EXPECT_EQ(hp->h_length, 4);
        EXPECT_EQ(firstAddressOf(hp), "127.0.0.1");
        // One entry per address, not one per socket type.
        EXPECT_EQ(hp->h_addr_list[1], nullptr);
    }
}

}  // namespace

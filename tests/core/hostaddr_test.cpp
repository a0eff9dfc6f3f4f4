// Address texts: the dotted form both ways, CIDR membership and the text of a
// socket address.
#include <arpa/inet.h>

#include <string>

#include <gtest/gtest.h>

#include "core/hostaddr.h"
#include "core/support/fakeresolver.h"

namespace {

using vorn::test::dotted;

// Checks address texts against values built by dotted(), which are in network byte order like the
// s_addr field they fill. Parsing, formatting, CIDR matching and socket address text each get a
// test of their own. The tests share no state and may run in any order.
TEST(HostAddr, DottedTextToAddress)
{
    struct Case {
        const char *text;
        const char *address;  // null: refused, 0
    };
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"255.255.255.255", "255.255.255.255"},
        {"1.0.0.0", "1.0.0.0"},
        {"010.1.2.3", "10.1.2.3"},  // decimal, not octal
        {"0.1.2.3", nullptr},       // the first number starts at 1
        {"256.1.2.3", nullptr},
        {"10.1.2.256", nullptr},
        {"10.1.2", nullptr},
        {"10.1.2.3.4", nullptr},
        {"10.1.2.3 ", nullptr},
        {"10.-1.2.3", nullptr},
        {"10..2.3", nullptr},
        {"a.b.c.d", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str2addr(c.text), c.address != nullptr ? dotted(c.address) : 0u) << c.text;
    EXPECT_EQ(str2addr(nullptr), 0u);
}

TEST(HostAddr, AddressToDottedText)
{
    for (const char *text : {"10.1.2.3", "0.0.0.0", "255.255.255.255", "192.0.2.200"})
        EXPECT_STREQ(addr2str(dotted(text)), text);
}

TEST(HostAddr, CidrMembership)
{
    struct Case {
        const char *address;
        const char *cidr;
        int in;
    };
    // With /20 the third number keeps its top four bits: 17 & 240 is 16, a match, while 32 & 240
    // is 32, none. With /1 only the top bit counts, so 128 matches 192 and 64 does not.
    const Case cases[] = {
        {"10.1.2.3", "10.1.0.0/16", 1},
        {"10.1.2.3", "10.2.0.0/16", 0},
        {"10.1.2.3", "0.0.0.0/0", 1},
        {"10.1.17.5", "10.1.16.0/20", 1},  // bits count in network order
        {"10.1.32.5", "10.1.16.0/20", 0},
        {"10.1.2.3", "10.1.2.3/32", 1},
        {"10.1.2.4", "10.1.2.3/32", 0},
        {"10.1.2.3", "10.1.2.3/33", 0},    // no such network
        {"128.0.0.1", "192.0.0.0/1", 1},
        {"64.0.0.1", "192.0.0.0/1", 0},
        {"10.1.2.3", "10.1.0.0", 0},       // no length: skipped
        {"10.1.2.3", "ten/8", 0},
    };
    for (const Case &c : cases) {
        char *list[] = {const_cast<char *>(c.cidr)};
        EXPECT_EQ(is_in_cidr(dotted(c.address), list, 1), c.in) << c.address << " in " << c.cidr;
    }
    // Null and unreadable entries are passed over without ending the search. The match stands
    // last, so a count of 3 must miss it.
    char *several[] = {nullptr, const_cast<char *>("bad"), const_cast<char *>("10.2.0.0/16"),
                       const_cast<char *>("10.1.0.0/16")};
    EXPECT_EQ(is_in_cidr(dotted("10.1.2.3"), several, 4), 1);
    EXPECT_EQ(is_in_cidr(dotted("10.1.2.3"), several, 3), 0);
    EXPECT_EQ(is_in_cidr(dotted("10.1.2.3"), several, 0), 0);
    EXPECT_EQ(is_in_cidr(dotted("10.1.2.3"), nullptr, 4), 0);
}

TEST(HostAddr, SocketAddressText)
{
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = dotted("192.0.2.7");
    // 16322 is 0x3FC2, so a missed byte swap would print 49727 on a little-endian machine. 65535
    // reads the same either way and only tests the widest port.
    from.sin_port = htons(16322);
    EXPECT_STREQ(sockAdd2Str_(&from), "192.0.2.7:16322");
    from.sin_port = htons(65535);
    EXPECT_STREQ(sockAdd2Str_(&from), "192.0.2.7:65535");
}

}  // namespace

// The base error table and the rendering of vnerrno.
#include "vorn/error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// One row: vnerrno and errno as they stand before the call, and the whole text expected.
struct MsgCase {
    int number;
    int sysErrno;
    std::string expected;
};

// GoogleTest finds this by argument type and names a failing row with it.
void PrintTo(const MsgCase &c, std::ostream *os) { *os << "vnerrno " << c.number << " errno " << c.sysErrno; }

class VnSysMsg : public ::testing::TestWithParam<MsgCase> {};

TEST_P(VnSysMsg, RendersRow)
{
    const MsgCase &c = GetParam();
    vnerrno = c.number;
    errno = c.sysErrno;
    EXPECT_EQ(std::string(vnSysMsg()), c.expected);
}

// Rows 7 and 83 add the system's reason; 23 ignores the errno it is given. Numbers without a text,
// 0 among them, and numbers outside the table give "Error" and the number.
INSTANTIATE_TEST_SUITE_P(
    Table, VnSysMsg,
    ::testing::Values(
        MsgCase{0, 0, "Error 0"},
        MsgCase{1, 0, "RPC operation error"},
        MsgCase{23, ECONNREFUSED, "Memory allocation failed"},
        MsgCase{96, 0, "The hostname is not allowedper configuration"},
        MsgCase{98, 0, "The host exists already"},
        MsgCase{99, 0, "Error 99"},
        MsgCase{1000, 0, "Error 1000"},
        MsgCase{-1, 0, "Error -1"},
        MsgCase{7, 0, "A socket operation has failed: unknown system error 0"},
        MsgCase{7, ECONNREFUSED,
                std::string("A socket operation has failed: ") + std::strerror(ECONNREFUSED)},
        MsgCase{83, ENOENT, std::string("A system call failed: ") + std::strerror(ENOENT)}));

TEST(VnErrMsg, HasNinetyNineRows)
{
    // The rows are numbered 0 to 98, which is why 99 renders as "Error 99" above.
    EXPECT_EQ(vnNerr, 99);
    EXPECT_STREQ(vnErrMsg[24], "Unable to open file vn.conf");
    EXPECT_STREQ(vnErrMsg[57], "Request from a non QEL host");
}

TEST(VnSysMsg, KeepsErrno)
{
    // Rendering must not disturb errno, so a caller can still act on it afterwards.
    vnerrno = VNERR_MSG_SYS;
    errno = EPIPE;
    (void)vnSysMsg();
    EXPECT_EQ(errno, EPIPE);
}

}  // namespace

// The batch error table and the texts composed from vnserrno.
#include "vorn/vnsched.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/mallocptr.h"

namespace {

// One table row: the three error variables to set before the call, then the exact text expected.
// The baseErrno member goes into vnerrno.
struct MsgCase {
    int number;
    int sysErrno;
    int baseErrno;
    std::string expected;
};

// GoogleTest picks this overload up to describe a failing parameter. The base error is not
// printed, so the rows {50, 0, 12} and {50, 0, 99} read alike in a failure heading.
void PrintTo(const MsgCase &c, std::ostream *os) { *os << "vnserrno " << c.number << " errno " << c.sysErrno; }

class VnSSysMsg : public ::testing::TestWithParam<MsgCase> {};

TEST_P(VnSSysMsg, RendersRow)
{
    const MsgCase &c = GetParam();
    vnserrno = c.number;
    vnerrno = c.baseErrno;
    // errno is set last, right before the call, so that nothing in between can change the value
    // the message is built from.
    errno = c.sysErrno;
    EXPECT_EQ(std::string(vnSSysMsg()), c.expected);
    // Rendering the text must leave errno as it found it, so a caller can still read it after
    // printing.
    EXPECT_EQ(errno, c.sysErrno);
}

// 177 is the last number with a text of its own, so 178, -1 and 100000 probe both ends of the
// range, while 169 lies inside it and still expects the unknown-number wording. Rows that show a
// system text take it from std::strerror, which keeps them independent of the C library's wording.
INSTANTIATE_TEST_SUITE_P(
    Table, VnSSysMsg,
    ::testing::Values(
        MsgCase{0, 0, 0, "No error"},
        MsgCase{18, 0, 0, "No such queue"},
        MsgCase{177, 0, 0, "Invalid rerun exit values"},
        MsgCase{178, 0, 0, "Unknown batch system error number 178"},
        MsgCase{-1, 0, 0, "Unknown batch system error number -1"},
        MsgCase{100000, 0, 0, "Unknown batch system error number 100000"},
        MsgCase{169, 0, 0, "Unknown batch system error number 169"},
        // Texts that readers match as written, oddities included.
        MsgCase{5, 0, 0, "Error 5"},
        MsgCase{25, 0, 0, "Reserved for future use"},
        MsgCase{26, 0, 0, "Reserved for future use"},
        MsgCase{90, 0, 0, "Invalid or invalid action specification"},
        MsgCase{132, 0, 0, "Job group already exits"},
        MsgCase{124, 0, 0, "\"Others\" is specified as first execution host"},
        MsgCase{170, 0, 0, "Cannot exceed \"default\" user limit"},
        MsgCase{116, 0, 0, "Cannot get $JOB_SPOOL_DIR for this host"},
        MsgCase{126, 0, 0,
                "Only the following parameters can be used to modify a running job: -c, -M, -W, -o, -e, -r, -Jd"},
        MsgCase{149, 0, 0,
                "Single host job with slot resource reservation can't define minimum and maximum slot requirements"},
        // A plain row ignores errno and the base error.
        MsgCase{47, ENOENT, 12, "VNSCHED internal error"},
        // The system-call row shows the system's text, or the number when there is none.
        MsgCase{51, ENOENT, 0, std::string("Failed in a system call: ") + std::strerror(ENOENT)},
        MsgCase{51, 0, 0, "Failed in a system call: unknown error 0"},
        MsgCase{51, -4, 0, "Failed in a system call: unknown error -4"},
        // The library-call row shows the base library's message.
        MsgCase{50, 0, 12, "Failed in an QEL library call: Communication time out"},
        MsgCase{50, 0, 99, "Failed in an QEL library call: Error 99"},
        MsgCase{50, ECONNREFUSED, 7,
                std::string("Failed in an QEL library call: A socket operation has failed: ") +
                    std::strerror(ECONNREFUSED)}));

TEST(VnSErrMsg, HoldsRowsUpTo177ThenNull)
{
    // ASSERT stops at a null row, because the strlen on the next line would read through it.
    for (int i = 0; i < 178; ++i) {
        ASSERT_NE(vnSErrMsg[i], nullptr) << "row " << i;
        EXPECT_GT(std::strlen(vnSErrMsg[i]), 0u) << "row " << i;
    }
    // The null entry after row 177 ends the table, so code may walk it without knowing the count.
    // A new row has to keep that terminator and move the bounds here.
    EXPECT_EQ(vnSErrMsg[178], nullptr);
    EXPECT_STREQ(vnSErrMsg[1], "Cannot find the matching job");
    EXPECT_STREQ(vnSErrMsg[68], "Job parameters cannot be changed now; non-repetitive job is running");
}

// A null usrMsg and an empty one differ: null gives the bare text, while "" still gets the
// separator and yields ": No such queue".
struct PerrorCase {
    const char *usrMsg;
    std::string expected;
};

// The same rows drive all three output functions, so expected holds the text without a newline and
// the one test that needs it adds it.
class BatchPerror : public ::testing::TestWithParam<PerrorCase> {};

TEST_P(BatchPerror, WritesPrefixTextAndNewline)
{
    vnserrno = SE_NO_QUEUE;
    ::testing::internal::CaptureStderr();
    vnSPerror(GetParam().usrMsg);
    // GetCapturedStderr also ends the capture begun above, so it is called once per capture.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().expected + "\n");
}

TEST_P(BatchPerror, SubPerrorLeavesOutTheNewline)
{
    vnserrno = SE_NO_QUEUE;
    ::testing::internal::CaptureStderr();
    sub_perror(GetParam().usrMsg);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().expected);
}

TEST_P(BatchPerror, VnSperrorReturnsOwnedText)
{
    vnserrno = SE_NO_QUEUE;
    // The caller owns the returned text; holding it in MallocPtr releases it on the early return
    // of a failed ASSERT as well.
    vorn::MallocPtr<char> text(vnSperror(GetParam().usrMsg));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, BatchPerror,
                         ::testing::Values(PerrorCase{nullptr, "No such queue"},
                                           PerrorCase{"", ": No such queue"},
                                           PerrorCase{"vqueues", "vqueues: No such queue"}));

TEST(VnSperror, CutsTo255Characters)
{
    // 300 characters exceed the 255 kept, so the prefix alone fills the result and the ": No such
    // queue" part is lost altogether.
    const std::string longMsg(300, 'x');
    vnserrno = SE_NO_QUEUE;
    vorn::MallocPtr<char> text(vnSperror(longMsg.c_str()));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), std::string(255, 'x'));
}

TEST(VnSperror, ComposesSystemErrorText)
{
    vnserrno = SE_SYS_CALL;
    // Set after vnserrno and just before the call, since the system-call row reads errno while the
    // text is composed.
    errno = EACCES;
    vorn::MallocPtr<char> text(vnSperror("open"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), std::string("open: Failed in a system call: ") + std::strerror(EACCES));
}

}  // namespace

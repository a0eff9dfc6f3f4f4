#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "batch/batchinit.h"
#include "batch/schedconn.h"
#include "batch/support/schedsim.h"
#include "core/support/apitimeouts.h"
#include "core/support/tempdir.h"
#include "vorn/batch_error.h"
#include "vorn/vnsched.h"

namespace {

using vorn::test::TempDir;
using vorn::test::writeFile;

int fills = 0;

int countingFill(config_param *table)
{
    fills++;
    return initenv_(table, nullptr);
}

// A table the environment cannot produce: the defaults always fill
// VN_SHAREDIR, so it is cleared after the fill.
int fillWithoutSharedir(config_param *table)
{
    fills++;
    int cc = initenv_(table, nullptr);
    free(table[vorn::VNP_SHAREDIR].paramValue);
    table[vorn::VNP_SHAREDIR].paramValue = nullptr;
    return cc;
}

TEST(VnInit, OnlyTheFirstSuccessDoesWork)
{
    TempDir env;
    vorn::test::batchTestEnvironment(env, 0);
    vorn::batchParamsFill = countingFill;
    ASSERT_EQ(vnInit("qel-exporter"), 0);
    EXPECT_EQ(vorn::batchConnTimeout, std::chrono::seconds(1));
    EXPECT_EQ(vorn::batchRecvTimeout, std::chrono::seconds(2));
    EXPECT_STREQ(vnParams[vorn::VNP_SCHED_PORT].paramValue, "16324");
    EXPECT_STREQ(vnParams[vorn::VNP_SERVICE_PORT].paramValue, "16329");
    EXPECT_EQ(vnParams[vorn::VNP_ROWS].paramName, nullptr);

    setenv("VN_API_CONNTIMEOUT", "7", 1);
    EXPECT_EQ(vnInit("qel-exporter"), 0);
    EXPECT_EQ(vnInit(nullptr), 0);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(vorn::batchConnTimeout, std::chrono::seconds(1));
    // The service start has its own flag and reads the table again.
    EXPECT_EQ(vnInitService("svc"), 0);
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(vorn::batchConnTimeout, std::chrono::seconds(7));
}

TEST(VnInit, NegativeTimeoutsTakeTheirDefaults)
{
    TempDir env;
    vorn::test::batchTestEnvironment(env, 0);
    setenv("VN_API_CONNTIMEOUT", "-5", 1);
    setenv("VN_API_RECVTIMEOUT", "-1", 1);
    ASSERT_EQ(vnInit(nullptr), 0);
    EXPECT_EQ(vorn::batchConnTimeout, std::chrono::seconds(10));
    EXPECT_EQ(vorn::batchRecvTimeout, std::chrono::seconds(0));
}

// Every value in a fresh process, since vnInit reads the time-outs once: the
// connect bound, the receive bound of scheduler calls (0: none) and that of
// the job manager's call. A value longer than poll can wait is cut, never
// wrapped; one that is not a number leaves the defaults.
TEST(VnInit, TimeOutValues)
{
    TempDir env;
    vorn::test::batchTestEnvironment(env, 0);
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const milliseconds longest(2147483647);
    struct Case {
        const char *value;  // null: unset
        milliseconds conn;
        milliseconds recv;
        milliseconds jobManager;
    };
    const Case cases[] = {
        {nullptr, seconds(10), seconds(0), seconds(30)},
        {"0", seconds(0), seconds(0), seconds(30)},
        {"-4", seconds(10), seconds(0), seconds(30)},
        {"1", seconds(1), seconds(1), seconds(1)},
        {" +3", seconds(3), seconds(3), seconds(3)},
        {"2147483", seconds(2147483), seconds(2147483), seconds(2147483)},
        {"2147484", longest, longest, longest},
        {"99999999999", longest, longest, longest},
        {"abc", seconds(10), seconds(0), seconds(30)},
        {"7s", seconds(10), seconds(0), seconds(30)},
    };
    for (const Case &c : cases) {
        const int got = vorn::test::withApiTimeouts(c.value, [&c] {
            if (vnInit(nullptr) != 0)
                return 1;
            return (vorn::batchConnTimeout == c.conn ? 0 : 2) + (vorn::batchRecvTimeout == c.recv ? 0 : 4)
                 + (vorn::jobManagerRecvTimeout() == c.jobManager ? 0 : 8);
        });
        EXPECT_EQ(got, 0) << (c.value != nullptr ? c.value : "unset");
    }
}

TEST(VnInit, MissingSharedirFailsUntilItIsThereAndVnConfIsReadAgain)
{
    TempDir env;
    vorn::test::batchTestEnvironment(env, 0);
    unsetenv("VN_SCHED_PORT");
    writeFile(env.file("vn.conf"), "VN_SCHED_PORT=2345\n");
    vorn::batchParamsFill = fillWithoutSharedir;
    for (int i = 0; i < 2; i++) {
        vnserrno = 0;
        EXPECT_EQ(vnInit("app"), -1);
        EXPECT_EQ(vnserrno, SE_NO_ENV);
    }
    EXPECT_EQ(fills, 2);
    // The retry starts from an empty table, so vn.conf is read again.
    writeFile(env.file("vn.conf"), "VN_SCHED_PORT=3456\n");
    vorn::batchParamsFill = countingFill;
    ASSERT_EQ(vnInit("app"), 0);
    EXPECT_EQ(fills, 3);
    EXPECT_STREQ(vnParams[vorn::VNP_SCHED_PORT].paramValue, "3456");
    EXPECT_NE(vnParams[vorn::VNP_SHAREDIR].paramValue, nullptr);
}

TEST(VnInit, ServiceStartAlsoNeedsSharedir)
{
    TempDir env;
    vorn::test::batchTestEnvironment(env, 0);
    vorn::batchParamsFill = fillWithoutSharedir;
    EXPECT_EQ(vnInitService("svc"), -1);
    EXPECT_EQ(vnserrno, SE_NO_ENV);
    vorn::batchParamsFill = countingFill;
    EXPECT_EQ(vnInitService("svc"), 0);
    EXPECT_EQ(vnInitService("svc"), 0);
    EXPECT_EQ(fills, 2);
}

}  // namespace

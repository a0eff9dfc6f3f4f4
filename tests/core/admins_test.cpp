// The administrators cache and the primary administrator against a stand-in
// of the cluster-information daemon's answers.
#include "core/admins.h"

#include <string>

#include <gtest/gtest.h>

#include "core/support/fakecluster.h"
#include "core/support/logcapture.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

using vorn::test::LogCapture;

class Admins : public ::testing::Test {
protected:
    // A reference to the installed fake, so a test can change the answers between two calls.
    vorn::test::FakeCluster &cluster = vorn::test::installFakeCluster();
};

TEST_F(Admins, CacheHoldsCopiesOfTheListedAdministrators)
{
    cluster.admins = {"nobody", "root"};
    EXPECT_EQ(isVNAdmin_("nobody"), 0);  // not filled yet
    getVNAdmins_();
    ASSERT_EQ(VNAdmins.numAdmins, 2);
    // The cache is not refilled after this change, so the old names must still be found and the
    // new ones not. Names also compare case-sensitively.
    cluster.admins = {"changed", "later"};
    EXPECT_EQ(isVNAdmin_("nobody"), 1);
    EXPECT_EQ(isVNAdmin_("root"), 1);
    EXPECT_EQ(isVNAdmin_("Nobody"), 0);
    EXPECT_EQ(isVNAdmin_("changed"), 0);

    // A refill replaces the old list instead of adding to it.
    getVNAdmins_();
    EXPECT_EQ(isVNAdmin_("nobody"), 0);
    EXPECT_EQ(isVNAdmin_("later"), 1);

    // An answered but empty list empties the cache, unlike a missing answer, which keeps the old
    // names.
    cluster.admins.clear();
    getVNAdmins_();
    EXPECT_EQ(VNAdmins.numAdmins, 0);
    EXPECT_EQ(isVNAdmin_("later"), 0);
}

TEST_F(Admins, CacheStaysWhenTheDaemonDoesNotAnswer)
{
    cluster.admins = {"nobody"};
    getVNAdmins_();
    cluster.answers = false;
    getVNAdmins_();
    EXPECT_EQ(isVNAdmin_("nobody"), 1);
}

TEST_F(Admins, PrimaryIsTheFirstAdministratorFoundOnce)
{
    cluster.admins = {"nobody", "root"};
    ASSERT_NE(getVNAdmin(), nullptr);
    EXPECT_STREQ(getVNAdmin(), "nobody");
    // Two calls were made above but only one query: the name is kept after the first success.
    EXPECT_EQ(cluster.infoQueries, 1);
}

TEST_F(Admins, PrimaryIsTheManagerWhenNoAdministratorIsListed)
{
    cluster.manager = "nobody";
    ASSERT_NE(getVNAdmin(), nullptr);
    EXPECT_STREQ(getVNAdmin(), "nobody");
}

TEST_F(Admins, PrimaryUnknownToTheUserDatabaseIsNull)
{
    // The name must be absent from the user database of the machine running the test.
    cluster.admins = {"no-such-admin-here"};
    LogCapture log;
    EXPECT_EQ(getVNAdmin(), nullptr);
    EXPECT_TRUE(log.has("getVNAdmin: getpwnam_(no-such-admin-here) failed", LOG_ERR)) << log.all();
    // Not kept: the next call asks again.
    cluster.admins = {"nobody"};
    EXPECT_STREQ(getVNAdmin(), "nobody");
}

TEST_F(Admins, PrimaryWithoutClusterIsNullAndLogged)
{
    cluster.answers = false;
    LogCapture log;
    EXPECT_EQ(getVNAdmin(), nullptr);
    EXPECT_TRUE(log.has("getVNAdmin: vnGetClusterName() failed, VNLS is down", LOG_ERR)) << log.all();
    // The cluster name is asked for first, and failing there ends the lookup before any
    // information query.
    EXPECT_EQ(cluster.infoQueries, 0);

    // Now the name is answered and the second step fails, which has its own message.
    cluster.answers = true;
    cluster.infoAnswers = false;
    EXPECT_EQ(getVNAdmin(), nullptr);
    EXPECT_TRUE(log.has("getVNAdmin: vnGetClusterInfo() failed, VNLS is down", LOG_ERR)) << log.all();
}

TEST(AdminsDefault, WithoutADaemonClientThereIsNoAnswer)
{
    // No fake is installed by this test, so the default answer is seen: null, with vnerrno set.
    LogCapture log;
    EXPECT_EQ(getVNAdmin(), nullptr);
    EXPECT_EQ(vnerrno, VNERR_VNLS_DOWN);
    getVNAdmins_();
    EXPECT_EQ(VNAdmins.numAdmins, 0);
}

}  // namespace

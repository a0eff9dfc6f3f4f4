// Membership through nested groups, group expansion and the look-ups over the
// store's work tables, filled by hand.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"

namespace vorn::test {
namespace {

std::vector<std::string> expand(const char *word, int kind)
{
    int n = -1;
    char **names = expandGrp(word, &n, kind);
    EXPECT_NE(names, nullptr);
    std::vector<std::string> out(names, names + n);
    // A group without members gives an array that freeSA does not take.
    freeSA(names, n);
    if (n <= 0)
        std::free(names);
    return out;
}

TEST(GroupLookup, MembershipFollowsNestedGroups)
{
    putUserGroups({{"g1", "u1 g2"}, {"g2", "u3 ~u4"}, {"every", "all"}, {"empty", ""}});
    groupInfoEnt *g1 = getUGrpData("g1");
    ASSERT_NE(g1, nullptr);
    EXPECT_TRUE(isInGrp("u3", g1, 1, 0));
    EXPECT_TRUE(isInGrp("u1", g1, 1, 0));
    EXPECT_TRUE(isInGrp("g2", g1, 1, 0));
    EXPECT_FALSE(isInGrp("U3", g1, 1, 0));  // user names are exact
    EXPECT_FALSE(isInGrp("u4", g1, 1, 0));
    EXPECT_FALSE(isInGrp("~u4", getUGrpData("g2"), 1, 0));  // a "~" word is never a member
    EXPECT_TRUE(isInGrp("anyone", getUGrpData("every"), 1, 1));
    EXPECT_FALSE(isInGrp("anyone", getUGrpData("every"), 1, 0));
    EXPECT_FALSE(isInGrp("u1", getUGrpData("empty"), 1, 1));
    EXPECT_FALSE(isInGrp(nullptr, g1, 1, 1));
    EXPECT_FALSE(isInGrp("u1", nullptr, 1, 1));
}

TEST(GroupLookup, HostMembersCompareAsHostNames)
{
    putHostGroups({{"hg1", "hA hg2"}, {"hg2", "hB.example"}});
    EXPECT_TRUE(isInGrp("HB", getHGrpData("hg1"), 2, 0));
    EXPECT_TRUE(isInGrp("ha.example", getHGrpData("hg1"), 2, 0));
    EXPECT_FALSE(isInGrp("hC", getHGrpData("hg1"), 2, 0));
    // Groups of one kind are not members of the other.
    EXPECT_EQ(getUGrpData("hg1"), nullptr);
}

TEST(GroupLookup, ExpansionIsRecursiveAndAllWinsAnywhere)
{
    putUserGroups({{"g1", "u1 g2"}, {"g2", "u2 u3"}, {"gall", "u1 g3"}, {"g3", "all"}, {"none", ""}});
    EXPECT_EQ(expand("g1", 1), (std::vector<std::string>{"u1", "u2", "u3"}));
    EXPECT_EQ(expand("gall", 1), (std::vector<std::string>{"all"}));
    EXPECT_EQ(expand("g3", 1), (std::vector<std::string>{"all"}));
    EXPECT_EQ(expand("u9", 1), (std::vector<std::string>{"u9"}));
    // No names, and an array that freeing leaves nothing of (the leak check).
    EXPECT_EQ(expand("none", 1), (std::vector<std::string>{}));
    EXPECT_EQ(expand("g1", 2), (std::vector<std::string>{"g1"}));  // no host group of that name
}

TEST(GroupLookup, GroupsThatContainEachOtherEnd)
{
    putUserGroups({{"g1", "u1 g2"}, {"g2", "u2 g1"}, {"self", "self u5"}});
    EXPECT_EQ(expand("g1", 1), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(expand("self", 1), (std::vector<std::string>{"u5"}));
    EXPECT_TRUE(isInGrp("u2", getUGrpData("g1"), 1, 0));
    EXPECT_FALSE(isInGrp("u7", getUGrpData("g1"), 1, 0));
    EXPECT_FALSE(isInGrp("u7", getUGrpData("self"), 1, 0));
}

TEST(GroupLookup, LookupsFindTheFirstOfTheirNameAndSeeReorderedTables)
{
    putUsers({"u1", "u2"});
    putHosts({"hA", "hB"});
    putQueues({"q1", "q2"});
    EXPECT_EQ(getUserData("u2"), conf::users[1]);
    EXPECT_EQ(getUserData("U2"), nullptr);
    EXPECT_EQ(getUserData(nullptr), nullptr);
    EXPECT_EQ(getHostData("HB.example.com"), conf::hosts[1]);
    EXPECT_EQ(getHostData("hB.other"), conf::hosts[1]);
    EXPECT_EQ(getHostData("hBx"), nullptr);
    EXPECT_EQ(getQueueData("q2"), conf::queues[1]);
    EXPECT_EQ(getQueueData("q3"), nullptr);

    putUserGroups({{"g", "u1"}, {"g", "u2"}});
    EXPECT_STREQ(getUGrpData("g")->memberList, "u1");
    // A group inserted in front of the last one, then the first taken out by
    // identity: the look-ups follow the table as it now stands.
    groupInfoEnt *front = addGroup(conf::usergroups, "g", &conf::numofugroups, 1);
    front->memberList = strdup("u3");
    groupInfoEnt *first = conf::usergroups[0];
    conf::removeGroup(conf::usergroups, &conf::numofugroups, first);
    freeGroupInfo(first);
    std::free(first);
    EXPECT_STREQ(getUGrpData("g")->memberList, "u3");
    EXPECT_TRUE(searchAll("u1 all u2"));
    EXPECT_FALSE(searchAll("u1 allx ALL"));
}

TEST(GroupLookup, HostNamesResolveOrAreBatchHosts)
{
    resolve({"hX"});
    putHosts({"hA"});
    EXPECT_TRUE(isHostName("hX"));
    EXPECT_TRUE(isHostName("hA"));
    EXPECT_FALSE(isHostName("nowhere"));
    EXPECT_FALSE(isHostName(nullptr));
}

}  // namespace
}  // namespace vorn::test

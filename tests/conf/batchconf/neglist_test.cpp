// Name lists with names left out, expanded against a store filled by hand:
// batch hosts hA, hB, hC with the host group g1 = hA hB, batch users u1 and
// u2 with an operating-system user os1 that is no batch user, queues q1, q2.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"

namespace vorn::test {
namespace {

// The stored text of gall and ugall is the word "all", not a list of names, so the cases can check
// that a group standing for everybody is expanded too. Later put calls in a test add to these
// records: g1 still resolves after g0 is put.
void fillStore()
{
    putHosts({"hA", "hB", "hC"});
    putHostGroups({{"g1", "hA hB"}, {"gall", "all"}});
    putUsers({"u1", "u2"});
    putUserGroups({{"ug1", "u1 u2"}, {"ugall", "all"}});
    putQueues({"q1", "q2"});
}

struct ListCase {
    const char *list;
    // The number of names taken out by the ~ entries, or a negative code: in the tables -1 goes
    // with an unknown queue, -2 with a lone ~ or a bad level, -3 with a list that excludes all it
    // names.
    int result;
    const char *out;  // null: no text
    std::vector<std::string> log;
};

using ListFn = int (*)(const char *, char **);

void check(ListFn fn, const ListCase &c)
{
    SCOPED_TRACE(c.list);
    LogSink log;
    // Starts as a non-null value, so a null seen after the call proves that fn stored it.
    char *out = reinterpret_cast<char *>(1);
    EXPECT_EQ(fn(c.list, &out), c.result);
    if (c.out == nullptr)
        EXPECT_EQ(out, nullptr);
    else
        EXPECT_STREQ(out, c.out);
    // The text belongs to the caller; for a refused list this frees null, which does nothing.
    std::free(out);
    EXPECT_EQ(log.texts(), c.log);
}

int hostGroupList(const char *list, char **out) { return resolveBatchNegHosts(list, out, 0); }
// With the last argument 1 a "+2" behind a name is read as a preference level and carried into the
// result.
int queueHostList(const char *list, char **out) { return resolveBatchNegHosts(list, out, 1); }

TEST(NameLists, HostListsOfGroupsLeaveNamesOut)
{
    fillStore();
    putHostGroups({{"g0", ""}});
    const ListCase cases[] = {
        {"g1 ~hA", 1, "hB", {}},
        {"all ~g1", 2, "hC", {}},
        {"hA ~hB", 0, "hA", {}},  // nothing removed: the list as written
        {"g1 ~hC", 0, "g1", {}},
        {"all ~HA.example", 1, "hB hC", {}},
        {"gall ~hB", 1, "hA hC", {}},
        {"all ~nowhere ~hA", 1, "hB hC", {"resolveBatchNegHosts: host/group name \"~nowhere\" is ignored."}},
        {"hA ~hA", -3, nullptr, {}},
        {"~all", -3, nullptr, {}},
        {"hA ~gall", -3, nullptr, {}},
        {"hA ~", -2, nullptr, {}},
        {"hA+2 ~hA", 0, "hA+2", {}},  // without the queue flag "+" is part of the name
        // A group without members adds and removes nothing.
        {"all ~g0 ~hA", 1, "hB hC", {}},
        {"g0 hC ~hA", 0, "g0 hC", {}},
    };
    for (const ListCase &c : cases)
        check(hostGroupList, c);
}

TEST(NameLists, QueueHostListsKeepPreferenceLevels)
{
    fillStore();
    const ListCase cases[] = {
        {"hA+2 hB ~hB", 1, "hA+2", {}},
        {"all+1 ~hB", 1, "hA+1 hC+1", {}},
        {"g1+3 hC ~hA", 1, "hB+3 hC", {}},
        {"hA+x", -2, nullptr, {}},
        {"~all", -3, nullptr, {}},
        {"hA ~hA", -3, nullptr, {}},
    };
    for (const ListCase &c : cases)
        check(queueHostList, c);
}

// For hosts ~hA also takes out "hA!", which counts as one removal. Queue names get no such
// treatment: "q1!" is looked up whole and refuses the list.
TEST(NameLists, AnEntryEndingInBangAlsoStandsForTheNameWithout)
{
    fillStore();
    check(hostGroupList, {"hA! hB ~hA", 1, "hB", {}});
    check(hostGroupList, {"hC! hB ~hA", 0, "hC! hB", {}});
    check(parseQueues, {"q1 q2 ~q1!", -1, nullptr, {"parseQueues: queue <q1!> not found"}});
}

// Even with nothing removed the text holds the expanded names: "all ~hOut" gives "hA hB hC", not
// "all". An exclusion works wherever it stands, so "~hA hA" leaves nothing.
TEST(NameLists, LimitHostListsAreAlwaysRebuilt)
{
    fillStore();
    resolve({"hOut"});
    const ListCase cases[] = {
        {"hA ~hB", 0, "hA", {}},
        {"g1 hC ~g1", 2, "hC", {}},
        // Resolvable but no batch host: treated as a group, and it is none.
        {"all ~hOut", 0, "hA hB hC", {"parseHosts: host/group name \"~hOut\" is ignored."}},
        {"~hA hA", -3, nullptr, {}},
    };
    for (const ListCase &c : cases)
        check(parseHosts, c);
}

// Excluding everybody from "all" gives 2 and an empty text, while "u1 ~u1" is refused with -3. An
// operating-system user is dropped without a message; an unknown name is reported.
TEST(NameLists, UserListsWithAllAndOperatingSystemUsers)
{
    fillStore();
    const ListCase cases[] = {
        {"all ~u1", 1, "u2", {}},
        {"all ~u1 ~u2", 2, "", {}},
        {"os1", 0, "", {}},
        {"~os1 u1", 0, "u1", {}},
        {"ug1 ~u2", 1, "u1", {}},
        {"ugall ~u2", 1, "u1", {}},
        {"u1 ~u1", -3, nullptr, {}},
        {"u1 ~ugall", -3, nullptr, {}},
        {"u1 ~ghost", 0, "u1", {"parseUsers: user/group name \"~ghost\" is ignored."}},
    };
    for (const ListCase &c : cases)
        check(parseUsers, c);
}

TEST(NameLists, UserListsWithoutUsersAreEmpty)
{
    check(parseUsers, {"all ~u1", 0, "", {}});
}

TEST(NameLists, AllUsersComeFromTheResultAfterTheWorkTableWasEmptied)
{
    fillStore();
    // A read hands its records to the result; "all" must not become empty
    // when the work table is gone.
    conf::uConf->users = conf::copyRecords(conf::users, conf::numofusers, initUserInfo);
    conf::uConf->ugroups = conf::copyRecords<groupInfoEnt>(conf::usergroups, conf::numofugroups, nullptr);
    conf::uConf->numUgroups = conf::numofugroups;
    // The copies must be in uConf before the work table is freed below, as "all" can then find u1
    // and u2 only there.
    conf::usersHandedOver = true;
    freeWorkUser(1);
    check(parseUsers, {"all", 0, "u1 u2", {}});
    freeUConf(conf::uConf, 1);
}

// Queue names are compared with case, and one unknown name refuses the whole list, even behind ~.
TEST(NameLists, QueueListsKnowOnlyQueues)
{
    fillStore();
    const ListCase cases[] = {
        {"all ~q2", 1, "q1", {}},
        {"q1 q2", 0, "q1 q2", {}},
        {"q3", -1, nullptr, {"parseQueues: queue <q3> not found"}},
        {"q1 ~q3", -1, nullptr, {"parseQueues: queue <q3> not found"}},
        {"q1 ~q1", -3, nullptr, {}},
        {"q1 ~Q1", -1, nullptr, {"parseQueues: queue <Q1> not found"}},
    };
    for (const ListCase &c : cases)
        check(parseQueues, c);
}

// The return value counts the words of the input, not the names written: "ug2 ~u3 all" gives 3 but
// four names. Each name gets a blank before it, and a ~ before a group passes to its members.
TEST(NameLists, UserDefinitionsExpandGroupsAndKeepTheirMarks)
{
    fillStore();
    putUserGroups({{"ug2", "u1 u2"}, {"ug0", ""}});
    char *out = nullptr;
    EXPECT_EQ(expandUserDef("ug2 ~u3 all", &out), 3);
    EXPECT_STREQ(out, " u1 u2 ~u3 all");
    std::free(out);
    EXPECT_EQ(expandUserDef("~ug2 ALL", &out), 2);
    EXPECT_STREQ(out, " ~u1 ~u2 all");
    std::free(out);
    EXPECT_EQ(expandUserDef("ug0 u5", &out), 2);  // a group without members gives no name
    EXPECT_STREQ(out, " u5");
    std::free(out);
    EXPECT_EQ(expandUserDef("", &out), 0);
    EXPECT_STREQ(out, "");
    std::free(out);
}

TEST(NameLists, EntriesCarryTheirLevelBehindTheName)
{
    inNames *slot = nullptr;
    // The size covers both strings with their end marks: 5 + 1 for "hostA" and 2 + 1 for "12" make
    // 9. Without a level it is 6.
    EXPECT_EQ(fillCell(&slot, "hostA", "12"), 9);
    EXPECT_STREQ(slot->name, "hostA");
    EXPECT_STREQ(slot->prf_level, "12");
    EXPECT_EQ(slot->prf_level, slot->name + 6);
    // Name and level share one block, so freeing the name frees the level as well; the record is a
    // block of its own.
    std::free(slot->name);
    std::free(slot);
    EXPECT_EQ(fillCell(&slot, "hostA", nullptr), 6);
    EXPECT_EQ(slot->prf_level, nullptr);
    std::free(slot->name);
    std::free(slot);
}

}  // namespace
}  // namespace vorn::test

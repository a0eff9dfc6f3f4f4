// The user and host lists of a queue, checked against the user database of
// data/, the store's user and host groups and batch hosts, and the cluster.
#include "conf/confstore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"
#include "core/support/memory_limit.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

const char *const F = "qf";
const char *const SECTION = " in section  Queue ending";

struct ListCase {
    const char *value;
    int options;
    const char *list;  // null: no list
    Lines log;
    int serrno;  // vnserrno after the call, from 0
    // Host lists: names the collecting group holds. The group is not handed
    // out, but a member written once more is refused as a duplicate.
    std::vector<std::string> members = {};
};

void runCases(int kind, const std::vector<ListCase> &cases)
{
    for (const ListCase &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " options " + std::to_string(c.options));
        LogSink log;
        vnserrno = 0;
        char *list = parseGroups(c.value, F, 5, SECTION, kind, c.options);
        EXPECT_EQ(text(list), text(c.list));
        EXPECT_EQ(log.texts(), c.log);
        EXPECT_EQ(vnserrno, c.serrno);
        std::free(list);
        for (const std::string &member : c.members) {
            SCOPED_TRACE("member " + member);
            log.clear();
            char *again = parseGroups((std::string(c.value) + " " + member).c_str(), F, 5, SECTION, kind, c.options);
            EXPECT_EQ(text(again), text(c.list));
            EXPECT_THAT(log.texts(), testing::Contains("parseGroups: File qf in section  Queue ending at line 5: Host/Host group <" +
                                                       member + "> is multiply defined; ignored"));
            std::free(again);
        }
    }
}

TEST(QueueUserLists, WordsAreCheckedAgainstUsersAndGroups)
{
    putUserGroups({{"ug1", "u3"}});
    const std::string at = "parseGroups: File qf in section  Queue ending at line 5: ";
    runCases(1, {
        {"u1 ug1", READ_CHECK, "u1 ug1", {}, 0},
        {"nosuch other", 0, "nosuch other", {}, 0},
        // The member check reports a repeated name unless names are kept as
        // written, where the list reports it.
        {"u1 u1", READ_CHECK, "u1",
         {"addMember: File qf in section  Queue ending at line 5: Member <u1> is multiply defined in group <>; ignored"},
         SE_CONF_WARNING},
        {"u1 u1", READ_NO_EXPAND, "u1", {at + "User/User group <u1> is multiply defined; ignored"}, SE_CONF_WARNING},
        {"nosuchname", READ_CHECK, "nosuchname",
         {at + "Unknown user or user group <nosuchname>",
          "addMember: File qf in section  Queue ending at line 5: Unknown user <nosuchname> in group <>"},
         SE_CONF_WARNING},
        // "all" already holds every user.
        {"all u2", READ_CHECK, "all",
         {"addMember: File qf in section  Queue ending at line 5: Member <u2> is multiply defined in group <>; ignored"},
         SE_CONF_WARNING},
        {"users", READ_CHECK, "users", {}, 0},
        {"emptyos", READ_EXPAND, nullptr,
         {"parseGroups: File qf at line 5: No valid users defined in Unix group <emptyos>; ignoring"}, SE_CONF_WARNING},
    });
}

TEST(QueueUserLists, SystemGroupsBecomeUserGroupsWhenExpanded)
{
    LogSink log;
    char *list = parseGroups("users/ staff u3", F, 5, SECTION, 1, READ_EXPAND);
    // staff names ghost, who is no user of the system, and u3, who is then
    // in the list through staff.
    EXPECT_EQ(text(list), "users/ staff");
    EXPECT_EQ(log.texts(), (Lines{"addUnixGrp: File qf in section  Queue ending at line 5: Invalid user name <ghost> in group <staff>; ignored",
                                  "addMember: File qf in section  Queue ending at line 5: Member <u3> is multiply defined in group <>; ignored"}));
    std::free(list);
    ASSERT_NE(getUGrpData("users/"), nullptr);
    EXPECT_STREQ(getUGrpData("users/")->memberList, "u1 u2");
    ASSERT_NE(getUGrpData("staff"), nullptr);
    EXPECT_STREQ(getUGrpData("staff")->memberList, "u3");
}

TEST(QueueUserLists, AFullGroupTableRefusesTheList)
{
    for (int i = 0; i < MAX_GROUPS; ++i)
        putUserGroups({{"g" + std::to_string(i), "u1"}});
    LogSink log;
    vnserrno = 0;
    EXPECT_EQ(parseGroups("u1", F, 5, SECTION, 1, READ_CHECK), nullptr);
    EXPECT_EQ(log.texts(), Lines{"parseGroups: File qf in section  Queue ending at line 5: number of user group <10240> is equal to or greater than MAX_GROUPS <10240>; ignored the group <u1>"});
    EXPECT_EQ(vnserrno, 0);
}

// Cluster hosts hA, hB, hC (no server), hD and hX; batch hosts hA to hD and
// hGone.
void hostStore()
{
    static Cluster cluster({{"hA", "LINUX", "m1"},
                            {"hB", "LINUX", "m1"},
                            {"hC", "LINUX", "m1", false},
                            {"hD", "LINUX", "m1"},
                            {"hX", "LINUX", "m1"}});
    updateClusterConf(cluster.conf());
    resolve({"hA", "hB", "hC", "hD", "hX"});
    putHosts({"hA", "hB", "hC", "hD"});
    putHostGroups({{"hg1", "hA hB"}, {"every1", "all"}, {"every2", "all"}, {"nested", "hD every1"}});
    // A batch host whose name the resolver does not know (any more).
    hostInfoEnt gone;
    initHostInfo(&gone);
    gone.host = const_cast<char *>("hGone");
    addHost(&gone, nullptr, 1);
}

TEST(QueueHostLists, PreferencesFirstHostsOthersAndNone)
{
    hostStore();
    const std::string at = "parseGroups: File qf in section  Queue ending at line 5: ";
    const std::string first = "parseQFirstHost: File qf in section  Queue ending ending at line 5 : ";
    const int check = READ_CHECK;
    runCases(2, {
        {"hA+2 hB", check, "hA+2 hB ", {}, 0, {"hA", "hB"}},
        {"hA+12 hB+1", check, "hA+12 hB+1 ", {}, 0, {"hA", "hB"}},
        // A preference is no part of the member's name: the same host with
        // another preference is a duplicate.
        {"hA hA+1", check, "hA ", {at + "Host name <hA> is multiply defined; ignored"}, SE_CONF_WARNING},
        // The preference and "others" messages leave vnserrno alone.
        {"hA++2 hB", check, "hB ", {at + "Host <hA++2> is specified with invalid host preference expression; ignored"}, 0},
        {"hA+x", check, nullptr, {at + "Host <hA+x> is specified with invalid host preference expression; ignored"}, 0},
        {"hA! hB!", check, "hA! ", {first + "Multiple first execution hosts specified:<hB>; ignored."}, SE_CONF_WARNING,
         {"hA"}},
        {"hZ! hA", check, "hA ", {first + "Invalid first execution host <hZ>, not a valid host name; ignored."},
         SE_CONF_WARNING},
        {"others! hA", check, "hA ", {first + "\"others\" specified as first execution host; ignored."}, SE_CONF_WARNING},
        {"all! hA", check, "hA ", {first + "\"all\" specified as first execution host; ignored."}, SE_CONF_WARNING},
        {"hg1! hA", check, "hA ", {first + "host group <hg1> specified as first execution host; ignored."},
         SE_CONF_WARNING},
        {"others", check, nullptr, {}, 0},
        {"hA others others", check, "hA others ",
         {at + "More than one <others> or host group with <all> as its member specified; <others> is ignored"}, 0,
         {"hA"}},
        {"every1 every2 hA", check, "every1 hA ",
         {at + "More than one host group with <all> as its members or <others> specified; <every2> is ignored"},
         SE_CONF_WARNING, {"every1", "hA"}},
        // A group that holds such a group stands for all hosts as well.
        {"nested every2", check, "nested ",
         {at + "More than one host group with <all> as its members or <others> specified; <every2> is ignored"},
         SE_CONF_WARNING},
        {"others nested hA", check, "others hA ",
         {at + "More than one host group with <all> as its members or <others> specified; <nested> is ignored"},
         SE_CONF_WARNING},
        {"hg1 others", check, "hg1 others ", {}, 0, {"hg1"}},
        {"none hA", check, "none",
         {"parseGroups: file <qf> line <5> host names <hA > should not be specified together with \"none\", ignored"},
         SE_CONF_WARNING},
        {"none", check, "none", {}, 0},
        {"hA hA.example", check, "hA ", {at + "Host/Host group <hA.example> is multiply defined; ignored"},
         SE_CONF_WARNING},
        {"hC hX nohost", check, nullptr,
         {at + "Host <hC> is not a server; ignored", at + "Host <hX> is not used by the batch system; ignored",
          "addMember: File qf in section  Queue ending at line 5: Invalid host/group name <nohost> in group <>; ignored"},
         SE_CONF_WARNING},
        // A batch host that no longer resolves.
        {"hGone hA", check, "hA ", {at + "Host name <hGone> cannot be found; ignored"}, SE_CONF_WARNING, {"hA"}},
        {"all", check, "all ", {}, 0},
    });
}

TEST(QueueHostLists, NamesKeptAsWritten)
{
    hostStore();
    runCases(2, {
        {"hA+2 ~hB hg1", READ_NO_EXPAND, "hA+2 ~hB hg1 ", {}, 0, {"hA", "hg1"}},
        {"hA hA", READ_NO_EXPAND, "hA ",
         {"parseGroups: File qf in section  Queue ending at line 5: Host/Host group <hA> is multiply defined; ignored"},
         SE_CONF_WARNING},
        {"hA! hB", READ_NO_EXPAND, "hA! hB ", {}, 0, {"hA", "hB"}},
    });
}

TEST(QueueHostLists, AHostNameEndingInTheMarkKeepsIt)
{
    resolve({"odd!"});
    static Cluster cluster({{"odd!", "LINUX", "m1"}});
    updateClusterConf(cluster.conf());
    putHosts({"odd!"});
    LogSink log;
    char *list = parseGroups("odd!", F, 5, SECTION, 2, READ_CHECK);
    EXPECT_EQ(text(list), "odd! ");
    std::free(list);
    char name[] = "odd!";
    int needChk = 1;
    EXPECT_EQ(chkFirstHost(name, &needChk), 0);
    EXPECT_STREQ(name, "odd!");
    EXPECT_TRUE(log.texts().empty());
}

// The first look-up after the batch hosts changed builds their index.
TEST(QueueHostLists, AFirstHostCheckOutOfMemoryIsNoMarkWithError52)
{
    if (!memoryLimitWorks)
        GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    putHosts({"h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"});
    conf::tablesChanged();
    // 0: no mark, error 52, the word whole; 1: a mark; 2: wrong error; 3: the
    // word or the flag changed; 4: an exception came out; -1: the child died.
    const int got = runWithMemoryExhausted([] {
        char word[] = "h1!";
        int needChk = 1;
        vnserrno = 0;
        try {
            if (chkFirstHost(word, &needChk) != 0)
                return 1;
        } catch (...) {
            return 4;
        }
        if (vnserrno != SE_NO_MEM)
            return 2;
        return std::strcmp(word, "h1!") == 0 && needChk == 1 ? 0 : 3;
    });
    EXPECT_EQ(got, 0);
}

}  // namespace
}  // namespace vorn::test

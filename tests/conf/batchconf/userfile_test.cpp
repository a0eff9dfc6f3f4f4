// The users file: user sections with their limits under each read option,
// user-group sections against the fake user and group database, the egroup
// program, cyclic groups and re-reading.
#include "conf/confstore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "conf/batchconf/fixture.h"
#include "conf/support/logsink.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// In users an entry is the name, the job limit and the per-processor limit; in groups it is the
// name and its members. In log, <F> stands for the path of the temporary file, which differs from
// run to run.
struct UserCase {
    const char *name;
    int options;
    const char *text;
    Lines users;
    Lines groups;
    Lines log;
};

// Writes the text to a file, reads it and compares users, groups and log in their order. The
// record stays in the store afterwards, so a test can go on to inspect it.
void checkRead(const UserCase &c)
{
    SCOPED_TRACE(c.name);
    resolver();
    ConfFile file(c.text);
    LogSink log;
    userConf *result = vnReadUser(file.conf(), c.options, nullptr);
    // A failed assertion leaves this helper but not the test that called it, so callers have to
    // check pointers of their own.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(usersOf(result), c.users);
    EXPECT_EQ(groupsOf(result->ugroups, result->numUgroups), c.groups);
    EXPECT_EQ(log.texts(), file.lines(c.log));
}

const char *const limitsFile =
    "Begin User\n"
    "USER_NAME MAX_JOBS JL/P\n"
    "u1 10 -\n"
    "u1 20 -\n"
    "u2 0 2.5\n"
    "u3 -1 -\n"
    "g1@ 5 -\n"
    "bad 2147483647 x\n"
    "big 2k 1\n"
    "End User\n";

// A dash leaves the limit at its default. For JL/P that is a float, which can't hold 2147483647
// and shows 2^31, printed as 2.14748e+09. The number 2147483647 is itself refused as a job limit,
// with the same value assumed. The first line of a repeated user wins.
TEST(UsersFile, UserLinesTakeTheirLimits)
{
    checkRead({"zero options", 0, limitsFile,
               {"u1 10 2.14748e+09", "u2 0 2.5", "u3 2147483647 2.14748e+09", "g1@ 5 2.14748e+09",
                "bad 2147483647 2.14748e+09", "big 2 1"},
               {},
               {"do_Users: File <F> at line 4: User name <u1> multiply specified; ignoring line",
                "do_Users: File <F> at line 6: Invalid value <-1> for key <MAX_JOBS>; 2147483647 is assumed",
                "do_Users: File <F> at line 8: Invalid value <2147483647> for key <MAX_JOBS>; 2147483647 is assumed",
                "do_Users: File <F> at line 8: Invalid value <x> for key JL/P; 2147483648.000000 is assumed"}});
    // The read succeeded with a non-null record, so this code is what tells the caller that lines
    // were ignored or corrected.
    EXPECT_EQ(vnserrno, SE_CONF_WARNING);
}

const char *const groupLinesFile =
    "Begin UserGroup\n"
    "GROUP_NAME GROUP_MEMBER\n"
    "g1 (u1 u2)\n"
    "gall (all)\n"
    "End UserGroup\n"
    "Begin User\n"
    "USER_NAME MAX_JOBS\n"
    "u1 3\n"
    "g1 5\n"
    "g1@ 6\n"
    "gall 7\n"
    "End User\n";

// On expansion u1 keeps the 3 of its own line and u2 gets the 6 of g1@, while the groups vanish
// from the users. gall contains just the word all, which yields no members to expand, so its line
// is dropped under both expansion options and kept otherwise.
TEST(UsersFile, LinesThatNameAGroupFollowTheReadOptions)
{
    const UserCase cases[] = {
        {"zero options keep every name", 0, groupLinesFile,
         {"u1 3 2.14748e+09", "g1 5 2.14748e+09", "g1@ 6 2.14748e+09", "gall 7 2.14748e+09"},
         {"g1: u1 u2", "gall: all"},
         {}},
        {"expansion keeps explicit users", READ_EXPAND, groupLinesFile,
         {"u1 3 2.14748e+09", "u2 6 2.14748e+09"},
         {"g1: u1 u2", "gall: all"},
         {"do_Users: File <F> at line 11: user group <gall> with no members is ignored"}},
        {"no expansion makes one entry", READ_NO_EXPAND, groupLinesFile,
         {"u1 3 2.14748e+09", "g1 5 2.14748e+09", "g1@ 6 2.14748e+09"},
         {"g1: u1 u2", "gall: all"},
         {"do_Users: File <F> at line 11: user group <gall> with no members is ignored"}},
        {"checking alone keeps names", READ_CHECK, groupLinesFile,
         {"u1 3 2.14748e+09", "g1 5 2.14748e+09", "g1@ 6 2.14748e+09", "gall 7 2.14748e+09"},
         {"g1: u1 u2", "gall: all"},
         {}},
    };
    for (const UserCase &c : cases)
        checkRead(c);
}

// A trailing slash names a group of the system and stays part of the group's name. The unknown
// member ghost is dropped from staff/, which leaves u3; ghosts/ has nobody else and is ignored
// entirely. The unknown user nobody is logged but keeps its entry.
TEST(UsersFile, OperatingSystemGroupsBecomeUserGroups)
{
    const char *text =
        "Begin User\n"
        "USER_NAME MAX_JOBS\n"
        "staff/ 4\n"
        "ghosts/ 1\n"
        "nobody 2\n"
        "users 8\n"
        "End User\n";
    checkRead({"expanded", READ_EXPAND, text,
               {"u3 4 2.14748e+09", "nobody 2 2.14748e+09", "u1 8 2.14748e+09", "u2 8 2.14748e+09"},
               {"staff/: u3", "users: u1 u2"},
               {"addUnixGrp: File <F> in User section at line 3: Invalid user name <ghost> in group <staff/>; ignored",
                "addUnixGrp: File <F> in User section at line 4: Invalid user name <ghost> in group <ghosts/>; ignored",
                "do_Users: File <F> at line 4: No valid users defined in Unix group <ghosts/>; ignored",
                "do_Users: File <F> at line 5: Unknown user <nobody>"}});
}

TEST(UsersFile, GroupSectionsCheckTheirMembers)
{
    const char *text =
        "Begin UserGroup\n"
        "GROUP_NAME GROUP_MEMBER USER_SHARES\n"
        "g1 (u1 u1) [u1,2]\n"
        "all (u1) -\n"
        "u2 (u1) -\n"
        "g2 (ghost) -\n"
        "g3 (ghost g2) -\n"
        "g1 (u2) -\n"
        "gm (users) -\n"
        "ghost (u1) -\n"
        "gr (gr u1) -\n"
        "gn (gn) -\n"
        "End UserGroup\n";
    checkRead({"checked", READ_CHECK, text, {},
               {"g1: u1", "g2: ghost", "g3: ghost g2", "gm: users", "gr: u1"},
               {"addMember: File <F> at line 3: Member <u1> is multiply defined in group <g1>; ignored",
                "do_Groups: File <F> at line 4: Group name <all> conflicts with reserved word <all/default>; ignoring line",
                "do_Groups: File <F> at line 5: Group name <u2> conflicts with user login name; ignoring line",
                "addMember: File <F> at line 6: Unknown user <ghost> in group <g2>",
                "do_Groups: File <F> at line 8: Group <g1> is multiply defined; ignoring line",
                "do_Groups: File <F> at line 10: Group name <ghost> conflicts with user login name; ignoring line",
                "addMember: File <F> at line 11: Recursive member in Unix group <gr>; ignored",
                "addMember: File <F> at line 12: Recursive member in Unix group <gn>; ignored",
                "do_Groups: File <F> at line 12: No valid member in group <gn>; ignoring line"}});
    // Guards the index below. The shares are stored as written, brackets included, and g1 is the
    // first group to be accepted.
    ASSERT_NE(conf::uConf->ugroups, nullptr);
    EXPECT_STREQ(conf::uConf->ugroups[0].user_shares, "[u1,2]");
}

// The system group users gets a record of its own, placed before gx, and gx goes on naming it
// instead of listing u1 and u2. Code that walks the groups in order therefore meets the inner
// group first.
TEST(UsersFile, ExpandedMembersMakeUserGroupsInFrontOfTheirGroup)
{
    const char *text =
        "Begin UserGroup\n"
        "GROUP_NAME GROUP_MEMBER\n"
        "gx (users u3)\n"
        "gy (emptyos)\n"
        "End UserGroup\n";
    checkRead({"expanded", READ_EXPAND, text, {},
               {"users: u1 u2", "gx: users u3"},
               {"addMember: File <F> at line 4: No valid users defined in Unix group <emptyos>; ignored",
                "do_Groups: File <F> at line 4: No valid member in group <gy>; ignoring line"}});
}

// With zero options the references are kept as written, even self inside self, so the cycle has to
// be broken at expansion. From g2 come u2, then u1 through g1, whose way back to g2 adds nothing,
// and last u9.
TEST(UsersFile, GroupsThatNameEachOtherAreReadAndEnd)
{
    const char *text =
        "Begin UserGroup\n"
        "GROUP_NAME GROUP_MEMBER\n"
        "g1 (u1 g2)\n"
        "g2 (u2 g1 u9)\n"
        "self (self u5 u6)\n"
        "End UserGroup\n"
        "Begin User\n"
        "USER_NAME\n"
        "u9\n"
        "End User\n";
    checkRead({"zero options", 0, text, {"u9 2147483647 2.14748e+09"},
               {"g1: u1 g2", "g2: u2 g1 u9", "self: self u5 u6"}, {}});
    int n = 0;
    char **names = expandGrp("g2", &n, 1);
    ASSERT_NE(names, nullptr);
    // The names are copied before freeSA releases the array together with its strings.
    EXPECT_EQ(Lines(names, names + n), (Lines{"u2", "u1", "u9"}));
    freeSA(names, n);
}

// A bad section costs just itself, and a bad line just that line: in the last section u3 has three
// values for two keys and is skipped, while u2 is still read.
TEST(UsersFile, BadSectionsAreSkippedAndTheRestIsRead)
{
    const char *text =
        "Begin User\n"
        "End User\n"
        "Begin User\n"
        "USER_NAME = u1\n"
        "End User\n"
        "Begin User\n"
        "USER_NAME COLOUR\n"
        "u1 red\n"
        "End User\n"
        "Begin User\n"
        "MAX_JOBS\n"
        "4\n"
        "End User\n"
        "Begin UserGroup\n"
        "GROUP_NAME USER_SHARES\n"
        "g1 [u1,1]\n"
        "End UserGroup\n"
        "Begin\n"
        "End\n"
        "Begin Queue\n"
        "End Queue\n"
        "Begin User\n"
        "USER_NAME MAX_JOBS\n"
        "u2 1\n"
        "u3 1 2\n"
        "End User\n";
    checkRead({"bad sections", 0, text, {"u2 1 2.14748e+09"}, {},
               {"do_Users: File <F> at line 2: Empty user section",
                "do_Users: File <F> at line 4: Horizontal user section not implemented yet; use vertical format; section ignored",
                "do_Users: File <F> at line 7: Keyword line format error for User section; ignoring section",
                "do_Users: File <F> at line 11: User name required for User section; ignoring section",
                "do_Groups: File <F> at line 15: Keyword line format error for section <usergroup>; ignoring section",
                "vnReadUserEx: File <F> at line 18: Section name expected after Begin; ignoring section",
                "<F>(19): Section ended without section name, ignored",
                "vnReadUserEx: File <F> at line 20: Invalid section name Queue; ignoring section",
                "do_Users: File <F> at line 25: Values do not match keys in User section; ignoring line"}});
}

// The member "!" makes the reader run egroup from the server directory with -u and the group name,
// and take its output as members. The script answers for eg1 alone, so eg2 ends up without members
// and is dropped.
TEST(UsersFile, TheEgroupProgramGivesMembers)
{
    // Has to outlive the read, since the program is started from this directory.
    TempDir serverDir;
    writeFile(serverDir.file("egroup"),
              "#!/bin/sh\n"
              "if [ \"$1\" = -u ] && [ \"$2\" = eg1 ]; then echo 'u1 u2'; fi\n");
    // Without the execute permission the reader couldn't start the script, and eg1 would be lost
    // as well.
    chmod(serverDir.file("egroup").c_str(), 0755);
    setenv("VN_SERVERDIR", serverDir.path().c_str(), 1);
    const char *text =
        "Begin UserGroup\n"
        "GROUP_NAME GROUP_MEMBER\n"
        "eg1 !\n"
        "eg2 !\n"
        "End UserGroup\n";
    checkRead({"egroup", 0, text, {}, {"eg1: u1 u2"},
               {"do_Groups: File <F> at line 4: No valid member in group <eg2>; ignoring line"}});
}

// Both reads return the same record, filled anew. Anything kept from the first read has to be
// copied before the second, which overwrites or releases it.
TEST(UsersFile, ReadingAgainGivesTheSameRecordsAndFreesTheFirst)
{
    resolver();
    ConfFile file(groupLinesFile);
    userConf *first = vnReadUser(file.conf(), READ_EXPAND, nullptr);
    ASSERT_NE(first, nullptr);
    // Plain strings, not pointers into the record, so they can still be compared after the second
    // read.
    const Lines users = usersOf(first);
    const Lines groups = groupsOf(first->ugroups, first->numUgroups);
    userConf *second = vnReadUser(file.conf(), READ_EXPAND, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(usersOf(second), users);
    EXPECT_EQ(groupsOf(second->ugroups, second->numUgroups), groups);
    // The work tables still answer look-ups after the read.
    ASSERT_NE(getUserData("u2"), nullptr);
    // Expansion leaves u1 and u2 in this order, so index 1 is u2.
    EXPECT_EQ(getUserData("u2")->user, second->users[1].user);

    LogSink log;
    // A null configuration is a fatal error with a null result, unlike the bad sections above,
    // which end in a warning at most.
    EXPECT_EQ(vnReadUser(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(vnserrno, SE_CONF_FATAL);
    EXPECT_EQ(log.texts(), (Lines{"vnReadUserEx: conf is Null"}));
    // A later read of another file leaves nothing of this one.
    ConfFile other("Begin User\nUSER_NAME\nu7\nEnd User\n");
    ASSERT_NE(vnReadUser(other.conf(), 0, nullptr), nullptr);
    // The file has no limits column, so both limits take their defaults.
    EXPECT_EQ(usersOf(conf::uConf), (Lines{"u7 2147483647 2.14748e+09"}));
    EXPECT_EQ(conf::uConf->numUgroups, 0);
    // The look-up table has to be emptied along with the record; otherwise g1 of the earlier file
    // would still be found.
    EXPECT_EQ(getUGrpData("g1"), nullptr);
}

}  // namespace
}  // namespace vorn::test

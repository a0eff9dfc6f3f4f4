// Identity: login names and user ids, and the cluster administrator tests
// against a stand-in for the cluster information.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/identity.h"
#include "core/lshooks.h"
#include "core/support/logcapture.h"
#include "vorn/clusterinfo.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

using vorn::test::LogCapture;

// A user database of two users: alice (1001) and a 30-character name (1002).
struct passwd *fakeByUid(uid_t uid)
{
    // The record and the string behind it are static, so the returned pointer outlives the call.
    // The next successful lookup overwrites both.
    static passwd pw;
    static std::string name;
    if (uid == 1001)
        name = "alice";
    else if (uid == 1002)
        name = std::string(30, 'l');
    else
        return nullptr;
    pw = passwd{};
    // Taken only after name has its new value, because assigning to the string may move its
    // storage.
    pw.pw_name = name.data();
    pw.pw_uid = uid;
    return &pw;
}

// Goes through fakeByUid, so a lookup by name and one by uid give the same record. Only alice can
// be found this way; the 30-character name is reachable by uid alone.
struct passwd *fakeByName(const char *name)
{
    if (std::strcmp(name, "alice") == 0)
        return fakeByUid(1001);
    return nullptr;
}

TEST(Identity, LoginNamesIntoCallerBuffers)
{
    // The lookups are replaceable function pointers. Nothing here puts the former ones back, so
    // these stay in force for whatever runs later in the same process.
    vorn::pwByUid = fakeByUid;
    vorn::pwByName = fakeByName;
    struct Case {
        uid_t uid;
        int size;
        int result;
        // Null means that the text is not compared: the 30-character case checks only the result
        // and the clearing.
        const char *name;
    };
    // The size has to cover the name and its terminating byte: alice needs 5 + 1 = 6, so 6 passes
    // and 5 fails; the 30-character name passes with 31 and fails with 30.
    const Case cases[] = {
        {1001, 64, 0, "alice"},
        {1001, 6, 0, "alice"},
        {1001, 5, VNERR_BAD_ARGS, ""},  // no room for the terminating byte
        {1002, 31, 0, nullptr},
        {1002, 30, VNERR_BAD_ARGS, ""},
        {4242, 64, VNERR_BADUSER, ""},
    };
    for (const Case &c : cases) {
        // Filled with a non-zero byte, so that bytes the call leaves alone show up in the check
        // below.
        std::vector<char> buf(std::size_t(c.size), 'x');
        // Set to an unrelated error first: getUserByUid reports through its return value and must
        // leave vnerrno as it was.
        vnerrno = VNERR_AUTH_FAILED;
        EXPECT_EQ(getUserByUid(c.uid, buf.data(), c.size), c.result) << c.uid << "/" << c.size;
        EXPECT_EQ(vnerrno, VNERR_AUTH_FAILED);
        if (c.name != nullptr) {
            EXPECT_STREQ(buf.data(), c.name) << c.uid << "/" << c.size;
        }
        // Cleared whatever the outcome.
        EXPECT_TRUE(std::all_of(buf.begin() + std::ptrdiff_t(std::strlen(buf.data())), buf.end(),
                                [](char ch) { return ch == '\0'; }))
            << c.uid << "/" << c.size;
    }
    EXPECT_EQ(getUserByUid(1001, nullptr, 10), VNERR_BAD_ARGS);

    uid_t uid = 99;
    EXPECT_EQ(getUid("alice", &uid), 0);
    EXPECT_EQ(uid, 1001u);
    // The cast gives the three entries one type, which the braced list needs; a bare nullptr would
    // not compile here.
    for (const char *unknown : {"bob", "", static_cast<const char *>(nullptr)}) {
        // Set again in each round, so that the 0 below is known to come from this call. As 0 is
        // also root's uid, a caller has to go by the return value.
        uid = 99;
        EXPECT_EQ(getUid(unknown, &uid), VNERR_BADUSER);
        EXPECT_EQ(uid, 0u);
    }
}

TEST(Identity, RealUserFromTheSystemDatabase)
{
    const struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr)
        GTEST_SKIP() << "the running uid has no user database entry";
    char name[256];
    ASSERT_EQ(getUser(name, sizeof name), 0);
    EXPECT_STREQ(name, pw->pw_name);
    uid_t uid = 99;
    ASSERT_EQ(getUid(name, &uid), 0);
    EXPECT_EQ(uid, getuid());
}

// The cluster information the administrator tests read.
struct ClusterStandIn {
    bool answers = true;
    // Counts failed requests too, so that a test can show the cluster was not asked at all.
    int calls = 0;
    std::string manager;
    // Owns the text; the answer only points into these strings.
    std::vector<std::string> admins;
};
ClusterStandIn cluster;

struct clusterInfo *clusterAnswer(char *resReq, int *numclusters, char **clusterList, int listsize, int options)
{
    static clusterInfo info;
    static std::vector<char *> adminPtrs;
    ++cluster.calls;
    // The administrator check has to ask in the plainest form: both pointers null, size and
    // options zero.
    EXPECT_EQ(resReq, nullptr);
    EXPECT_EQ(clusterList, nullptr);
    EXPECT_EQ(listsize, 0);
    EXPECT_EQ(options, 0);
    if (!cluster.answers) {
        vnerrno = VNERR_NO_MASTER;
        return nullptr;
    }
    info = clusterInfo{};
    std::snprintf(info.managerName, sizeof info.managerName, "%s", cluster.manager.c_str());
    // Rebuilt on each call, as pointers from an earlier answer may dangle once a test has assigned
    // new admins.
    adminPtrs.clear();
    for (std::string &a : cluster.admins)
        adminPtrs.push_back(a.data());
    info.nAdmins = static_cast<int>(adminPtrs.size());
    // An empty list is handed out as a null pointer with a count of 0, the case in which the
    // manager's name decides.
    info.admins = adminPtrs.empty() ? nullptr : adminPtrs.data();
    *numclusters = 1;
    return &info;
}

TEST(Identity, ClusterAdministrators)
{
    vorn::lsClusterInfo = clusterAnswer;
    struct Case {
        const char *user;
        const char *manager;
        std::vector<std::string> admins;
        int result;
    };
    // root passes although neither the manager nor a list names it. The last two rows make sure
    // that an empty or null user does not match an empty manager name.
    const Case cases[] = {
        {"root", "qeladm", {}, 1},
        {"qeladm", "qeladm", {}, 1},          // no list: the manager
        {"alice", "qeladm", {}, 0},
        {"qeladm", "qeladm", {"ops", "alice"}, 0},  // a list replaces the manager
        {"alice", "qeladm", {"ops", "alice"}, 1},
        {"Alice", "qeladm", {"ops", "alice"}, 0},   // exact case
        {"", "", {}, 0},                      // an empty manager admits no one
        {nullptr, "", {}, 0},
    };
    for (const Case &c : cases) {
        cluster.manager = c.manager;
        cluster.admins = c.admins;
        // A null char pointer must not be streamed, hence the substitute text.
        EXPECT_EQ(isUserAdmin(c.user), c.result) << (c.user ? c.user : "(null)") << " / " << c.manager;
    }
}

TEST(Identity, UnanswerableClusterInformationIsLogged)
{
    vorn::lsClusterInfo = clusterAnswer;
    cluster.answers = false;
    LogCapture log;
    // -1 stands apart from 0: the question could not be answered, which is not the same as a no.
    EXPECT_EQ(isUserAdmin("alice"), -1);
    EXPECT_TRUE(log.has("isUserAdmin: vnGetClusterInfo() failed, Cannot locate master VNLS now. Try later.", LOG_ERR))
        << log.all();
    EXPECT_EQ(isUserAdmin("root"), 1);  // root needs no answer
}

TEST(Identity, DefaultSeamGivesNoClusterAnswer)
{
    // No lsClusterInfo is installed here, so the default is in force only if no earlier test in
    // this process has replaced it.
    LogCapture log;
    EXPECT_EQ(isUserAdmin("alice"), -1);
    EXPECT_TRUE(log.has("isUserAdmin: vnGetClusterInfo() failed, VNLS is down. Try later.", LOG_ERR)) << log.all();
}

TEST(Identity, CallerWithoutUserEntryIsNoAdministrator)
{
    // The caller's uid has no entry, and the cluster's manager name is empty:
    // the empty login name must not match it.
    vorn::pwByUid = [](uid_t) -> struct passwd * { return nullptr; };
    vorn::lsClusterInfo = clusterAnswer;
    cluster.manager = "";
    EXPECT_EQ(amIAdmin(), 0);
    // The 0 above has to come from the failed user lookup alone, before any request to the
    // cluster. The counter is not reset here, so it must still be at its initial value.
    EXPECT_EQ(cluster.calls, 0);
}

TEST(Identity, CallerAsAdministrator)
{
    vorn::lsClusterInfo = clusterAnswer;
    // Static because the lambda below has to convert to a plain function pointer and therefore
    // cannot capture a local.
    static uid_t me;
    me = 1001;
    vorn::pwByUid = [](uid_t) { return fakeByUid(me); };
    cluster.manager = "qeladm";
    cluster.admins = {"alice"};
    EXPECT_EQ(amIAdmin(), 1);
    cluster.admins = {"bob"};
    EXPECT_EQ(amIAdmin(), 0);
    cluster.answers = false;
    LogCapture log;
    EXPECT_EQ(amIAdmin(), -1);
    // The log line names amIAdmin, not isUserAdmin, so a reader of the log can tell which call
    // failed.
    EXPECT_TRUE(log.has("amIAdmin: vnGetClusterInfo() failed", LOG_ERR)) << log.all();
}

}  // namespace

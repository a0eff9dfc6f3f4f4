// User groups end to end against the loopback stand-ins: the query, its
// snapshot, and the administration calls with their own refusals.
#include <gtest/gtest.h>

#include <grp.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "batch/support/queryenv.h"
#include "batch_xdr.h"
#include "core/xdr_shared.h"
#include "vorn/vnsched.h"

using vorn::test::asNobody;
using vorn::test::clusterYaml;
using vorn::test::decodeInfoReq;
using vorn::test::Message;
using vorn::test::QueryEnv;
using vorn::test::runningAsRoot;
using vorn::test::SeenRequest;
using vorn::test::ugroupAnswer;

namespace {

// In an answer the second field carries the result code; 0 here means success, with no body.
const Message OK{0, 0, 10253, {}};

// A user-group administration request as the scheduler reads it: the
// credentials, then the group record.
struct SentGroup {
    // Holds copies of the decoded values, so a test can read them after the XDR structures are
    // released.
    std::string group, memberList;
    int max_slots = 0, ujob_limit = 0, max_jobs = 0, max_gpus = 0;
};

SentGroup decodeGroup(const Message &request)
{
    groupInfoEnt g{};
    vnAuth auth{};
    // The request is const, while xdrmem_create takes a plain char pointer, so the decoding runs
    // over a copy of the body.
    std::vector<uint8_t> body = request.body;
    XDR xdrs;
    xdrmem_create(&xdrs, reinterpret_cast<char *>(body.data()), static_cast<u_int>(body.size()), XDR_DECODE);
    VNHeader hdr{};
    hdr.version = 10253;
    // An XDR stream is read in sequence, so the credentials must be decoded before the group
    // record can be reached. EXPECT is used because a fatal ASSERT cannot appear in a function
    // that returns a value.
    EXPECT_TRUE(xdr_vnAuth(&xdrs, &auth, &hdr));
    EXPECT_TRUE(xdr_groupInfoEnt(&xdrs, &g, &hdr));
    xdr_destroy(&xdrs);
    // The strings are copied before the release below frees the decoded ones. A null becomes "",
    // so callers cannot tell a missing string from an empty one.
    SentGroup sent{g.group != nullptr ? g.group : "", g.memberList != nullptr ? g.memberList : "",
                   g.max_slots, g.ujob_limit, g.max_jobs, g.max_gpus};
    xdr_vnfree(vorn::codec<xdr_groupInfoEnt>, &g, &hdr);
    xdr_vnfree(vorn::codec<xdr_vnAuth>, &auth, &hdr);
    return sent;
}

}  // namespace

// Takes the query through a good answer, an answer with code 28, and one with code 47, then looks
// at what was sent and at the counts refused as bad arguments.
TEST(UGInfo, QueryAndAnswers)
{
    QueryEnv env(ugroupAnswer({{"g1", "alice bob"}, {"g2", "carol", 1}}));
    ugroupInfoReply *all = vnUGInfo(nullptr, 0, 0);
    ASSERT_NE(all, nullptr) << vnserrno;
    EXPECT_EQ(vnserrno, 0);
    ASSERT_EQ(all->ngroups, 2);
    EXPECT_STREQ(all->groups[1].memberList, "carol");

    char *names[] = {const_cast<char *>("g1")};
    // Code 28 does not discard the reply: the call returns it and reports SE_BAD_GROUP through
    // vnserrno. Code 47 further down gives null instead.
    env.answer(ugroupAnswer({}, 28));
    ASSERT_NE(vnUGInfo(names, 1, ALL_USERGRP), nullptr) << "28 still gives the reply";
    EXPECT_EQ(vnserrno, SE_BAD_GROUP);
    env.answer(Message{0, 47, 10253, {}});
    EXPECT_EQ(vnUGInfo(names, 1, 0), nullptr);
    EXPECT_EQ(vnserrno, SE_SCHED_INTERNAL);

    // This copy is taken after three calls, before the bad-argument calls at the end, so it says
    // nothing about those.
    const auto requests = env.sched().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].opCode, 119u);
    // The call passed options 0 and no names, yet 0x10 goes out. The named query below passed
    // ALL_USERGRP and sends 0.
    EXPECT_EQ(decodeInfoReq(requests[0]).options, 0x10);
    const SeenRequest named = decodeInfoReq(requests[1]);
    EXPECT_EQ(named.options, 0) << "names clear the all-groups bit";
    EXPECT_EQ(named.names, std::vector<std::string>{"g1"});

    // A count of -1 and one of 10241 are both refused with SE_BAD_ARG.
    EXPECT_EQ(vnUGInfo(nullptr, -1, 0), nullptr);
    EXPECT_EQ(vnserrno, SE_BAD_ARG);
    EXPECT_EQ(vnUGInfo(nullptr, 10241, 0), nullptr);
    EXPECT_EQ(vnserrno, SE_BAD_ARG);
}

TEST(UGInfo, Snapshot)
{
    // The scheduler is scripted to fail with 47, so a good reply can come only from the snapshot
    // file. The empty request list at the end confirms that it was not asked.
    QueryEnv env(Message{0, 47, 10253, {}}, clusterYaml(""));
    env.snapshot("ugroups.bin", ugroupAnswer({{"g1", "alice"}}));
    ugroupInfoReply *reply = vnUGInfo(nullptr, 0, ESTREAM_INFO);
    ASSERT_NE(reply, nullptr) << vnserrno;
    ASSERT_EQ(reply->ngroups, 1);
    EXPECT_STREQ(reply->groups[0].group, "g1");
    EXPECT_TRUE(env.sched().requests().empty());
}

// Runs a table of calls that the client library must refuse by itself. Each code is expected both
// as the return value and in vnserrno, and the scheduler must see no request.
TEST(UGAdmin, OwnRefusalsSendNothing)
{
    QueryEnv env(OK);
    groupInfoEnt ug{};
    // The create cases share this record and run in table order, so a group name set by one case
    // remains for the next. That is why the 160-character name is static: ug.group still points to
    // it after its case has returned.
    init_groupInfoEnt(&ug);
    char members[] = "alice bob";
    ug.memberList = members;
    struct Case {
        const char *name;
        std::function<int()> call;
        int result;
    } cases[] = {
        {"create Others", [&] { ug.group = const_cast<char *>("Others"); return vnUGCreate(&ug); }, 88},
        {"create empty name", [&] { ug.group = const_cast<char *>(""); return vnUGCreate(&ug); }, 88},
        {"create name of 160", [&] { static std::string n(160, 'g'); ug.group = n.data(); return vnUGCreate(&ug); }, 88},
        {"create with itself as member", [&] { ug.group = const_cast<char *>("bob"); return vnUGCreate(&ug); }, 16},
        {"create with unknown admin",
         [&] {
             // Works on a copy so that the unknown admin does not stay in ug and cause the refusal
             // of a later case. The group name is replaced as well, since ug still holds "bob"
             // from the case before.
             groupInfoEnt g = ug;
             g.group = const_cast<char *>("g1");
             g.admin = const_cast<char *>("no-such-user-x");
             return vnUGCreate(&g);
         },
         16},
        {"create with a negative limit",
         [&] {
             groupInfoEnt g = ug;
             g.group = const_cast<char *>("g1");
             g.max_gpus = -1;
             return vnUGCreate(&g);
         },
         38},
        {"create from a system group that does not exist",
         [&] {
             // The member list "@system" refers to a system group of the same name; as there is
             // none, the expected code is 28 rather than the 16 of an unknown user.
             groupInfoEnt g = ug;
             g.group = const_cast<char *>("no-such-group-x");
             g.memberList = const_cast<char *>("@system");
             return vnUGCreate(&g);
         },
         28},
        {"delete without name", [] { return vnUGDelete(const_cast<char *>("")); }, 88},
        {"admin unknown", [] { return vnUGAdmin(const_cast<char *>("g1"), const_cast<char *>("no-such-user-x")); }, 16},
        {"admin equal to group", [] { return vnUGAdmin(const_cast<char *>("root"), const_cast<char *>("root")); }, 16},
        {"add no members", [] { return vnUGAddMembers(const_cast<char *>("g1"), const_cast<char *>("  ")); }, 16},
        {"group limit -2", [] { return vnUGGroupLimit(const_cast<char *>("g1"), -2, 0, 0); }, 38},
        {"user limit -1", [] { return vnUGUserLimit(const_cast<char *>("g1"), -1); }, 38},
        {"user limit of an unknown user", [] { return vnUserLimit(const_cast<char *>("no-such-user-x"), 3); }, 16},
        {"negative pending limit", [] { return vnUserPendLimit(const_cast<char *>("root"), -1); }, 35},
    };
    for (const Case &c : cases) {
        // Cleared for each case, because several in a row expect the same code: the first three
        // all give 88, and a leftover value would let the second and third pass.
        vnserrno = 0;
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_EQ(vnserrno, c.result) << c.name;
    }
    EXPECT_TRUE(env.sched().requests().empty());
}

// Makes three limit calls and decodes what each one sent, to show that a call carries its own
// values and nothing from the call before.
TEST(UGAdmin, EachCallSendsOnlyItsOwnValues)
{
    QueryEnv env(OK);
    // -1 is accepted as a slot limit here, while the refusal test above expects -2 to give 38.
    ASSERT_EQ(vnUGGroupLimit(const_cast<char *>("g1"), -1, 5, 2), 0) << vnserrno;
    ASSERT_EQ(vnUGUserLimit(const_cast<char *>("g1"), 4), 0) << vnserrno;
    ASSERT_EQ(vnUserLimit(const_cast<char *>("root"), 7), 0) << vnserrno;
    const auto requests = env.sched().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].opCode, 99u);
    EXPECT_EQ(requests[1].opCode, 100u);
    EXPECT_EQ(requests[2].opCode, 103u);

    const SentGroup limits = decodeGroup(requests[0]);
    EXPECT_EQ(limits.group, "g1");
    // The arguments -1, 5 and 2 arrive as slots, jobs and GPUs in that order; different numbers
    // reveal a mix-up.
    EXPECT_EQ(limits.max_slots, -1);
    EXPECT_EQ(limits.max_jobs, 5);
    EXPECT_EQ(limits.max_gpus, 2);
    const SentGroup userLimit = decodeGroup(requests[1]);
    EXPECT_EQ(userLimit.ujob_limit, 4);
    // Limits a call does not set travel as INT_MAX. If the record were reused, the -1 and 5 of the
    // first call would appear here.
    EXPECT_EQ(userLimit.max_slots, INT_MAX) << "the group limit of the call before is not sent again";
    EXPECT_EQ(userLimit.max_jobs, INT_MAX);
    const SentGroup user = decodeGroup(requests[2]);
    // A limit for a single user names the user in the member list and leaves the group empty; the
    // value 7 uses the same ujob_limit field as the group's user limit.
    EXPECT_EQ(user.memberList, "root");
    EXPECT_EQ(user.group, "");
    EXPECT_EQ(user.ujob_limit, 7);
}

TEST(UGAdmin, SchedulerRefusesANonAdministrator)
{
    // Only root can switch to another user, so the test is skipped for anyone else.
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to become nobody";
    // The scheduler decides who may change groups; its refusal comes back.
    QueryEnv env(Message{0, 17, 10253, {}});
    EXPECT_EQ(asNobody([] { return vnUGDelete(const_cast<char *>("g1")); }), 17);
    const auto requests = env.sched().requests();
    // Unlike the client's own refusals, this one needs the request to arrive first.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].opCode, 97u);
}

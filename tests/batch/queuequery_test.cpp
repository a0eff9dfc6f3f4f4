// The queue query and queue administration end to end against the loopback
// stand-ins, and the queue snapshot's filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "batch/support/queryenv.h"
#include "core/support/tempdir.h"
#include "vorn/vnsched.h"

using vorn::test::asNobody;
using vorn::test::clusterYaml;
using vorn::test::decodeInfoReq;
using vorn::test::Message;
using vorn::test::queueAnswer;
using vorn::test::QueueSpec;
using vorn::test::QueryEnv;
using vorn::test::runningAsRoot;
using vorn::test::SeenRequest;

namespace {

// Keeps the order of the array, so comparisons against it check order as well as membership. The
// names are copied into strings of their own.
std::vector<std::string> namesOf(const queueInfoEnt *queues, int n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; i++)
        names.emplace_back(queues[i].queue);
    return names;
}

// A successful answer with an empty body. The refusals below carry 47 where this has 0.
const Message OK{0, 0, 10253, {}};

}  // namespace

// The option word is built from bits: 0x1 asks for all queues, 0x2 for the default one, 0 for
// those named. A user adds 0x100 and a host 0x80, so both together on all queues give 0x181, with
// the user sent ahead of the host. The scheduler's answer holds "secret", flagged by its fourth
// field, and the call drops it even for root.
TEST(QueueInfo, RequestShapesAndAnswer)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the caller must be root";
    QueryEnv env(queueAnswer({{"normal", "", ""}, {"secret", "", "", true}, {"short", "", ""}}));
    char *two[] = {const_cast<char *>("normal"), const_cast<char *>("short")};
    // The longest user name accepted; 59 characters are refused in the Refusals test.
    std::string longUsers(58, 'u');
    struct Case {
        const char *name;
        char **queues;
        int count;
        const char *hosts;
        const char *users;
        SeenRequest want;
    } cases[] = {
        {"all queues", nullptr, 0, nullptr, nullptr, {0x1, {""}, {}, "root", ""}},
        {"default queue", nullptr, 1, nullptr, nullptr, {0x2, {""}, {}, "root", ""}},
        {"named", two, 2, nullptr, nullptr, {0, {"normal", "short"}, {}, "root", ""}},
        {"user then host", nullptr, 0, "h1", "alice", {0x181, {""}, {"alice", "h1"}, "root", ""}},
        {"users of 58 characters", nullptr, 0, nullptr, longUsers.c_str(), {0x101, {""}, {longUsers}, "root", ""}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        // The count goes in and comes out: a call given 0 for all queues writes back 2 here, so
        // each case needs a fresh copy.
        int n = c.count;
        queueInfoEnt *queues =
            vnQueueInfo(c.queues, &n, const_cast<char *>(c.hosts), const_cast<char *>(c.users), 0);
        ASSERT_NE(queues, nullptr) << c.name << " " << vnserrno;
        EXPECT_EQ(namesOf(queues, n), (std::vector<std::string>{"normal", "short"})) << c.name;
        const auto requests = env.sched().requests();
        ASSERT_EQ(requests.size(), i + 1) << c.name;
        EXPECT_EQ(requests[i].opCode, 6u);
        const SeenRequest seen = decodeInfoReq(requests[i]);
        EXPECT_EQ(seen.options, c.want.options) << c.name;
        EXPECT_EQ(seen.names, c.want.names) << c.name;
        EXPECT_EQ(seen.items, c.want.items) << c.name;
        EXPECT_EQ(seen.user, c.want.user) << c.name;
        EXPECT_EQ(seen.resReq, "") << c.name;
    }
}

// The request still asks for all queues by user, 0x1 + 0x100, but the user sent is the caller's
// own name and not the "alice" passed in.
TEST(QueueInfo, RestrictedCallerAsksForItsOwnQueues)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to become nobody";
    QueryEnv env(queueAnswer({{"normal", "", ""}}));
    // The outcome comes back as the callable's int, 0 for success, and is checked out here.
    EXPECT_EQ(asNobody([] {
                  int n = 0;
                  return vnQueueInfo(nullptr, &n, nullptr, const_cast<char *>("alice"), 0) != nullptr ? 0 : 1;
              }),
              0);
    const auto requests = env.sched().requests();
    ASSERT_EQ(requests.size(), 1u);
    const SeenRequest seen = decodeInfoReq(requests[0]);
    EXPECT_EQ(seen.options, 0x101);
    EXPECT_EQ(seen.items, std::vector<std::string>{"nobody"}) << "users is not used";
}

// On a bad queue name the count becomes the position of that name, whether the library finds it
// (63 characters at 1) or the scheduler reports it (code 18, index 1). A count that is itself
// wrong is left as passed.
TEST(QueueInfo, Refusals)
{
    QueryEnv env(queueAnswer({}, 18, 1));
    std::string tooLong(63, 'q');
    char *badSecond[] = {const_cast<char *>("normal"), tooLong.data()};
    char *named[] = {const_cast<char *>("normal"), const_cast<char *>("nosuch")};
    std::string users(59, 'u');
    std::string hosts(63, 'h');
    struct Case {
        const char *name;
        char **queues;
        int count;
        char *hosts;
        char *users;
        int vnserrno;
        int numQueues;
        // Requests seen so far, not per case. Only the last case reaches the scheduler, so a case
        // added after it must expect at least 1.
        size_t sent;
    } cases[] = {
        {"two without a list", nullptr, 2, nullptr, nullptr, 35, 2, 0},
        {"negative count", nullptr, -1, nullptr, nullptr, 35, -1, 0},
        {"63 characters at position 1", badSecond, 2, nullptr, nullptr, 18, 1, 0},
        {"users of 59 characters", nullptr, 0, nullptr, users.data(), 16, 0, 0},
        {"host of 63 characters", nullptr, 0, hosts.data(), nullptr, 23, 0, 0},
        {"scheduler knows no queue at 1", named, 2, nullptr, nullptr, 18, 1, 1},
    };
    for (const Case &c : cases) {
        int n = c.count;
        EXPECT_EQ(vnQueueInfo(c.queues, &n, c.hosts, c.users, 0), nullptr) << c.name;
        EXPECT_EQ(vnserrno, c.vnserrno) << c.name;
        EXPECT_EQ(n, c.numQueues) << c.name;
        EXPECT_EQ(env.sched().requests().size(), c.sent) << c.name;
    }
    // Unlike code 18, this refusal points at no queue, so the 3 passed in is reset to 0.
    env.answer(Message{0, 47, 10253, {}});
    int n = 3;
    char *three[] = {named[0], named[1], named[0]};
    EXPECT_EQ(vnQueueInfo(three, &n, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(vnserrno, SE_SCHED_INTERNAL);
    EXPECT_EQ(n, 0) << "a refused answer leaves no count";
}

// ESTREAM_INFO makes the query read queues.bin instead of asking. The scheduler is set to answer
// 47, so a query that went to it would fail. An empty user list or the host word "all" admits
// everyone, which is why "open" passes each user and host filter. A range is expanded before
// matching: h3 is found in h[1-3] but not in "h1 h2". "hidden" is left out throughout, even where
// its user and host would match.
TEST(QueueInfo, SnapshotFilters)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the caller must be root";
    QueryEnv env(Message{0, 47, 10253, {}}, clusterYaml(""));
    env.snapshot("queues.bin", queueAnswer({
                                   {"normal", "alice bob", "h1 h2"},
                                   {"ranged", "alice", "h[1-3]"},
                                   {"open", "", " all"},
                                   {"hidden", "alice", "h1", true},
                               }));
    char *one[] = {const_cast<char *>("ranged")};
    struct Case {
        const char *name;
        char **queues;
        int count;
        const char *hosts;
        const char *users;
        std::vector<std::string> want;
    } cases[] = {
        {"all", nullptr, 0, nullptr, nullptr, {"normal", "ranged", "open"}},
        {"named", one, 1, nullptr, nullptr, {"ranged"}},
        {"unnamed default finds none", nullptr, 1, nullptr, nullptr, {}},
        {"user literally listed", nullptr, 0, nullptr, "bob", {"normal", "open"}},
        {"host in a range", nullptr, 0, "h3", nullptr, {"ranged", "open"}},
        {"user and host", nullptr, 0, "h2", "alice", {"normal", "ranged", "open"}},
    };
    for (const Case &c : cases) {
        int n = c.count;
        queueInfoEnt *queues =
            vnQueueInfo(c.queues, &n, const_cast<char *>(c.hosts), const_cast<char *>(c.users), ESTREAM_INFO);
        // A filter that matches nothing still returns a pointer, with a count of 0; null is kept
        // for failure.
        ASSERT_NE(queues, nullptr) << c.name << " " << vnserrno;
        EXPECT_EQ(namesOf(queues, n), c.want) << c.name;
    }
    EXPECT_TRUE(env.sched().requests().empty());
}

// The caller's name must match a whole word of the user list, so "nobody2" does not admit nobody.
// The restriction holds although no user was passed.
TEST(QueueInfo, SnapshotShowsARestrictedCallerOnlyQueuesNamingIt)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to become nobody";
    QueryEnv env(Message{0, 47, 10253, {}}, clusterYaml(""));
    env.snapshot("queues.bin", queueAnswer({
                                   {"mine", "alice nobody", ""},
                                   {"prefix", "nobody2", ""},
                                   {"theirs", "alice", ""},
                               }));
    EXPECT_EQ(asNobody([] {
                  int n = 0;
                  queueInfoEnt *q = vnQueueInfo(nullptr, &n, nullptr, nullptr, ESTREAM_INFO);
                  return q != nullptr && namesOf(q, n) == std::vector<std::string>{"mine"} ? 0 : 1;
              }),
              0);
}

// The same record goes through create and update, so the update sends the host list that create
// expanded. Each call returns the error code itself, the same value it leaves in vnserrno.
TEST(QueueAdmin, CreateUpdateDeleteSendTheRecord)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the caller must be root";
    QueryEnv env(OK);
    queueInfoEnt q;
    vnInitQueueInfoEnt(&q);
    q.queue = strdup("night");
    q.priority = 20;
    // The record owns its strings and freeQueueInfo releases them, so a field is freed before it
    // is replaced, and only heap copies go in.
    free(q.hostList);
    q.hostList = strdup("n[01-03] x");
    EXPECT_EQ(vnQueueCreate(&q), 0);
    // The record now holds its own copy of the expanded list.
    EXPECT_STREQ(q.hostList, "n01 n02 n03 x");
    EXPECT_EQ(vnQueueUpdate(&q), 0);
    freeQueueInfo(&q);
    EXPECT_EQ(vnQueueDelete(const_cast<char *>("night")), 0);

    const auto requests = env.sched().requests();
    ASSERT_EQ(requests.size(), 3u);
    // In the order of the calls above: create, update, delete.
    const unsigned codes[] = {115, 117, 116};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(requests[i].opCode, codes[i]);
        // numQueues 1, invalidQueue 0, nIdx 0, the record's size word, then
        // the queue name "night" as its first field.
        const std::vector<uint8_t> head = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        // Twelve bytes of head and the four-byte size word put the name at offset 16. It takes a
        // four-byte length, five letters and three bytes of padding, 12 in all, so the comparisons
        // read up to byte 28.
        ASSERT_GT(requests[i].body.size(), 28u);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), requests[i].body.begin()));
        const std::vector<uint8_t> name = {0, 0, 0, 5, 'n', 'i', 'g', 'h', 't', 0, 0, 0};
        EXPECT_TRUE(std::equal(name.begin(), name.end(), requests[i].body.begin() + 16));
    }
    // The record was freed after the update above and has to be initialised again before reuse.
    vnInitQueueInfoEnt(&q);
    q.queue = strdup("night");
    env.answer(Message{0, 47, 10253, {}});
    EXPECT_EQ(vnQueueUpdate(&q), 47);
    EXPECT_EQ(vnserrno, SE_SCHED_INTERNAL);
    env.stopScheduler();
    // Unreachable: the connection layer's reason, not a coding error.
    EXPECT_EQ(vnQueueUpdate(&q), 62);
    EXPECT_EQ(vnserrno, SE_CONN_REFUSED);
    freeQueueInfo(&q);
}

// Runs without the root check the other administration tests have: bad arguments must give 35
// whoever calls.
TEST(QueueAdmin, RefusedArguments)
{
    QueryEnv env(OK);
    queueInfoEnt q;
    vnInitQueueInfoEnt(&q);
    // A valid priority, so that the name alone is at fault until the priority is set to 0 further
    // down.
    q.priority = 1;
    EXPECT_EQ(vnQueueCreate(nullptr), 35);
    EXPECT_EQ(vnQueueCreate(&q), 35) << "no name";
    q.queue = strdup(std::string(60, 'q').c_str());
    EXPECT_EQ(vnQueueCreate(&q), 35) << "name of 60 characters";
    free(q.queue);
    q.queue = strdup("ok");
    q.priority = 0;
    EXPECT_EQ(vnQueueCreate(&q), 35) << "priority 0";
    EXPECT_EQ(vnserrno, SE_BAD_ARG);
    EXPECT_EQ(vnQueueUpdate(nullptr), 35);
    EXPECT_EQ(vnQueueDelete(const_cast<char *>("")), 35);
    EXPECT_EQ(vnQueueDelete(nullptr), 35);
    freeQueueInfo(&q);
    EXPECT_TRUE(env.sched().requests().empty());
}

// The record is valid, so only the caller's identity can cause the refusal. It is made before
// anything is sent, as the empty request list shows.
TEST(QueueAdmin, RefusedToANonAdministrator)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to become nobody";
    QueryEnv env(OK);
    EXPECT_EQ(asNobody([] {
                  queueInfoEnt q;
                  vnInitQueueInfoEnt(&q);
                  q.queue = strdup("night");
                  q.priority = 20;
                  const int create = vnQueueCreate(&q);
                  const int del = vnQueueDelete(const_cast<char *>("night"));
                  freeQueueInfo(&q);
                  return create == SE_PERMISSION && del == SE_PERMISSION && vnserrno == SE_PERMISSION ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(env.sched().requests().empty());
}

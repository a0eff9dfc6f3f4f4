// The host query end to end against the loopback stand-ins: the request the
// scheduler receives, the answer the caller gets, the restricted view and
// the snapshot files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "batch/support/queryenv.h"
#include "core/support/bewriter.h"
#include "core/support/tempdir.h"
#include "vorn/vnsched.h"

using vorn::test::asNobody;
using vorn::test::BeWriter;
using vorn::test::clusterYaml;
using vorn::test::decodeInfoReq;
using vorn::test::frame;
using vorn::test::hostAnswer;
using vorn::test::HostSpec;
using vorn::test::Message;
using vorn::test::queueAnswer;
using vorn::test::QueryEnv;
using vorn::test::runningAsRoot;
using vorn::test::SeenRequest;
using vorn::test::Wire;

namespace {

// Copies the names, so a whole list is compared in one step, order and length included. With n at
// 0 the pointer is not touched.
std::vector<std::string> namesOf(const hostInfoEnt *hosts, int n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; i++)
        names.emplace_back(hosts[i].host);
    return names;
}

// Puts a hand-written body behind operation code 5, so one comparison of frames covers the header
// as well as the body.
Wire requestFrame(const BeWriter &body)
{
    Message m;
    m.opCode = 5;
    m.body.assign(body.bytes().begin(), body.bytes().end());
    return frame(m);
}

}  // namespace

TEST(HostInfoEx, AllHostsAsRootSendsTheScrapeRequestAndDropsHiddenHosts)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the caller must be root";
    // The true after a name marks the host as hidden in the answer; h2 has to be gone from the
    // result while h1 and h3 keep their order.
    QueryEnv env(hostAnswer({{"h1"}, {"h2", true}, {"h3"}}));
    int n = 0;
    hostInfoEnt *hosts = vnHostInfoEx(nullptr, &n, nullptr, 0);
    ASSERT_NE(hosts, nullptr) << vnserrno;
    EXPECT_EQ(namesOf(hosts, n), (std::vector<std::string>{"h1", "h3"}));
    EXPECT_EQ(hosts[0].maxJobs, 8);

    const auto requests = env.sched().requests();
    ASSERT_EQ(requests.size(), 1u);
    // options 0, no names, "root", empty resReq.
    BeWriter body;
    body.u32(0).u32(0).str("root").str("");
    EXPECT_EQ(frame(requests[0]), requestFrame(body));
}

TEST(HostInfoEx, RestrictedCallerSendsAnEmptyUserItem)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to become nobody";
    QueryEnv env(hostAnswer({{"h1"}}));
    // The lambda reports through its return value: 0 stands for a list with exactly one host.
    EXPECT_EQ(asNobody([] {
                  int n = 0;
                  return vnHostInfoEx(nullptr, &n, nullptr, 0) != nullptr && n == 1 ? 0 : 1;
              }),
              0);
    const auto requests = env.sched().requests();
    ASSERT_EQ(requests.size(), 1u);
    BeWriter body;
    // Option 0x100 brings one more string behind the resource requirement, here an empty one. The
    // request root sends has options 0 and ends with the resource requirement.
    body.u32(0x100).u32(0).str("nobody").str("").str("");
    EXPECT_EQ(frame(requests[0]), requestFrame(body));
}

TEST(HostInfoEx, ViewFollowsUserViewAllJobsAndLimitView)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to become nobody";
    // Setting VN_LIMIT_VIEW restricts the caller even where user_view_alljobs is "yes", and a
    // configuration without the key behaves like "no".
    struct Case {
        const char *name;
        const char *general;
        bool limitView;
        bool restricted;
    } cases[] = {
        {"everything visible", "  user_view_alljobs: \"yes\"\n", false, false},
        {"everything visible but the view limited", "  user_view_alljobs: \"yes\"\n", true, true},
        {"not visible", "  user_view_alljobs: \"no\"\n", false, true},
        {"key missing", "", false, true},
    };
    for (const Case &c : cases) {
        // Each case in a fresh process: the configuration is read once.
        pid_t pid = fork();
        if (pid == 0) {
            // Set in the child alone, so the cases that follow do not inherit it, and set before
            // the environment is built and the query made.
            if (c.limitView)
                setenv("VN_LIMIT_VIEW", "y", 1);
            // The stand-ins and their folder end before _exit, which runs no
            // destructor.
            const int code = [&] {
                QueryEnv env(hostAnswer({{"h1"}}), clusterYaml(c.general));
                // The result of the query is dropped on purpose: this test judges only the request
                // that reached the scheduler.
                asNobody([] {
                    int n = 0;
                    return vnHostInfoEx(nullptr, &n, nullptr, 0) != nullptr ? 0 : 1;
                });
                const auto requests = env.sched().requests();
                // Code 2 matches neither expected value, so a query that sent no request, or more
                // than one, fails its case whether the view should be restricted or not.
                if (requests.size() != 1)
                    return 2;
                return (decodeInfoReq(requests[0]).options & 0x100) ? 1 : 0;
            }();
            _exit(code);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code, so this has to hold before WEXITSTATUS means
        // anything.
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.restricted ? 1 : 0) << c.name;
    }
}

// The same call takes several forms, told apart by the list, the count and the resource
// requirement. A null list with count 0 asks for all hosts and sends no names; a null list with
// count 1 asks for the caller's own host and sends its name. An order string adds option 0x200.
// For all hosts it adds 0x80 too, giving 0x280, and the caller's own host name travels as an extra
// item; with named hosts there is no such item.
TEST(HostInfoEx, RequestShapes)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "the caller must be root";
    QueryEnv env(hostAnswer({{"h1"}}));
    const std::string own = vnGetHostName();
    char *named[] = {const_cast<char *>("hA"), const_cast<char *>("hB")};
    char order[] = "order[r15s]";
    struct Case {
        const char *name;
        char **hosts;
        int count;
        char *resReq;
        SeenRequest want;
    } cases[] = {
        {"all hosts", nullptr, 0, nullptr, {0, {}, {}, "root", ""}},
        {"all hosts ordered", nullptr, 0, order, {0x280, {}, {own}, "root", "order[r15s]"}},
        {"this host", nullptr, 1, nullptr, {0, {own}, {}, "root", ""}},
        {"named hosts", named, 2, nullptr, {0, {"hA", "hB"}, {}, "root", ""}},
        {"named hosts ordered", named, 2, order, {0x200, {"hA", "hB"}, {}, "root", "order[r15s]"}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        // The call writes its result count through this pointer, so each case hands over a copy.
        int n = c.count;
        ASSERT_NE(vnHostInfoEx(c.hosts, &n, c.resReq, 0), nullptr) << c.name << " " << vnserrno;
        const auto requests = env.sched().requests();
        ASSERT_EQ(requests.size(), i + 1) << c.name;
        const SeenRequest seen = decodeInfoReq(requests[i]);
        EXPECT_EQ(requests[i].opCode, 5u) << c.name;
        EXPECT_EQ(seen.options, c.want.options) << c.name;
        EXPECT_EQ(seen.names, c.want.names) << c.name;
        EXPECT_EQ(seen.items, c.want.items) << c.name;
        EXPECT_EQ(seen.user, c.want.user) << c.name;
        EXPECT_EQ(seen.resReq, c.want.resReq) << c.name;
    }
}

TEST(HostInfoEx, RefusedArgumentsSendNothing)
{
    QueryEnv env(hostAnswer({{"h1"}}));
    // A host name may have 62 characters; 63 is the first length refused. The 62-character name
    // sits in front of the long one in badThird, so reporting position 2 also shows that the
    // longest name passed.
    std::string tooLong(63, 'x');
    std::string longest(62, 'x');
    char *badThird[] = {const_cast<char *>("h1"), longest.data(), tooLong.data()};
    char *nullSecond[] = {const_cast<char *>("h1"), nullptr};
    std::string hugeResReq(4096, 'r');
    struct Case {
        const char *name;
        char **hosts;
        int count;
        char *resReq;
        int vnserrno;
        int numHosts;
    } cases[] = {
        {"negative count", nullptr, -1, nullptr, 35, -1},
        {"no list for two hosts", nullptr, 2, nullptr, 35, 2},
        {"63 characters at position 2", badThird, 3, nullptr, 23, 2},
        {"null name at position 1", nullSecond, 2, nullptr, 23, 1},
        {"resReq of 4096 characters", nullptr, 0, hugeResReq.data(), 75, 0},
    };
    // For a bad name the count comes back as the index of that name: 2 for the third entry of
    // badThird, 1 for the null in nullSecond. The other refusals leave the count as it was passed
    // in, -1, 2 and 0.
    for (const Case &c : cases) {
        int n = c.count;
        vnserrno = 0;
        EXPECT_EQ(vnHostInfoEx(c.hosts, &n, c.resReq, 0), nullptr) << c.name;
        EXPECT_EQ(vnserrno, c.vnserrno) << c.name;
        EXPECT_EQ(n, c.numHosts) << c.name;
    }
    vnserrno = 0;
    EXPECT_EQ(vnHostInfoEx(nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(vnserrno, SE_BAD_ARG);
    EXPECT_TRUE(env.sched().requests().empty());
}

// An error about one host hands back its position in the count, here 1 for "nosuch". If all hosts
// are hidden the call still succeeds: the pointer is not null and the count is 0, so a caller has
// to look at both. The truncated body has seven bytes, one whole word and three bytes of the next.
TEST(HostInfoEx, SchedulerAnswers)
{
    struct Case {
        const char *name;
        Message answer;
        bool result;
        int vnserrno;
        int numHosts;
    } cases[] = {
        {"unknown host at position 1", hostAnswer({}, 23, 1), false, 23, 1},
        {"internal error without body", Message{0, 47, 10253, {}}, false, 47, 0},
        {"every host hidden", hostAnswer({{"h1", true}, {"h2", true}}), true, 0, 0},
        {"truncated body", Message{0, 0, 10253, {0, 0, 0, 1, 0, 0, 0}}, false, 58, 0},
    };
    QueryEnv env(hostAnswer({}));
    for (const Case &c : cases) {
        env.answer(c.answer);
        char *names[] = {const_cast<char *>("h1"), const_cast<char *>("nosuch")};
        // Starts at 2, a value that no case expects back, so the 1 and the 0 were written by the
        // call.
        int n = 2;
        // Success has to set vnserrno to 0 as well, which the case with hidden hosts shows.
        vnserrno = -1;
        hostInfoEnt *hosts = vnHostInfoEx(names, &n, nullptr, 0);
        EXPECT_EQ(hosts != nullptr, c.result) << c.name;
        EXPECT_EQ(vnserrno, c.vnserrno) << c.name;
        EXPECT_EQ(n, c.numHosts) << c.name;
    }
}

TEST(HostInfoEx, ResultStaysUntilTheNextCall)
{
    QueryEnv env(hostAnswer({{"a1"}, {"a2"}}));
    int n = 0;
    hostInfoEnt *first = vnHostInfo(nullptr, &n);
    ASSERT_NE(first, nullptr);
    // The first list is read before the second call and not after it, because the next answer is
    // decoded into the same records.
    EXPECT_EQ(namesOf(first, n), (std::vector<std::string>{"a1", "a2"}));
    // The first call left 2 here. A null list with a count of 2 is refused with 35, so the count
    // has to go back to 0 to ask for all hosts again.
    n = 0;
    hostInfoEnt *second = vnHostInfo(nullptr, &n);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(namesOf(second, n), (std::vector<std::string>{"a1", "a2"}));
}

TEST(HostInfoEx, HiddenHostsLeaveTheOthersInOrderFromCallToCall)
{
    // Each answer is decoded over the last one's records; the sanitizer
    // build finds a record freed twice or never.
    const struct {
        Message answer;
        std::vector<std::string> visible;
    } calls[] = {
        {hostAnswer({{"h1"}, {"h2", true}, {"h3"}, {"h4", true}, {"h5"}}), {"h1", "h3", "h5"}},
        {hostAnswer({{"g1", true}, {"g2"}, {"g3", true}, {"g4"}, {"g5"}}), {"g2", "g4", "g5"}},
        {hostAnswer({{"f1", true}, {"f2"}}), {"f2"}},
        {hostAnswer({{"e1"}, {"e2"}, {"e3"}, {"e4"}, {"e5"}, {"e6", true}}), {"e1", "e2", "e3", "e4", "e5"}},
    };
    QueryEnv env(hostAnswer({}));
    // The answers hold 5, 5, 2 and 6 records, so the storage is reused for shorter and for longer
    // lists, with hidden hosts at the front, in the middle and at the end. In the second answer g1
    // and g3 drop out, and g2, g4 and g5 have to stand at indexes 0, 1 and 2.
    for (const auto &call : calls) {
        env.answer(call.answer);
        int n = 0;
        hostInfoEnt *hosts = vnHostInfo(nullptr, &n);
        ASSERT_NE(hosts, nullptr) << vnserrno;
        EXPECT_EQ(namesOf(hosts, n), call.visible);
    }
}

TEST(HostInfoEx, SnapshotFilteredByNames)
{
    // The scheduler would answer with error 47, so a list of hosts can only come from the snapshot
    // file.
    QueryEnv env(Message{0, 47, 10253, {}}, clusterYaml(""));
    env.snapshot("hosts.bin", hostAnswer({{"h1"}, {"h2"}, {"h3", true}}));
    struct Case {
        const char *name;
        std::vector<std::string> asked;
        std::vector<std::string> want;
    } cases[] = {
        {"all hosts", {}, {"h1", "h2"}},
        {"one named", {"h2"}, {"h2"}},
        {"named but hidden", {"h3", "h1"}, {"h1"}},
        {"first name blank-led", {" x"}, {"h1", "h2"}},
    };
    // Asking for a hidden host by name does not bring it back: h3 and h1 give h1 alone. A first
    // name that begins with a blank stands for all hosts, so " x" gives the same list as no names.
    for (const Case &c : cases) {
        std::vector<char *> names;
        // The pointers lead into the strings of the case, which outlive the call.
        for (const std::string &s : c.asked)
            names.push_back(const_cast<char *>(s.c_str()));
        int n = static_cast<int>(names.size());
        hostInfoEnt *hosts = vnHostInfoEx(names.empty() ? nullptr : names.data(), &n, nullptr, ESTREAM_INFO);
        ASSERT_NE(hosts, nullptr) << c.name << " " << vnserrno;
        EXPECT_EQ(namesOf(hosts, n), c.want) << c.name;
    }
    EXPECT_TRUE(env.sched().requests().empty());
}

TEST(HostInfoEx, SnapshotShowsARestrictedCallerTheHostsOfItsQueues)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to become nobody";
    QueryEnv env(Message{0, 47, 10253, {}}, clusterYaml(""));
    env.snapshot("hosts.bin", hostAnswer({{"h1"}, {"h2"}, {"h3"}, {"h4"}, {"h5"}}));
    // nobody is listed in "mine", which gives h1 and h2 (the +2 is not part of the name), and in
    // "ranged", where h[4-4] expands to h4. "theirs" does not list the user, "everyone" with its
    // blank-led texts adds nothing, and "hidden" is left out although it names nobody, so h3 and
    // h5 stay away.
    env.snapshot("queues.bin", queueAnswer({
                                   {"mine", "alice nobody", "h1 h2+2"},
                                   {"ranged", "nobody", "h[4-4]"},
                                   {"theirs", "alice", "h3"},
                                   {"everyone", " all", " all"},
                                   {"hidden", "nobody", "h5", true},
                               }));
    EXPECT_EQ(asNobody([] {
                  int n = 0;
                  hostInfoEnt *hosts = vnHostInfoEx(nullptr, &n, nullptr, ESTREAM_INFO);
                  if (hosts == nullptr)
                      return 2;
                  return namesOf(hosts, n) == std::vector<std::string>{"h1", "h2", "h4"} ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(env.sched().requests().empty());
}

TEST(HostInfoEx, MissingSnapshot)
{
    QueryEnv env(Message{0, 47, 10253, {}}, clusterYaml(""));
    int n = 0;
    EXPECT_EQ(vnHostInfoEx(nullptr, &n, nullptr, ESTREAM_INFO), nullptr);
    // The error tells of the absent file and not the 47 the scheduler would have sent, so there is
    // no falling back to a request.
    EXPECT_EQ(vnserrno, SE_CONN_NONEXIST);
}

TEST(UserOnHostAllowed, AsksTheSchedulerOnceForOtherUsers)
{
    Message yes{1, 0, 10253, {}};
    QueryEnv env(yes);
    EXPECT_EQ(vnUserOnHostAllowed(const_cast<char *>("root"), const_cast<char *>("h1"), nullptr), 1);
    EXPECT_TRUE(env.sched().requests().empty()) << "an administrator is not asked about";
    // An empty user name is refused without a request; the count of one further down, after the
    // third call, covers this too.
    EXPECT_EQ(vnUserOnHostAllowed(const_cast<char *>(""), const_cast<char *>("h1"), nullptr), 0);

    EXPECT_EQ(vnUserOnHostAllowed(const_cast<char *>("nobody"), const_cast<char *>("h1"),
                                  const_cast<char *>("sub1")),
              1);
    EXPECT_STREQ(getenv("VN_NTRIES"), "1");
    const auto requests = env.sched().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].opCode, 120u);
    // The question travels in the same layout as a host query: the submission host takes the place
    // of the host names and the host asked about that of the resource requirement.
    const SeenRequest seen = decodeInfoReq(requests[0]);
    EXPECT_EQ(seen.options, 0);
    EXPECT_EQ(seen.names, std::vector<std::string>{"sub1"});
    EXPECT_EQ(seen.resReq, "h1");
    EXPECT_EQ(seen.user, "nobody");
}

TEST(UserOnHostAllowed, RefusalAndSchedulerDown)
{
    // The first field is 1, as in the answer that allowed the user; the 47 beside it turns the
    // reply into a refusal.
    QueryEnv env(Message{1, 47, 10253, {}});
    EXPECT_EQ(vnUserOnHostAllowed(const_cast<char *>("nobody"), const_cast<char *>("h1"), nullptr), 0);
    EXPECT_EQ(vnserrno, SE_SCHED_INTERNAL);
    env.stopScheduler();
    EXPECT_EQ(vnUserOnHostAllowed(const_cast<char *>("nobody"), const_cast<char *>("h1"), nullptr), 0);
    // Both failures return 0, so only vnserrno tells a refusal from a scheduler that cannot be
    // reached.
    EXPECT_EQ(vnserrno, SE_CONN_REFUSED);
}

TEST(HostInfoEx, TimingLevelLogsOwnNameAndExchange)
{
    // The timing and log settings go into the environment before the library is first used in this
    // test.
    setenv("VN_TIME_CMD", "1", 1);
    setenv("VN_CMD_LOG_MASK", "LOG_INFO", 1);
    QueryEnv env(hostAnswer({{"h1"}}));
    vorn::test::StderrCapture err;
    int n = 0;
    // An order string without a host list makes the query send the caller's own host name, so
    // vnGetHostName runs and leaves its timing line next to that of the exchange.
    char order[] = "order[ut]";
    ASSERT_NE(vnHostInfoEx(nullptr, &n, order, 0), nullptr) << vnserrno;
    const std::string text = err.text();
    EXPECT_NE(text.find("L0 vnGetHostName "), std::string::npos) << text;
    EXPECT_NE(text.find("L0 callSched "), std::string::npos) << text;
}
